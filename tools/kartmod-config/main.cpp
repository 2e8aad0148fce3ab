// kartmod-config: reads a config.ini exactly as the mod does and explains the
// result. Exit status: 0 nothing to warn about, 1 warnings, 2 unreadable file
// or bad command line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "config_report.h"
#include "report_output.h"

int main(int argc, char** argv) {
    CLI::App app{"Explains what the kartmod mod makes of its config.ini: the seven settings, "
                 "where each comes from and what it does in a race, the companion pack's claims, "
                 "and every line that does not do what it looks like.",
                 "kartmod-config"};
    app.footer("Exit status: 0 nothing to warn about, 1 warnings, 2 the file cannot be read.");
    // Paths like /mods/kartmod are paths, not Windows-style options.
    app.allow_windows_style_options(false);
    std::string path;
    std::optional<std::string> companion;
    bool json = false;
    bool printDefault = false;
    // The option is not marked as required, since --print-default runs without a path; the check
    // after parsing asks for it instead.
    app.add_option("PATH", path, "the mod folder, or its config.ini");
    app.add_option("--companion", companion,
                   "the folder of the companion course pack (kart-dlc), whose config.ini is read "
                   "for its claims");
    app.add_flag("--json", json, "write one JSON object with settings, claims and warnings");
    app.add_flag("--print-default", printDefault,
                 "write the documented config.ini that sets every default, and stop");
    // The missing PATH is thrown inside the same try as the parse, so it is reported just like the
    // errors the library finds.
    try {
        app.parse(argc, argv);
        if (!printDefault && path.empty()) throw CLI::RequiredError("PATH");
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here as a ParseError too. exit() prints the help or the error
        // and gives 0 for help; every other code becomes 2, because 1 already means that the file
        // has warnings.
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }

    if (printDefault) {
        std::cout << DefaultConfigText();
        return 0;
    }
    std::string error;
    const std::optional<ConfigReport> report = ExplainConfigFile(path, companion, error);
    if (!report) {
        std::cerr << "kartmod-config: " << error << "\n";
        return 2;
    }
    std::cout << (json ? RenderJson(*report) : RenderText(*report));
    // Only warnings about the file raise the status: problems in the install beside it are printed
    // but leave it at 0.
    return report->warnings.empty() ? 0 : 1;
}
