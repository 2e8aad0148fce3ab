// Finds the lines of a config.ini that do not do what they look like. Each
// piece is scanned by the mod's own reader, so what is flagged here is what
// the mod really makes of the line.
#include <cstdint>
#include <map>
#include <utility>

#include "report_parts.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kSaveWithoutMark =
    "save the file as UTF-8 without byte-order mark (or as ANSI)";

// Text that goes into a message passes through Printable first; the warning's own key field does
// not, see NameOf.
std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

std::string Bracketed(std::string_view name) { return "[" + Printable(name) + "]"; }

// Letter case, spaces and tabs at either end do not count here.
std::string LooseForm(std::string_view text) { return Lower(TrimBlanks(text)); }

// Looks at the key alone, whatever its section, and compares exactly, so the caller lowers the
// letters first.
const SettingDefinition* KnownKey(std::string_view key) {
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (key == d.key) return &d;
    }
    return nullptr;
}

// Exact comparison: a name that differs in letter case or blanks counts as unknown here and is
// sorted out in CheckHeader.
bool IsKnownSection(std::string_view name) {
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (name == d.section) return true;
    }
    return false;
}

// Both names must match byte for byte. The looser search below is tried only after this one has
// failed.
const SettingDefinition* FindDefinition(std::string_view section, std::string_view key) {
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (section == d.section && key == d.key) return &d;
    }
    return nullptr;
}

// The known key that `key` means but for case and blanks, in any section;
// a match in `section` wins.
const SettingDefinition* LooseDefinition(std::string_view section, std::string_view key) {
    // Only the written key is lowered and trimmed; d.key is compared as it stands. " Expert"
    // becomes "expert" and can then match.
    const std::string loose = LooseForm(key);
    const SettingDefinition* other = nullptr;
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (loose != d.key) continue;
        if (section == d.section) return &d;
        // Remembers the first match from another section but goes on searching, because a later
        // entry may match in `section` itself.
        if (other == nullptr) other = &d;
    }
    return other;
}

std::string KeysOf(std::string_view section) {
    std::string keys;
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (section != d.section) continue;
        if (!keys.empty()) keys += ", ";
        keys += d.key;
    }
    return keys;
}

// Skips a section only when it equals the one just before it, so the table must keep the settings
// of one section together; otherwise a name would be listed twice.
std::string KnownSections() {
    std::string sections;
    std::string_view last;
    for (const SettingDefinition& d : kSettingDefinitions) {
        if (last == d.section) continue;
        last = d.section;
        if (!sections.empty()) sections += ", ";
        sections += std::string("[") + d.section + "]";
    }
    return sections;
}

// What makes `written` differ from `meant` when only case and blanks do.
std::string LooseDifference(std::string_view written, std::string_view meant) {
    // A shorter trimmed text means there were blanks at an end. For " Expert" against "expert"
    // both tests hold and both reasons are named. The last return takes it for granted that the
    // two texts differ in some way, which callers ensure by trying the exact match first.
    const bool blanks = TrimBlanks(written).size() != written.size();
    const bool letterCase = TrimBlanks(written) != meant;
    if (blanks && letterCase) return "spaces, tabs and letter case count";
    if (blanks) return "spaces and tabs count";
    return "letter case counts";
}

// A value GetInt reads: white space, a sign, digits; the rest is ignored.
struct NumberShape {
    // Both views point into the value given to ShapeOf and are valid only as long as that text is.
    std::string_view digits;
    std::string_view rest;
    bool negative = false;
    // When this is false, `literal` stays 0 and says nothing about the value.
    bool fits64 = true;
    int64_t literal = 0;
};

// Splits the value as the player wrote it, so that CheckVariantValue can compare it with what the
// mod's conversion returns. A value without digits yields literal 0 with fits64 true, so callers
// must test `digits` as well.
NumberShape ShapeOf(std::string_view value) {
    NumberShape shape;
    std::size_t i = 0;
    while (i < value.size() && TrimWhiteSpace(value.substr(i, 1)).empty()) ++i;
    // One sign at most is taken: "--5" leaves no digits and the rest "-5", and is then reported as
    // not a number.
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        shape.negative = value[i] == '-';
        ++i;
    }
    const std::size_t first = i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    shape.digits = value.substr(first, i - first);
    shape.rest = value.substr(i);
    // A signed 64-bit number reaches one further below zero than above it: 2^63 is allowed after a
    // minus, 2^63 - 1 otherwise.
    const uint64_t limit = shape.negative ? UINT64_C(1) << 63 : (UINT64_C(1) << 63) - 1;
    uint64_t magnitude = 0;
    for (char c : shape.digits) {
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the sum below cannot pass the limit. For
        // 9223372036854775807 the last step compares 922337203685477580 with (limit - 7) / 10,
        // which is the same number, and fits; with a final 8 the bound drops to ...579 and the
        // value is rejected.
        if (magnitude > (limit - digit) / 10) {
            shape.fits64 = false;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (shape.fits64) {
        // The negation is done on unsigned numbers, where wrapping is defined; negating 2^63 as a
        // signed number would overflow.
        shape.literal = static_cast<int64_t>(shape.negative ? UINT64_C(0) - magnitude : magnitude);
    }
    return shape;
}

// Follows the file piece by piece and keeps what earlier lines established: the current section,
// the last broken header and the line where each key was last set. Pieces must therefore arrive in
// file order, and one checker serves one file.
class LineChecker {
public:
    // Only a reference is kept, so the settings must outlive the checker.
    explicit LineChecker(const ModSettings& settings) : settings_(settings) {}

    std::vector<ConfigWarning> warnings;
    std::size_t leftOut = 0;  // warnings past kWarningsKept, counted only

    void Visit(const SettingsPiece& piece) {
        if (wideText_) return;
        const bool firstPiece = first_;
        first_ = false;
        if (firstPiece && IsWideText(piece.bytes)) {
            wideText_ = true;
            Warn(1, "", "the file is saved as UTF-16 text; the mod reads it byte by byte, "
                        "finds no setting and uses every default",
                 "save it as plain text: UTF-8 without byte-order mark, or ANSI");
            return;
        }
        const int line = piece.line;
        // A piece with an index above 0 continues a line that was too long. A line cut into four
        // pieces has three such continuations, and lastCutLine_ lets only the first of them warn.
        if (piece.indexInLine > 0 && line != lastCutLine_) {
            lastCutLine_ = line;
            if (WillKeep()) {
                Warn(line, "", "the line is longer than 1023 bytes; the mod reads its bytes from 1024 on "
                               "as a line of their own",
                     "shorten the line or break it into several");
            }
        }
        const ScannedPiece scanned = ScanPiece(piece.bytes, content_);
        // The offset counts from 0 and the column shown from 1: a NUL at offset 4 is reported at
        // column 5.
        if (scanned.nulOffset != std::string_view::npos && WillKeep()) {
            Warn(line, NameOf(scanned),
                 "the line holds a NUL byte at column " + std::to_string(scanned.nulOffset + 1) +
                     "; the mod ignores the rest of the line",
                 "remove the NUL byte");
        }
        CheckLoneCarriageReturn(line, piece.bytes, scanned);

        // The mark's bytes would become part of the name and make the line look like an unknown
        // key, so this line gets its own check and skips the ones below.
        if (firstPiece && piece.bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
            CheckByteOrderMark(line, scanned);
            return;
        }
        if (scanned.kind == PieceKind::Header) {
            CheckHeader(line, scanned.name);
        } else if (scanned.kind == PieceKind::Key) {
            CheckKeyLine(line, scanned);
        }
    }

private:
    // Whether a further warning is kept. Once kWarningsKept are, it is only
    // counted here: the caller builds no message for it (a file of millions
    // of odd lines would spend nearly all its time on messages thrown away).
    bool WillKeep() {
        // A true answer changes nothing, so a caller may ask first and then call Warn, which asks
        // again. A false answer has already counted the warning: the caller must drop it without
        // asking again, or it would be counted twice.
        if (warnings.size() < kWarningsKept) return true;
        ++leftOut;
        return false;
    }

    void Warn(int line, std::string key, std::string message, std::string fix) {
        if (!WillKeep()) return;
        warnings.push_back({line, std::move(key), std::move(message), std::move(fix)});
    }

    // How a warning names the line: a header by its brackets, a key as written.
    static std::string NameOf(const ScannedPiece& scanned) {
        if (scanned.kind == PieceKind::Header) return "[" + std::string(scanned.name) + "]";
        return std::string(scanned.name);
    }

    // Tests for the UTF-16 mark in either byte order. A piece shorter than two bytes simply
    // compares unequal.
    static bool IsWideText(std::string_view bytes) {
        return bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
    }

    // A carriage return alone (old Mac line ends) ends the content like a
    // line feed would not: everything after it up to the next line feed is lost.
    void CheckLoneCarriageReturn(int line, std::string_view piece, const ScannedPiece& scanned) {
        // Nothing to do when the content runs to the end of the piece or is ended by something
        // other than a carriage return.
        if (scanned.contentEnd >= piece.size() || piece[scanned.contentEnd] != '\r') return;
        std::string_view after = piece.substr(scanned.contentEnd + 1);
        // With a NUL further on, only the text between the two is quoted; what follows the NUL has
        // its own warning. Content ending at 3 and a NUL at 7 give the three bytes 4 to 6.
        if (scanned.nulOffset != std::string_view::npos && scanned.nulOffset > scanned.contentEnd) {
            after = piece.substr(scanned.contentEnd + 1, scanned.nulOffset - scanned.contentEnd - 1);
        }
        // In an ordinary CR LF line only the line feed is left, which trims to nothing. That test
        // must come before WillKeep, or such lines would be counted as warnings left out.
        if (TrimWhiteSpace(after).empty() || !WillKeep()) return;
        Warn(line, NameOf(scanned),
             "a carriage return without a line feed ends this line's content; the mod ignores " +
                 Quoted(TrimWhiteSpace(after)) + " after it",
             "save the file with Windows (CR LF) or Unix (LF) line ends");
    }

    void CheckByteOrderMark(int line, const ScannedPiece& scanned) {
        const std::string_view rest = std::string_view(scanned.name).substr(kByteOrderMark.size());
        // The last bracket closes the name, so a "]" inside it is kept. In "[ab]" it stands at 3,
        // and the two bytes from 1 on are the name.
        const std::size_t close = rest.rfind(']');
        if (!rest.empty() && rest.front() == '[' && close != std::string_view::npos) {
            const std::string_view meant = rest.substr(1, close - 1);
            // The section itself stays unchanged, as it does for the mod; the note lets warnings
            // about later keys point back to this line.
            BreakHeader(line, meant);
            Warn(line, Bracketed(meant),
                 "a byte-order mark (bytes EF BB BF) stands before the header " + Bracketed(meant) +
                     "; the mod does not read the line as a header, so the keys after it are "
                     "not in " + Bracketed(meant),
                 std::string(kSaveWithoutMark));
            return;
        }
        Warn(line, "",
             "the file begins with a byte-order mark (bytes EF BB BF); harmless on this line, "
             "but it turns a header written first into a plain line",
             std::string(kSaveWithoutMark));
    }

    // Remembers a line that was meant as a header but is not read as one. WarnWrongSection and
    // WarnUnknownKey mention it until CheckHeader meets a real header.
    void BreakHeader(int line, std::string_view meant) {
        brokenHeaderLine_ = line;
        brokenHeaderName_ = std::string(meant);
    }

    void CheckHeader(int line, std::string_view name) {
        // The section state is updated before any return below, because the key lines that follow
        // depend on it even when no warning is given or kept.
        section_ = std::string(name);
        brokenHeaderLine_ = 0;
        // The empty name goes back to the top of the file; the keys found
        // there are flagged one by one.
        sectionRead_ = name.empty() || IsKnownSection(name);
        // For an unknown section sectionRead_ is now false, which keeps CheckKeyLine quiet about
        // the keys below: one warning covers them.
        if (sectionRead_ || !WillKeep()) return;

        const std::string loose = LooseForm(name);
        std::string closest;
        // One more than the largest distance of interest, so only names at most two edits away can
        // become a suggestion.
        std::size_t closestDistance = 3;
        for (const SettingDefinition& d : kSettingDefinitions) {
            // The exact name was ruled out above, so a match here differs only in letter case or
            // blanks, as LooseDifference requires.
            if (loose == d.section) {
                Warn(line, Bracketed(name),
                     "section names are read exactly (" + LooseDifference(name, d.section) + "): " +
                         Bracketed(name) + " is not [" + d.section +
                         "], so the mod reads nothing from this section",
                     std::string("write [") + d.section + "]");
                return;
            }
            const std::size_t distance = EditDistanceAtMost(loose, d.section, 2);
            // Strictly smaller: of several equally close names the first in the table wins.
            if (distance < closestDistance) {
                closestDistance = distance;
                closest = d.section;
            }
        }
        Warn(line, Bracketed(name),
             "unknown section " + Bracketed(name) + "; the mod reads only " + KnownSections() +
                 ", so the keys in this section are ignored",
             closest.empty() ? "remove the section, or move its keys under the section they belong to"
                             : "did you mean [" + closest + "]?");
    }

    // The order of the tests matters: broken headers first, then repeats, the exact key, the loose
    // key and last the unknown key. Each later test relies on the earlier ones having failed,
    // except the repeat check, which may add a warning to another one.
    void CheckKeyLine(int line, const ScannedPiece& scanned) {
        const std::string key(scanned.name);
        const std::string_view blank = TrimBlanks(key);
        if (!scanned.hasEquals && blank.empty()) return;  // blanks before a comment
        // front() needs a non-empty text, which the line above ensures. A line with an equals sign
        // is treated as a key even if it begins with a bracket.
        if (!scanned.hasEquals && blank.front() == '[') {
            CheckBrokenHeader(line, key, blank);
            return;
        }
        // Noted before the key is looked up, so repeats of unknown or misplaced keys are reported
        // too. Keys under an unknown section are left out.
        if (sectionRead_) CheckRepeat(line, key);

        if (const SettingDefinition* exact = FindDefinition(section_, key)) {
            CheckValue(line, *exact, scanned.value);
            return;
        }
        if (!sectionRead_) return;  // the header's warning covers its lines

        if (const SettingDefinition* loose = LooseDefinition(section_, key)) {
            // In the same section the spelling must be at fault, since the exact search failed. In
            // another section the key may be spelled correctly and merely misplaced.
            if (section_ == loose->section) {
                if (!WillKeep()) return;
                const std::string value(TrimBlanks(scanned.value));
                Warn(line, key,
                     Quoted(key) + " is not the key " + loose->key + " (" +
                         LooseDifference(key, loose->key) + "), so the mod ignores this line",
                     "write \"" + std::string(loose->key) + "=" + Printable(value) + "\"");
            } else {
                WarnWrongSection(line, key, *loose);
            }
            return;
        }
        WarnUnknownKey(line, key);
    }

    // Expects `blank` to begin with "[". Either the closing bracket is missing, or the header is
    // complete but does not start its line. Both record the broken header before asking WillKeep,
    // so later warnings can refer to it even when this one is dropped.
    void CheckBrokenHeader(int line, const std::string& key, std::string_view blank) {
        const std::size_t close = blank.rfind(']');
        if (close == std::string_view::npos) {
            const std::string meant(TrimBlanks(blank.substr(1)));
            BreakHeader(line, meant);
            if (!WillKeep()) return;
            Warn(line, key,
                 "this header has no closing \"]\"; the mod reads it as a plain line and stays in " +
                     SectionName(),
                 "write [" + Printable(meant) + "]");
            return;
        }
        const std::string meant(blank.substr(1, close - 1));
        BreakHeader(line, meant);
        if (!WillKeep()) return;
        Warn(line, key,
             "this header does not begin at the first byte of its line; the mod reads it as a "
             "plain line and stays in " + SectionName(),
             "remove the spaces before \"[\"");
    }

    std::string SectionName() const {
        return section_.empty() ? "the part before the first header" : Bracketed(section_);
    }

    void CheckRepeat(int line, const std::string& key) {
        // The section name is part of the map key, so a section opened twice in the file shares
        // its entries, and a key repeated in the second part is found. Letter case counts:
        // differently written keys are separate entries.
        const auto [it, inserted] = seen_.try_emplace({section_, key}, line);
        if (inserted) return;
        if (WillKeep()) {
            Warn(line, key,
                 Quoted(key) + " is set again in " + SectionName() + "; this line replaces the value from line " +
                     std::to_string(it->second),
                 "keep only one of the two lines");
        }
        it->second = line;
    }

    void WarnWrongSection(int line, const std::string& key, const SettingDefinition& meant) {
        if (!WillKeep()) return;
        std::string where = section_.empty() ? "before the first section header"
                                             : "in " + Bracketed(section_);
        std::string fix = std::string("move the line under [") + meant.section + "]";
        // When a broken header came before, it may be why the key seems misplaced, so the advice
        // becomes to mend that header instead of moving the line.
        if (brokenHeaderLine_ != 0) {
            where += " (the header " + Bracketed(brokenHeaderName_) + " on line " +
                     std::to_string(brokenHeaderLine_) + " is not read as one)";
            fix = "fix the header on line " + std::to_string(brokenHeaderLine_);
        }
        // The key was matched loosely, so its spelling may need correcting as well as its place.
        if (key != meant.key) fix += std::string(" and write the key as ") + meant.key;
        Warn(line, key,
             std::string(meant.key) + " belongs in [" + meant.section + "]; " + where +
                 " the mod ignores it",
             fix);
    }

    void WarnUnknownKey(int line, const std::string& key) {
        if (!WillKeep()) return;
        const std::string loose = LooseForm(key);
        const SettingDefinition* closest = nullptr;
        std::size_t closestDistance = 3;
        for (const SettingDefinition& d : kSettingDefinitions) {
            // Inside a section only its own keys are suggested; before the first header the keys
            // of all sections compete, and the suggestion then names the section too.
            if (!section_.empty() && section_ != d.section) continue;
            const std::size_t distance = EditDistanceAtMost(loose, d.key, 2);
            if (distance < closestDistance) {
                closestDistance = distance;
                closest = &d;
            }
        }
        std::string message;
        if (section_.empty()) {
            message = Quoted(key) + " stands before the first section header, where the mod reads nothing";
            if (brokenHeaderLine_ != 0) {
                message += " (the header " + Bracketed(brokenHeaderName_) + " on line " +
                           std::to_string(brokenHeaderLine_) + " is not read as one)";
            }
        } else {
            message = "unknown key " + Quoted(key) + " in " + Bracketed(section_) +
                      "; the mod reads only " + KeysOf(section_) + " there";
        }
        std::string fix = "remove the line";
        // "expert 2": a key and its value with a blank where the "=" belongs.
        const std::string_view written = TrimBlanks(key);
        // The text is trimmed, so a blank found here lies between two words and the value after it
        // is not empty. "expert 2" splits at 6 into "expert" and "2".
        const std::size_t blank = written.find_first_of(" \t");
        const SettingDefinition* spelled =
            blank == std::string_view::npos ? nullptr : KnownKey(Lower(written.substr(0, blank)));
        // A key with its value takes precedence over a similar name: the message prepared above is
        // then not used.
        if (spelled != nullptr) {
            const std::string value(TrimBlanks(written.substr(blank)));
            Warn(line, key,
                 Quoted(key) + " has no \"=\", so the mod reads it as a key of that name and ignores it",
                 std::string("write \"") + spelled->key + "=" + value + "\"" +
                     (section_ == spelled->section ? "" : std::string(" under [") + spelled->section + "]"));
            return;
        }
        if (closest != nullptr) {
            fix = std::string("did you mean ") + closest->key;
            if (section_.empty()) fix += std::string(" under [") + closest->section + "]";
            fix += "?";
        }
        Warn(line, key, message, fix);
    }

    void CheckValue(int line, const SettingDefinition& d, std::string_view value) {
        if (d.kind == SettingKind::Switch) {
            CheckSwitchValue(line, d, value);
        } else {
            CheckVariantValue(line, d, value);
        }
    }

    void CheckSwitchValue(int line, const SettingDefinition& d, std::string_view value) {
        // Compared untrimmed on purpose: "true" with blanks around it must fall through to the
        // warning below.
        if (EqualsIgnoringCase(value, "true") || EqualsIgnoringCase(value, "false")) return;
        const std::string key = d.key;
        const std::string_view trimmed = TrimWhiteSpace(value);
        const std::string word = Lower(trimmed);
        if (word == "false") return;  // blanks around false still read as false
        if (!WillKeep()) return;      // every case below warns once
        if (word == "true") {
            // The bare word was accepted above, so white space surrounds this one. A line feed in
            // it comes from a backslash that joined the next line, and the message names that
            // cause instead of blanks.
            const bool lineFeed = value.find('\n') != std::string_view::npos;
            Warn(line, key,
                 "the value " + Quoted(value) + " is not exactly true (" +
                     (lineFeed ? "the backslash at the end of the line put a line feed into it"
                               : "spaces and tabs count") +
                     "), so " + key + " reads as false",
                 "write \"" + key + "=true\"");
            return;
        }
        // At least two characters are needed, or a single quote mark would count as its own
        // partner. For "true" in quotes, six characters, the four from position 1 are the inner
        // word.
        if (trimmed.size() >= 2 && (trimmed.front() == '"' || trimmed.front() == '\'') &&
            trimmed.back() == trimmed.front()) {
            const std::string inner = Lower(trimmed.substr(1, trimmed.size() - 2));
            if (inner == "true" || inner == "false") {
                Warn(line, key, "the quotes belong to the value, so " + key + " reads as false",
                     "write \"" + key + "=" + inner + "\"");
                return;
            }
        }
        if (word.empty()) {
            Warn(line, key, "the value is empty, so " + key + " reads as false",
                 "write \"" + key + "=true\" or \"" + key + "=false\"");
            return;
        }
        // Matched against the lowered and trimmed word, so entries must be in lower case; "On" is
        // found as "on".
        static const std::string_view kOn[] = {"1", "yes", "y", "on", "enable", "enabled"};
        static const std::string_view kOff[] = {"0", "no", "n", "off", "disable", "disabled"};
        for (std::string_view on : kOn) {
            if (word == on) {
                Warn(line, key,
                     Quoted(value) + " reads as false: only the word true switches " + key + " on",
                     "write \"" + key + "=true\"");
                return;
            }
        }
        for (std::string_view off : kOff) {
            if (word == off) {
                Warn(line, key,
                     Quoted(value) + " reads as false, but only because it is not the word true",
                     "write \"" + key + "=false\"");
                return;
            }
        }
        Warn(line, key, Quoted(value) + " is neither true nor false, so " + key + " reads as false",
             "write \"" + key + "=true\" or \"" + key + "=false\"");
    }

    void CheckVariantValue(int line, const SettingDefinition& d, std::string_view value) {
        const std::string key = d.key;
        // `read` is the number the mod ends up with, `shape` what the player wrote. The warnings
        // below explain where the two part.
        const int32_t read = ConvertSettingsInt(value);
        const NumberShape shape = ShapeOf(value);
        // True when the mod's number is the one written, with nothing but white space after it.
        // 4294967297 is 2^32 + 1: its low 32 bits give 1, a valid choice, yet it is not plain
        // because the literal differs.
        const bool plainNumber = shape.fits64 && shape.literal == read && !shape.digits.empty() &&
                                 TrimWhiteSpace(shape.rest).empty();
        if (plainNumber && read >= 0 && read <= 2) return;
        if (!WillKeep()) return;  // every case below warns once
        const std::string choices = "write \"" + key + "=1\" or \"" + key + "=2\" (\"" + key + "=0\" gives " +
                                    VariantEffect(d, 0, settings_) + ")";
        const std::string effect = VariantEffect(d, read, settings_);
        if (shape.digits.empty()) {
            Warn(line, key,
                 (TrimWhiteSpace(value).empty() ? std::string("the value is empty")
                                                : Quoted(value) + " is not a number") +
                     ", so " + key + " reads as 1 (variant A)",
                 choices);
            return;
        }
        // Also catches fractions: "1.5" has the digits "1" and the rest ".5". The effect is added
        // only if the number read lies outside 0 to 2.
        if (!TrimWhiteSpace(shape.rest).empty()) {
            std::string message = "the text " + Quoted(shape.rest) + " after the number is ignored, so " +
                                  key + " reads as " + std::to_string(read);
            std::string fix = "write \"" + key + "=" + std::to_string(read) + "\"";
            // "0x10" stops at the x, leaving the digits "0". Advising to write 0 would miss what
            // was meant, so message and fix are replaced.
            if (shape.digits == "0" && (shape.rest.front() == 'x' || shape.rest.front() == 'X')) {
                message = "hexadecimal is not read: " + Quoted(value) + " reads as 0";
                fix = "write the number in decimal";
            }
            if (read < 0 || read > 2) message += "; that gives " + effect;
            Warn(line, key, message, fix);
            return;
        }
        // Values from 0 to 2 returned at the top, so this is a correctly read number outside them,
        // such as 5 or -1.
        if (plainNumber) {
            Warn(line, key,
                 key + "=" + std::to_string(read) + " lies outside 0 to 2 and gives " + effect,
                 choices);
            return;
        }
        // What remains has digits and no text after them, but the mod's number differs from the
        // one written. fits64 tells which of the two explanations applies.
        Warn(line, key,
             Quoted(value) + " is too large: " + key + " reads as " + std::to_string(read) +
                 (shape.fits64 ? " (only its low 32 bits count)" : " (a number out of range reads as 1)") +
                 (read < 0 || read > 2 ? "; that gives " + effect : std::string()),
             choices);
    }

    const ModSettings& settings_;
    std::string content_;
    // The name as the last real header gave it; empty before the first header and after an empty
    // one.
    std::string section_;
    bool sectionRead_ = true;  // the mod reads keys here, or they are flagged one by one
    // 0 means that no broken header has been seen since the last real one.
    int brokenHeaderLine_ = 0;
    std::string brokenHeaderName_;
    bool first_ = true;
    bool wideText_ = false;
    int lastCutLine_ = 0;
    // Section and key as written, with the line that set them last.
    std::map<std::pair<std::string, std::string>, int> seen_;
};

}  // namespace

// Runs one checker over all pieces that `walk` delivers. leftOut is overwritten, not added to.
std::vector<ConfigWarning> CheckLines(const PieceWalk& walk, const ModSettings& settings,
                                      std::size_t& leftOut) {
    LineChecker checker(settings);
    // The callback refers to the local checker, so `walk` must make its calls before it returns
    // and not keep the callback.
    walk([&](const SettingsPiece& piece) { checker.Visit(piece); });
    leftOut = checker.leftOut;
    // A member of a local object is not moved on return by itself; without std::move the whole
    // list would be copied.
    return std::move(checker.warnings);
}
