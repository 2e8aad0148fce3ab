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

// A set is named by its content as the host reads it (its count and first
// texture name): the host archive that holds exactly that, else the archive
// it was last loaded with, else "unloaded:COUNT:FIRSTNAME" ("unknown@0xADDRESS"
// where the set cannot be read).
std::string TextureSetName(const TextureSet* set);

// The name of texture INDEX of a set, as the host reads it; "" where the set,
// its names or that entry cannot be read or INDEX is past its count.
std::string TextureNameAt(const TextureSet* set, uint32_t index);

// Why the host cannot load a host archive into that set (its count and first
// name are not the archive's), or "" when it can or the archive is not one of
// the host's.
std::string TextureSetMismatch(const char* archive, const TextureSet* set);
