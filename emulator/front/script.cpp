/*
 * Turns script text into steps and runs them. Reading goes line by line: the first word picks a
 * row of kCommands, whose parse function checks the arguments and returns an action with the
 * parsed values bound into it, so a malformed line is reported before the first step runs.
 * RunScript then carries the actions out in order, and they act on the shared `host` record, on
 * the objects and on the mod. Mistakes in the text travel as ScriptError to ParseScriptLines,
 * while failures during a step end the run from inside the action.
 */
#include "script.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "dump.h"
#include "exit_codes.h"
#include "cell_watch.h"
#include "extension.h"
#include "fault.h"
#include "host_state.h"
#include "invariants.h"
#include "kart_courses.h"
#include "kart_host_api.h"
#include "mod_call.h"
#include "nearest_name.h"
#include "loader.h"
#include "frame_record.h"
#include "objects.h"
#include "options.h"
#include "pictures.h"
#include "race.h"
#include "regular_file.h"

namespace {

using Arguments = std::vector<std::string>;
using Action = std::function<void()>;

// A mistake in a script line; its text becomes the message after "FILE:LINE: ".
struct ScriptError {
    // Throw this only while a line is parsed. ParseScriptLines catches it and adds the place;
    // RunScript has no handler for it, so an action reports through StopScript instead.
    std::string message;
};

// The count must match exactly: `sky` alone gives "expected `sky H`, got 0 arguments".
void ExpectArguments(const Arguments& args, std::size_t count, const char* usage) {
    if (args.size() != count) {
        throw ScriptError{"expected `" + std::string(usage) + "`, got " + std::to_string(args.size()) +
                          " argument" + (args.size() == 1 ? "" : "s")};
    }
}

// Accepts decimal and 0x numbers that fill the whole text. The base is fixed and not left to
// strtoll, so 010 is ten and not an octal eight.
long long ParseWhole(const std::string& text, const char* what) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good number fail.
    errno = 0;
    char* end = nullptr;
    // For 0x1F the two prefix characters are skipped and "1F" is read in base 16, giving 31.
    const long long value = std::strtoll(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Empty text needs its own test: nothing is converted, yet `end` stands on the closing zero as
    // it does after a good number. For 12x it stands on the x.
    if (text.empty() || *end != '\0' || errno == ERANGE || (hex && text.size() == 2)) {
        throw ScriptError{std::string(what) + ": expected a whole number, got '" + text + "'"};
    }
    return value;
}

// The range is that of the value and not of the bits: 0xFFFFFFFF is 4294967295 and is refused
// here, while ParseArg32 takes it.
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
    // The conversion to unsigned wraps modulo 2^32, so -1 becomes 4294967295 and -2147483648
    // becomes 2147483648.
    return static_cast<uint32_t>(value);
}

float ParseFloat(const std::string& text, const char* what) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // As in ParseWhole, the number must fill the whole text: 1.5 passes, 1.5m does not.
    if (text.empty() || *end != '\0') {
        throw ScriptError{std::string(what) + ": expected a number, got '" + text + "'"};
    }
    return value;
}

// Three values after "KEY=", separated by commas.
template <typename Value, typename Parse>
void ParseTriple(const std::string& text, const std::string& key, Value (&values)[3], Parse parse) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Cuts at each comma and keeps empty pieces, so "1,,3" has three parts, of which `parse`
    // refuses the middle one. Skipping empty pieces would shift Z into Y.
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
        parts.push_back(text.substr(start, comma - start));
    }
    // What follows the last comma is a part too: "1,2" gives two parts and "1,2,3," gives four,
    // and both are refused below.
    parts.push_back(text.substr(start));
    if (parts.size() != 3) {
        throw ScriptError{key + ": expected three values X,Y,Z, got '" + text + "'"};
    }
    // The label names the axis, as in "pos Y". The temporary string behind c_str() lives until
    // `parse` has returned, so `parse` must not keep the pointer.
    for (int axis = 0; axis < 3; ++axis) values[axis] = parse(parts[axis], (key + " " + "XYZ"[axis]).c_str());
}

// For signed types narrower than long long. The value is compared before it is narrowed, so
// count=200 is refused for an int8_t (-128 to 127) and does not turn into -56.
template <typename Small>
Small ParseSmall(const std::string& text, const char* what) {
    const long long value = ParseWhole(text, what);
    if (value < std::numeric_limits<Small>::min() || value > std::numeric_limits<Small>::max()) {
        throw ScriptError{std::string(what) + ": " + text + " does not fit a signed " +
                          std::to_string(8 * sizeof(Small)) + "-bit value"};
    }
    return static_cast<Small>(value);
}

// A course by its name, or by the value CurrentCourse holds for it (2, 3, 4),
// so that `race 3` and `race standard` are the same race.
int32_t ParseCourse(const std::string& text, const char* what) {
    // Names are tried first and give the cell value, not the index that the loop counts.
    for (int index = 0; index < kCourseCount; ++index) {
        const KartCourse course = KartCourse::FromIndex(index);
        if (text == course.Name()) return course.Cell();
    }
    // Only chooses the message: a misspelt name is told which names exist, while text that begins
    // like a number, such as 3x, goes on to ParseInt32 and gets its complaint. The cast is needed
    // because isdigit takes no negative char values.
    const bool number = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' ||
                                          text[0] == '+');
    if (!number) {
        throw ScriptError{std::string(what) + ": expected beginner, standard, expert or a CurrentCourse value, got '" +
                          text + "'"};
    }
    // A number is not held to the three courses here, so `course 9` is accepted; `race` makes that
    // check itself.
    return ParseInt32(text, what);
}

// Checks the number alone, since objects come into being only when the steps run. 0 is left out
// because SpawnObject returns it for a failure.
int ParseObjectId(const std::string& text) {
    const long long id = ParseWhole(text, "object ID");
    if (id < 1 || id > INT32_MAX) throw ScriptError{"object ID: expected 1 or more, got '" + text + "'"};
    return static_cast<int>(id);
}

// `spawn ROW [pos=X,Y,Z] [rot=X,Y,Z] [scale=X,Y,Z] [count=N] [value=N]`
ObjectPlacement ParsePlacement(const Arguments& args) {
    if (args.empty()) throw ScriptError{"expected `spawn ROW [pos=X,Y,Z] [rot=X,Y,Z] [scale=X,Y,Z] [count=N] [value=N]`"};
    // Keys that are not given keep the values an ObjectPlacement starts with.
    ObjectPlacement placement;
    const long long row = ParseWhole(args[0], "spawn ROW");
    // The form and range are checked here; a row that cannot be started is reported by SpawnObject
    // when the step runs.
    if (row < 0 || row > INT32_MAX) throw ScriptError{"spawn ROW: expected a row number 0 or more, got '" + args[0] + "'"};
    placement.row = static_cast<int>(row);
    std::vector<std::string> given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::size_t equals = args[i].find('=');
        const std::string key = args[i].substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : args[i].substr(equals + 1);
        // Without an equals sign `key` is the whole word, and "=5" leaves it empty; neither names
        // a value to set.
        if (equals == std::string::npos || key.empty()) {
            throw ScriptError{"spawn: expected KEY=VALUE (pos, rot, scale, count, value), got '" + args[i] + "'"};
        }
        // A repeated key is refused, so that neither of its two values is dropped silently. Keys
        // may otherwise come in any order.
        if (std::find(given.begin(), given.end(), key) != given.end()) {
            throw ScriptError{"spawn: " + key + " is given twice"};
        }
        given.push_back(key);
        if (key == "pos") {
            ParseTriple(value, key, placement.position, ParseFloat);
        } else if (key == "rot") {
            // Rotations are whole numbers, unlike positions and scales, so rot=0,1.5,0 is refused.
            ParseTriple(value, key, placement.rotation, ParseInt32);
        } else if (key == "scale") {
            ParseTriple(value, key, placement.scale, ParseFloat);
        } else if (key == "count") {
            placement.count = ParseSmall<int8_t>(value, "count");
        } else if (key == "value") {
            placement.value = ParseSmall<int16_t>(value, "value");
        } else {
            throw ScriptError{"spawn: unknown key '" + key + "', expected pos, rot, scale, count or value"};
        }
    }
    return placement;
}

// Shared by the four commands that run a slot. The ID is parsed now, but the object is looked up
// when the action runs, so a `spawn` earlier in the same script can supply it.
Action RunSlot(const Arguments& args, const char* command, ObjectSlot slot) {
    ExpectArguments(args, 1, (std::string(command) + " ID").c_str());
    const int id = ParseObjectId(args[0]);
    return [id, slot] {
        std::string error;
        if (!RunObjectSlot(id, slot, error)) StopScript(error);
    };
}

// Makes the action for a call into a hooked routine; the arguments are copied into it because it
// outlives the parsing of its line.
template <typename Routine, typename... Args>
Action CallHooked(Routine HostApi::*field, Args... args) {
    return [field, args...] {
        // The record is read when the step runs and not when the line is parsed: main reads the
        // script before it prepares the host's record and loads the mod.
        const Routine routine = ThroughRecord(field);
        // An exception that the mod lets escape from the call becomes a fault, which ends the
        // process.
        GuardModCall([routine, args...] { routine(args...); });
    };
}

struct CommandDefinition {
    const char* name;
    const char* usage;
    const char* what;  // what the host does, for `help`
    // Called while the script is read: it may throw ScriptError and must leave the host alone. The
    // work belongs in the returned action. A plain function pointer suffices because the table's
    // lambdas capture nothing.
    Action (*parse)(const Arguments& args);
};

// Declared ahead because the table's `help` row refers to it, while its definition needs the
// finished table.
void PrintCommands();

// Every script command: its name, its form, and what the host does.
const CommandDefinition kCommands[] = {
    {"init", "init [null-folder] [null-helpers] [null-companion-folder] [null-directory] [null-find-mod] [null-redirect]",
     "the loader calls Init (the extension calls RF_Init before or after it, per --rf-init); each word hands "
     "Init what a broken loader would",
     [](const Arguments& args) -> Action {
         // Starts with the values of an ordinary call; the words, in any order, set flags, and a
         // repeated word changes nothing more.
         InitCall call;
         const std::pair<const char*, bool InitCall::*> words[] = {
             {"null-folder", &InitCall::nullFolder},
             {"null-helpers", &InitCall::nullHelpers},
             {"null-companion-folder", &InitCall::nullCompanionFolder},
             {"null-directory", &InitCall::nullDirectory},
             {"null-find-mod", &InitCall::nullFindMod},
             {"null-redirect", &InitCall::nullRedirect},
         };
         for (const std::string& word : args) {
             const auto* found = std::find_if(std::begin(words), std::end(words),
                                              [&](const auto& known) { return word == known.first; });
             if (found == std::end(words)) {
                 throw ScriptError{"init: expected null-folder, null-helpers, null-companion-folder, "
                                   "null-directory, null-find-mod or null-redirect, got '" + word + "'"};
             }
             call.*(found->second) = true;
         }
         return [call] { RunInit(call); };
     }},
    {"rf-init", "rf-init MAJOR.MINOR", "the extension calls RF_Init now, offering that interface version",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "rf-init MAJOR.MINOR");
         uint8_t major = 0, minor = 0;
         if (!ParseVersion(args[0], major, minor)) {
             throw ScriptError{"rf-init: expected MAJOR.MINOR with each 0 to 255, got '" + args[0] + "'"};
         }
         // Calls straight away with the version from the line; the --renderer and --rf-init
         // options are not consulted here, as they are in RunInit.
         return [major, minor] { ExtensionCallsRfInit(major, minor); };
     }},
    {"course", "course COURSE", "set CurrentCourse: beginner, standard, expert, or a number (2, 3, 4 for them)",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "course COURSE");
         const int32_t course = ParseCourse(args[0], "course");
         return [course] { host.cells.currentCourse = course; };
     }},
    {"camera", "camera X Y Z [at X Y Z]",
     "set the camera position of the current screen; pictures look at the point after `at`, else along +z",
     [](const Arguments& args) -> Action {
         // Three arguments, or seven with `at` as the fourth. `camera 0 5 0 at 0 0 10` stands at
         // height 5 and looks at a point further along z.
         if (args.size() != 3 && !(args.size() == 7 && args[3] == "at")) {
             throw ScriptError{"expected `camera X Y Z [at X Y Z]`, got " + std::to_string(args.size()) + " argument" +
                               (args.size() == 1 ? "" : "s")};
         }
         const float x = ParseFloat(args[0], "camera X"), y = ParseFloat(args[1], "camera Y"),
                     z = ParseFloat(args[2], "camera Z");
         std::optional<std::array<float, 3>> target;
         if (args.size() == 7) {
             target = {ParseFloat(args[4], "camera at X"), ParseFloat(args[5], "camera at Y"),
                       ParseFloat(args[6], "camera at Z")};
             // A target equal to the position would give the picture no direction to look in.
             if ((*target)[0] == x && (*target)[1] == y && (*target)[2] == z) {
                 throw ScriptError{"camera: the point to look at is the camera's own position"};
             }
         }
         return [x, y, z, target] {
             // The current screen is read when the step runs, so a `screen` earlier in the script
             // decides which camera is set.
             float* camera = host.cells.cameraTable[host.cells.currentScreen];
             camera[0] = x;
             camera[1] = y;
             camera[2] = z;
             // Stored even when empty: a `camera` without `at` clears the target that an earlier
             // one left for this screen.
             host.cameraTargets[host.cells.currentScreen] = target;
         };
     }},
    {"screen", "screen N", "set CurrentScreen: the screen whose camera `camera` sets",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "screen N");
         const int32_t screen = ParseInt32(args[0], "screen");
         // `camera` uses this cell as its index into cameraTable and cameraTargets, so a value
         // outside the screens is refused before it is stored.
         if (screen < 0 || screen >= kScreenCount) {
             throw ScriptError{"screen: expected a screen 0 to " + std::to_string(kScreenCount - 1) + ", got " +
                               args[0]};
         }
         return [screen] { host.cells.currentScreen = screen; };
     }},
    {"sky", "sky H", "set SkyBaseHeight",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "sky H");
         const float height = ParseFloat(args[0], "sky");
         return [height] { host.cells.skyBaseHeight = height; };
     }},
    {"frame", "frame N", "set FrameCounter",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "frame N");
         const int32_t frame = ParseInt32(args[0], "frame");
         return [frame] { host.cells.frameCounter = frame; };
     }},
    {"load", "load", "the host calls CourseLoad",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "load");
         return CallHooked(&HostApi::CourseLoad);
     }},
    {"unload", "unload", "the host calls CourseUnload",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "unload");
         return CallHooked(&HostApi::CourseUnload);
     }},
    {"rivals", "rivals", "the host calls CourseRivalSetUp",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "rivals");
         return CallHooked(&HostApi::CourseRivalSetUp);
     }},
    {"music", "music ARG", "the host calls CourseMusicStart(ARG)",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "music ARG");
         // The argument is passed as 32 unsigned bits, so `music -1` hands over 0xFFFFFFFF.
         return CallHooked(&HostApi::CourseMusicStart, ParseArg32(args[0], "music"));
     }},
    {"background", "background ARG", "the host calls CourseBackgroundDraw(ARG)",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 1, "background ARG");
         const Action draw = CallHooked(&HostApi::CourseBackgroundDraw, ParseArg32(args[0], "background"));
         // The host begins a frame with the background.
         return [draw] {
             // The frame is begun before the draw so that what the mod draws belongs to the new
             // frame. BackgroundDrawing is switched on just for the call; without the second call,
             // it would stay on for the commands that follow.
             FrameBegins();
             BackgroundDrawing(true);
             draw();
             BackgroundDrawing(false);
         };
     }},
    {"spawn", "spawn ROW [pos=X,Y,Z] [rot=X,Y,Z] [scale=X,Y,Z] [count=N] [value=N]",
     "start an object of that row of the installed track object list; objects are numbered 1, 2, ...",
     [](const Arguments& args) -> Action {
         const ObjectPlacement placement = ParsePlacement(args);
         return [placement] {
             std::string error;
             // SpawnObject returns the new object's number, and 0 means that it failed with the
             // cause in `error`.
             if (SpawnObject(placement, error) == 0) StopScript("spawn: " + error);
         };
     }},
    {"update", "update ID", "run object ID's update slot", [](const Arguments& args) { return RunSlot(args, "update", ObjectSlot::Update); }},
    {"display", "display ID", "run object ID's display slot", [](const Arguments& args) { return RunSlot(args, "display", ObjectSlot::Display); }},
    {"display2", "display2 ID", "run object ID's secondary display slot",
     [](const Arguments& args) { return RunSlot(args, "display2", ObjectSlot::Display2); }},
    {"delete", "delete ID", "run object ID's delete slot", [](const Arguments& args) { return RunSlot(args, "delete", ObjectSlot::Delete); }},
    {"accept", "accept ID yes|no", "what HostAcceptObject answers for object ID from now on",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 2, "accept ID yes|no");
         const int id = ParseObjectId(args[0]);
         if (args[1] != "yes" && args[1] != "no") {
             throw ScriptError{"accept: expected yes or no, got '" + args[1] + "'"};
         }
         const bool accept = args[1] == "yes";
         return [id, accept] { SetObjectAcceptance(id, accept); };
     }},
    {"race", "race COURSE [FRAMES]",
     "a whole race on beginner, standard or expert (or 2, 3, 4), FRAMES frames (default 3)",
     [](const Arguments& args) -> Action {
         if (args.empty() || args.size() > 2) {
             throw ScriptError{"expected `race COURSE [FRAMES]`, got " + std::to_string(args.size()) + " arguments"};
         }
         const int32_t course = ParseCourse(args[0], "race COURSE");
         // ParseCourse lets other numbers through for the sake of `course`, but a race needs one
         // of the real courses: `race 9` stops here.
         if (!KartCourse::IsCourseCell(course)) {
             throw ScriptError{"race COURSE: expected beginner, standard, expert, or the value CurrentCourse holds "
                               "for them (2, 3, 4), got " + args[0]};
         }
         const int32_t frames = args.size() == 2 ? ParseInt32(args[1], "race FRAMES") : 3;
         // args[1] exists whenever this throws, since the default of 3 is not negative. 0 frames
         // are allowed.
         if (frames < 0) throw ScriptError{"race FRAMES: expected 0 or more, got " + args[1]};
         return [course, frames] { RunRace(course, frames); };
     }},
    {"picture", "picture FILE.png [camera|top] [WxH]",
     "a picture of the last frame the host drew, from the race camera or the course's plan from above "
     "(1024x768 by default)",
     [](const Arguments& args) -> Action {
         if (args.empty() || args.size() > 3) {
             throw ScriptError{"expected `picture FILE.png [camera|top] [WxH]`, got " + std::to_string(args.size()) +
                               " arguments"};
         }
         PictureView view = PictureView::Camera;
         // The size is taken only as the third argument, so `picture a.png 640x480` is refused
         // here; the view has to be named before it.
         if (args.size() >= 2) {
             if (args[1] != "camera" && args[1] != "top") {
                 throw ScriptError{"picture: expected camera or top, got '" + args[1] + "'"};
             }
             view = args[1] == "top" ? PictureView::Top : PictureView::Camera;
         }
         int width = kPictureWidth, height = kPictureHeight;
         if (args.size() == 3) {
             char end = 0;
             // %c is there to catch leftovers: 640x480 fills two values, while 640x480p fills
             // three and is refused. Both sides must lie in 16 to 8192.
             if (std::sscanf(args[2].c_str(), "%dx%d%c", &width, &height, &end) != 2 || width < 16 || height < 16 ||
                 width > 8192 || height > 8192) {
                 throw ScriptError{"picture: expected a size from 16x16 to 8192x8192 (WIDTHxHEIGHT), got '" + args[2] +
                                   "'"};
             }
         }
         const std::string path = args[0];
         return [path, view, width, height] {
             std::string error;
             if (!WriteFramePicture(path, view, width, height, error)) StopScript("picture: " + error);
         };
     }},
    {"watch", "watch", "from now on, trace every write into the host's cells while the mod runs",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "watch");
         // The function itself is the action, so watching starts when this step is reached and not
         // while the script is read.
         return StartWatchingCells;
     }},
    {"dump", "dump", "write the host state now",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "dump");
         return [] {
             std::string error;
             // Without --dump the state goes to standard output, which is why SummaryWanted in
             // kartemu.cpp looks for this command.
             if (!WriteDump(options.dump.empty() ? "-" : options.dump, error)) {
                 std::fprintf(stderr, "kartemu: %s: %s\n", ScriptPlace().c_str(), error.c_str());
                 // std::exit still runs the function main registered with atexit, so the trace is
                 // finished even though the script stops here.
                 std::exit(kExitBadInput);
             }
         };
     }},
    {"help", "help", "list these commands",
     [](const Arguments& args) -> Action {
         ExpectArguments(args, 0, "help");
         return PrintCommands;
     }},
};

void PrintCommands() { std::fputs(ScriptCommandsHelp().c_str(), stdout); }

// The match is exact, case included; null means there is no such command.
const CommandDefinition* FindCommand(const std::string& name) {
    for (const CommandDefinition& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    // The line is cut at its first # even inside a word, so `picture a#1.png` sees the file name
    // "a". Without a # the search gives npos and the whole line is kept. There is no quoting, so
    // an argument cannot hold a space.
    std::istringstream stream(line.substr(0, line.find('#')));
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

[[noreturn]] void BadScript(const std::string& place, const std::string& message) {
    std::fprintf(stderr, "kartemu: %s: %s\n", place.c_str(), message.c_str());
    std::exit(kExitBadInput);
}

}  // namespace

std::string ScriptCommandsHelp() {
    // Built from the same table that parses the lines, so a new row appears both in `help` and in
    // the command line's --help.
    std::string text = "Script commands (one a line, # starts a comment; docs/emulator.md tells more):\n";
    for (const CommandDefinition& command : kCommands) {
        std::string usage = command.usage;
        // Descriptions start at column 28, after an indent of 2 and a usage of 26. "accept ID
        // yes|no" has 16 characters and gets 10 spaces; a usage of 26 or more would touch its
        // description, so that goes on the next line.
        if (usage.size() < 26) {
            usage.append(26 - usage.size(), ' ');
        } else {
            usage += "\n" + std::string(28, ' ');
        }
        text += "  " + usage + command.what + "\n";
    }
    return text;
}

std::vector<ScriptStep> ReadScript(const std::string& path) {
    // Standard input is parsed as a stream; a named file is first read whole, so that a read error
    // is told apart from a script that is merely short.
    if (path == "-") return ReadScriptLines(std::cin, "<stdin>");
    bool notRegular = false;
    std::FILE* file = OpenRegularFile(path.c_str(), &notRegular);
    if (file == nullptr) {
        BadScript(path, notRegular ? "cannot open the script: not a regular file (a folder, FIFO or device)"
                                   : "cannot open the script");
    }
    std::string text;
    char buffer[65536];
    // fread returns 0 both at the end of the file and on an error.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    // This must be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) BadScript(path, "cannot read the script to its end");
    return ReadScriptText(path, text);
}

std::vector<ScriptStep> ReadScriptText(const std::string& name, const std::string& text) {
    std::istringstream input(text);
    return ReadScriptLines(input, name);
}

// Reports a mistake through `error` and does not exit, unlike ReadScriptLines, so a caller can
// carry on after a bad script. It stops at the first mistake, and `steps` then holds the lines
// before it; use them only when it returns true.
bool ParseScriptLines(std::istream& input, const std::string& name, std::vector<ScriptStep>& steps,
                      std::string& error) {
    steps.clear();
    int lineNumber = 0;
    for (std::string line; std::getline(input, line);) {
        // Blank and comment lines are counted too, so that the place matches the line an editor
        // shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = Words(line);
        if (words.empty()) continue;
        const std::string place = name + ":" + std::to_string(lineNumber);
        const CommandDefinition* command = FindCommand(words[0]);
        if (command == nullptr) {
            std::vector<std::string> names;
            for (const CommandDefinition& known : kCommands) names.push_back(known.name);
            // An empty answer means that no known name is close enough to suggest.
            const std::string near = NearestName(words[0], names);
            error = place + ": unknown command '" + words[0] + "'" +
                    (near.empty() ? " (`help` lists the commands)" : " (did you mean " + near + "?)");
            return false;
        }
        try {
            // The command's own word is left out, so args[0] is its first argument. Parsing
            // happens here; the action is only stored.
            steps.push_back({place, words[0], command->parse({words.begin() + 1, words.end()})});
        } catch (const ScriptError& failure) {
            error = place + ": " + failure.message;
            return false;
        }
    }
    return true;
}

// For callers that cannot go on without a script: a mistake ends the process. Notes are only
// printed and the steps are returned as they are.
std::vector<ScriptStep> ReadScriptLines(std::istream& input, const std::string& name) {
    std::vector<ScriptStep> steps;
    std::string error;
    if (!ParseScriptLines(input, name, steps, error)) {
        std::fprintf(stderr, "kartemu: %s\n", error.c_str());
        std::exit(kExitBadInput);
    }
    for (const std::string& note : ScriptNotes(steps)) std::fprintf(stderr, "kartemu: %s\n", note.c_str());
    return steps;
}

namespace {

// The commands that only set a cell (or the camera's point to look at) for
// the commands after them.
bool SetsOnly(const std::string& command) {
    for (const char* name : {"course", "screen", "camera", "sky", "frame"}) {
        if (command == name) return true;
    }
    return false;
}

// Commands that do not count as using a cell set before them. A new command counts as a use unless
// it is added here, so forgetting it can hide a note but not cause a false one.
bool SetsOnlyOrQuiet(const std::string& command) {
    return SetsOnly(command) || command == "accept" || command == "watch" || command == "help";
}

}  // namespace

// Looks ahead from each setting command to the first later one that overwrites or uses its value.
// In `sky 10`, `sky 20`, `load` the first line gets a note and the second does not.
std::vector<std::string> ScriptNotes(const std::vector<ScriptStep>& steps) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& command = steps[i].command;
        if (!SetsOnly(command)) continue;
        // Stands when the scan reaches the end of the script without finding either.
        std::string why = "no command after it runs the host or the mod, or takes a picture";
        for (std::size_t j = i + 1; j < steps.size(); ++j) {
            const std::string& later = steps[j].command;
            // Tested before the uses, because `race` would otherwise count as using the course
            // that it in fact sets itself. For `sky` or `frame` a later `race` is a use.
            const bool overwrites = later == command || (command == "course" && later == "race");
            if (overwrites) {
                why = "`" + later + "` at " + steps[j].place + " sets " +
                      (later == "race" ? std::string("CurrentCourse itself") : "it again") + " before anything uses it";
                break;
            }
            // Another screen's camera comes next; and `camera` uses the screen.
            const bool uses = !SetsOnlyOrQuiet(later) || (later == "screen" && command == "camera") ||
                              (later == "camera" && command == "screen");
            if (uses) {
                why.clear();
                break;
            }
        }
        if (!why.empty()) notes.push_back(steps[i].place + ": note: `" + command + "` has no effect: " + why);
    }
    return notes;
}

void RunScript(const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& step : steps) {
        // The place is set before the step runs, so that a fault or a stopped script names this
        // line.
        SetScriptPlace(step.place);
        step.run();
        // Checking after each step ties a broken invariant to the command that caused it, not to
        // one that stumbles over it later.
        CheckInvariantsAfterCommand(step.command.c_str());
    }
    // Messages after the last step, such as those of the final dump, then do not blame a script
    // line.
    SetScriptPlace("");
}

// With RfInitTiming::Never, or without --renderer, neither branch is taken and Init runs alone. At
// most one of the two calls is made, and `call` affects only Init.
void RunInit(const InitCall& call) {
    const bool extensionCalls = options.rendererInstalled;
    if (extensionCalls && options.rfInit == RfInitTiming::Before) {
        ExtensionCallsRfInit(options.rendererMajor, options.rendererMinor);
    }
    CallModInit(call);
    if (extensionCalls && options.rfInit == RfInitTiming::After) {
        ExtensionCallsRfInit(options.rendererMajor, options.rendererMinor);
    }
}
