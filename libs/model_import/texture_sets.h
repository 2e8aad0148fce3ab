// The mod's three texture sets by their archive names, and which one is
// current when the mod draws each of its model files: a texture index is a
// position in that set.
#pragma once

#include <string>
#include <vector>

#include "host/host_api.h"

// "bgCustom", "bg3B", "building_obj"; null for any other name.
const TextureSet* FindTextureSet(const std::string& name);

// The archive names, for messages.
std::string TextureSetNames();

// The set the mod makes current for the model file at `path`, from its file
// name (the backgrounds of course 3 B use "bg3B", the other backgrounds
// "bgCustom", buildings and the six-part object "building_obj"); "" when the
// mod draws no file of that name.
std::string DefaultTextureSet(const std::string& path);

// The name at `index`, or "" when the set has none there.
std::string TextureNameAt(const TextureSet& set, uint32_t index);
std::vector<std::string> TextureNamesOf(const TextureSet& set);
