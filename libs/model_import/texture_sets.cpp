/*
 * Looks up texture sets and their names in two fixed tables. FindTextureSet takes an archive name
 * to its set, and DefaultTextureSet takes a model file's stem to an archive name, so a non-empty
 * result can be passed on to FindTextureSet. TextureNameAt and TextureNamesOf read the names
 * within a set.
 */
#include "texture_sets.h"

#include <filesystem>

#include "assets/asset_catalogue.h"

namespace {

struct Entry {
    const char* archive;
    const TextureSet* set;
};

const Entry kSets[] = {
    {"bgCustom", &BgCustomTextureSet}, {"bg3B", &Bg3BTextureSet}, {"building_obj", &BuildingTextureSet}};

// The file names the mod draws, with the set current for each draw.
struct Drawn {
    const char* file;
    const char* archive;
};

// The archive names must be spelled as in kSets, or FindTextureSet would not find them.
const Drawn kDrawn[] = {
    {"bg_1a", "bgCustom"},          {"skybox_2a", "bgCustom"},          {"bg_2a", "bgCustom"},
    {"skybox_3a", "bgCustom"},      {"skybox_3b", "bg3B"},              {"skybox_cloud", "bg3B"},
    {"bg3b_pyramid", "bg3B"},       {"bg3b_pyramid2", "bg3B"},          {"bg3b_statues", "bg3B"},
    {"model_vornbuilding", "building_obj"}, {"model_overpass", "building_obj"},
    {"volume_overpass", "building_obj"},    {"model_tinybuilding", "building_obj"},
    {"model_mediumbuilding", "building_obj"}, {"model_tallbuilding", "building_obj"},
    {"model_longbuilding", "building_obj"},   {"model_longbuilding2", "building_obj"},
    {"object_lumox", "building_obj"},
};

}  // namespace

const TextureSet* FindTextureSet(const std::string& name) {
    for (const Entry& entry : kSets) {
        if (name == entry.archive) return entry.set;
    }
    return nullptr;
}

std::string TextureSetNames() {
    std::string names;
    for (const Entry& entry : kSets) names += (names.empty() ? "" : ", ") + std::string(entry.archive);
    return names;
}

std::string DefaultTextureSet(const std::string& path) {
    // Folder and extension are ignored but case counts: "maps/bg_1a.obj" gives "bgCustom".
    const std::string stem = std::filesystem::path(path).stem().string();
    for (const Drawn& drawn : kDrawn) {
        if (stem == drawn.file) return drawn.archive;
    }
    return "";
}

std::string TextureNameAt(const TextureSet& set, uint32_t index) {
    return index < set.count && set.names[index].name != nullptr ? set.names[index].name : "";
}

std::vector<std::string> TextureNamesOf(const TextureSet& set) {
    std::vector<std::string> names;
    // Entries without a name are kept as "" so that a position in the list equals the texture
    // index, which the material reader relies on.
    for (uint32_t i = 0; i < set.count; ++i) names.push_back(TextureNameAt(set, i));
    return names;
}
