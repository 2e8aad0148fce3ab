/*
 * Turns a command line into either a go-ahead or an exit status, and checks the files a program is
 * given. SetUpCommandLine configures the app, then ParseCommandLine runs the parser; a parse error
 * passes through MistakeText and HelpCommand to become one line on standard error. Paths travel as
 * UTF-8 strings and become wide characters just at the Windows calls. CheckInputFile and
 * CheckInputFolder both judge by KindAt and return their complaint as text, which
 * ReportInputProblem prints and turns into a status. No state is kept here between calls.
 */
#include "command_line.h"

#include <iostream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The subcommand the mistake belongs to: the deepest one the parser reached.
std::string HelpCommand(const CLI::App& app) {
    std::string command = app.get_name();
    const CLI::App* current = &app;
    for (;;) {
        // Without a filter, get_subcommands gives the subcommands the parse has reached, so this
        // works only after app.parse. With `export` reached under hvnmdl the result is "hvnmdl
        // export --help"; with none reached, "hvnmdl --help".
        const std::vector<CLI::App*> chosen = current->get_subcommands();
        if (chosen.empty()) break;
        current = chosen.front();
        command += " " + current->get_name();
    }
    return command + " --help";
}

// CLI11's messages, made to fit one line.
std::string OneLine(std::string text) {
    // Line breaks become blanks before the trimming, so a final newline goes too: "bad\n" becomes
    // "bad " and then "bad".
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The word a mistake is about, in the programs' own words rather than
// CLI11's: an unknown option, words left over, a command missing.
std::string MistakeText(const CLI::App& app, const CLI::ParseError& error, const std::vector<std::string>& words) {
    const std::string text = error.what();
    const std::string extras = "not expected: ";
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && text.find(extras) != std::string::npos) {
        // The words as CLI11 lists them, last first.
        std::vector<std::string> left;
        // Inserting at the front restores the typed order: "not expected: c b" gives b, c and the
        // message "2 arguments too many: b c". A leftover option is reported ahead of the count; a
        // lone "-" is not taken for one.
        std::istringstream list(text.substr(text.find(extras) + extras.size()));
        for (std::string word; list >> word;) left.insert(left.begin(), word);
        for (const std::string& word : left) {
            if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
        }
        std::string joined;
        for (const std::string& word : left) joined += (joined.empty() ? "" : " ") + word;
        return (left.size() == 1 ? "one argument too many: " : std::to_string(left.size()) + " arguments too many: ") +
               joined;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && text.rfind("A subcommand", 0) == 0) {
        // A missing command can hide an unknown option typed in its place, so the typed words are
        // searched first. They no longer hold the program's name.
        for (const std::string& word : words) {
            if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
        }
        std::string names;
        // With a filter, get_subcommands looks at all defined subcommands, not just the reached
        // ones. An empty group is how CLI11 hides a command from help, so hidden ones stay out of
        // this list too.
        for (const CLI::App* command : app.get_subcommands([](const CLI::App* c) { return !c->get_group().empty(); })) {
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        return "expected a command (" + names + ")";
    }
    return OneLine(text);
}

}  // namespace

void SetUpCommandLine(CLI::App& app, const std::string& exitStatus) {
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", app.get_name() + " " + KARTMOD_VERSION, "print the version and stop");
    if (!exitStatus.empty()) app.footer("Exit status: " + exitStatus);
}

int ParseCommandLine(CLI::App& app, std::vector<std::string> arguments) {
    // CLI11 takes the words without the program's name, last one first.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    // A separate copy, because the parser consumes the vector it is given while MistakeText still
    // needs the words in typed order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before the general one, or --help would be reported as a mistake.
        app.parse(reversed);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::cerr << app.get_name() << ": " << MistakeText(app, error, arguments) << " (see " << HelpCommand(app)
                  << ")\n";
        return kExitUsage;
    }
    return -1;
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    return ParseCommandLine(app, std::vector<std::string>(argv, argv + argc));
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A null result falls through to the plain argv below.
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromPath(fs::path(wide[i])));
        // The words are already copied, and the array with its strings is one block, freed by this
        // single call.
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

fs::path PathFromUtf8(const std::string& text) {
    // The char8_t type marks the bytes as UTF-8; from plain char, Windows would decode them in the
    // ANSI code page.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string Utf8FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string ProgramFolder() {
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    // The call returns the length without the terminator, or 0 on failure, which leaves an empty
    // name and so an empty folder.
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return Utf8FromPath(fs::path(name).parent_path());
#else
    std::error_code error;
    // The error_code overload does not throw: an unreadable link gives an empty path, and the
    // result is "".
    return fs::read_symlink("/proc/self/exe", error).parent_path().string();
#endif
}

std::FILE* OpenUtf8(const std::string& path, const char* mode) {
#ifdef _WIN32
    // Widened character by character, which suits ASCII modes such as "rb".
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(PathFromUtf8(path).c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

namespace {

// What stands at a UTF-8 path, following links; not_found when nothing can be
// seen there. Outside Windows a path is its bytes, so it is looked up as it is,
// without the path object (and its list of parts) std::filesystem would build.
fs::file_type KindAt(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    const fs::file_status status = fs::status(PathFromUtf8(path), error);
    return fs::exists(status) ? status.type() : fs::file_type::not_found;
#else
    struct stat info;
    // Any failure counts as not found, including a dangling link or a parent folder that may not
    // be searched.
    if (::stat(path.c_str(), &info) != 0) return fs::file_type::not_found;
    if (S_ISDIR(info.st_mode)) return fs::file_type::directory;
    return S_ISREG(info.st_mode) ? fs::file_type::regular : fs::file_type::unknown;
#endif
}

}  // namespace

std::string CheckInputFile(const std::string& path, const std::string& expected) {
    const fs::file_type kind = KindAt(path);
    if (kind == fs::file_type::not_found) return path + ": no such file (expected " + expected + ")";
    if (kind == fs::file_type::directory) return path + ": is a folder (expected " + expected + ")";
    if (kind != fs::file_type::regular) return path + ": is not a regular file (expected " + expected + ")";
    return "";
}

std::string CheckInputFolder(const std::string& path, const std::string& expected) {
    const fs::file_type kind = KindAt(path);
    if (kind == fs::file_type::not_found) return path + ": no such folder (expected " + expected + ")";
    // Pipes and devices get this wording too, since whatever exists and is no folder ends here.
    if (kind != fs::file_type::directory) return path + ": is a file, not a folder (expected " + expected + ")";
    return "";
}

int ReportInputProblem(const CLI::App& app, const std::string& problem) {
    ReportError(app, problem);
    return kExitUsage;
}

void ReportError(const CLI::App& app, const std::string& message) { ReportError(app.get_name(), message); }

void ReportError(std::string_view name, const std::string& message) {
    std::cerr << name << ": " << message << "\n";
}

void ReportDone(bool quiet, const std::string& line) {
    if (!quiet) std::cout << line << "\n";
}
