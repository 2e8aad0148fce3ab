// The one command-line style of kartmod's programs (kartemu, hvnmdl,
// kartmod-config, kartmod-bind): CLI11 set up the same way, the same exit
// status for a usage mistake, the same one-line messages about the files a
// program is given.
//
//   CLI::App app{"what the program does", "hvnmdl"};
//   SetUpCommandLine(app);
//   ...add options and subcommands...
//   if (const int status = ParseCommandLine(app, argc, argv); status >= 0) return status;
//   if (const std::string problem = CheckInputFile(path, "a model file (.hvnmdl)"); !problem.empty())
//       return ReportInputProblem(app, problem);
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "nearest_name.h"

// The exit status every program gives a usage mistake, or an input it cannot
// read at all (a missing file, a folder where a file belongs).
constexpr int kExitUsage = 2;

// Sets up the program's `app` (created with its short name as CLI::App's
// second argument): `--version` prints "NAME VERSION"; options are written
// `--name` or `-n` only, never `/name`, so that a Linux path given to the
// Windows build under wine stays a path; a footer tells the exit status when
// `exitStatus` is given.  Call before adding subcommands: they inherit it.
void SetUpCommandLine(CLI::App& app, const std::string& exitStatus = "");

// Parses the command line.  -1: go on.  Otherwise the status to exit with:
// 0 after --help or --version (printed on standard output), kExitUsage after
// a mistake, printed on standard error as one line
// "NAME: what is wrong (see NAME [SUBCOMMAND] --help)".
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// The same for arguments already read (UTF-8, the program's name first).
int ParseCommandLine(CLI::App& app, std::vector<std::string> arguments);

// The arguments as UTF-8, the program's name first.  On Windows they are read
// from the wide-character command line, so that a path outside the ANSI code
// page (日本/kartmod) arrives whole; elsewhere they are argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A UTF-8 path as the file system takes it (wide characters on Windows).
std::filesystem::path PathFromUtf8(const std::string& text);
// And back.
std::string Utf8FromPath(const std::filesystem::path& path);

// The folder the running program stands in (UTF-8).
std::string ProgramFolder();

// Opens a file named in UTF-8 (`_wfopen` on Windows).
std::FILE* OpenUtf8(const std::string& path, const char* mode);

// "" when `path` names a regular file; else one line that names the path and
// what was expected there: "PATH: no such file (expected EXPECTED)",
// "PATH: is a folder (expected EXPECTED)", "PATH: is not a regular file ...".
std::string CheckInputFile(const std::string& path, const std::string& expected);

// The same for a folder: "PATH: no such folder (expected EXPECTED)",
// "PATH: is a file, not a folder (expected EXPECTED)".
std::string CheckInputFolder(const std::string& path, const std::string& expected);

// Prints "NAME: problem" on standard error and gives kExitUsage.
int ReportInputProblem(const CLI::App& app, const std::string& problem);

// Prints "NAME: message" on standard error (any status).
void ReportError(const CLI::App& app, const std::string& message);
// The same where the program or its command is named in full ("hvnmdl export").
void ReportError(std::string_view name, const std::string& message);

// A command that succeeded says so in one line on standard output, unless
// the user asked for --quiet.
void ReportDone(bool quiet, const std::string& line);
