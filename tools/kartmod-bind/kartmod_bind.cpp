// kartmod-bind: the course maker's tools for binding.ini.  `check` tells,
// entry by entry, whether a binding file resolves in a game file, with the
// mod's own checks, without starting the game; the other commands help to
// write one: the program's parts, the bytes at an address, the shortest unique
// pattern of a routine, a skeleton of every entry, and carrying a binding to
// another build of the game.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "binding_tools.h"
#include "command_line.h"
#include "executable_file.h"
#include "host/binding_file.h"
#include "platform/platform.h"

namespace {

// Handed to SetUpCommandLine as the account of the exit statuses. Keep it in step with what main
// and the commands return.
constexpr char kExitStatus[] =
    "0 done (check: every entry resolves); 1 check or carry: some entries do not resolve or were not found; "
    "2 bad command line, or a file cannot be read or is no 32-bit x86 program.";

// Fills game from the file at path, or reports the reason and returns false, so callers only have
// to return a status. The checks run in order, size, then CheckInputFile, then the real reading,
// and the first to fail ends the attempt with one report. Use game only after true.
bool ReadGame(const CLI::App& app, const std::string& path, ExecutableFile& game) {
    // Told first: a 32-bit program cannot look at a file past 2 GiB otherwise.
    std::error_code failed;
    // This overload sets failed instead of throwing. On failure it returns the largest uintmax_t
    // value, so size means something only while failed is clear.
    const uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), failed);
    // Without the test of failed, a missing file would be reported as far too large. A failure
    // here is passed over, leaving CheckInputFile to look at the path next. A file of exactly
    // kLargestProgramFile bytes is still let through.
    if (!failed && size > kLargestProgramFile) {
        ReportError(app, path + ": " + MebibyteText(size) + " is more than a game file can be (" +
                             MebibyteText(kLargestProgramFile) + " at most)");
        return false;
    }
    // An empty string means no problem was found; otherwise the text itself is what gets reported.
    if (const std::string problem = CheckInputFile(path, "a 32-bit game program, .exe"); !problem.empty()) {
        ReportInputProblem(app, problem);
        return false;
    }
    std::string error;
    if (!ReadExecutableFile(path, game, error)) {
        ReportError(app, error);
        return false;
    }
    return true;
}

}  // namespace

// Declares the options, parses once, then runs the one command chosen. The options write into
// local variables by reference, so these must outlive the parse, and they hold usable values only
// after it.
int main(int argc, char** argv) {
    CLI::App app{"The course maker's tools for binding.ini, the file that tells the mod where the game's "
                 "routines and data cells lie in one game build.  Without a command: check.",
                 "kartmod-bind"};
    SetUpCommandLine(app, kExitStatus);
    // None or one command: naming none is allowed and falls through to check at the end, while two
    // in one call are refused.
    app.require_subcommand(0, 1);

    // Without a command the arguments are check's: kartmod-bind GAME.EXE [binding.ini].
    std::string gamePath;
    // Shared by the bare form, check and carry. The default survives when the argument is left
    // out, which carry does not permit since it marks BINDING as required.
    std::string bindingPath = kBindingFileName;
    // Not marked required: CLI11 would then demand it even when a command with its own GAME is
    // given, and skeleton can do without a game. The empty gamePath is caught after parsing
    // instead.
    app.add_option("GAME", gamePath, "the game's program file (32-bit PE; a 32-bit ELF program too)");
    app.add_option("BINDING", bindingPath, "the binding file; default: binding.ini in the current folder");

    CLI::App* check = app.add_subcommand(
        "check", "check every entry of the binding file against the game file, as the mod checks the running game");
    check->add_option("GAME", gamePath, "the game's program file")->required();
    check->add_option("BINDING", bindingPath, "the binding file; default: binding.ini in the current folder");

    CLI::App* parts = app.add_subcommand("parts", "list the program's parts (sections, segments) with their access");
    parts->add_option("GAME", gamePath, "the game's program file")->required();

    std::string rvaText;
    std::optional<std::size_t> count;
    // Adds the same RVA argument to bytes and pattern. It is kept as text because it is
    // hexadecimal even without 0x, and is converted after the parse. For a program loaded at
    // 0x400000, the address 0x401000 is given as 1000.
    auto rvaOption = [&rvaText](CLI::App* command) {
        command->add_option("RVA", rvaText, "the address less the program's load address, hexadecimal (0x optional)")
            ->required();
    };
    CLI::App* bytes = app.add_subcommand("bytes", "print the bytes at an rva, ready for expect: (bytes the loader "
                                                  "moves as ?\?)");
    bytes->add_option("GAME", gamePath, "the game's program file")->required();
    rvaOption(bytes);
    // An omitted count leaves the optional empty, which lets PrintBytes tell "use the default"
    // from a number. Both ends of the range are accepted, so 0 and 257 are refused during the
    // parse.
    bytes->add_option("--count", count, "how many bytes; default: enough to check a routine by")
        ->check(CLI::Range(std::size_t{1}, std::size_t{256}));

    CLI::App* pattern = app.add_subcommand(
        "pattern", "print the shortest pattern of the routine at an rva found nowhere else in the program "
                   "(bytes the loader moves as ?\?)");
    pattern->add_option("GAME", gamePath, "the game's program file")->required();
    rvaOption(pattern);

    std::string outPath;
    CLI::App* skeleton = app.add_subcommand(
        "skeleton", "write a binding.ini that lists every entry with what it is and where the mod uses it, "
                    "each to be filled in");
    skeleton->add_option("OUT", outPath, "the file to write; default: standard output");
    std::optional<std::string> forGame;
    skeleton->add_option("--game", forGame, "name that game file's build in the section (its image size and "
                                            "timestamp)")
        ->type_name("GAME");

    std::string newGamePath;
    std::optional<std::string> sectionName;
    CLI::App* carry = app.add_subcommand(
        "carry", "find every entry of a binding written for one build of the game in another build, and write "
                 "the file with a new section for that build");
    // OLD goes into gamePath, so the common code below reads it as it does for the other commands;
    // only NEW needs a variable of its own.
    carry->add_option("OLD", gamePath, "the game file the binding was written for")->required();
    carry->add_option("NEW", newGamePath, "the game file of the other build")->required();
    carry->add_option("BINDING", bindingPath, "the binding file written for OLD")->required();
    // Shares outPath with skeleton, but is required here, so carry has no form that writes to
    // standard output.
    carry->add_option("OUT", outPath, "the file to write: BINDING's text with the new section after it")->required();
    carry->add_option("--section", sectionName, "the new section's name; default: the new file's name and build")
        ->type_name("NAME");

    // A status of zero or more ends the program here with that value; a negative one means the
    // command line was taken and the work goes on.
    if (const int status = ParseCommandLine(app, Utf8Arguments(argc, argv)); status >= 0) return status;
    UseUtf8Paths();

    uint32_t rva = 0;
    // The text stays empty for commands that take no RVA, and rva then keeps its 0, which they do
    // not read. Bad text is refused before any game file is opened.
    if (!rvaText.empty() && !ParseHex32(rvaText, rva)) {
        ReportError(app, "'" + rvaText + "' is no hexadecimal address (see kartmod-bind --help)");
        return kExitUsage;
    }
    // A CLI::App tests true once its command was parsed. Skeleton comes before the gamePath check
    // because its game is optional and arrives through --game; with none it gets a null pointer.
    if (*skeleton) {
        ExecutableFile game;
        if (forGame && !ReadGame(app, *forGame, game)) return kExitUsage;
        return WriteSkeleton(app, forGame ? &game : nullptr, outPath);
    }
    // Serves the form without a command, where the parser does not insist on GAME.
    if (gamePath.empty()) {
        ReportError(app, "name the game file (see kartmod-bind --help)");
        return kExitUsage;
    }
    ExecutableFile game;
    // One read serves every remaining command, so each gets a game that was loaded successfully.
    if (!ReadGame(app, gamePath, game)) return kExitUsage;
    if (*parts) return ListParts(game);
    if (*bytes) return PrintBytes(app, game, rva, count);
    if (*pattern) return PrintPattern(app, game, rva);
    if (*carry) {
        ExecutableFile newGame;
        // Both programs stay loaded together, since carry looks up in the second what the binding
        // names in the first.
        if (!ReadGame(app, newGamePath, newGame)) return kExitUsage;
        return CarryBinding(app, game, newGame, bindingPath, outPath, sectionName);
    }
    // Reached by check and by the form without a command alike, which is why check is not tested
    // for above. A new command needs its own test before this line, or it would run as check.
    return CheckBinding(app, game, bindingPath);
}
