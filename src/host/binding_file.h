// Binding the mod to a game build: every HostApi entry, where binding.ini (or
// the host's exported record) says it lies, checked against the running
// program's own parts before anything of the host is touched.  The makers'
// checker runs the very same checks over a game file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"
#include "host/pattern_search.h"
#include "platform/program_image.h"

struct SettingsFile;
struct SettingsSection;

// What an entry names, and so what part of the program it must lie in.
enum class BindingKind : uint8_t {
    Routine,        // called or stored by the mod: an executable part
    HookedRoutine,  // its first five bytes are patched: an executable part
    ReadCell,       // only read: a readable part
    WrittenCell,    // written: a writable part
};

struct BindingEntry {
    const char* name;    // the HostApi member it fills; "[i]" for an array's element
    BindingKind kind;
    uint16_t offset;     // of the member's address in HostApi
    uint16_t length;     // bytes the mod relies on at the address
};

inline constexpr std::size_t kBindingEntryCount = 56;
extern const BindingEntry kBindingEntries[kBindingEntryCount];

// The two keys a section may use to say which game build it is for.
inline constexpr char kImageSizeKey[] = "imagesize";
inline constexpr char kTimestampKey[] = "timestamp";
inline constexpr char kBindingFileName[] = "binding.ini";

// A binding file is read whole; no binding needs more.
inline constexpr std::size_t kLargestBindingFile = 1024 * 1024;
// Every routine's bytes are checked before the mod calls, stores or hooks it:
// its pattern or its expect bytes span at least this many bytes, this many of
// them not ??, reaching past the few instructions most routines begin with.
inline constexpr std::size_t kLeastRoutineBytes = 16;
inline constexpr std::size_t kLeastFixedRoutineBytes = 12;
// The bytes a hook's jump replaces.
inline constexpr uint32_t kHookedBytes = 5;

struct EntryOutcome {
    const std::string* text = nullptr;  // the value as written, null when missing
    bool bound = false;
    uint32_t rva = 0;          // where the entry lies (also when a later check failed)
    bool located = false;      // rva is known
    bool bytesChecked = false; // a pattern or expected bytes confirmed the place
    std::string how;           // how it was found, e.g. "pattern found once"
    std::string reason;        // why it is not bound
};

struct BindingOutcome {
    std::string source;   // "binding.ini [SECTION]", "binding.ini" or "KartHostApi"
    std::string failure;  // set when no entry could be looked at (no section fits)
    const std::string* sectionName = nullptr;
    bool chosenBySelector = false;  // the section named the build and it matched
    std::vector<EntryOutcome> entries;  // kBindingEntries order; empty on failure

    bool Bound() const;
    // The one line the mod logs when it does not bind, or "" when it does.
    std::string FailureLine() const;
    // Whether HostLog can be called to tell of a failure: it passed every check
    // and either bytes confirmed it or the section was chosen by its build.
    bool CanLog() const;
};

// Chooses the section of `file` for the program and checks every entry in it.
BindingOutcome CheckBindingFile(const SettingsFile& file, const ProgramImage& image);

// What reading a binding file gave.
enum class BindingRead { Read, Missing, NotRegular, TooLarge, Failed };
// Reads the file at `path` whole into `text`, at most kLargestBindingFile bytes.
BindingRead ReadBindingText(const char* path, std::string& text);
// Why a binding file's text cannot be read as one, or "": another encoding
// than ASCII or UTF-8, a line longer than the settings reader takes, a
// section or a key written twice.  A UTF-8 byte-order mark is taken off `text`.
std::string BindingTextProblem(std::string_view& text);
// The text's problem as the failure, else CheckBindingFile over its sections.
BindingOutcome CheckBindingText(std::string_view text, const ProgramImage& image);

// Checks the addresses of a record the host exported against the program.
BindingOutcome CheckExportedRecord(const HostApi& record, const ProgramImage& image);

// hostApi's image of a bound outcome: each entry at loadAddress + rva.
HostApi BoundHostApi(const BindingOutcome& outcome, const ProgramImage& image);

// A value's syntax: "rva:ADDRESS" or "pattern:BYTES", then " expect:BYTES".
// Or found through code: "ref:BYTES @OFFSET", a cell whose address the code
// the bytes find holds at OFFSET; "call:BYTES @OFFSET", a routine that the
// call or jump (E8 or E9 and four bytes) at OFFSET of that code leads to.
enum class FoundThrough : uint8_t { Nothing, Reference, Call };
struct BindingValue {
    bool isPattern = false;
    FoundThrough through = FoundThrough::Nothing;  // the bytes are in `pattern`
    uint32_t offset = 0;       // @OFFSET of ref: and call:
    uint32_t rva = 0;
    std::vector<int> pattern;  // 0 to 255, or -1 for "??"
    std::vector<int> expect;

    // Whether `pattern` holds bytes to search for.
    bool Searched() const { return isPattern || through != FoundThrough::Nothing; }
};
// False with the reason in `error` when the text is no such value.
bool ParseBindingValue(std::string_view text, BindingValue& value, std::string& error);

// A binding file with every entry's value read: CheckBindingFile is
// CheckReadBinding over ReadBinding, and a checker that holds one file
// against many programs reads its values once.  It points into the file,
// which must outlive it.
struct ReadBindingEntry {
    const std::string* text = nullptr;  // the value as written, null when missing
    bool parsed = false;
    BindingValue value;
    std::string error;  // why the text is no value
};
struct ReadBindingSection {
    const std::string* name;
    const SettingsSection* section;
    std::vector<ReadBindingEntry> entries;  // kBindingEntries order
};
struct ReadBindingFile {
    std::vector<ReadBindingSection> sections;  // as the file's sections map lists them
};
ReadBindingFile ReadBinding(const SettingsFile& file);
BindingOutcome CheckReadBinding(const ReadBindingFile& file, const ProgramImage& image);
// A hexadecimal number, "0x" optional, at most 8 digits.
bool ParseHex32(std::string_view text, uint32_t& number);
// A number as binding files and messages write it: "0x" and 8 digits.
std::string Hex32Text(uint32_t number);


// "55 8B ?? EC".
std::string BytesText(const std::vector<int>& bytes);
