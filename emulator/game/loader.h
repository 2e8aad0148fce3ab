// The host's mod loader: loads the mod library, checks its HVNModInfo, hands
// Init the helper record, and answers FindModById and RedirectFile.
#pragma once

#include <string>

#include "host_records.h"

// Loads the library and finds its three exports; on failure prints the reason,
// naming the library, and ends the process with status 3.
void LoadModLibrary(const std::string& path);

// The mod's RF_Init, for the renderer extension.
using RfInitFn = void(KARTMOD_CDECL*)(const RendererApi* api);
RfInitFn ModRfInit();

// The loader calls Init with the mod folder and its helper record.
void CallModInit();

// The folder text of a path as the game writes it: no trailing separator,
// backslashes on Windows.
std::string GameFolderText(std::string path);
