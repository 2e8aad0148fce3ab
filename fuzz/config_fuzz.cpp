// Fuzz target for kartmod-config over a mod's config.ini and a companion
// pack's.  The input is the mod's file, then optionally the separator line
// "--companion--" and the companion's file.  The tool must explain any pair:
// its final settings are what the mod reads with the companion's claims
// applied, it keeps at most kWarningsKept warnings and counts the rest, and
// its JSON report always parses.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config_report.h"
#include "course/course_effects.h"
#include "entry/companion.h"
#include "state/mod_settings.h"
#include "fuzz_target.h"
#include "report_output.h"
#include "report_parts.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "\n--companion--\n";

// Never destroyed, so that the clean-up at exit still finds it.
const fs::path& Folder() {
    static const fs::path* const folder = [] {
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        const auto* made = new fs::path(base / ("kartmod-fuzz-" + std::to_string(getpid()) + "-config"));
        fs::create_directories(*made / "companion");
        return made;
    }();
    static const bool cleaned = [] {
        return std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
        }) == 0;
    }();
    (void)cleaned;
    return *folder;
}

// What the target reads back from the JSON report, taken while the parser
// checks the whole document, without building it: how many entries the
// top-level "warnings" list has and the number "moreWarnings" holds (none
// when the document lacks them).
class ReportCounts : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::size_t> warnings;
    std::optional<uint64_t> moreWarnings;

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t value) override {
        if (depth_ == 1 && key_ == "moreWarnings" && value >= 0) moreWarnings = static_cast<uint64_t>(value);
        return Value();
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 1 && key_ == "moreWarnings") moreWarnings = value;
        return Value();
    }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A value inside the top-level "warnings" list is one of its entries.
    bool Value() {
        if (depth_ == 2 && inWarnings_) ++*warnings;
        return true;
    }
    bool Open() {
        Value();
        ++depth_;
        if (depth_ == 2 && key_ == "warnings") {
            inWarnings_ = true;
            warnings = 0;
        }
        return true;
    }
    bool Close() {
        if (depth_ == 2) inWarnings_ = false;
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;  // the last key of the top-level object
    bool inWarnings_ = false;
};

void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find(kSeparator);
    const fs::path& folder = Folder();
    Write(folder / "config.ini", input.substr(0, split));
    std::optional<std::string> companion;
    if (split != std::string_view::npos) {
        companion = (folder / "companion").string();
        Write(folder / "companion" / "config.ini", input.substr(split + kSeparator.size()));
    }

    std::string error;
    const std::optional<ConfigReport> report = ExplainConfigFile(folder.string(), companion, error);
    FUZZ_CHECK(report.has_value());
    FUZZ_CHECK(report->warnings.size() <= kWarningsKept);
    FUZZ_CHECK(report->warningsLeftOut == 0 || report->warnings.size() == kWarningsKept);
    for (const ConfigWarning& warning : report->warnings) FUZZ_CHECK(!warning.message.empty() && !warning.fix.empty());

    // What the mod itself reads, with the companion's claims applied.
    const std::string configPath = (folder / "config.ini").string();
    const ModSettings read = ReadModSettings(SettingsFile().Load(configPath.c_str()));
    CompanionClaims claims{};
    if (companion) claims = ReadCompanionClaims(companion->c_str());
    FUZZ_CHECK(report->claims.size() == (companion ? 3u : 0u));
    FUZZ_CHECK(report->settings.size() == std::size(kSettingDefinitions));
    for (const SettingReport& setting : report->settings) {
        bool claimed = false;
        for (int slot = 0; slot < 3 && companion; ++slot) {
            claimed = claimed || (claims.claimed[slot] && kCourseEffects[slot].setting == setting.definition);
        }
        FUZZ_CHECK(setting.value == (claimed ? 0 : FieldValue(*setting.definition, read)));
        FUZZ_CHECK(setting.fileValue == FieldValue(*setting.definition, read));
        FUZZ_CHECK((setting.source == SettingSource::File) == (setting.line > 0 && !claimed));
    }
    for (std::size_t slot = 0; slot < report->claims.size(); ++slot) {
        FUZZ_CHECK(report->claims[slot].claimed == claims.claimed[slot]);
        FUZZ_CHECK(report->claims[slot].name == claims.names[slot]);
    }

    ReportCounts counts;
    const std::string json = RenderJson(*report);
    FUZZ_CHECK(nlohmann::json::sax_parse(json.data(), json.data() + json.size(), &counts));
    FUZZ_CHECK(counts.warnings == report->warnings.size());
    FUZZ_CHECK(counts.moreWarnings == report->warningsLeftOut);
    FUZZ_CHECK(!RenderText(*report).empty());
    return 0;
}
