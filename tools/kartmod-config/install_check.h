// What a player's install holds beside config.ini: the mod library, the 18
// model files (each read with the mod's own reader) and the six object-set
// files the mod points the game to.
#pragma once

#include <string>

#include "config_report.h"

// Checks the mod folder `modFolder` (UTF-8).
InstallReport CheckInstall(const std::string& modFolder);
