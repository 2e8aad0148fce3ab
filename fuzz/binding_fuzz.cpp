// Fuzz target for the binding file, binding.ini: the mod's settings reader
// over the bytes, then the binding checks over a made-up program of four
// parts.  Whatever the file says, nothing outside the program's parts is read
// and an entry binds only where it may: the target checks every bound entry
// against its own plain reading of the program (the part that holds the
// entry's bytes, its access, the pattern found at that place and nowhere
// else, the expected bytes), and the record built from the outcome against
// the entries.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "host/binding_file.h"
#include "platform/program_image.h"
#include "settings/settings_file.h"

namespace {

// Code (read, execute) at 0x1000, constants (read) at 0x2000, data (read,
// write) at 0x3000 with its last 0x100 bytes uninitialised, and data whose
// bytes cannot be read at 0x4000; the image runs to 0x5000, so its last
// 0xF00 bytes lie in no part.
struct Program {
    std::vector<uint8_t> code = std::vector<uint8_t>(0x200, 0xCC);
    std::vector<uint8_t> constants = std::vector<uint8_t>(0x100, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x100, 0);
    ProgramImage image;

    Program() {
        // A routine's start every 8 bytes, 55 8B EC and its number; the last
        // number also stands at the first routine's place, so that its
        // pattern is found twice.
        for (int routine = 0; routine < 0x40; ++routine) {
            const uint8_t start[] = {0x55, 0x8B, 0xEC, static_cast<uint8_t>(routine)};
            std::memcpy(code.data() + routine * 8, start, sizeof start);
        }
        code[3] = 0x3F;
        for (std::size_t i = 0; i < constants.size(); ++i) constants[i] = static_cast<uint8_t>(i * 7);
        image.loadAddress = 0x400000;
        image.imageSize = 0x5000;
        image.hasTimestamp = true;
        image.timestamp = 0x5F3A1B2C;
        image.parts = {
            {0x1000, 0x200, kImageRead | kImageExecute, code.data(), 0x200},
            {0x2000, 0x100, kImageRead, constants.data(), 0x100},
            {0x3000, 0x200, kImageRead | kImageWrite, data.data(), 0x100},
            {0x4000, 0x100, kImageRead | kImageWrite, nullptr, 0},
        };
    }
};

const Program& TheProgram() {
    static const Program* const program = new Program;
    return *program;
}

uint8_t Needed(BindingKind kind) {
    switch (kind) {
        case BindingKind::Routine:
        case BindingKind::HookedRoutine:
            return kImageExecute;
        case BindingKind::ReadCell:
            return kImageRead;
        case BindingKind::WrittenCell:
            return kImageWrite;
    }
    return 0;
}

// The part holding all of [rva, rva + length), in 64 bits so nothing wraps.
const ImagePart* Holding(const ProgramImage& image, uint64_t rva, uint64_t length) {
    for (const ImagePart& part : image.parts) {
        if (rva >= part.start && rva + length <= uint64_t{part.start} + part.size) return &part;
    }
    return nullptr;
}

int ByteAt(const ImagePart& part, uint64_t offset) { return offset < part.stored ? part.bytes[offset] : 0; }

bool Matches(const ImagePart& part, uint64_t offset, const std::vector<int>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] >= 0 && bytes[i] != ByteAt(part, offset + i)) return false;
    }
    return true;
}

// Every place of the pattern in the stored bytes of the readable executable
// parts, one byte after another.
std::vector<uint64_t> Places(const ProgramImage& image, const std::vector<int>& pattern) {
    std::vector<uint64_t> places;
    for (const ImagePart& part : image.parts) {
        if ((part.access & (kImageRead | kImageExecute)) != (kImageRead | kImageExecute) || part.bytes == nullptr) {
            continue;
        }
        for (uint64_t offset = 0; offset + pattern.size() <= part.stored; ++offset) {
            if (Matches(part, offset, pattern)) places.push_back(part.start + offset);
        }
    }
    return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Program& program = TheProgram();
    const ProgramImage& image = program.image;
    SettingsFile file;
    file.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const BindingOutcome outcome = CheckBindingFile(file, image);

    FUZZ_CHECK(outcome.source.rfind(kBindingFileName, 0) == 0);
    if (!outcome.failure.empty()) {
        FUZZ_CHECK(outcome.entries.empty() && !outcome.Bound() && !outcome.FailureLine().empty());
        return 0;
    }
    FUZZ_CHECK(outcome.sectionName != nullptr && outcome.entries.size() == kBindingEntryCount);
    const SettingsSection* section = file.FindSection(*outcome.sectionName);
    FUZZ_CHECK(section != nullptr && !section->values.empty());

    bool all = true;
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const BindingEntry& entry = kBindingEntries[index];
        const EntryOutcome& result = outcome.entries[index];
        const std::string* text = section->Find(entry.name);
        FUZZ_CHECK(result.text == text);
        all = all && result.bound;
        if (!result.bound) {
            FUZZ_CHECK(!result.reason.empty());
            continue;
        }
        FUZZ_CHECK(text != nullptr && result.reason.empty() && result.located);
        BindingValue value;
        std::string error;
        FUZZ_CHECK(ParseBindingValue(*text, value, error));
        // The entry's bytes lie whole inside the image and one part of it
        // that gives the access the entry needs.
        const std::size_t searched = value.isPattern ? value.pattern.size() : 0;
        const std::size_t length = std::max({std::size_t{entry.length}, searched, value.expect.size()});
        FUZZ_CHECK(uint64_t{result.rva} + length <= image.imageSize);
        const ImagePart* part = Holding(image, result.rva, length);
        FUZZ_CHECK(part != nullptr && (part->access & Needed(entry.kind)) != 0);
        if (value.through != FoundThrough::Nothing) {
            // Found through code the bytes find once: a cell by ref:, a routine by call:.
            const bool routine = entry.kind == BindingKind::Routine || entry.kind == BindingKind::HookedRoutine;
            FUZZ_CHECK(routine == (value.through == FoundThrough::Call) && result.bytesChecked);
            FUZZ_CHECK(Places(image, value.pattern).size() == 1);
        } else if (value.isPattern) {
            FUZZ_CHECK(entry.kind == BindingKind::Routine || entry.kind == BindingKind::HookedRoutine);
            const std::vector<uint64_t> places = Places(image, value.pattern);
            FUZZ_CHECK(places.size() == 1 && places[0] == result.rva && result.bytesChecked);
            // The pattern written back reads as the same bytes.
            BindingValue again;
            FUZZ_CHECK(ParseBindingValue("pattern:" + BytesText(value.pattern), again, error));
            FUZZ_CHECK(again.isPattern && again.pattern == value.pattern);
        } else {
            FUZZ_CHECK(result.rva == value.rva);
        }
        if (!value.expect.empty()) {
            FUZZ_CHECK(part->bytes != nullptr && Matches(*part, result.rva - part->start, value.expect));
            FUZZ_CHECK(result.bytesChecked);
        }
    }
    FUZZ_CHECK(outcome.Bound() == all);
    FUZZ_CHECK(outcome.FailureLine().empty() == all);
    if (all) {
        // The record the mod takes: every member at the load address plus its rva.
        const HostApi api = BoundHostApi(outcome, image);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&api);
        for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
            uint32_t address = 0;
            std::memcpy(&address, bytes + kBindingEntries[index].offset, sizeof address);
            FUZZ_CHECK(address == image.loadAddress + outcome.entries[index].rva);
        }
    }
    return 0;
}
