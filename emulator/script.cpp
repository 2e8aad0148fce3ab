/*
 * Turns a text script into a list of steps and then runs them against the emulated host.
 * ReadScript parses the whole input first: the first word of a line picks an entry of the command
 * table, whose parser checks the arguments and returns a closure, so a mistake in the script ends
 * the program before a step has run. RunScript then calls the closures in order. Parsers report
 * mistakes by throwing ScriptError, which ReadScript catches and joins to the file and line.
 */
#include "script.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "dump.h"
#include "exit_codes.h"
#include "extension.h"
#include "fault.h"
#include "host_api.h"
#include "host_state.h"
#include "invariants.h"
#include "loader.h"
#include "options.h"

namespace {

using Arguments = std::vector<std::string>;
using Action = std::function<void()>;

// A mistake in a script line; its text becomes the message after "FILE:LINE: ".
struct ScriptError {
    std::string message;
};

// Counts the words after the command: two words after `course` give "expected `course N`, got 2
// arguments".
void ExpectArguments(const Arguments& args, std::size_t count, const char* usage) {
    if (args.size() != count) {
        throw ScriptError{"expected `" + std::string(usage) + "`, got " + std::to_string(args.size()) +
                          " argument" + (args.size() == 1 ? "" : "s")};
    }
}

// Takes decimal, or hexadecimal after 0x: "0x1F" skips two characters and gives 31. Otherwise the
// base is fixed at 10, so "010" is ten, not octal eight, and a bare "0x" fails because reading
// stops at the x.
long long ParseWhole(const std::string& text, const char* what) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoll touches errno only on failure, so an old ERANGE must be cleared or it would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || (hex && text.size() == 2)) {
        throw ScriptError{std::string(what) + ": expected a whole number, got '" + text + "'"};
    }
    return value;
}

// Signed range only: 0xFFFFFFFF reads as 4294967295 and is refused, where ParseArg32 takes it.
int32_t ParseInt32(const std::string& text, const char* what) {
    const long long value = ParseWhole(text, what);
    if (value < INT32_MIN || value > INT32_MAX) {
        throw ScriptError{std::string(what) + ": " + text + " does not fit a signed 32-bit value"};
    }
    return static_cast<int32_t>(value);
}

// A 32-bit argument: 0 to 4294967295, or a negative value taken in two's complement.
uint32_t ParseArg32(const std::string& text, const char* what) {
    const long long value = ParseWhole(text, what);
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
        throw ScriptError{std::string(what) + ": " + text + " does not fit a 32-bit value"};
    }
    // The conversion is modulo 2^32: -1 becomes 0xFFFFFFFF and -2147483648 becomes 0x80000000.
    return static_cast<uint32_t>(value);
}

// The whole word must be read, so "1.5x" fails. strtof also accepts "inf" and "nan", which pass
// through here as values.
float ParseFloat(const std::string& text, const char* what) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        throw ScriptError{std::string(what) + ": expected a number, got '" + text + "'"};
    }
    return value;
}

// Makes an action that calls a hookable host routine. The member pointer and the arguments are
// captured by value, but the routine is looked up only when the action runs: all lines are parsed
// before the first step, so a lookup at parse time would miss whatever earlier steps change.
template <typename Routine, typename... Args>
Action CallHooked(Routine HostApi::*field, Args... args) {
    return [field, args...] {
        const Routine routine = ThroughRecord(field);
        GuardModCall([routine, args...] { routine(args...); });
    };
}

// `parse` is a plain function pointer, so the table's lambdas capture nothing; the values they
// read from the arguments live in the Action they return.
struct CommandDefinition {
    const char* name;
    const char* usage;
    Action (*parse)(const Arguments& args);
};

// Every script command: its name, its form, and what the host does.
const CommandDefinition kCommands[] = {
    {"init", "init",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "init");
         return RunInit;
     }},
    {"rf-init", "rf-init MAJOR.MINOR",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "rf-init MAJOR.MINOR");
         uint8_t major = 0, minor = 0;
         if (!ParseVersion(args[0], major, minor)) {
             throw ScriptError{"rf-init: expected MAJOR.MINOR with each 0 to 255, got '" + args[0] + "'"};
         }
         return [major, minor] { ExtensionCallsRfInit(major, minor); };
     }},
    {"course", "course N",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "course N");
         const int32_t course = ParseInt32(args[0], "course");
         return [course] { host.cells.currentCourse = course; };
     }},
    {"camera", "camera X Y Z",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 3, "camera X Y Z");
         const float x = ParseFloat(args[0], "camera X"), y = ParseFloat(args[1], "camera Y"),
                     z = ParseFloat(args[2], "camera Z");
         return [x, y, z] {
             // The row is chosen when the step runs, so it belongs to the screen current at that
             // moment, not at parsing.
             float* camera = host.cells.cameraTable[host.cells.currentScreen];
             camera[0] = x;
             camera[1] = y;
             camera[2] = z;
         };
     }},
    {"sky", "sky H",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "sky H");
         const float height = ParseFloat(args[0], "sky");
         return [height] { host.cells.skyBaseHeight = height; };
     }},
    {"frame", "frame N",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "frame N");
         const int32_t frame = ParseInt32(args[0], "frame");
         return [frame] { host.cells.frameCounter = frame; };
     }},
    {"load", "load",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "load");
         return CallHooked(&HostApi::CourseLoad);
     }},
    {"unload", "unload",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "unload");
         return CallHooked(&HostApi::CourseUnload);
     }},
    {"rivals", "rivals",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "rivals");
         return CallHooked(&HostApi::CourseRivalSetUp);
     }},
    {"music", "music ARG",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "music ARG");
         return CallHooked(&HostApi::CourseMusicStart, ParseArg32(args[0], "music"));
     }},
    {"background", "background ARG",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "background ARG");
         return CallHooked(&HostApi::CourseBackgroundDraw, ParseArg32(args[0], "background"));
     }},
    {"dump", "dump",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "dump");
         // Runs in the middle of the script, so a failed write is reported with the step's own
         // place and ends the program; without a dump option the text goes to standard output.
         return [] {
             std::string error;
             if (!WriteDump(options.dump.empty() ? "-" : options.dump, error)) {
                 std::fprintf(stderr, "kartemu: %s: %s\n", ScriptPlace().c_str(), error.c_str());
                 std::exit(kExitBadInput);
             }
         };
     }},
};

const CommandDefinition* FindCommand(const std::string& name) {
    for (const CommandDefinition& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    // find gives npos when there is no '#', and substr then keeps the whole line. The cut is made
    // even inside a word: "course 2#x" leaves "course" and "2".
    std::istringstream stream(line.substr(0, line.find('#')));
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

[[noreturn]] void BadScript(const std::string& place, const std::string& message) {
    std::fprintf(stderr, "kartemu: %s: %s\n", place.c_str(), message.c_str());
    std::exit(kExitBadInput);
}

}  // namespace

std::vector<ScriptStep> ReadScript(const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) BadScript(path, "cannot open the script");
    }
    std::istream& input = path == "-" ? std::cin : file;
    const std::string name = path == "-" ? "<stdin>" : path;

    std::vector<ScriptStep> steps;
    int lineNumber = 0;
    for (std::string line; std::getline(input, line);) {
        // Counted before blank and comment lines are skipped, so places match the numbers an
        // editor shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        const std::string place = name + ":" + std::to_string(lineNumber);
        const CommandDefinition* command = FindCommand(words[0]);
        if (command == nullptr) BadScript(place, "unknown command '" + words[0] + "'");
        try {
            steps.push_back({place, words[0], command->parse({words.begin() + 1, words.end()})});
        } catch (const ScriptError& error) {
            BadScript(place, error.message);
        }
    }
    return steps;
}

// The place is set before the step runs, so that a message from inside it can name this line, and
// it is cleared at the end so later messages are not pinned to the last step.
void RunScript(const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& step : steps) {
        SetScriptPlace(step.place);
        step.run();
        CheckInvariantsAfterCommand(step.command.c_str());
    }
    SetScriptPlace("");
}

// With the renderer installed, the extension's call is made at most once, on the side of
// CallModInit that `rfInit` names; with any other timing it is left out here, and a script can
// make it with `rf-init`.
void RunInit() {
    const bool extensionCalls = options.rendererInstalled;
    if (extensionCalls && options.rfInit == RfInitTiming::Before) {
        ExtensionCallsRfInit(options.rendererMajor, options.rendererMinor);
    }
    CallModInit();
    if (extensionCalls && options.rfInit == RfInitTiming::After) {
        ExtensionCallsRfInit(options.rendererMajor, options.rendererMinor);
    }
}
