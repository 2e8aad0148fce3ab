// What the game needs beside config.ini that the mod's package cannot give:
// a binding file for the player's game build (binding.ini: is it there, can
// the mod read it, which builds it names, and with a game file whether it
// binds that build), and the game files the mod names but no package holds.
#pragma once

#include <optional>
#include <string>

#include "config_report.h"

// Adds the binding's lines, and its problems, to the install report of
// `modFolder` (UTF-8); `game`, when given, is the game's program file.
void CheckBindingBeside(const std::string& modFolder, const std::optional<std::string>& game, InstallReport& install);
