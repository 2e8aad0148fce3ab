// A long session: kartemu's peak memory after N races and after 10N, whole
// processes side by side.  Both scripts have 10N + 1 lines (the shorter
// session's other lines are `accept 1 yes`, which only sets an answer), so
// that what the difference shows is the races' own; a third script of the N
// races alone shows what the script's lines themselves take.  Each is run
// quiet, and again writing its dump.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>
#include <fstream>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "run_program.h"

namespace {

constexpr int kRaces = 1000;  // N
constexpr double kGrowthGoal = 64.0;  // bytes a race, at most, from N to 10N races
constexpr const char* kCourses[] = {"beginner", "standard", "expert"};

struct Session {
    const char* name;  // contender
    int races;
    int otherLines;
};

const Session kSessions[] = {
    {"n", kRaces, 9 * kRaces},
    {"10n", 10 * kRaces, 0},
    {"n-alone", kRaces, 0},
};

std::string ScriptOf(const Session& session) {
    const std::string path = Options().dataDir + "/session_" + session.name + ".kartemu";
    std::ofstream script(path);
    script << "init\n";
    for (int race = 0; race < session.races; ++race) script << "race " << kCourses[race % 3] << " 1\n";
    for (int line = 0; line < session.otherLines; ++line) script << "accept 1 yes\n";
    return path;
}

void Sessions(benchmark::State& state, bool dump) {
    const std::string emulator = Options().emulator;
    if (access(emulator.c_str(), X_OK) != 0) {
        state.SkipWithError(("no emulator at " + emulator).c_str());
        return;
    }
    std::vector<std::vector<std::string>> commands;
    for (const Session& session : kSessions) {
        std::vector<std::string> command{emulator, "--quiet", "--mod", Options().modDir};
        if (dump) {
            command.push_back("--dump");
            command.push_back(Options().dataDir + "/session_" + session.name + ".json");
        }
        command.push_back(ScriptOf(session));
        if (RunQuietly(command) != 0) {
            state.SkipWithError((std::string("kartemu failed on the session ") + session.name).c_str());
            return;
        }
        commands.push_back(command);
    }
    double peak[std::size(kSessions)] = {};
    std::vector<Contender> contenders;
    for (std::size_t i = 0; i < std::size(kSessions); ++i) {
        contenders.push_back({kSessions[i].name,
                              [&, i] {
                                  ProgramRun run;
                                  RunQuietly(commands[i], &run);
                                  peak[i] = std::max(peak[i], run.peakMemoryBytes);
                              },
                              {}});
    }
    MeasureSideBySide(state, contenders);
    for (std::size_t i = 0; i < std::size(kSessions); ++i) {
        state.counters[std::string("peak:") + kSessions[i].name] = peak[i];
    }
}

// a - b of two counters within each repetition, over the repetitions.
Range CounterDifference(const Figure& figure, const std::string& a, const std::string& b) {
    const auto ia = figure.counters.find(a);
    const auto ib = figure.counters.find(b);
    if (ia == figure.counters.end() || ib == figure.counters.end()) return {};
    std::vector<double> differences;
    for (std::size_t i = 0; i < ia->second.size() && i < ib->second.size(); ++i) {
        differences.push_back(ia->second[i] - ib->second[i]);
    }
    return RangeOf(differences);
}

// Bytes per race from N to 10N races, and per script line, within each repetition.
Range PerRace(const Figure& figure) { return CounterDifference(figure, "peak:10n", "peak:n") / (9.0 * kRaces); }
Range PerLine(const Figure& figure) { return CounterDifference(figure, "peak:n", "peak:n-alone") / (9.0 * kRaces); }

std::string Bytes(Range bytes) {
    if (!bytes.Valid()) return "-";
    return bytes.lo == bytes.hi ? FormatBytes(bytes.lo) : FormatBytes(bytes.lo) + "–" + FormatBytes(bytes.hi);
}

std::string PerItem(Range bytes) {
    if (!bytes.Valid()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f to %.0f bytes", bytes.lo, bytes.hi);
    return text;
}

const char* const kModes[] = {"quiet", "dump"};

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const char* mode : kModes) {
        const std::string input = std::string(mode == kModes[0] ? "--quiet" : "--quiet --dump FILE");
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("session/") + mode, &why);
        if (figure == nullptr) {
            rows.push_back({"kartemu session", input, "", "", "", "", "not measured: " + why});
            continue;
        }
        const Range perRace = PerRace(*figure);
        rows.push_back({"peak memory, " + FormatCount(10 * kRaces) + " races", input,
                        Bytes(figure->Counter("peak:10n")),
                        FormatCount(kRaces) + " races " + Bytes(figure->Counter("peak:n")), "",
                        "<= 64 bytes a race more", Verdict(perRace, kGrowthGoal)});
        rows.push_back({"  each race more (10N - N) / 9N", input, PerItem(perRace), "", "", "", ""});
        rows.push_back({"  each script line (N races and 9N lines - N alone) / 9N", input, PerItem(PerLine(*figure)),
                        "", "", "", ""});
    }
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const char* mode : kModes) {
        const std::string goal = std::string("kartemu memory flat over a session (") + mode +
                                 "): <= 64 bytes a race from " + FormatCount(kRaces) + " to " +
                                 FormatCount(10 * kRaces) + " races";
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("session/") + mode, &why);
        if (figure == nullptr) {
            goals.push_back({goal, "", "not measured: " + why});
            continue;
        }
        GoalLine line = LimitGoal(goal, PerRace(*figure), kGrowthGoal, PerItem);
        line.figure += " (peak " + Bytes(figure->Counter("peak:n")) + " and " + Bytes(figure->Counter("peak:10n")) + ")";
        goals.push_back(line);
    }
    return goals;
}

}  // namespace

void RegisterSessionBenchmarks() {
    AddBenchmark("session/quiet", [](benchmark::State& state) { Sessions(state, false); });
    AddBenchmark("session/dump", [](benchmark::State& state) { Sessions(state, true); });
    AddTableSection({"A long session through the emulator: kartemu's peak memory after N and 10N races of one frame "
                     "(scripts of the same length), whole processes side by side",
                     Rows});
    AddGoals(Goals);
}
