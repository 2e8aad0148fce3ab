// How traces and the dump name the mod's memory: nodes, models and texture sets.
#pragma once

#include <string>

#include "host_records.h"

// The asset file and record an address of the mod lies in, read from the mod
// folder's own files: "bg_2a" for a root node, "FILE#LABEL" for a labelled
// record, "FILE@0xOFFSET" otherwise; "null", or "unknown@0xADDRESS" for an
// address that no loaded asset file holds.  Safe for any address.
std::string NodeName(const ObjectNode* node);
std::string ModelName(const void* model);

// Records the archive a set was loaded with, for TextureSetName.
void NoteTextureSetLoaded(const TextureSet* set, const char* archive);

// The archive the set was last loaded with, or "unloaded:COUNT:FIRSTNAME"
// ("unknown@0xADDRESS" where the set cannot be read).
std::string TextureSetName(const TextureSet* set);
