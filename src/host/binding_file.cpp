/*
 * Decides where in the loaded game each HostApi member lies, from a text file with sections for
 * game builds or from a record the host exports. Text passes BindingTextProblem, ReadBinding turns
 * it into values without needing the program, and CheckReadBinding picks the section whose
 * selectors fit the image. CheckSection searches its patterns together and judges entries in the
 * order of kBindingEntries, whose index ties a key's name, kind, HostApi offset and outcome
 * together. RefuseOverlaps then compares the entries with one another, and BoundHostApi turns rvas
 * into addresses.
 */
#include "host/binding_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "regular_file.h"
#include "platform/platform.h"
#include "settings/settings_file.h"

// CheckExportedRecord and BoundHostApi copy each member as four raw bytes, so a pointer of another
// size would be cut or would run into its neighbour.
static_assert(sizeof(void*) == 4, "HostApi entries are 32-bit addresses");

// The member's spelling becomes the key looked up in the file, index included, as in
// hostFactories[3]. Renaming a HostApi member therefore also renames the key that binding files
// must use.
#define KARTMOD_ENTRY(member, kind, length) \
    {#member, BindingKind::kind, static_cast<uint16_t>(offsetof(HostApi, member)), length}
// Length 1 asks only that the routine's first byte lie in an executable part; a longer pattern or
// expect list widens that check in CheckEntry.
#define KARTMOD_ROUTINE(member) KARTMOD_ENTRY(member, Routine, 1)
#define KARTMOD_HOOKED(member) KARTMOD_ENTRY(member, HookedRoutine, 5)

// HostApi's members in record order.  A cell's length is what the mod reads
// or writes there; a hooked routine's the five bytes its jump replaces.
const BindingEntry kBindingEntries[kBindingEntryCount] = {
    KARTMOD_ROUTINE(HostLog),
    KARTMOD_ROUTINE(HostLoadTextureSet),
    KARTMOD_ROUTINE(HostReleaseTextureSet),
    KARTMOD_ROUTINE(HostUseTextureSet),
    KARTMOD_ROUTINE(HostPushMatrix),
    KARTMOD_ROUTINE(HostPopMatrix),
    KARTMOD_ROUTINE(HostTranslate),
    KARTMOD_ROUTINE(HostTranslateV),
    KARTMOD_ROUTINE(HostScale),
    KARTMOD_ROUTINE(HostRotateY),
    KARTMOD_ROUTINE(HostEnableDrawControl),
    KARTMOD_ROUTINE(HostDisableDrawControl),
    KARTMOD_ROUTINE(HostDrawObject),
    KARTMOD_ROUTINE(HostDrawModel),
    KARTMOD_ROUTINE(HostDrawModelTinted),
    KARTMOD_ROUTINE(HostPlayMusic),
    KARTMOD_ROUTINE(HostFogSetUp),
    KARTMOD_ROUTINE(HostLoadFog),
    KARTMOD_ROUTINE(HostLoadLights),
    KARTMOD_ROUTINE(HostAcceptObject),
    KARTMOD_ROUTINE(HostBackgroundStepA),
    KARTMOD_ROUTINE(HostBackgroundStepB),
    KARTMOD_ROUTINE(HostObjectDelete),
    KARTMOD_ROUTINE(HostObjectUpdate),
    KARTMOD_ROUTINE(hostFactories[0]),
    KARTMOD_ROUTINE(hostFactories[1]),
    KARTMOD_ROUTINE(hostFactories[2]),
    KARTMOD_ROUTINE(hostFactories[3]),
    KARTMOD_ROUTINE(hostFactories[4]),
    KARTMOD_ROUTINE(hostFactories[5]),
    KARTMOD_ROUTINE(hostFactories[6]),
    KARTMOD_ROUTINE(hostFactories[7]),
    KARTMOD_ROUTINE(hostFactories[8]),
    KARTMOD_ROUTINE(hostFactories[9]),
    KARTMOD_ROUTINE(hostFactories[10]),
    KARTMOD_ROUTINE(hostFactories[11]),
    KARTMOD_ROUTINE(hostFactories[12]),
    KARTMOD_HOOKED(CourseLoad),
    KARTMOD_HOOKED(CourseUnload),
    KARTMOD_HOOKED(CourseRivalSetUp),
    KARTMOD_HOOKED(CourseMusicStart),
    KARTMOD_HOOKED(CourseBackgroundDraw),
    KARTMOD_ENTRY(CurrentCourse, ReadCell, 4),
    KARTMOD_ENTRY(CurrentScreen, ReadCell, 4),
    KARTMOD_ENTRY(CameraTable, ReadCell, 4),
    KARTMOD_ENTRY(SkyBaseHeight, ReadCell, 4),
    KARTMOD_ENTRY(FrameCounter, ReadCell, 4),
    KARTMOD_ENTRY(CoursePieceTable, WrittenCell, 3 * sizeof(CoursePieceList)),
    KARTMOD_ENTRY(TrackObjectListHeader, WrittenCell, sizeof(TrackObjectList)),
    KARTMOD_ENTRY(RivalTuning[0], WrittenCell, 4),
    KARTMOD_ENTRY(RivalTuning[1], WrittenCell, 4),
    KARTMOD_ENTRY(RivalTuning[2], WrittenCell, 4),
    KARTMOD_ENTRY(PatchRecordA, WrittenCell, 12),
    KARTMOD_ENTRY(PatchRecordB, WrittenCell, 12),
    KARTMOD_ENTRY(FogSwitch, WrittenCell, 1),
    // The host fills the fog record; the mod only hands its address back.
    KARTMOD_ENTRY(FogRecord, WrittenCell, 1),
};
// FogRecord has to stay the last address before lockedCode: a member added between them stops the
// build here until the end of the table is looked at again.
static_assert(offsetof(HostApi, FogRecord) + 4 == offsetof(HostApi, lockedCode),
              "every HostApi member but size and lockedCode has its entry");

namespace {

// Upper limit for one pattern or expect list. ParseBytes tests it after reading the whole list,
// which is why it reserves room for one byte more at most.
constexpr std::size_t kLongestByteList = 256;

// The result is a view into the caller's text, so it lives no longer than that text. Only blanks
// and tabs go; a line break would stay.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// substr shortens its count when the text is shorter than the prefix, so a short text compares
// unequal instead of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The -1 lies outside 0 to 15, which lets ReadHex tell a wrong character from the digit 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits, 1 to `most` of them, as a number: the one reader of
// addresses and bytes.
bool ReadHex(std::string_view digits, std::size_t most, uint32_t& number) {
    // Callers pass 8 or 2 as the limit, and eight digits just fill 32 bits, so the multiplication
    // below loses nothing.
    if (digits.empty() || digits.size() > most) return false;
    number = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        // "1F" gives 1, then 1 * 16 + 15 = 31. After a wrong digit the number holds what was read
        // so far, so it counts only when the result is true.
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

bool ParseBytes(std::string_view text, std::vector<int>& bytes, std::string& error) {
    bytes.clear();
    // Every byte takes two digits and a blank: room for them all at once.
    bytes.reserve(std::min(text.size() / 3 + 1, kLongestByteList + 1));
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == text.size()) break;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        const std::string_view token = text.substr(at, end - at);
        uint32_t byte = 0;
        // A token is taken whole, so "558B" or "0x55" is refused rather than split or shortened.
        if (token == "??") {
            bytes.push_back(-1);
        } else if (token.size() == 2 && ReadHex(token, 2, byte)) {
            bytes.push_back(static_cast<int>(byte));
        } else {
            error = "'" + std::string(token) + "' is no byte: two hexadecimal digits, or ?? for any";
            return false;
        }
        at = end;
    }
    if (bytes.empty()) {
        error = "no bytes given";
        return false;
    }
    if (bytes.size() > kLongestByteList) {
        error = "more than " + std::to_string(kLongestByteList) + " bytes";
        return false;
    }
    if (std::count(bytes.begin(), bytes.end(), -1) == static_cast<std::ptrdiff_t>(bytes.size())) {
        error = "no byte that is not ??";
        return false;
    }
    return true;
}

// The part holding all of [rva, rva + length), or null.
const ImagePart* PartHolding(const ProgramImage& image, uint32_t rva, uint32_t length) {
    // Both tests subtract rather than add, so a large rva or length cannot wrap around. With a
    // part from 0x1000 of size 0x200, rva 0x11FE leaves 2 bytes: length 2 is held, length 4 gives
    // null, even if another part follows directly.
    for (const ImagePart& part : image.parts) {
        if (rva >= part.start && rva - part.start < part.size) {
            return part.size - (rva - part.start) >= length ? &part : nullptr;
        }
    }
    return nullptr;
}

// Asking for a length of 1 finds the part of the first byte alone; PlaceProblem uses this to tell
// "in no part" from "runs past the end".
const ImagePart* PartAt(const ProgramImage& image, uint32_t rva) { return PartHolding(image, rva, 1); }

// A byte of the part as the loaded program holds it: what the file stores,
// then zeros up to the part's size.
int LoadedByte(const ImagePart& part, std::size_t index) {
    return index < part.stored ? part.bytes[index] : 0;
}

// The caller must have shown that the whole list fits in the part, as CheckEntry does through
// PlaceProblem: indexes past the stored bytes read as zero and could match a 00.
bool MatchesAt(const ImagePart& part, uint32_t offset, const std::vector<int>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] >= 0 && bytes[i] != LoadedByte(part, offset + i)) return false;
    }
    return true;
}

// Goes through BytesText like the wanted list, so both stand in the same form in the message and
// can be compared byte by byte.
std::string FoundBytes(const ImagePart& part, uint32_t offset, std::size_t count) {
    std::vector<int> found;
    for (std::size_t i = 0; i < count; ++i) found.push_back(LoadedByte(part, offset + i));
    return BytesText(found);
}

bool IsRoutine(const BindingEntry& entry) {
    return entry.kind == BindingKind::Routine || entry.kind == BindingKind::HookedRoutine;
}

std::size_t FixedBytes(const std::vector<int>& bytes) {
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [](int byte) { return byte >= 0; }));
}

// The word the message opens with, the same as the file's own prefix. An entry given by rva falls
// through to "expect", since its bytes can only come from there.
const char* SearchWord(const BindingValue& value) {
    switch (value.through) {
        case FoundThrough::Reference:
            return "ref";
        case FoundThrough::Call:
            return "call";
        case FoundThrough::Nothing:
            break;
    }
    return value.isPattern ? "pattern" : "expect";
}

// Lowest byte first, as x86 code stores addresses and distances: 78 56 34 12 gives 0x12345678.
uint32_t StoredWord(const ImagePart& part, uint32_t offset) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(LoadedByte(part, offset + i)) << (8 * i);
    return word;
}

// A routine's bytes must be checked, and by enough of them: a few bytes of a
// common beginning match other routines, in this build or the next.
std::string RoutineBytesProblem(const BindingValue& value) {
    const std::string least = "at least " + std::to_string(kLeastRoutineBytes) + " bytes, " +
                              std::to_string(kLeastFixedRoutineBytes) + " of them not ??";
    // An address alone would be accepted in a build where something else lies there, so a routine
    // given by rva must bring its bytes.
    if (!value.Searched() && value.expect.empty()) {
        return "a routine's bytes must be checked: add expect: with its first bytes (" + least +
               "), or give a pattern";
    }
    // When the entry is searched for, the pattern is what is counted; an expect list beside it
    // does not make up for a short pattern.
    const std::vector<int>& bytes = value.Searched() ? value.pattern : value.expect;
    if (bytes.size() < kLeastRoutineBytes || FixedBytes(bytes) < kLeastFixedRoutineBytes) {
        return std::string(SearchWord(value)) + ": " + std::to_string(bytes.size()) +
               " bytes (" + std::to_string(FixedBytes(bytes)) + " of them fixed) are too few to tell this routine from " +
               "another: give " + least;
    }
    return "";
}

// A fixed byte over an address the loader moves differs whenever the program
// lies elsewhere than at its preferred address.
std::string RelocatedProblem(const ProgramImage& image, uint32_t rva, const std::vector<int>& bytes,
                             const char* what) {
    // Without relocated places no byte changes with the load address, and the walk over the list
    // can be skipped.
    if (image.relocated.empty()) return "";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto at = static_cast<uint32_t>(rva + i);
        if (bytes[i] >= 0 && ImageRelocates(image, at)) {
            return std::string(what) + ": byte " + std::to_string(i + 1) + " (rva " + Hex32Text(at) +
                   ") is part of an address the loader moves: write ?? over it";
        }
    }
    return "";
}

// Gives the access bit PlaceProblem tests. The return after the switch is reached only by a value
// the cases do not list.
uint8_t NeededAccess(BindingKind kind) {
    switch (kind) {
        case BindingKind::Routine:
        case BindingKind::HookedRoutine:
            return kImageExecute;
        case BindingKind::ReadCell:
            return kImageRead;
        case BindingKind::WrittenCell:
            return kImageWrite;
    }
    return kImageRead;
}

// Wording for the bits of NeededAccess: a kind added to one switch needs its case in the other, or
// the message would name the wrong access.
const char* AccessWord(BindingKind kind) {
    switch (kind) {
        case BindingKind::Routine:
        case BindingKind::HookedRoutine:
            return "executable";
        case BindingKind::ReadCell:
            return "readable";
        case BindingKind::WrittenCell:
            return "writable";
    }
    return "readable";
}

// Checks that the entry at `rva`, `length` bytes long, lies in a part of the
// program it may lie in; "" when it does.
std::string PlaceProblem(const ProgramImage& image, const BindingEntry& entry, uint32_t rva, uint32_t length) {
    // The first test has to come before the subtraction, which would wrap for an rva past the end.
    // With image size 0x5000, rva 0x4FFE leaves 2 bytes, too few for a 4-byte cell.
    if (rva >= image.imageSize || image.imageSize - rva < length) {
        return "rva " + Hex32Text(rva) + " lies outside the program (image size " + Hex32Text(image.imageSize) + ")";
    }
    const ImagePart* part = PartAt(image, rva);
    if (part == nullptr) return "rva " + Hex32Text(rva) + " lies in no part of the program";
    if (PartHolding(image, rva, length) == nullptr) {
        return "the " + std::to_string(length) + " bytes at rva " + Hex32Text(rva) + " reach past the end of its part";
    }
    const uint8_t needed = NeededAccess(entry.kind);
    // Just the needed bit is tested, so a part that is writable as well as executable still holds
    // a routine.
    if ((part->access & needed) == 0) {
        return "rva " + Hex32Text(rva) + " lies in a part that is not " + AccessWord(entry.kind) + " (rva " +
               Hex32Text(part->start) + " to " + Hex32Text(part->start + part->size) + ": " +
               ImageAccessText(part->access) + ")";
    }
    return "";
}

// `places`: where the entry's pattern stands (at most two), when it has one.
void CheckEntry(const ProgramImage& image, const BindingEntry& entry, const ReadBindingEntry& read,
                const std::vector<uint32_t>& places, EntryOutcome& outcome) {
    // The checks run from cheap to dear and stop at the first reason: the key's presence, its
    // form, whether its way of searching suits the kind, the place, and last the bytes there. An
    // early return leaves bound unset, and a reason set after located still lets a report show the
    // rva that was tried.
    outcome.text = read.text;
    if (read.text == nullptr) {
        outcome.reason = "missing";
        return;
    }
    if (!read.parsed) {
        outcome.reason = read.error;
        return;
    }
    const BindingValue& value = read.value;
    const bool routine = IsRoutine(entry);
    // A pattern's own place is the result, which suits code; a cell's contents change at run time
    // and give nothing fixed to search for.
    if (value.isPattern && !routine) {
        outcome.reason = "a pattern finds only routines; give the cell's rva";
        return;
    }
    if (value.through == FoundThrough::Reference && routine) {
        outcome.reason = "ref: finds cells; give a routine by pattern: or call:";
        return;
    }
    if (value.through == FoundThrough::Call && !routine) {
        outcome.reason = "call: finds routines; give a cell by rva: or ref:";
        return;
    }
    // Code that leads to an entry is checked as a routine's first bytes are.
    if (routine || value.through != FoundThrough::Nothing) {
        // For ref: and call: the judged bytes are those of the code leading to the entry, so even
        // a cell needs a long enough list when it is found that way.
        outcome.reason = RoutineBytesProblem(value);
        if (!outcome.reason.empty()) return;
    }
    if (value.Searched()) {
        const std::string what = value.isPattern ? "pattern" : std::string(SearchWord(value)) + ": its code";
        if (places.empty()) {
            outcome.reason = what + " not found";
            return;
        }
        // The search stops at two places, enough to know that the pattern does not single out one.
        // Taking the first would bind whichever copy happens to stand earlier.
        if (places.size() > 1) {
            outcome.reason = what + " found more than once (at rva " + Hex32Text(places[0]) + " and " +
                             Hex32Text(places[1]) + ")";
            return;
        }
        // Final for a plain pattern; for ref: and call: this is the code that leads to the entry,
        // and the block below replaces both rva and wording.
        outcome.rva = places[0];
        outcome.how = "pattern found once";
        outcome.bytesChecked = true;
        if (value.through != FoundThrough::Nothing) {
            // The leading code must be tested here, while its place is known: further down
            // outcome.rva is the target, where this pattern does not stand.
            outcome.reason = RelocatedProblem(image, places[0], value.pattern, SearchWord(value));
            if (!outcome.reason.empty()) return;
            const ImagePart& part = *PartAt(image, places[0]);
            // ParseBindingValue made sure that the 4 bytes of an address, or the 5 of a call, from
            // this offset on belong to the pattern, so the words read next lie within the matched
            // bytes.
            const uint32_t site = places[0] + value.offset;
            const uint32_t word = StoredWord(part, site - part.start);
            if (value.through == FoundThrough::Reference) {
                // The code holds a full address, counted from codeAddressBase: 0x00403010 with
                // base 0x00400000 gives rva 0x3010. An address below the base wraps to a very
                // large rva, which PlaceProblem then measures against the image size.
                outcome.rva = static_cast<uint32_t>(word - image.codeAddressBase);
                outcome.how = "its address read from the code at rva " + Hex32Text(site);
            } else {
                // The distance follows the one opcode byte and counts from the end of the 5-byte
                // instruction. At site 0x1100 a stored 0xFFFFFF00 means 0x100 back: 0x1105 - 0x100
                // = 0x1005, which the unsigned sum reaches by wrapping.
                const uint32_t rel = StoredWord(part, site + 1 - part.start);
                outcome.rva = site + 5 + rel;
                outcome.how = std::string(part.bytes[site - part.start] == 0xE8 ? "the call" : "the jump") +
                              " at rva " + Hex32Text(site) + " leads there";
            }
        }
    } else {
        // Nothing has been compared yet, so bytesChecked stays false unless an expect list matches
        // below.
        outcome.rva = value.rva;
        outcome.how = "as given";
    }
    outcome.located = true;
    // The pattern of a ref: or call: stands elsewhere, so its size says nothing about the room
    // needed at the target.
    const std::size_t searched = value.isPattern ? value.pattern.size() : 0;
    // The longest of the three must fit in one part: a hooked routine of 5 bytes with a 12-byte
    // pattern needs 12. This also keeps the comparisons below within the part.
    const std::size_t length = std::max<std::size_t>({entry.length, searched, value.expect.size()});
    outcome.reason = PlaceProblem(image, entry, outcome.rva, static_cast<uint32_t>(length));
    if (!outcome.reason.empty()) return;
    if (!value.expect.empty()) {
        const ImagePart& part = *PartAt(image, outcome.rva);
        // A part may be executable without being readable; the bytes then count as unproven and
        // the entry is refused.
        if (part.bytes == nullptr || (part.access & kImageRead) == 0) {
            outcome.reason = "the bytes at rva " + Hex32Text(outcome.rva) + " cannot be read to check them";
            return;
        }
        const uint32_t offset = outcome.rva - part.start;
        if (!MatchesAt(part, offset, value.expect)) {
            outcome.reason = "expected bytes differ: wanted " + BytesText(value.expect) + ", found " +
                             FoundBytes(part, offset, value.expect.size());
            return;
        }
        outcome.how += ", expected bytes in place";
        outcome.bytesChecked = true;
    }
    // The place passed in this process, yet a fixed byte inside a moved address would fail at
    // another load address. Such an entry is refused at once rather than on some later start.
    if (value.isPattern) outcome.reason = RelocatedProblem(image, outcome.rva, value.pattern, "pattern");
    if (outcome.reason.empty()) outcome.reason = RelocatedProblem(image, outcome.rva, value.expect, "expect");
    // The one place where a file's entry becomes bound, after all the checks have left the reason
    // empty.
    outcome.bound = outcome.reason.empty();
}

// A hook's jump replaces its routine's first five bytes: any other entry whose
// bytes lie among them would be the jump (a second hook would save the first
// one's jump as the host's bytes; a routine called there would run the mod's
// replacement).  Each entry of such a pair is refused.
void RefuseOverlaps(BindingOutcome& outcome) {
    // Reasons are gathered first and applied after the scan. Clearing bound at once would make the
    // loop skip the first of two overlapping hooks when the second is examined, and just one of
    // them would be refused.
    std::vector<std::string> reasons(outcome.entries.size());
    for (std::size_t hook = 0; hook < outcome.entries.size(); ++hook) {
        const EntryOutcome& hooked = outcome.entries[hook];
        if (kBindingEntries[hook].kind != BindingKind::HookedRoutine || !hooked.bound) continue;
        for (std::size_t other = 0; other < outcome.entries.size(); ++other) {
            const EntryOutcome& entry = outcome.entries[other];
            // An entry keeps the first overlap found, and one already refused keeps its own
            // reason.
            if (other == hook || !entry.bound || !reasons[other].empty()) continue;
            // Summed in 64 bits so that an rva near the top of the range does not wrap to a small
            // end.
            const uint64_t end = uint64_t{entry.rva} + kBindingEntries[other].length;
            // Both ranges exclude their end. With a hook at 0x2000 replacing 5 bytes, a routine at
            // 0x2004 overlaps and one at 0x2005 does not.
            if (entry.rva < uint64_t{hooked.rva} + kHookedBytes && hooked.rva < end) {
                reasons[other] = std::string("overlaps the ") + std::to_string(kHookedBytes) +
                                 " bytes the hook of " + kBindingEntries[hook].name + " replaces (rva " +
                                 Hex32Text(hooked.rva) + ")";
            }
        }
    }
    for (std::size_t index = 0; index < reasons.size(); ++index) {
        if (reasons[index].empty()) continue;
        outcome.entries[index].bound = false;
        outcome.entries[index].reason = reasons[index];
    }
}

// A candidate section with its rank. The pointer leads into the ReadBindingFile under check, which
// must not change while the list is in use.
struct SectionFit {
    const ReadBindingSection* read;
    int selectors;
};

// Whether a section's selectors all match the program; `selectors` counts them.
bool SectionFits(const SettingsSection& section, const ProgramImage& image, int& selectors) {
    // A section without selectors fits any program, with a count of 0. On a mismatch the count may
    // be partial, so callers use it only after true.
    selectors = 0;
    uint32_t number = 0;
    if (const std::string* size = section.Find(kImageSizeKey)) {
        ++selectors;
        // A selector that is no number makes the section unfit rather than being passed over;
        // otherwise a typing slip would let it claim any build.
        if (!ParseHex32(Trim(*size), number) || number != image.imageSize) return false;
    }
    if (const std::string* stamp = section.Find(kTimestampKey)) {
        ++selectors;
        // An image without a timestamp cannot confirm one, so a section asking for it does not
        // fit.
        if (!image.hasTimestamp || !ParseHex32(Trim(*stamp), number) || number != image.timestamp) return false;
    }
    return true;
}

// Every entry of the chosen section checked against the program.
BindingOutcome CheckSection(const ReadBindingSection& chosen, bool bySelector, const ProgramImage& image) {
    BindingOutcome outcome;
    outcome.source = kBindingFileName;
    outcome.sectionName = chosen.name;
    outcome.chosenBySelector = bySelector;
    // Entries written before any header belong to the section with the empty name, and the file
    // name alone then stands as the source.
    if (!chosen.name->empty()) outcome.source += " [" + *chosen.name + "]";
    outcome.entries.resize(kBindingEntryCount);
    // Every pattern of the section in one pass over the code.
    std::vector<const std::vector<int>*> patterns;
    for (const ReadBindingEntry& read : chosen.entries) {
        // This condition must stay the same as the one for `searched` below: results come back in
        // the order the patterns were added, and next counts along with it.
        if (read.parsed && read.value.Searched()) patterns.push_back(&read.value.pattern);
    }
    // Two places per pattern are enough for CheckEntry to tell none, one and several apart.
    const std::vector<std::vector<uint32_t>> found = FindPatterns(image, patterns, 2);
    std::size_t next = 0;
    static const std::vector<uint32_t> kNone;
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const ReadBindingEntry& read = chosen.entries[index];
        const bool searched = read.parsed && read.value.Searched();
        // next moves on only for entries that added a pattern. An entry refused for its kind still
        // uses up its result, which keeps those after it in step.
        CheckEntry(image, kBindingEntries[index], read, searched ? found[next++] : kNone, outcome.entries[index]);
    }
    RefuseOverlaps(outcome);
    return outcome;
}

// Gives the two values a section's selectors are compared with, so the failure message shows what
// a section for this build would have to say.
std::string BuildText(const ProgramImage& image) {
    std::string text = "image size " + Hex32Text(image.imageSize);
    text += image.hasTimestamp ? ", timestamp " + Hex32Text(image.timestamp) : ", no timestamp";
    return text;
}

}  // namespace

std::string Hex32Text(uint32_t number) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x00000000";
    // Fills the eight zeros from the right and stops behind "0x", so the width is fixed: 31 gives
    // 0x0000001F.
    for (std::size_t at = text.size(); at > 2; number >>= 4) text[--at] = kDigits[number & 15];
    return text;
}

bool ParseHex32(std::string_view text, uint32_t& number) {
    // The prefix may be left out. "0x" alone leaves no digits and is refused, as are more than
    // eight.
    if (StartsWith(text, "0x") || StartsWith(text, "0X")) text.remove_prefix(2);
    return ReadHex(text, 8, number);
}

bool ParseBindingValue(std::string_view text, BindingValue& value, std::string& error) {
    // Starts from an empty value, so nothing of an earlier reading remains. This method judges the
    // form alone; whether the way of searching suits the entry, and whether the bytes suffice, is
    // decided in CheckEntry.
    value = BindingValue{};
    text = Trim(text);
    std::string_view main = text;
    const std::size_t expectAt = text.find("expect:");
    // The check list is cut off first because it may follow any of the four forms. "rva:0x1234
    // expect:55 8B EC" leaves "rva:0x1234" as the main part and 85, 139, 236 as the expected
    // bytes.
    if (expectAt != std::string_view::npos) {
        main = Trim(text.substr(0, expectAt));
        if (!ParseBytes(text.substr(expectAt + 7), value.expect, error)) {
            error = "expect: " + error;
            return false;
        }
    }
    if (StartsWith(main, "rva:")) {
        if (!ParseHex32(Trim(main.substr(4)), value.rva)) {
            error = "rva: '" + std::string(Trim(main.substr(4))) + "' is no hexadecimal address";
            return false;
        }
        return true;
    }
    if (StartsWith(main, "pattern:")) {
        value.isPattern = true;
        if (!ParseBytes(main.substr(8), value.pattern, error)) {
            error = "pattern: " + error;
            return false;
        }
        return true;
    }
    for (const auto& [prefix, through] : {std::pair{std::string_view("ref:"), FoundThrough::Reference},
                                          std::pair{std::string_view("call:"), FoundThrough::Call}}) {
        if (!StartsWith(main, prefix)) continue;
        const std::string what(prefix.substr(0, prefix.size() - 1));
        value.through = through;
        const std::size_t at = main.find('@');
        if (at == std::string_view::npos || !ParseHex32(Trim(main.substr(at + 1)), value.offset)) {
            error = what + ": give the offset in the code as @OFFSET (hexadecimal) after the bytes";
            return false;
        }
        if (!ParseBytes(main.substr(prefix.size(), at - prefix.size()), value.pattern, error)) {
            error = what + ": " + error;
            return false;
        }
        const std::size_t size = value.pattern.size();
        // A call or jump takes its opcode and four bytes of distance; a reference is the four
        // address bytes alone.
        const std::size_t reach = through == FoundThrough::Call ? 5 : 4;
        // The offset is compared with the size first, since the subtraction would wrap for a
        // larger one. Seven bytes with @2 leave 5, just enough for a call.
        if (value.offset > size || size - value.offset < reach) {
            error = what + ": @" + Hex32Text(value.offset) + " and the " + std::to_string(reach) +
                    " bytes there reach past the bytes given";
            return false;
        }
        if (through == FoundThrough::Reference &&
            std::count(value.pattern.begin() + static_cast<std::ptrdiff_t>(value.offset),
                       value.pattern.begin() + static_cast<std::ptrdiff_t>(value.offset + 4), -1) != 4) {
            error = "ref: the 4 bytes at @OFFSET are the cell's address, which differs between builds: write ?? there";
            return false;
        }
        if (through == FoundThrough::Call && value.pattern[value.offset] != 0xE8 && value.pattern[value.offset] != 0xE9) {
            error = "call: the byte at @OFFSET must be E8 (call) or E9 (jump)";
            return false;
        }
        return true;
    }
    error = "'" + std::string(main) + "' is neither rva:ADDRESS, pattern:BYTES, ref:BYTES @OFFSET nor call:BYTES @OFFSET";
    return false;
}

std::string BytesText(const std::vector<int>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int value : bytes) {
        if (!text.empty()) text += ' ';
        if (value < 0) {
            text += "??";
        } else {
            text += kDigits[(value >> 4) & 15];
            text += kDigits[value & 15];
        }
    }
    return text;
}

bool BindingOutcome::Bound() const {
    // The size test matters because all_of is true for an empty list: an outcome that failed
    // before any entry was checked would otherwise count as bound.
    if (!failure.empty() || entries.size() != kBindingEntryCount) return false;
    return std::all_of(entries.begin(), entries.end(), [](const EntryOutcome& entry) { return entry.bound; });
}

// One line for the log: the failure of the whole, or else the first unbound entry in table order.
// Fixing that entry may bring the next one to light.
std::string BindingOutcome::FailureLine() const {
    if (!failure.empty()) return source + ": " + failure;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!entries[index].bound) return source + ": " + kBindingEntries[index].name + ": " + entries[index].reason;
    }
    return "";
}

bool BindingOutcome::CanLog() const {
    // Entry 0 is HostLog because it stands first in kBindingEntries; moving it there would make
    // this test look at another routine.
    if (entries.empty() || !entries[0].bound) return false;
    // Calling a wrong address would crash, so logging needs proof beyond the entry's place:
    // compared bytes, or a section picked by size or timestamp. An exported record compares no
    // bytes and relies on the second.
    return entries[0].bytesChecked || chosenBySelector;
}

ReadBindingFile ReadBinding(const SettingsFile& file) {
    ReadBindingFile read;
    read.sections.reserve(file.sections.size());
    for (const auto& [name, section] : file.sections) {
        // Holds the addresses of the file's own names and sections, so the SettingsFile must stay
        // alive and unchanged while the result is being checked.
        ReadBindingSection& into = read.sections.emplace_back(ReadBindingSection{&name, &section, {}});
        into.entries.resize(kBindingEntryCount);
        for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
            ReadBindingEntry& entry = into.entries[index];
            entry.text = section.Find(kBindingEntries[index].name);
            // A malformed value is stored with its error instead of ending the reading: it matters
            // only if its section is the one chosen for the running build.
            if (entry.text != nullptr) entry.parsed = ParseBindingValue(*entry.text, entry.value, entry.error);
        }
    }
    return read;
}

BindingOutcome CheckReadBinding(const ReadBindingFile& file, const ProgramImage& image) {
    BindingOutcome outcome;
    outcome.source = kBindingFileName;
    std::vector<SectionFit> fits;
    // Starts below zero so that a section without selectors, counting 0, can still enter the list.
    int most = -1;
    for (const ReadBindingSection& read : file.sections) {
        int selectors = 0;
        // A section without any keys is passed over, so an empty one cannot compete with a real
        // one.
        if (read.section->values.empty() || !SectionFits(*read.section, image, selectors)) continue;
        // A closer fit drops all looser ones: sections matching with 0, 2 and 1 selectors leave
        // just the one with 2, so a section without selectors acts as the fallback.
        if (selectors > most) fits.clear();
        if (selectors >= most) {
            most = selectors;
            fits.push_back({&read, selectors});
        }
    }
    if (fits.empty()) {
        outcome.failure = "no section fits this game build (" + BuildText(image) + ")";
        return outcome;
    }
    // A lone fit is returned even when it does not bind, so that its entries' own reasons reach
    // the log.
    if (fits.size() == 1) return CheckSection(*fits.front().read, fits.front().selectors > 0, image);
    // Builds alike in size and timestamp are told apart by their bytes: of
    // sections that fit equally well, the one whose every entry resolves.
    std::sort(fits.begin(), fits.end(),
              [](const SectionFit& a, const SectionFit& b) { return *a.read->name < *b.read->name; });
    std::vector<BindingOutcome> bound;
    for (const SectionFit& fit : fits) {
        BindingOutcome checked = CheckSection(*fit.read, fit.selectors > 0, image);
        if (checked.Bound()) bound.push_back(std::move(checked));
    }
    // With none or several bound there is no ground to choose one, and the whole is refused. The
    // message names the first two sections, and the sort above keeps that choice the same from run
    // to run.
    if (bound.size() == 1) return std::move(bound.front());
    outcome.failure = "sections [" + *fits[0].read->name + "] and [" + *fits[1].read->name +
                      "] both fit this game build (" + BuildText(image) + ")" +
                      (bound.empty() ? ", and neither binds" : ", and both bind");
    return outcome;
}

BindingOutcome CheckBindingFile(const SettingsFile& file, const ProgramImage& image) {
    return CheckReadBinding(ReadBinding(file), image);
}

// The text is meant for use only when the result is Read; the other results tell the caller why
// there is none.
BindingRead ReadBindingText(const char* path, std::string& text) {
    text.clear();
    bool notRegular = false;
    RegularFile file;
    if (!OpenForReading(path, file, &notRegular)) return notRegular ? BindingRead::NotRegular : BindingRead::Missing;
    // Tested before the buffer is sized, so an oversized file costs no memory.
    if (file.Size() > kLargestBindingFile) return BindingRead::TooLarge;
    text.resize(static_cast<std::size_t>(file.Size()));
    const int64_t got = file.ReadAt(0, text.data(), text.size());
    if (got < 0) return BindingRead::Failed;
    // A read may bring fewer bytes than the size promised; cutting the text keeps the zeros of the
    // resize from looking like file content.
    text.resize(static_cast<std::size_t>(got));
    return BindingRead::Read;
}

std::string BindingTextProblem(std::string_view& text) {
    // The UTF-8 mark is removed from the caller's own view, so the parsing that follows does not
    // take it for part of the first line.
    if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    // These are the two byte order marks of UTF-16; text without one is caught further down by its
    // zero bytes.
    if (StartsWith(text, "\xFF\xFE") || StartsWith(text, "\xFE\xFF")) {
        return "the file is UTF-16 text; save it as plain text (ASCII or UTF-8)";
    }
    std::string problem;
    std::string content;
    std::string section;
    // Where each section's header and each section's keys stand.
    std::map<std::string, int, std::less<>> headers;
    // Section and key together form the entry, so the same key may stand in the sections of
    // several builds, but once in each.
    std::map<std::pair<std::string, std::string>, int> keys;
    ForEachPiece(text, [&](const SettingsPiece& piece) {
        // The walk cannot be broken off from in here, so later pieces are passed over and the
        // first problem is the one reported.
        if (!problem.empty()) return;
        const std::string line = std::to_string(piece.line);
        // The reader would cut the line and read each piece as a line.
        if (piece.bytes.size() >= kMaxPieceLength && piece.bytes.back() != '\n') {
            problem = "line " + line + " is longer than " + std::to_string(kMaxPieceLength - 1) +
                      " bytes, the most the settings reader takes as one line; split it or shorten it";
            return;
        }
        const ScannedPiece scanned = ScanPiece(piece.bytes, content);
        if (scanned.nulOffset != std::string_view::npos) {
            // UTF-16 text of ASCII letters holds a zero byte beside each one.
            problem = piece.bytes.size() > 1 && (piece.bytes[0] == '\0' || piece.bytes[1] == '\0')
                          ? "the file is UTF-16 text; save it as plain text (ASCII or UTF-8)"
                          : "line " + line + " holds a zero byte: no text file does";
            return;
        }
        if (scanned.kind == PieceKind::Header) {
            // Keys that follow are counted under this name; those before the first header fall
            // under the empty one.
            section.assign(scanned.name);
            // emplace leaves an existing entry alone and hands it back, so at->second is the line
            // of the first header and the message can name both lines.
            const auto [at, fresh] = headers.emplace(section, piece.line);
            if (!fresh) {
                problem = "section [" + section + "] begins twice (lines " + std::to_string(at->second) + " and " +
                          line + "): give each build one section";
            }
        } else if (scanned.kind == PieceKind::Key) {
            const auto [at, fresh] = keys.emplace(std::make_pair(section, std::string(scanned.name)), piece.line);
            if (!fresh) {
                problem = (section.empty() ? std::string() : "[" + section + "] ") + "key " +
                          std::string(scanned.name) + " is given twice (lines " + std::to_string(at->second) +
                          " and " + line + ")";
            }
        }
    });
    return problem;
}

BindingOutcome CheckBindingText(std::string_view text, const ProgramImage& image) {
    // Must run before Parse: it may shorten text by the UTF-8 mark, and a file it refuses is not
    // bound even in part.
    const std::string problem = BindingTextProblem(text);
    if (!problem.empty()) {
        BindingOutcome outcome;
        outcome.source = kBindingFileName;
        outcome.failure = problem;
        return outcome;
    }
    SettingsFile file;
    file.Parse(text);
    return CheckBindingFile(file, image);
}

BindingOutcome CheckExportedRecord(const HostApi& record, const ProgramImage& image) {
    BindingOutcome outcome;
    // A record the host hands over itself brings addresses instead of rvas and no bytes to
    // compare, so what is checked is that each lies in a fitting part and clear of the hooks.
    outcome.source = "KartHostApi";
    outcome.chosenBySelector = true;  // the host's own word for its own build
    outcome.entries.resize(kBindingEntryCount);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (std::size_t index = 0; index < kBindingEntryCount; ++index) {
        const BindingEntry& entry = kBindingEntries[index];
        EntryOutcome& result = outcome.entries[index];
        uint32_t address = 0;
        std::memcpy(&address, bytes + entry.offset, sizeof address);
        // A zero address marks that entry alone as missing; the loop goes on, so the outcome
        // describes the rest as well.
        if (address == 0) {
            result.reason = "missing";
            continue;
        }
        // Below the load address the difference wraps past the image size.
        result.rva = static_cast<uint32_t>(address - image.loadAddress);
        result.located = true;
        result.how = "exported";
        result.reason = PlaceProblem(image, entry, result.rva, entry.length);
        result.bound = result.reason.empty();
    }
    RefuseOverlaps(outcome);
    return outcome;
}

HostApi BoundHostApi(const BindingOutcome& outcome, const ProgramImage& image) {
    // Everything starts at zero, so members without an entry in the table, such as lockedCode,
    // stay zero.
    HostApi api{};
    api.size = sizeof(HostApi);
    auto* bytes = reinterpret_cast<uint8_t*>(&api);
    // The bound flags are not looked at here: the caller has to ask Bound() first. An outcome
    // without entries leaves all the addresses zero.
    for (std::size_t index = 0; index < kBindingEntryCount && index < outcome.entries.size(); ++index) {
        // The reverse of CheckExportedRecord's subtraction. It uses loadAddress, where the program
        // lies now, and not codeAddressBase, which CheckEntry needs for addresses read out of the
        // code.
        const uint32_t address = static_cast<uint32_t>(image.loadAddress + outcome.entries[index].rva);
        std::memcpy(bytes + kBindingEntries[index].offset, &address, sizeof address);
    }
    return api;
}
