// How traces and the dump name the mod's memory: nodes, models and texture sets.
#pragma once

#include <string>

#include "host/host_api.h"

// "null", or "unknown@0xADDRESS" for an address that no loaded asset file holds.
std::string NodeName(const ObjectNode* node);
std::string ModelName(const void* model);

// Records the archive a set was loaded with, for TextureSetName.
void NoteTextureSetLoaded(const TextureSet* set, const char* archive);

// The archive the set was last loaded with, or "unloaded:COUNT:FIRSTNAME".
std::string TextureSetName(const TextureSet* set);
