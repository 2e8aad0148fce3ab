// kartmod-config: reads a config.ini exactly as the mod does, explains the
// result and checks the install beside it. Exit status: 0 nothing to warn
// about, 1 warnings or install problems, 2 no mod folder, an unreadable file
// or a bad command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "atomic_output.h"
#include "binding_check.h"
#include "command_line.h"
#include "config_report.h"
#include "platform/platform.h"
#include "install_check.h"
#include "report_output.h"

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Started by a double-click in Explorer, the program has a console window
// of its own that closes with it: the player would see the report flash.
void WaitWhenStartedFromExplorer() {
#ifdef _WIN32
    DWORD processes[2];
    DWORD mode = 0;
    const bool ownConsole = GetConsoleProcessList(processes, 2) == 1;
    const bool keyboard = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
    if (ownConsole && keyboard) {
        std::cout << "\nPress any key to close this window." << std::flush;
        _getch();
    }
#endif
}

// Without a PATH: the mod folder this program was installed with. It may
// stand in the mod folder itself, in the unpacked release's tools folder
// beside kartmod, or in the game's folder or a folder of it beside mods.
std::optional<std::string> FolderToCheck(std::string& error) {
    const fs::path own = PathFromUtf8(ProgramFolder());
    const fs::path places[] = {own, own.parent_path() / "kartmod", own.parent_path() / "mods" / "kartmod",
                               own / "mods" / "kartmod"};
    for (const fs::path& place : places) {
        // A mod folder unpacked one level too deep is found too, and named.
        if (HoldsMod(Utf8FromPath(place)) || ModFolderInside(Utf8FromPath(place))) return Utf8FromPath(place);
    }
#ifdef _WIN32
    const std::string mods = "mods\\kartmod";
#else
    const std::string mods = "mods/kartmod";
#endif
    error = "found no mod folder (kartmod.dll or config.ini) where this program stands, " + Utf8FromPath(own) +
            ", nor in kartmod beside it or in " + mods + "; give the mod folder, " + mods +
            " in the game's folder: kartmod-config FOLDER (or drag that folder onto this program)";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Explains what the kartmod mod makes of its config.ini: the seven settings, "
                 "where each comes from and what it does in a race, the companion pack's claims, "
                 "every line that does not do what it looks like, and whether the mod's files "
                 "beside it are all there and load.",
                 "kartmod-config"};
    SetUpCommandLine(app, "0 nothing to warn about, 1 warnings or problems of the install, 2 bad command line, no mod "
                         "folder there or found, or the file cannot be read.");
    std::string path;
    std::optional<std::string> companion;
    bool json = false;
    bool quiet = false;
    std::optional<std::string> printDefault;
    app.add_option("PATH", path,
                   "the mod folder, or its config.ini; default: the mod folder this program finds: the folder it "
                   "stands in when that holds kartmod.dll or config.ini, else kartmod beside that folder (the "
                   "unpacked release's tools\\..\\kartmod), else mods\\kartmod beside it or in it");
    app.add_option("--companion", companion,
                   "the folder of the companion course pack (kart-dlc), whose config.ini is read "
                   "for its claims; default: kart-dlc beside the mod folder, when it is there")
        ->type_name("FOLDER");
    std::optional<std::string> game;
    app.add_option("--game", game,
                   "the game's program file: check binding.ini against it as kartmod-bind check does")
        ->type_name("GAME.EXE");
    app.add_flag("--json", json, "write one JSON object with settings, claims, warnings and the install");
    app.add_flag("--quiet,-q", quiet, "print nothing when there is nothing to warn about");
    app.add_option("--print-default", printDefault,
                   "write the documented config.ini that sets every default, to PATH or standard output, "
                   "and stop")
        ->expected(0, 1)
        ->type_name("[PATH]");

    if (const int status = ParseCommandLine(app, Utf8Arguments(argc, argv)); status >= 0) return status;
    UseUtf8Paths();
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);  // paths and keys are shown as UTF-8
#endif

    if (printDefault) {
        if (printDefault->empty()) {
            std::cout << DefaultConfigText();
            return 0;
        }
        const std::string text = DefaultConfigText();
        std::string error;
        if (!WriteFileAtomically(*printDefault, text.data(), text.size(), error)) {
            ReportError(app, error);
            return kExitUsage;
        }
        ReportDone(quiet, "wrote " + *printDefault);
        return 0;
    }

    std::string error;
    if (path.empty()) {
        const std::optional<std::string> found = FolderToCheck(error);
        if (!found) {
            ReportError(app, error);
            WaitWhenStartedFromExplorer();
            return kExitUsage;
        }
        path = *found;
    }
    std::optional<ConfigReport> report = ExplainConfigFile(path, companion, error);
    if (!report) {
        ReportError(app, error);
        WaitWhenStartedFromExplorer();
        return kExitUsage;
    }
    if (report->install.checked) CheckBindingBeside(report->install.folder, game, report->install);
    const bool clean = report->warnings.empty() && report->install.problems.empty();
    if (!(quiet && clean)) std::cout << (json ? RenderJson(*report) : RenderText(*report));
    WaitWhenStartedFromExplorer();
    return clean ? 0 : 1;
}
