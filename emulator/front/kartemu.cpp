// kartemu: the host game, its mod loader, the renderer extension and the
// companion course pack, standing in for all four around the real mod library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "atomic_output.h"
#include "command_line.h"
#include "dump.h"
#include "exit_codes.h"
#include "frame_record.h"
#include "fault.h"
#include "hooked_routines.h"
#include "host_state.h"
#include "kart_host_api.h"
#include "loader.h"
#include "objects.h"
#include "operating_system.h"
#include "options.h"
#include "race.h"
#include "race_scene.h"
#include "script.h"
#include "studio.h"
#include "summary.h"
#include "trace.h"


namespace {

// Its callers run before main registers FinishOutputs with atexit, so the exit here does not
// finish a trace or dump.
[[noreturn]] void BadCommandLine(const std::string& message) {
    std::fprintf(stderr, "kartemu: %s\n", message.c_str());
    std::exit(kExitBadInput);
}

// Reads the command line into `options`; mistakes end the process with status 2.
void ReadCommandLine(int argc, char** argv) {
    CLI::App app{"kartemu: runs the kartmod library inside an emulated host game and mod loader.",
                 "kartemu"};
    // These texts are turned into fields of `options` once ParseCommandLine has filled them
    // through the references taken below. Their first values stand when the option is not given.
    std::string renderer, rfInit = "after", companion, bind = "export";
    SetUpCommandLine(app, "0 done; 2 bad command line or script; 3 the mod library cannot be loaded, lacks an "
                          "export or its HVNModInfo version is not 15; 4 the mod faulted the host.\n\n"
                          "kartemu studio [--mod DIR] [--content DIR] [--port N]: the course studio in your "
                          "browser (kartemu studio --help).\n\n" +
                              ScriptCommandsHelp());
    app.add_option("--mod", options.modFolder,
                   "the mod folder (config.ini, asset/, resource/); default: the staged mod folder of this build")
        ->type_name("DIR");
    app.add_option("--library", options.library, "the mod library; default: the one in the mod folder")
        ->type_name("FILE");
    app.add_option("--renderer", renderer,
                   "the renderer extension is installed and offers interface version MAJOR.MINOR")
        ->type_name("MAJOR.MINOR");
    app.add_option("--rf-init", rfInit, "when the extension calls RF_Init, relative to Init (default after)")
        ->check(CLI::IsMember({"before", "after", "never"}));
    app.add_option("--companion", companion, "the companion course pack is installed in DIR")
        ->type_name("DIR");
    app.add_option("--trace", options.trace, "write the trace to FILE, - for standard output")
        ->type_name("FILE");
    app.add_option("--dump", options.dump, "write the host state to FILE when the script ends, - for standard output")
        ->type_name("FILE");
    app.add_flag("--quiet,-q", options.quiet, "no summary after the script");
    app.add_option("--pictures", options.pictures,
                   "after every race, pictures of its last frame from the race camera and from above, in DIR")
        ->type_name("DIR");
    app.add_option("--scene", options.scene,
                   "after every race, its last frame as the studio shows it: DIR/scene.json and DIR/geometry/*.glb")
        ->type_name("DIR");
    // A list option in CLI11 would go on taking the words after it, so `--lock-code CourseLoad
    // race.txt` would swallow the script's name. With allow_extra_args(false) each --lock-code
    // takes one word.
    app.add_option("--lock-code", options.lockedRoutines,
                   "the host refuses to make this hooked routine's code writable (CourseLoad, CourseUnload, "
                   "CourseRivalSetUp, CourseMusicStart, CourseBackgroundDraw); may be repeated")
        ->type_name("ROUTINE")
        ->allow_extra_args(false);
    app.add_option("--bind", bind,
                   "how the mod finds the host: export, the record KartHostApi (default); file, the mod "
                   "folder's binding.ini, as in the real game (the exported record is left empty)")
        ->check(CLI::IsMember({"export", "file"}));
    app.add_option("SCRIPT", options.script, "the script to run, - for standard input; default: start the mod and "
                                              "race on each course")
        ->type_name("");
    // A status of 0 or more ends the process with that status; a negative one means that the
    // options are filled in and the run goes on.
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) std::exit(status);
    if (!options.script.empty() && options.script != "-") {
        const std::string problem = CheckInputFile(options.script, "a script file");
        if (!problem.empty()) BadCommandLine(problem);
    }

#ifdef _WIN32
    if (!options.pictures.empty()) {
        BadCommandLine("--pictures: pictures are made only by the Linux build of kartemu (Mesa's OSMesa)");
    }
#endif
    // `--renderer 1.4` gives major 1 and minor 4. A bad version ends the process, so the installed
    // flag set before the check never outlives a failed parse.
    if (!renderer.empty()) {
        options.rendererInstalled = true;
        if (!ParseVersion(renderer, options.rendererMajor, options.rendererMinor)) {
            BadCommandLine("--renderer: expected MAJOR.MINOR with each 0 to 255, got '" + renderer + "'");
        }
    }
    // IsMember has let through only before, after and never, so whatever is neither of the two
    // tested here is after.
    options.rfInit = rfInit == "before" ? RfInitTiming::Before
                     : rfInit == "never" ? RfInitTiming::Never
                                         : RfInitTiming::After;
    if (!companion.empty()) {
        options.companionInstalled = true;
        options.companionFolder = companion;
    }
    options.bindThroughFile = bind == "file";
    if (options.bindThroughFile && !options.lockedRoutines.empty()) {
        BadCommandLine("--lock-code: the host names its locked code in the exported record, which --bind file leaves empty");
    }
    // SetUpHost later follows the result of FindHookedRoutine for these same names without a null
    // test, so an unknown name has to end the process here.
    for (const std::string& name : options.lockedRoutines) {
        if (FindHookedRoutine(name.c_str()) == nullptr) {
            BadCommandLine("--lock-code: '" + name + "' is none of the five hooked routines");
        }
    }
    // <exe folder>/../mod, written without the "..".
    options.shippedModFolder =
        (std::filesystem::path(ExecutableFolder()) / ".." / "mod").lexically_normal().string();
    // The folder is settled before the library, because the library's default path is built from
    // it: --mod alone changes both.
    if (options.modFolder.empty()) options.modFolder = options.shippedModFolder;
    if (options.library.empty()) {
#ifdef _WIN32
        options.library = GameFolderText(options.modFolder) + "\\kartmod.dll";
#else
        options.library = GameFolderText(options.modFolder) + "/kartmod.so";
#endif
    }
}

// An output that would take the place of an input, or of the other output,
// is refused before anything runs.
void CheckOutputs() {
    const std::string outputs[] = {options.trace, options.dump};
    for (const std::string& output : outputs) {
        if (output.empty() || output == "-") continue;
        for (const std::string& input : {options.script, options.library}) {
            if (input.empty() || input == "-") continue;
            // The files are compared and not their spelling, so an output that reaches the script
            // or the library through a link is caught too.
            if (const std::string problem = OutputIsInputProblem(input, output); !problem.empty()) {
                BadCommandLine(problem);
            }
        }
    }
    // The names are compared as text first because SameFile needs existing files: `--trace out.txt
    // --dump out.txt` is refused even when out.txt is not there yet.
    if (!options.trace.empty() && options.trace != "-" &&
        (options.trace == options.dump || SameFile(options.trace, options.dump))) {
        BadCommandLine("--trace and --dump both name " + options.dump + "; name two files");
    }
}

// The trace and the dump files take their names' places however the run
// ends; false when one of them cannot be kept (its cause is printed).
bool outputsWhole = true;
// main calls this, registers it with atexit and hands it to SetOutputsFinisher. The flag is set
// before the work, so a later call, even one made during the first, returns at once. When
// std::exit leads here the exit status is already chosen; outputsWhole counts only for the call
// main makes itself.
void FinishOutputs() {
    static bool finished = false;
    if (finished) return;
    finished = true;
    std::string error;
    if (!FinishDumps(error)) {
        std::fprintf(stderr, "kartemu: %s\n", error.c_str());
        outputsWhole = false;
    }
    // A dump that cannot be kept does not stop the trace from being finished, and clearing the
    // text keeps the first cause out of the second message.
    error.clear();
    if (!FinishTrace(error)) {
        std::fprintf(stderr, "kartemu: %s\n", error.c_str());
        outputsWhole = false;
    }
}

// The loader's view of the installed mods, from the command line.
void SetUpHost() {
    // The reset comes before the list header is stored, so that the stored pointer is what the
    // cell holds when the mod starts.
    ResetHostCells();
    host.cells.trackObjectListHeader = HostTrackObjectList();
    LoaderState& loader = host.loader;
    loader.modFolder = GameFolderText(options.modFolder);
    loader.rendererInstalled = options.rendererInstalled;
    loader.rendererMajor = options.rendererMajor;
    loader.rendererMinor = options.rendererMinor;
    // The extension's folder is placed beside the mod's: "games/mods/kartmod" has its last
    // separator at 10, so the first 11 characters are kept and the result is
    // "games/mods/hvn-render-fix". A folder without a separator gives the bare name.
    const std::size_t parent = loader.modFolder.find_last_of("/\\");
    loader.rendererFolder = (parent == std::string::npos ? "" : loader.modFolder.substr(0, parent + 1)) +
                            "hvn-render-fix";
    loader.companionInstalled = options.companionInstalled;
    loader.companionFolder = GameFolderText(options.companionFolder);

    std::vector<const void*> locked;
    for (const std::string& name : options.lockedRoutines) locked.push_back(FindHookedRoutine(name.c_str())->code);
    PrepareHostApi(locked, !options.bindThroughFile);
}

// Without a script: start the mod, then a race on each of the three courses.
constexpr const char* kDefaultSession[] = {"init", "race beginner", "race standard", "race expert"};

// Its messages name the command, not a line of a file nobody wrote.
std::vector<ScriptStep> DefaultSession() {
    std::string text;
    for (const char* line : kDefaultSession) text += std::string(line) + "\n";
    std::vector<ScriptStep> steps = ReadScriptText("", text);
    // Step i belongs to line i only because each default line yields one step; a blank or comment
    // line in kDefaultSession would shift the places.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].place = std::string("`") + kDefaultSession[i] + "` (run without a script)";
    }
    return steps;
}

// The summary keeps out of a trace or dump written to standard output (a
// `dump` command without --dump writes there too).
bool SummaryWanted(const std::vector<ScriptStep>& steps) {
    if (options.quiet || options.trace == "-" || options.dump == "-") return false;
    // With --dump FILE a `dump` command writes to that file, so it does not silence the summary.
    for (const ScriptStep& step : steps) {
        if (step.command == "dump" && options.dump.empty()) return false;
    }
    return true;
}

}  // namespace

// Everything that can be refused from the command line and the script is checked first, then the
// outputs are opened, then the host is set up and the mod loaded, and only then do the steps run.
int main(int argc, char** argv) {
    // Tested before the options are read, which would take the word for SCRIPT. A script file of
    // that name can still be run as ./studio.
    if (argc > 1 && std::string(argv[1]) == "studio") return RunStudio(Utf8Arguments(argc, argv));
    ReadCommandLine(argc, argv);
    const std::vector<ScriptStep> steps = options.script.empty() ? DefaultSession()
                                                                 : ReadScript(options.script);

    std::string error;
    // This has to come before OpenTrace and OpenDump, so that a refused name is never opened for
    // writing.
    CheckOutputs();
    if (!options.trace.empty() && !OpenTrace(options.trace, error)) BadCommandLine(error);
    if (!options.dump.empty() && !OpenDump(options.dump, error)) BadCommandLine(error);
    SetOutputsFinisher(FinishOutputs);
    // Covers the ways out that do not return through main, such as the std::exit in the script's
    // `dump` command.
    std::atexit(FinishOutputs);
    SetFaultDump([] { WriteFinalDump(options.dump); });
    SetUpHost();
    // The host is ready and the handlers are in place before the library is loaded, so a crash
    // while it loads is already reported as a fault.
    InstallCrashHandlers();
    LoadModLibrary(options.library);

    // Frames are recorded only when a picture is asked for: otherwise the host
    // keeps no transforms and loads no renderer.
    const bool pictures = !options.pictures.empty() || !options.scene.empty() ||
                          std::any_of(steps.begin(), steps.end(), [](const ScriptStep& step) { return step.command == "picture"; });
    // Recording is switched on before the first step, since a `picture` needs the frame drawn by
    // steps ahead of it.
    RecordFrames(pictures);
    SetRacePictures(options.pictures);
    SetRaceScenes(options.scene);
    RunScript(steps);
    if (SummaryWanted(steps)) PrintSessionSummary(stdout);
    // The last dump is written before FinishOutputs, which closes the account of both files; the
    // call there also settles outputsWhole for the return value.
    const bool dumped = WriteFinalDump(options.dump);
    FinishOutputs();
    std::fflush(nullptr);
    return dumped && outputsWhole ? kExitDone : kExitBadInput;
}
