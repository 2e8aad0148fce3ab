#include "report_output.h"

#include <nlohmann/json.hpp>

#include "assets/asset_catalogue.h"
#include "report_parts.h"

namespace {

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string SourceText(const SettingReport& s) {
    if (s.source == SettingSource::Companion) return "companion";
    if (s.source == SettingSource::File) return "line " + std::to_string(s.line);
    return "default";
}

const char* SourceWord(SettingSource source) {
    switch (source) {
    case SettingSource::Default: return "default";
    case SettingSource::File: return "file";
    case SettingSource::Companion: return "companion";
    }
    return "default";
}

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

std::string WarningCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " warning" : " warnings");
}

std::string InstallText(const InstallReport& install) {
    std::string out = "\nThe mod's files beside it\n";
    out += "  library      " + (install.library.empty() ? std::string("missing") : install.library) + "\n";
    out += "  models       " + std::to_string(install.modelFiles) + " of " + std::to_string(kCatalogueFileCount) +
           " load with the mod's reader\n";
    out += "  object sets  " + std::to_string(install.objectSetFiles) + " of 6 there\n";
    for (const std::string& problem : install.problems) out += "  problem: " + Printable(problem) + "\n";
    return out;
}

}  // namespace

std::string RenderText(const ConfigReport& report) {
    std::string out = "kartmod-config: " + Printable(report.path) + "\n\n";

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

    if (report.install.checked) out += InstallText(report.install);

    out += "\n";
    if (report.warnings.empty()) {
        out += "No warnings: every line does what it looks like.\n";
        if (!report.install.problems.empty()) {
            out += "But the install beside it is not whole: " + std::to_string(report.install.problems.size()) +
                   (report.install.problems.size() == 1 ? " problem" : " problems") + " above.\n";
        }
        return out;
    }
    out += WarningCount(report.warnings.size() + report.warningsLeftOut) + "\n";
    for (const ConfigWarning& w : report.warnings) {
        std::string where = w.line != 0 ? "line " + std::to_string(w.line) : "file";
        if (!w.key.empty()) {
            // Blanks at either end are often the very fault, so show them.
            where += TrimBlanks(w.key).size() == w.key.size() ? ", " + Printable(w.key)
                                                               : ", \"" + Printable(w.key) + "\"";
        }
        out += "  " + where + ": " + w.message + "\n";
        out += "      fix: " + w.fix + "\n";
    }
    if (report.warningsLeftOut != 0) {
        out += "  and " + std::to_string(report.warningsLeftOut) + " more (only the first " +
               std::to_string(kWarningsKept) + " are shown)\n";
    }
    return out;
}

std::string RenderJson(const ConfigReport& report) {
    using json = nlohmann::ordered_json;
    json settings = json::array();
    for (const SettingReport& s : report.settings) {
        json value = s.definition->kind == SettingKind::Switch ? json(s.value != 0) : json(s.value);
        json fileValue =
            s.definition->kind == SettingKind::Switch ? json(s.fileValue != 0) : json(s.fileValue);
        settings.push_back({{"section", s.definition->section},
                            {"key", s.definition->key},
                            {"value", value},
                            {"fileValue", fileValue},
                            {"source", SourceWord(s.source)},
                            {"line", s.line != 0 ? json(s.line) : json(nullptr)},
                            {"default", s.definition->defaultText},
                            {"meaning", s.definition->meaning},
                            {"inPlay", s.inPlay}});
    }
    json claims = json::array();
    for (const ClaimReport& c : report.claims) {
        claims.push_back({{"slot", c.slot},
                          {"setting", c.setting},
                          {"companionKey", c.companionKey},
                          {"claimed", c.claimed},
                          {"name", c.name},
                          {"reason", ReasonWord(c.reason)},
                          {"why", c.why}});
    }
    json warnings = json::array();
    for (const ConfigWarning& w : report.warnings) {
        warnings.push_back({{"line", w.line != 0 ? json(w.line) : json(nullptr)},
                            {"key", w.key},
                            {"message", w.message},
                            {"fix", w.fix}});
    }
    json install = nullptr;
    if (report.install.checked) {
        install = {{"folder", report.install.folder},
                   {"library", report.install.library.empty() ? json(nullptr) : json(report.install.library)},
                   {"modelFiles", report.install.modelFiles},
                   {"objectSetFiles", report.install.objectSetFiles},
                   {"problems", report.install.problems}};
    }
    const json document = {
        {"file", report.path},
        {"companion", report.companionFolder ? json(*report.companionFolder) : json(nullptr)},
        {"settings", settings},
        {"claims", claims},
        {"warnings", warnings},
        {"install", install},
        {"moreWarnings", report.warningsLeftOut},
    };
    // Keys and names are bytes from the file; bytes that are not UTF-8 are replaced.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
