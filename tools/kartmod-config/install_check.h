// What a player's install holds beside config.ini: the mod library, the 18
// model files (each read with the mod's own reader) and the six object-set
// files the mod points the game to.
#pragma once

#include <optional>
#include <string>

#include "config_report.h"

// Checks the mod folder `modFolder` (UTF-8).
InstallReport CheckInstall(const std::string& modFolder);

// Whether `folder` (UTF-8) holds the mod: its library or its config.ini.
bool HoldsMod(const std::string& folder);

// The one folder right inside `folder` that holds the mod, when `folder`
// itself does not (a release unpacked one level too deep, or a mods folder
// named instead of the mod's).
std::optional<std::string> ModFolderInside(const std::string& folder);
