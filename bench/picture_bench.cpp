// Pictures: a kartemu process that races one frame on a shipped course and
// then writes a 1024x768 picture of it (from the race camera, or the plan
// from above), against the same race with no picture asked for; the
// difference within a repetition is the picture's cost, Mesa's start
// included.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "benchmarks.h"
#include "figures.h"
#include "measure.h"
#include "run_program.h"

namespace {

constexpr double kPictureGoal = 0.5;  // seconds a picture adds, at most: well under a second
constexpr int kRepetitions = 3;
const char* const kCourses[] = {"beginner", "standard", "expert"};
// Each view serves as the picture command's last word, the script's file ending and the
// contender's name, so a new one also needs its entries in Pictures.
const char* const kViews[] = {"camera", "top"};

void Pictures(benchmark::State& state, const std::string& course) {
    const std::string emulator = Options().emulator;
    if (access(emulator.c_str(), X_OK) != 0) {
        state.SkipWithError(("no emulator at " + emulator).c_str());
        return;
    }
    const std::string stem = Options().dataDir + "/picture_" + course;
    std::filesystem::create_directories(Options().dataDir);
    // The temporary stream is closed at the end of the statement, so the script is fully written
    // before a process reads it.
    std::ofstream(stem + "_none.kartemu") << "init\nrace " << course << " 1\n";
    for (const char* view : kViews) {
        std::ofstream(stem + "_" + view + ".kartemu")
            << "init\nrace " << course << " 1\npicture " << stem << "_" << view << ".png " << view << "\n";
    }
    auto command = [&](const std::string& script) {
        return std::vector<std::string>{emulator, "--quiet", "--mod", Options().modDir, stem + "_" + script + ".kartemu"};
    };
    // Each script runs once untimed, because the timed runs discard the exit status: a failing one
    // ends the benchmark here instead of being timed as a quick run.
    for (const char* script : {"none", "camera", "top"}) {
        const int status = RunQuietly(command(script));
        if (status != 0) {
            state.SkipWithError(("kartemu exited with " + std::to_string(status) + " on the " + script + " script").c_str());
            return;
        }
    }
    // Wall time, the default, is needed here: the work happens in a child process, which this
    // thread's CPU clock would not count. The names are the ones Rows and Goals look up.
    MeasureSideBySide(state, {
        {"none", [&] { RunQuietly(command("none")); }, {}},
        {"camera", [&] { RunQuietly(command("camera")); }, {}},
        {"top", [&] { RunQuietly(command("top")); }, {}},
    });
}

// Gives a row for every course and view, even when the course has no figure; both its rows then
// carry the reason.
std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const char* course : kCourses) {
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("picture/") + course, &why);
        for (const char* view : kViews) {
            const std::string item = std::string("picture ") + view + ", " + course + " course";
            if (figure == nullptr) {
                rows.push_back({item, "1024x768", "", "", "", "", "not measured: " + why});
                continue;
            }
            const Range cost = figure->Difference(view, "none");
            rows.push_back({item, "1024x768", FormatTime(cost), "race alone " + FormatTime(figure->Time("none")),
                            "", "<= " + FormatTime(kPictureGoal), Verdict(cost, kPictureGoal)});
        }
    }
    return rows;
}

// Folds all courses and views into one goal line, judged by the slowest.
std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    // Starting from zero lifts a difference that noise made negative up to 0.
    Range worst{0, 0};
    std::string missing;
    for (const char* course : kCourses) {
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("picture/") + course, &why);
        if (figure == nullptr) {
            missing = why;
            continue;
        }
        for (const char* view : kViews) {
            const Range cost = figure->Difference(view, "none");
            // Each bound takes its own maximum, so the two may come from different pictures: 0.20
            // to 0.30 and 0.25 to 0.28 give 0.25 to 0.30.
            worst = {std::max(worst.lo, cost.lo), std::max(worst.hi, cost.hi)};
        }
    }
    // One unmeasured course leaves the whole goal unmeasured, since it might have been the
    // slowest; with several, the last one's reason is shown.
    if (!missing.empty()) return {{"a 1024x768 picture of a shipped course: well under a second", "", "not measured: " + missing}};
    // The 0.5 s in the text is written by hand and has to change along with kPictureGoal.
    return {LimitGoal("a 1024x768 picture of a shipped course (the slowest view and course) <= 0.5 s", worst,
                      kPictureGoal, [](Range seconds) { return FormatTime(seconds); })};
}

}  // namespace

void RegisterPictureBenchmarks() {
    for (const char* course : kCourses) {
        // The lambda copies only the pointer, which stays valid after this loop because it points
        // to a string literal.
        AddBenchmark(std::string("picture/") + course,
                     [course](benchmark::State& state) { Pictures(state, course); }, 1, kRepetitions);
    }
    AddTableSection({"Pictures: a kartemu process racing one frame and writing a 1024x768 picture, against the same "
                     "race without; the figure is the difference within a repetition, Mesa's start included; " +
                         std::to_string(kRepetitions) + " repetitions",
                     Rows});
    AddGoals(Goals);
}
