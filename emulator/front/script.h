// Scripts: one command a line, `#` starts a comment.  A script is read and
// checked whole before its first command runs, so that a mistake on line 40
// stops the emulator before the mod has done anything.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "loader.h"

struct ScriptStep {
    std::string place;    // "FILE:LINE", for messages
    std::string command;  // its first word
    std::function<void()> run;
};

// Reads and checks the script; on a mistake prints "FILE:LINE: message" and
// ends the process with status 2.
std::vector<ScriptStep> ReadScript(const std::string& path);
std::vector<ScriptStep> ReadScriptLines(std::istream& input, const std::string& name);
std::vector<ScriptStep> ReadScriptText(const std::string& name, const std::string& text);

// The same check without ending the process: false with "FILE:LINE: message".
bool ParseScriptLines(std::istream& input, const std::string& name, std::vector<ScriptStep>& steps,
                      std::string& error);

// "FILE:LINE: note: `camera` has no effect: ..." for each command that only
// sets what later commands use, when none uses it: a camera set after the
// last picture, a course that the next `race` sets itself. Printed on
// standard error when a script is read; the script runs all the same.
std::vector<std::string> ScriptNotes(const std::vector<ScriptStep>& steps);

void RunScript(const std::vector<ScriptStep>& steps);

// Every script command with its form and what the host does, from the one
// command table: what `help` and `kartemu --help` print.
std::string ScriptCommandsHelp();

// What the `init` command does: Init, with RF_Init before or after it as the
// extension is set to call it.
void RunInit(const InitCall& call = {});
