/*
 * Turns a finished ConfigReport into one string, either as aligned text for a player or as
 * indented JSON for a script. Both renderers walk the same report in their own fixed order:
 * settings, companion claims, install, warnings for the text; settings, claims, warnings, install
 * for the JSON. The text form appends to a plain string with the padding and wording helpers. The
 * JSON form drives JsonWriter, which keeps track of open brackets, commas and indent but relies on
 * its caller for the order of calls: a key before each member, Element before each list entry, and
 * an end for each begin.
 */
#include "report_output.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/asset_catalogue.h"
#include "report_parts.h"

namespace {

// Counts bytes, not characters, and never cuts: text already as wide as its column comes back
// unchanged, with no blank after it.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// A setting claimed by the companion may still have a line in the file, so `line` alone does not
// tell where the value in force comes from. RenderText adds that line separately.
std::string SourceText(const SettingReport& s) {
    if (s.source == SettingSource::Companion) return "companion";
    if (s.source == SettingSource::File) return "line " + std::to_string(s.line);
    return "default";
}

// These words are values in the JSON output, so changing one changes what a script has to compare
// with. The return after the switch covers a value outside the enumerators.
const char* SourceWord(SettingSource source) {
    switch (source) {
    case SettingSource::Default: return "default";
    case SettingSource::File: return "file";
    case SettingSource::Companion: return "companion";
    }
    return "default";
}

// As with SourceWord, these are output values for scripts; the readable sentence is the claim's
// `why`, written beside it.
const char* ReasonWord(ClaimReason reason) {
    switch (reason) {
    case ClaimReason::FileMissing: return "file missing";
    case ClaimReason::SectionMissing: return "section missing";
    case ClaimReason::KeyMissing: return "key missing";
    case ClaimReason::DefaultName: return "default name";
    case ClaimReason::OtherName: return "other name";
    }
    return "other name";
}

// Only a count of one takes the singular: 0 gives "0 warnings", 1 gives "1 warning".
std::string WarningCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " warning" : " warnings");
}

// Appends to `out` rather than returning a string. The caller asks for it only when the install
// was checked, since the counts and "missing" would otherwise read as findings.
void AddInstallText(const InstallReport& install, std::string& out) {
    out += "\nThe mod's files beside it\n";
    out += "  library      ";
    // Both branches are made string_views so that the conditional has one type and the library's
    // name is not copied.
    out += install.library.empty() ? std::string_view("missing") : std::string_view(install.library);
    out += "\n  models       ";
    out += std::to_string(install.modelFiles);
    out += " of ";
    out += std::to_string(kCatalogueFileCount);
    out += " load with the mod's reader\n  object sets  ";
    out += std::to_string(install.objectSetFiles);
    out += " of 6 there\n";
    for (const std::string& line : install.binding) {
        out += "  binding.ini  ";
        out += Printable(line);
        out += '\n';
    }
    for (const std::string& line : install.notShipped) {
        out += "  not shipped  ";
        out += Printable(line);
        out += '\n';
    }
    for (const std::string& problem : install.problems) {
        out += "  problem: ";
        out += Printable(problem);
        out += '\n';
    }
}

// What a byte becomes in a JSON string, as nlohmann::json writes it: 0 itself,
// kLetter a backslash and a letter, kCode \u00XX; kPastAscii marks the bytes
// of UTF-8 (or of no text at all).
constexpr unsigned char kLetter = 1, kCode = 2, kPastAscii = 4;
// The kinds are separate bits, so OR-ing them over a string tells in one pass what it contains.
// `letter` has a meaning only where `kind` is kLetter.
struct JsonBytes {
    unsigned char kind[256];
    char letter[256];
    constexpr JsonBytes() : kind(), letter() {
        for (int b = 0; b < 0x20; ++b) kind[b] = kCode;
        for (int b = 0x80; b < 256; ++b) kind[b] = kPastAscii;
        const char escaped[][2] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                   {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
        for (const auto& [byte, name] : escaped) {
            kind[static_cast<unsigned char>(byte)] = kLetter;
            letter[static_cast<unsigned char>(byte)] = name;
        }
    }
};
// Built at compile time, so looking up a byte costs no set-up at run time.
constexpr JsonBytes kJsonBytes;

// The JSON report as nlohmann::ordered_json dumps it with an indent of two
// and UTF-8 output (the form the report has always had), written straight
// into one string: building the document first cost several allocations a
// value, more than the rest of the explanation.
class JsonWriter {
public:
    // Room for a report of ordinary size without regrowing; a longer one still grows as needed.
    JsonWriter() { text_.reserve(8192); }

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // Before each member of an object: its key.
    JsonWriter& Key(std::string_view key) {
        // Needs an open object, because NextLine reads the innermost entry of `empty_`. The value
        // must follow at once, as the text now ends in ": ".
        NextLine();
        String(key);
        text_ += ": ";
        return *this;
    }
    // Before each entry of a list.
    void Element() { NextLine(); }

    void Null() { text_ += "null"; }
    void Bool(bool value) { text_ += value ? "true" : "false"; }
    void Number(int64_t value) { text_ += std::to_string(value); }
    void Number(std::size_t value) { text_ += std::to_string(value); }
    // Without this overload a plain int would be ambiguous between the int64_t and the size_t one.
    void Number(int value) { Number(static_cast<int64_t>(value)); }

    // Keys and names are bytes from the file. ASCII is escaped here as the
    // library escapes it; a string with a byte past ASCII is written by the
    // library itself, which keeps UTF-8 and replaces what is not.
    void String(std::string_view text) {
        // Collects the kinds of all bytes first, so that a string with nothing to escape is
        // appended whole further down.
        unsigned char kinds = 0;
        for (const char c : text) kinds |= kJsonBytes.kind[static_cast<unsigned char>(c)];
        if ((kinds & kPastAscii) != 0) {
            // The third argument keeps UTF-8 unescaped. The library's default error handler would
            // throw on bytes that are not UTF-8, so the replacing one is named. The dumped text
            // brings its own quotes.
            text_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        text_ += '"';
        // For a"b this appends a, escapes the quote, drops those two bytes, then appends b and
        // leaves by the break.
        while (kinds != 0 && !text.empty()) {
            // The run of bytes that stay as they are, then one that does not.
            std::size_t plain = 0;
            while (plain < text.size() && kJsonBytes.kind[static_cast<unsigned char>(text[plain])] == 0) ++plain;
            text_.append(text.data(), plain);
            if (plain == text.size()) break;
            Escaped(static_cast<unsigned char>(text[plain]));
            text.remove_prefix(plain + 1);
        }
        // A string that went through the loop is complete by now; this is for the one that skipped
        // it.
        if (kinds == 0) text_.append(text);
        text_ += '"';
    }

    // Moves the text out, so the writer is spent afterwards. Call it once the outermost object is
    // closed.
    std::string Finish() {
        text_ += '\n';
        return std::move(text_);
    }

private:
    void Escaped(unsigned char b) {
        static const char kHex[] = "0123456789abcdef";
        if (kJsonBytes.kind[b] == kLetter) {
            const char escape[] = {'\\', kJsonBytes.letter[b]};
            text_.append(escape, 2);
        } else {
            const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
            text_.append(escape, 6);
        }
    }

    // The bracket goes where the text stands, after a key or an Element; the new level starts out
    // empty.
    void Open(char bracket) {
        text_ += bracket;
        empty_.push_back(true);
    }
    void Close(char bracket) {
        // The level is popped before indenting, so the closing bracket lines up with its parent:
        // entries of a list at depth two stand four blanks in, its bracket two. An empty level
        // closes on the same line, as [] or {}.
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) {
            text_ += '\n';
            text_.append(2 * empty_.size(), ' ');
        }
        text_ += bracket;
    }
    void NextLine() {
        // The comma is written ahead of the next entry, not after the last one, so no trailing
        // comma can arise.
        text_ += empty_.back() ? "\n" : ",\n";
        empty_.back() = false;
        text_.append(2 * empty_.size(), ' ');
    }

    std::string text_;
    std::vector<bool> empty_;  // for each open object or list: nothing in it yet
};

}  // namespace

// The install's problems do not stop the "No warnings" line; they are counted right below it
// instead, because that line speaks of config.ini alone.
std::string RenderText(const ConfigReport& report) {
    std::string out;
    out.reserve(8192);
    out += "kartmod-config: ";
    out += Printable(report.path);
    out += "\n\n";

    out += "Settings, as the mod reads them\n";
    for (const SettingReport& s : report.settings) {
        std::string row = "  " + Padded(s.definition->key, 10) +
                          Padded(ValueText(*s.definition, s.value), 7) + Padded(SourceText(s), 11) +
                          s.inPlay;
        if (s.source == SettingSource::Companion) {
            row += " (without the companion: " + ValueText(*s.definition, s.fileValue) + ", " +
                   (s.line != 0 ? "line " + std::to_string(s.line) : std::string("default")) + ")";
        }
        out += row + "\n";
    }

    out += "\n";
    if (!report.companionFolder) {
        out += "Companion course pack: none in kart-dlc beside the mod; if it is installed elsewhere, add "
               "--companion FOLDER\n";
    } else {
        out += "Companion course pack in " + Printable(*report.companionFolder) +
               (report.companionFoundBeside ? " (found beside the mod)" : "") + "\n";
        for (const ClaimReport& c : report.claims) {
            out += "  slot " + std::to_string(c.slot) + ", " + c.setting + ": " +
                   (c.claimed ? "claimed, " : "left to kartmod, ") + c.why + "\n";
        }
    }

    if (report.install.checked) AddInstallText(report.install, out);

    out += "\n";
    if (report.warnings.empty()) {
        out += "No warnings: every line does what it looks like.\n";
        if (!report.install.problems.empty()) {
            out += "But the install beside it is not whole: " + std::to_string(report.install.problems.size()) +
                   (report.install.problems.size() == 1 ? " problem" : " problems") + " above.\n";
        }
        return out;
    }
    // The heading counts the dropped warnings too: with 7 left out it gives 7 more than are
    // listed, and the last line accounts for them.
    out += WarningCount(report.warnings.size() + report.warningsLeftOut) + "\n";
    for (const ConfigWarning& w : report.warnings) {
        out += "  ";
        if (w.line != 0) {
            out += "line ";
            out += std::to_string(w.line);
        } else {
            out += "file";
        }
        if (!w.key.empty()) {
            // Blanks at either end are often the very fault, so show them.
            const bool blanks = TrimBlanks(w.key).size() != w.key.size();
            out += blanks ? ", \"" : ", ";
            out += Printable(w.key);
            if (blanks) out += '"';
        }
        out += ": ";
        out += w.message;
        out += "\n      fix: ";
        out += w.fix;
        out += '\n';
    }
    if (report.warningsLeftOut != 0) {
        out += "  and " + std::to_string(report.warningsLeftOut) + " more (only the first " +
               std::to_string(kWarningsKept) + " are shown)\n";
    }
    return out;
}

std::string RenderJson(const ConfigReport& report) {
    JsonWriter out;
    out.BeginObject();
    out.Key("file").String(report.path);
    out.Key("companion");
    if (report.companionFolder) {
        out.String(*report.companionFolder);
    } else {
        out.Null();
    }

    out.Key("settings").BeginArray();
    for (const SettingReport& s : report.settings) {
        const bool isSwitch = s.definition->kind == SettingKind::Switch;
        out.Element();
        out.BeginObject();
        out.Key("section").String(s.definition->section);
        out.Key("key").String(s.definition->key);
        out.Key("value");
        // A switch is held as a number but written as true or false; other settings stay numbers.
        // `fileValue` follows the same rule.
        isSwitch ? out.Bool(s.value != 0) : out.Number(s.value);
        out.Key("fileValue");
        isSwitch ? out.Bool(s.fileValue != 0) : out.Number(s.fileValue);
        out.Key("source").String(SourceWord(s.source));
        out.Key("line");
        s.line != 0 ? out.Number(s.line) : out.Null();
        out.Key("default").String(s.definition->defaultText);
        out.Key("meaning").String(s.definition->meaning);
        out.Key("inPlay").String(s.inPlay);
        out.EndObject();
    }
    out.EndArray();

    out.Key("claims").BeginArray();
    for (const ClaimReport& c : report.claims) {
        out.Element();
        out.BeginObject();
        out.Key("slot").Number(c.slot);
        out.Key("setting").String(c.setting);
        out.Key("companionKey").String(c.companionKey);
        out.Key("claimed").Bool(c.claimed);
        out.Key("name").String(c.name);
        out.Key("reason").String(ReasonWord(c.reason));
        out.Key("why").String(c.why);
        out.EndObject();
    }
    out.EndArray();

    out.Key("warnings").BeginArray();
    for (const ConfigWarning& w : report.warnings) {
        out.Element();
        out.BeginObject();
        out.Key("line");
        w.line != 0 ? out.Number(w.line) : out.Null();
        out.Key("key").String(w.key);
        out.Key("message").String(w.message);
        out.Key("fix").String(w.fix);
        out.EndObject();
    }
    out.EndArray();

    out.Key("install");
    if (report.install.checked) {
        out.BeginObject();
        out.Key("folder").String(report.install.folder);
        out.Key("library");
        report.install.library.empty() ? out.Null() : out.String(report.install.library);
        out.Key("modelFiles").Number(report.install.modelFiles);
        out.Key("objectSetFiles").Number(report.install.objectSetFiles);
        out.Key("problems").BeginArray();
        for (const std::string& problem : report.install.problems) {
            out.Element();
            out.String(problem);
        }
        out.EndArray();
        // The pairs hold pointers, so the lists are not copied. std::pair deduces a const char*
        // from either literal, which gives both pairs the one type the braced list needs.
        for (const auto& [key, lines] : {std::pair{"binding", &report.install.binding},
                                         std::pair{"notShipped", &report.install.notShipped}}) {
            if (lines->empty()) continue;
            out.Key(key).BeginArray();
            for (const std::string& line : *lines) {
                out.Element();
                out.String(line);
            }
            out.EndArray();
        }
        out.EndObject();
    } else {
        out.Null();
    }

    // Written even when 0, so a script can tell a complete list of warnings from a cut one.
    out.Key("moreWarnings").Number(report.warningsLeftOut);
    out.EndObject();
    return out.Finish();
}
