// kartemu-binding EXECUTABLE: writes binding.ini for the emulator's own
// executable from its symbols, as a course maker would for a game build: the
// hooked routines and HostLog by a pattern of their real first bytes (bytes the
// loader relocates left as ??), the other routines by rva with their first
// bytes expected, the cells by rva.  A build-time tool for the tests; it is
// not shipped.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_output.h"
#include "executable_file.h"
#include "emulator_places.h"
#include "host/binding_file.h"

namespace {

constexpr std::size_t kLongestPattern = 48;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "kartemu-binding: %s\n", message.c_str());
    std::exit(1);
}

// The function symbol of that qualified name: "NAME(...)", or a template's
// "void NAME(...)"; copies made by the optimiser ("[clone ...]") are not it.
const ExecutableSymbol* FindRoutine(const ExecutableFile& file, const std::string& name) {
    for (const ExecutableSymbol& symbol : file.symbols) {
        if (symbol.name.find("[clone") != std::string::npos) continue;
        if (symbol.name.rfind(name + "(", 0) == 0 || symbol.name.rfind("void " + name + "(", 0) == 0) return &symbol;
    }
    return nullptr;
}

uint32_t SymbolRva(const ExecutableFile& file, const char* name) {
    for (const ExecutableSymbol& symbol : file.symbols) {
        if (symbol.name == name) return symbol.rva;
    }
    Fail(file.path + ": no symbol '" + name + "'");
}

// The first `count` stored bytes at rva, relocated ones as ?? (-1).
std::vector<int> BytesAt(const ExecutableFile& file, uint32_t rva, std::size_t count) {
    std::vector<int> bytes;
    for (const ImagePart& part : file.image.parts) {
        if (rva < part.start || rva - part.start >= part.stored) continue;
        for (std::size_t i = 0; i < count && rva - part.start + i < part.stored; ++i) {
            const uint32_t at = rva + static_cast<uint32_t>(i);
            bytes.push_back(file.Relocated(at) ? -1 : part.bytes[at - part.start]);
        }
    }
    return bytes;
}

// Whether the bytes are enough to check a routine by.
bool EnoughToCheck(const std::vector<int>& bytes) {
    const auto fixed = static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](int b) { return b >= 0; }));
    return bytes.size() >= kLeastRoutineBytes && fixed >= kLeastFixedRoutineBytes;
}

// The shortest pattern of the routine's first bytes found only there, or "".
std::string UniquePattern(const ExecutableFile& file, uint32_t rva) {
    const std::vector<int> bytes = BytesAt(file, rva, kLongestPattern);
    for (std::size_t length = kLeastRoutineBytes; length <= bytes.size(); ++length) {
        const std::vector<int> pattern(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        if (EnoughToCheck(pattern) && FindPattern(file.image, pattern, 2).size() == 1) {
            return "pattern:" + BytesText(pattern);
        }
    }
    return "";
}

// The routine's rva, with enough of its first bytes expected (relocated ones as ??).
std::string RvaExpecting(const ExecutableFile& file, uint32_t rva) {
    const std::vector<int> bytes = BytesAt(file, rva, kLongestPattern);
    std::vector<int> expect;
    for (int byte : bytes) {
        expect.push_back(byte);
        if (EnoughToCheck(expect)) break;
    }
    return "rva:" + Hex32Text(rva) + " expect:" + BytesText(expect);
}

std::string EntryValue(const ExecutableFile& file, const BindingEntry& entry, uint32_t hostRva) {
    for (std::size_t i = 0; i < kPlaceCount; ++i) {
        const EmulatorPlace& place = kPlaces[i];
        if (std::strcmp(place.entry, entry.name) != 0) continue;
        if (place.routine == nullptr) return "rva:" + Hex32Text(hostRva + static_cast<uint32_t>(place.cellOffset));
        const ExecutableSymbol* symbol = FindRoutine(file, place.routine);
        if (symbol == nullptr) Fail(file.path + ": no routine '" + place.routine + "' for " + entry.name);
        const std::string pattern =
            entry.kind == BindingKind::HookedRoutine ? UniquePattern(file, symbol->rva) : "";
        return pattern.empty() ? RvaExpecting(file, symbol->rva) : pattern;
    }
    // The Host... routines carry their entry's name.
    const ExecutableSymbol* symbol = FindRoutine(file, entry.name);
    if (symbol == nullptr) Fail(file.path + ": no routine '" + std::string(entry.name) + "'");
    const std::string pattern = std::strcmp(entry.name, "HostLog") == 0 ? UniquePattern(file, symbol->rva) : "";
    return pattern.empty() ? RvaExpecting(file, symbol->rva) : pattern;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kartemu-binding EXECUTABLE BINDING.INI\n");
        return 2;
    }
    ExecutableFile file;
    std::string error;
    if (!ReadExecutableFile(argv[1], file, error)) Fail(error);
    if (file.symbols.empty()) Fail(file.path + ": no symbol table (a stripped program?)");
    const uint32_t hostRva = SymbolRva(file, "host");
    std::string text;
    auto line = [&text](const std::string& content) { text += content + "\n"; };

    line(std::string("; binding.ini for the emulator's executable ") + (file.isPe ? "kartemu.exe" : "kartemu") +
         ", written by kartemu-binding from its symbols.");
    line(std::string("[kartemu ") + (file.isPe ? "win32" : "linux32") + "]");
    line(std::string(kImageSizeKey) + "=" + Hex32Text(file.image.imageSize));
    if (file.image.hasTimestamp) line(std::string(kTimestampKey) + "=" + Hex32Text(file.image.timestamp));
    for (const BindingEntry& entry : kBindingEntries) line(std::string(entry.name) + "=" + EntryValue(file, entry, hostRva));

    if (!WriteFileAtomically(argv[2], text.data(), text.size(), error)) Fail(error);
    return 0;
}
