// The course studio: `kartemu studio` on copies of the shipped mod and content
// folders, driven over HTTP on 127.0.0.1 as the page drives it.  Figures:
// the first scene of the largest course (the page asks for it once it has
// opened), a save of that course's object set until its refreshed scene is
// in hand (the save races again; the page then asks for the scene), and the
// server's resident memory after 100 and after 1,000 saves.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "benchmarks.h"
#include "figures.h"

// POSIX leaves it to the program to declare this; it is handed to posix_spawn so that the studio
// runs with the benchmark's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr double kFirstSceneGoal = 1.0;   // seconds
constexpr double kSaveGoal = 0.3;         // seconds from save to refreshed scene
constexpr double kMemoryGrowthGoal = 1.1;  // memory after 1,000 saves over that after 100, at most
constexpr int kSavesTimed = 20;
// Must be at least 100, because the memory figure compares the server after the last save with the
// same server after its 100th.
constexpr int kSavesForMemory = 1000;
// For the timed saves only; the memory run is registered with a single repetition.
constexpr int kRepetitions = 3;

// A studio process and what is needed to talk to it. Start fills all three fields; a pid of -1
// means there is no process to stop.
struct Running {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Starts the studio and reads its address from the line it prints.
bool Start(const fs::path& folder, Running& server, std::string& error) {
    // Standard output goes to a file rather than a pipe, so it can be polled without blocking and
    // the server never stalls on a full pipe nobody reads.
    const fs::path out = folder / "studio.out";
    const std::string emulator = Options().emulator;
    // The page folder is found relative to the emulator: for /x/bin/kartemu it is
    // /x/bin/../share/studio.
    const fs::path page = fs::path(emulator).parent_path() / ".." / "share" / "studio";
    std::vector<std::string> words = {emulator, "studio", "--mod", (folder / "mod").string(), "--content",
                                      (folder / "content").string(), "--page", page.string()};
    // The pointers lead into the strings of words, so words must stay unchanged until the process
    // is spawned. The closing null ends the list, as posix_spawn requires.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number itself, 0 meaning success, and takes argv[0] as a path
    // without searching PATH.
    const int started = posix_spawn(&server.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        error = "kartemu studio cannot be started";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The file is opened anew on each pass, since the server may not have written its line yet and
    // a stream that has met the end of the file stays failed.
    while (Clock::now() < deadline) {
        std::ifstream file(out);
        std::string line;
        if (std::getline(file, line) && line.find("?token=") != std::string::npos) {
            // With "host:8123/?token=abc" the last colon is at 4 and the next slash at 9, so the
            // port is the 4 characters from 5, "8123". The token is whatever follows the 7
            // characters of "?token=".
            const std::size_t colon = line.rfind(':'), slash = line.find('/', colon);
            server.port = std::stoi(line.substr(colon + 1, slash - colon - 1));
            server.token = line.substr(line.find("?token=") + 7);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error = "kartemu studio printed no address in 30 s";
    return false;
}

// Asks the server to end and waits until it has, so that no zombie is left. The guard matters
// because kill treats 0 and -1 as whole groups of processes; resetting pid makes a second call do
// nothing.
void Stop(Running& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    server.pid = -1;
}

// Takes the VmRSS line of /proc, which counts in units of 1024 bytes: "VmRSS: 12345 kB" gives
// 12,641,280. stod skips the blanks and stops at the unit. The result is NAN if the line cannot be
// read.
double ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    }
    return NAN;
}

// The course whose source places the most objects, as "C" and "V".
std::pair<int, char> LargestCourse(const fs::path& content, std::size_t& objects) {
    // This stays the answer, with objects at 0, when no source lists any object.
    std::pair<int, char> largest{1, 'A'};
    objects = 0;
    for (int course = 1; course <= 3; ++course) {
        for (const char variant : {'A', 'B'}) {
            std::ifstream file(content / "object_sets" / ("VK_CART_" + std::to_string(course) + variant + ".json"));
            // With exceptions off, a missing or malformed file yields a discarded value and that
            // course is passed over. The strict comparison below keeps the earlier course when two
            // are equal.
            const Json source = Json::parse(file, nullptr, false);
            if (!source.is_discarded() && source.contains("objects") && source["objects"].size() > objects) {
                objects = source["objects"].size();
                largest = {course, variant};
            }
        }
    }
    return largest;
}

// Runs both benchmarks: memory chooses 1,000 saves instead of 20, a folder of its own and the two
// extra memory counters. The figures travel as counters, so the benchmark's own time, which
// includes starting the server, is not what the tables show.
void Studio(benchmark::State& state, bool memory) {
    if (access(Options().emulator.c_str(), X_OK) != 0) {
        state.SkipWithError(("no emulator at " + Options().emulator).c_str());
        return;
    }
    const fs::path folder = fs::path(Options().dataDir) / (memory ? "studio-memory" : "studio");
    // Saves of an earlier run must not carry over, so each run begins with new copies, and the
    // shipped folders are left as they are.
    fs::remove_all(folder);
    fs::create_directories(folder / "content");
    fs::copy(Options().modDir, folder / "mod", fs::copy_options::recursive);
    fs::copy(fs::path(KARTMOD_BENCH_SOURCE_DIR) / "content" / "object_sets", folder / "content" / "object_sets",
             fs::copy_options::recursive);
    std::size_t objects = 0;
    const auto [course, variant] = LargestCourse(folder / "content", objects);
    const std::string where = "?course=" + std::to_string(course) + "&variant=" + std::string(1, variant);

    for (auto _ : state) {
        Running server;
        std::string error;
        if (!Start(folder, server, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        httplib::Client client("127.0.0.1", server.port);
        // Far above the goals, so that a slow answer is still measured instead of ending as a
        // failed request.
        client.set_read_timeout(60, 0);
        const httplib::Headers token = {{"X-Studio-Token", server.token}};
        // The clock starts once the server has printed its address, so its start-up is not part of
        // the first scene. The objects are fetched after the time is taken.
        auto start = Clock::now();
        auto scene = client.Get("/api/scene" + where, token);
        const double first = Since(start);
        auto loaded = client.Get("/api/objects" + where, token);
        // A result without any response tests false, so that is checked before its status is read.
        // The server is stopped before leaving here, as on a failed save.
        if (!scene || scene->status != 200 || !loaded || loaded->status != 200) {
            Stop(server);
            state.SkipWithError("the studio did not answer the scene or the objects");
            return;
        }
        Json body = Json::parse(loaded->body);
        Json source = body["source"];
        std::string version = body["version"];
        // after100 stays NAN in the timed run, which ends at 20 saves.
        double saves = 0, slowest = 0, after100 = NAN;
        const int count = memory ? kSavesForMemory : kSavesTimed;
        // The position runs from 0 to 49 and returns to 0 at save 50, so consecutive saves always
        // differ while the number of objects stays the same.
        for (int i = 0; i < count; ++i) {
            // Each save moves the first object a little, as a drag does.
            source["objects"][0]["position"][0] = static_cast<double>(i % 50);
            // Built before the clock starts, so that serialising the objects does not count
            // towards the save.
            const std::string request = Json{{"version", version}, {"source", source}}.dump();
            start = Clock::now();
            auto saved = client.Put("/api/objects" + where, token, request, "application/json");
            auto refreshed = client.Get("/api/scene" + where, token);
            const double took = Since(start);
            if (!saved || saved->status != 200 || !refreshed || refreshed->status != 200) {
                Stop(server);
                state.SkipWithError(("save " + std::to_string(i) + " failed").c_str());
                return;
            }
            // Each reply carries the version that the next save has to send along, so the saves
            // form a chain and cannot be reordered.
            version = Json::parse(saved->body)["version"];
            saves += took;
            slowest = std::max(slowest, took);
            // The baseline is taken after the 100th save, when i is 99, which keeps the growth of
            // the first saves out of the ratio.
            if (i + 1 == 100) after100 = ResidentBytes(server.pid);
        }
        // Has to come before Stop, because the /proc entry goes away with the process.
        const double after = ResidentBytes(server.pid);
        Stop(server);
        // Rows and Goals ask for the "t:" counters through Time, without the prefix.
        state.counters["t:first-scene"] = first;
        state.counters["t:save"] = saves / count;
        state.counters["t:slowest-save"] = slowest;
        state.counters["objects"] = static_cast<double>(objects);
        if (memory) {
            state.counters["memory-100"] = after100;
            state.counters["memory-1000"] = after;
        }
    }
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    std::string why;
    // The two benchmarks are looked up separately, so if one was not run the other still gets its
    // rows.
    if (const Figure* figure = FindFigure(figures, "studio/saves", &why); figure == nullptr) {
        rows.push_back({"studio", "", "", "", "", "", "not measured: " + why});
    } else {
        const std::string input = "the largest course, " + FormatCount(figure->Min("objects")) + " objects";
        rows.push_back({"first scene (a race of its own)", input, FormatTime(figure->Time("first-scene")), "", "",
                        "<= " + FormatTime(kFirstSceneGoal), Verdict(figure->Time("first-scene"), kFirstSceneGoal)});
        rows.push_back({"save to refreshed scene, mean of " + std::to_string(kSavesTimed), input,
                        FormatTime(figure->Time("save")), "slowest " + FormatTime(figure->Time("slowest-save")), "",
                        "<= " + FormatTime(kSaveGoal), Verdict(figure->Time("save"), kSaveGoal)});
    }
    if (const Figure* figure = FindFigure(figures, "studio/memory", &why); figure == nullptr) {
        rows.push_back({"server memory over 1,000 saves", "", "", "", "", "", "not measured: " + why});
    } else {
        // 55 MB after 1,000 saves over 50 MB after 100 gives 1.1, which is right at the limit.
        const Range growth = figure->Counter("memory-1000").Over(figure->Counter("memory-100"));
        rows.push_back({"server memory after 1,000 saves", "after 100: " + FormatBytes(figure->Min("memory-100")),
                        FormatBytes(figure->Max("memory-1000")), "", FormatRatio(growth),
                        "<= " + FormatRatio(kMemoryGrowthGoal), Verdict(growth, kMemoryGrowthGoal)});
    }
    return rows;
}

// Uses the same limits as the verdicts in Rows. The goal texts spell the limits out, so a changed
// constant needs its text changed too.
std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    std::string why;
    if (const Figure* figure = FindFigure(figures, "studio/saves", &why); figure == nullptr) {
        goals.push_back({"studio: first scene <= 1 s, save to refreshed scene <= 300 ms", "", "not measured: " + why});
    } else {
        goals.push_back(LimitGoal("studio: first scene of the largest course <= 1 s", figure->Time("first-scene"),
                                  kFirstSceneGoal, [](Range r) { return FormatTime(r); }));
        goals.push_back(LimitGoal("studio: save to refreshed scene on the largest course <= 300 ms",
                                  figure->Time("save"), kSaveGoal, [](Range r) { return FormatTime(r); }));
    }
    if (const Figure* figure = FindFigure(figures, "studio/memory", &why); figure == nullptr) {
        goals.push_back({"studio: server memory flat over 1,000 saves", "", "not measured: " + why});
    } else {
        goals.push_back(LimitGoal("studio: server memory after 1,000 saves <= 1.1 x after 100",
                                  figure->Counter("memory-1000").Over(figure->Counter("memory-100")),
                                  kMemoryGrowthGoal));
    }
    return goals;
}

}  // namespace

void RegisterStudioBenchmarks() {
    // One iteration per repetition: Studio sets its counters inside the loop, and a second
    // iteration would overwrite those of the first.
    AddBenchmark("studio/saves", [](benchmark::State& state) { Studio(state, false); }, 1, kRepetitions);
    AddBenchmark("studio/memory", [](benchmark::State& state) { Studio(state, true); }, 1, 1);
    AddTableSection({"The course studio: kartemu studio on copies of the shipped folders, over HTTP on 127.0.0.1; "
                     "every save races the course again in a kartemu of its own; " +
                         std::to_string(kRepetitions) + " repetitions (memory: 1 run of 1,000 saves)",
                     Rows});
    AddGoals(Goals);
}
