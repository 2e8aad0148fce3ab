// Settings: SettingsFile::Parse against inih building the same kind of maps,
// and against a plain line scan of the same text, on generated files of
// mixed sections, comments and escapes.
#include <ini.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "settings/settings_file.h"

namespace {

using IniMaps = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// inih's handler as its users write it: every pair into the maps.
int StoreIniValue(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<IniMaps*>(user))[section][name] = value;
    return 1;
}

// A settings file of `lines` lines: headers of 64 sections that recur, comment
// and empty lines, plain keys, keys with escapes and with trailing comments,
// keys without "=", and some keys set twice.  Every line stays far below
// inih's 200-byte line limit.
std::string SettingsText(uint32_t lines, bool crlf) {
    std::string text;
    text.reserve(std::size_t{lines} * 40);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    char line[160];
    for (uint32_t n = 0; n < lines; ++n) {
        const uint32_t kind = next() % 100;
        const uint32_t key = n % 10 == 9 ? n / 2 : n;  // every tenth key repeats an earlier one
        if (kind < 4) {
            std::snprintf(line, sizeof line, "[section_%u]", next() % 64);
        } else if (kind < 14) {
            std::snprintf(line, sizeof line, "; comment %u: what the keys below are for", n);
        } else if (kind < 18) {
            line[0] = '\0';
        } else if (kind < 26) {
            std::snprintf(line, sizeof line, "path_%u=C:\\\\games\\\\kart\\;v%u\\=x\\n", key, n);
        } else if (kind < 36) {
            std::snprintf(line, sizeof line, "speed_%u = %u ; tuned on the expert course", key, next() % 1000);
        } else if (kind < 40) {
            std::snprintf(line, sizeof line, "flag_%u", key);
        } else {
            std::snprintf(line, sizeof line, "key_%u=value %u for the course", key, next() % 100000);
        }
        text += line;
        text += crlf ? "\r\n" : "\n";
    }
    return text;
}

// The baseline: every line found and measured, nothing else.
std::size_t ScanLines(std::string_view text) {
    std::size_t lines = 0;
    std::size_t bytes = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* lineFeed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = lineFeed ? static_cast<const char*>(lineFeed) + 1 : end;
        bytes += static_cast<std::size_t>(stop - p);
        ++lines;
        p = stop;
    }
    return lines + bytes;
}

// The same over a stream, with the reader's 1024-byte line buffer.
std::size_t ScanStream(std::FILE* stream) {
    std::rewind(stream);
    char buffer[1024];
    std::size_t lines = 0;
    while (std::fgets(buffer, sizeof buffer, stream) != nullptr) ++lines;
    return lines;
}

struct SettingsCase {
    std::string name;
    std::string input;
    uint32_t lines;
    bool crlf;
    bool stream;  // read from an open file rather than from memory
    bool curve;
    std::string text = {};  // made when first run
};

std::vector<SettingsCase>& Cases() {
    static std::vector<SettingsCase> cases;
    return cases;
}

void Run(benchmark::State& state, SettingsCase& c) {
    if (c.text.empty()) c.text = SettingsText(c.lines, c.crlf);
    const std::string& text = c.text;
    const std::string path = Options().dataDir + "/settings_" + c.name + ".ini";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        state.SkipWithError(("cannot write " + path).c_str());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::FILE* stream = std::fopen(path.c_str(), "rb");

    SettingsFile file;
    IniMaps maps;
    Contender kartmod{"kartmod", [&] { file.Parse(std::string_view(text)); }, {}};
    Contender inih{"inih", [&] {
                       maps.clear();
                       ini_parse_string(text.c_str(), StoreIniValue, &maps);
                   }, {}};
    if (c.stream) {
        kartmod.run = [&] { file.Parse(stream); };
        inih.run = [&] {
            maps.clear();
            std::rewind(stream);
            ini_parse_file(stream, StoreIniValue, &maps);
        };
    }
    // Timed by the thread's CPU time, over repetitions of at least 0.25 s:
    // a run of tens of milliseconds is often set aside for as long on a busy
    // machine, and that clock is off by up to milliseconds around a pause of
    // the virtual CPU, which a long repetition makes small.
    MeasureSideBySide(state, {
        kartmod,
        inih,
        {"memchr", [&] { benchmark::DoNotOptimize(ScanLines(text)); }, {}},
        {"fgets", [&] { benchmark::DoNotOptimize(ScanStream(stream)); }, {}},
    }, 1.0, Timing::ThreadCpu);
    std::fclose(stream);
    std::size_t kartmodKeys = 0;
    for (const auto& [name, section] : file.sections) kartmodKeys += section.values.size();
    std::size_t iniKeys = 0;
    for (const auto& [name, section] : maps) iniKeys += section.size();
    state.counters["keys:kartmod"] = static_cast<double>(kartmodKeys);
    state.counters["keys:inih"] = static_cast<double>(iniKeys);
    state.counters["bytes"] = static_cast<double>(text.size());
}

constexpr double kInihGoal = 1.0;   // no slower than inih
constexpr double kSettingsMinTimeFactor = 5;  // repetitions 5 times the run's least time
constexpr double kScanAim = 10.0;   // aim: at most 10 times the line scan

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures, bool curve) {
    std::vector<TableRow> rows;
    for (const SettingsCase& c : Cases()) {
        if (c.curve != curve) continue;
        std::string why;
        const Figure* figure = FindFigure(figures, "settings/" + c.name, &why);
        if (figure == nullptr) {
            rows.push_back({"Parse", c.input, "", "", "", "", "not measured: " + why});
            continue;
        }
        const Figure::Comparison inih = figure->Compare("kartmod", "inih");
        if (curve) {
            const double lines = c.lines;
            rows.push_back({"Parse per line vs inih", c.input, FormatTime(inih.a / lines) + "/line",
                            "inih " + FormatTime(inih.b / lines) + "/line", FormatRatio(inih.ratio),
                            "<= 1x inih", Verdict(inih.ratio, kInihGoal)});
            continue;
        }
        const Figure::Comparison fgets = figure->Compare("kartmod", "fgets");
        const Figure::Comparison memchr = figure->Compare("kartmod", "memchr");
        rows.push_back({"Parse vs inih into maps", c.input, FormatTime(inih.a), "inih " + FormatTime(inih.b),
                        FormatRatio(inih.ratio), "<= 1x inih", Verdict(inih.ratio, kInihGoal)});
        rows.push_back({"Parse vs fgets line scan", c.input, FormatTime(fgets.a), "fgets " + FormatTime(fgets.b),
                        FormatRatio(fgets.ratio), "aim <= 10x scan", Verdict(fgets.ratio, kScanAim)});
        rows.push_back({"(Parse vs memchr scan in memory)", c.input, FormatTime(memchr.a),
                        "memchr " + FormatTime(memchr.b), FormatRatio(memchr.ratio), "for scale", ""});
        rows.push_back({"(inih vs fgets line scan)", c.input, "", "inih / fgets",
                        FormatRatio(figure->Compare("inih", "fgets").ratio), "for scale", ""});
    }
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const SettingsCase& c : Cases()) {
        if (c.curve) continue;
        const std::string inihGoal = "settings Parse, " + c.input + ": <= 1x inih into maps";
        const std::string scanAim = "settings Parse, " + c.input + ": aim <= 10x an fgets line scan";
        std::string why;
        const Figure* figure = FindFigure(figures, "settings/" + c.name, &why);
        if (figure == nullptr) {
            goals.push_back({inihGoal, "", "not measured: " + why});
            continue;
        }
        goals.push_back(LimitGoal(inihGoal, figure->Compare("kartmod", "inih").ratio, kInihGoal));
        goals.push_back(LimitGoal(scanAim, figure->Compare("kartmod", "fgets").ratio, kScanAim));
    }
    return goals;
}

}  // namespace

void RegisterSettingsBenchmarks() {
    auto& cases = Cases();
    cases.push_back({"100000", "100,000 lines, in memory", 100000, false, false, false});
    cases.push_back({"100000_crlf", "100,000 CRLF lines, in memory", 100000, true, false, false});
    cases.push_back({"100000_file", "100,000 CRLF lines, open FILE", 100000, true, true, false});
    for (const uint32_t lines : {1000u, 10000u, 100000u, 1000000u}) {
        const std::string name = lines == 100000 ? "100000_curve" : std::to_string(lines);
        cases.push_back({name, FormatCount(lines) + " lines", lines, false, false, true});
    }
    for (SettingsCase& c : cases) {
        if (c.name == "100000_curve") continue;  // the same figure as "100000"
        AddBenchmark("settings/" + c.name, [&c](benchmark::State& state) { Run(state, c); }, 0, 0,
                     kSettingsMinTimeFactor);
    }
    AddTableSection({"Settings: SettingsFile::Parse against inih into unordered maps, and a plain line scan",
                     [](const auto& figures) { return Rows(figures, false); }});
    AddTableSection({"Settings per line (LF files in memory)", [](const std::map<std::string, Figure>& figures) {
                         // The 100,000-line point of the curve is the first case's figure.
                         std::map<std::string, Figure> withMiddle = figures;
                         if (const auto it = figures.find("settings/100000"); it != figures.end()) {
                             withMiddle["settings/100000_curve"] = it->second;
                         }
                         std::vector<TableRow> rows = Rows(withMiddle, true);
                         return rows;
                     }});
    AddGoals(Goals);
}
