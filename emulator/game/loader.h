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

// What the loader hands Init: the mod folder and its helper record, or, to
// show what the mod does with a broken loader, a null in their place, a
// companion record without a folder, or a helper record without its mod
// directory, the directory's lookup or the redirection routine.
struct InitCall {
    bool nullFolder = false;
    bool nullHelpers = false;
    bool nullCompanionFolder = false;
    bool nullDirectory = false;
    bool nullFindMod = false;
    bool nullRedirect = false;
};

// The loader calls Init.
void CallModInit(const InitCall& call = {});

// The folder text of a path as the game writes it: no trailing separator,
// backslashes on Windows.
std::string GameFolderText(std::string path);
