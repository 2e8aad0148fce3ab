// Fuzz target for kartmod-bind's reader of a game file (a 32-bit PE or ELF
// program): ReadExecutableData over the bytes, then the binding checks over
// the image it gives.  A file it reads gives parts in address order that do
// not overlap, each with its stored bytes inside the file's data; sorted
// relocations; and a binding of patterns and addresses checked over those
// parts reads nothing outside them (AddressSanitizer watches the data).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "executable_file.h"
#include "fuzz_target.h"
#include "host/binding_file.h"
#include "settings/settings_file.h"

namespace {

// Patterns a program's code may well hold, addresses at the edges of any
// image, and a cell with expected bytes, so that every kind of check reads
// from the parts the reader made.
const SettingsFile& Binding() {
    static const SettingsFile* const file = [] {
        std::string text = "[any build]\n";
        const char* const values[] = {"pattern:55 8B EC", "pattern:55 89 E5 ?? 83", "pattern:C3", "rva:0x0",
                                      "rva:0x1000 expect:00", "rva:0xFFFFFFFF", "pattern:?? ?? 90 90",
                                      "rva:0x2000 expect:7F 45 4C 46"};
        std::size_t next = 0;
        for (const BindingEntry& entry : kBindingEntries) {
            text += std::string(entry.name) + "=" + values[next++ % std::size(values)] + "\n";
        }
        auto* made = new SettingsFile;
        made->Parse(std::string_view(text));
        return made;
    }();
    return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as ReadExecutableFile hands them on once it has read the
    // file: the opener and the read loop are the shared ones, checked by the
    // tests of special files; writing each input to a file cost more than
    // the rest of the reading.
    const std::string path = "executable.exe";
    ExecutableFile file;
    std::string error;
    if (!ReadExecutableData(path, std::vector<uint8_t>(data, data + size), file, error)) {
        FUZZ_CHECK(error.rfind(path + ": ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(file.data.size() == size);
    const uint8_t* begin = file.data.data();
    const uint8_t* end = begin + file.data.size();
    uint64_t previousEnd = 0;
    for (const ImagePart& part : file.image.parts) {
        FUZZ_CHECK(part.start >= previousEnd);
        previousEnd = uint64_t{part.start} + part.size;
        FUZZ_CHECK(part.stored <= part.size);
        // A part's bytes lie in the file's data, or, for an executable part the
        // file stores short, in a zero-filled copy of the part's whole size.
        bool inLoaded = false;
        for (const std::vector<uint8_t>& loaded : file.loaded) {
            inLoaded = inLoaded || (part.bytes == loaded.data() && part.stored == part.size && loaded.size() == part.size);
        }
        if (part.bytes != nullptr && !inLoaded) {
            FUZZ_CHECK(part.bytes >= begin && part.stored <= uint64_t(end - part.bytes));
        }
        if (inLoaded) FUZZ_CHECK((part.access & kImageExecute) != 0);
        if (part.bytes == nullptr) FUZZ_CHECK(part.stored == 0);
    }
    for (std::size_t i = 1; i < file.image.relocated.size(); ++i) FUZZ_CHECK(file.image.relocated[i - 1] <= file.image.relocated[i]);
    for (uint32_t rva : file.image.relocated) FUZZ_CHECK(file.Relocated(rva));

    // The binding's values are read once: the bytes fuzzed are the program's,
    // and CheckBindingFile is CheckReadBinding over ReadBinding.
    static const ReadBindingFile* const binding = new ReadBindingFile(ReadBinding(Binding()));
    const BindingOutcome outcome = CheckReadBinding(*binding, file.image);
    FUZZ_CHECK(outcome.failure.empty() && outcome.entries.size() == kBindingEntryCount);
    for (const EntryOutcome& entry : outcome.entries) FUZZ_CHECK(entry.bound == entry.reason.empty());
    return 0;
}
