#include "assets/asset_catalogue.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "assets/model_file.h"

AssetCatalogue assetCatalogue;

// ------------------------------------------------------------------ texture sets
// A name's position in its set is the texture index the host draws with, so
// the order is data.  The host writes `attributes` and `handle` while a set is
// loaded, which is why the entries are writable and stay in place.

namespace {

TextureName bgCustomNames[] = {
    {"scitynbg3", 0, 0},    {"vscity32_1", 0, 0},   {"vscity256_1", 0, 0}, {"miu32_wb001", 0, 0},
    {"miu64_wb001", 0, 0},  {"miu64_wb010", 0, 0},  {"miu128_wb001", 0, 0}, {"mission_nbg", 0, 0},
    {"shcitynbg2", 0, 0},   {"st1_nbg2", 0, 0},     {"cp01", 0, 0},         {"map_gake", 0, 0},
    {"map_gake3", 0, 0},
};

TextureName bg3BNames[] = {
    {"kd_hb_back1", 0, 0},     {"kd_hb_back2", 0, 0},     {"kd_pc_gckumo1", 0, 0},  // 2: the clouds
    {"kd_pc_gc04", 0, 0},      {"kd_pc_gc17", 0, 0},      {"kd_pc_hasira2", 0, 0},
    {"kd_pc_gcsekizo2", 0, 0}, {"kd_pc_gcsekizo1", 0, 0}, {"kd_pc_kabe2", 0, 0},
    {"kd_pc_gc07", 0, 0},      {"kd_pc_fkabe3", 0, 0},    {"kd_pc_fkabe1", 0, 0},
    {"kd_pc_gc14", 0, 0},      {"kd_pc_kabe3", 0, 0},
};

// "shcity64_8" stands at 2 and at 19: the building models use both indices.
TextureName buildingNames[] = {
    {"scity32_1", 0, 0},     {"shcity128_21", 0, 0}, {"shcity64_8", 0, 0},   {"shcity128_17", 0, 0},
    {"shcity256_9", 0, 0},   {"st3_71", 0, 0},       {"shcity128_27", 0, 0}, {"shcity128_28", 0, 0},
    {"shcity64_12", 0, 0},   {"shcity128_32", 0, 0}, {"shcity128_6", 0, 0},  {"shcity256_7", 0, 0},
    {"scity128_43", 0, 0},   {"shcity128_34", 0, 0}, {"shcity128_11", 0, 0}, {"scity128_11", 0, 0},
    {"shcity128_29", 0, 0},  {"shcity256_8", 0, 0},  {"shcity128_33", 0, 0}, {"shcity64_8", 0, 0},
    {"miu128_ce009", 0, 0},  {"shcity128_31", 0, 0}, {"shcity64_7", 0, 0},   {"shcity128_15", 0, 0},
    {"shcity32_1", 0, 0},    {"shcity128_30", 0, 0}, {"shcity64_10", 0, 0},  {"shcity64_9", 0, 0},
    {"miu64_rh017", 0, 0},   {"miu32_rh009", 0, 0},  {"miu32_rh004", 0, 0},  {"miu32_rh001", 0, 0},
};

template <std::size_t N>
constexpr uint32_t CountOf(const TextureName (&)[N]) {
    return N;
}

}  // namespace

TextureSet BgCustomTextureSet = {bgCustomNames, CountOf(bgCustomNames)};
TextureSet Bg3BTextureSet = {bg3BNames, CountOf(bg3BNames)};
TextureSet BuildingTextureSet = {buildingNames, CountOf(buildingNames)};

static_assert(CountOf(bgCustomNames) == 13);
static_assert(CountOf(bg3BNames) == 14);
static_assert(CountOf(buildingNames) == 32);

// ------------------------------------------------------------------ models

namespace {

// Every model file ever loaded.  Never freed: the host draws straight from
// their blocks.  Held here so that the files stay reachable, not just their roots.
std::vector<const ModelFile*>* loadedModels = new std::vector<const ModelFile*>;

// The 18 files in the order they are loaded, each with the slot it fills.
struct CatalogueEntry {
    const char* folder;
    const char* name;
    ObjectNode* AssetCatalogue::*field;  // for the single models
    int background;                      // BackgroundModels index, or -1
    int row;                             // buildingKinds row, or -1
    bool volume;
};

constexpr CatalogueEntry kCatalogueOrder[] = {
    {"bg", "bg_1a", nullptr, kBg1a, -1, false},
    {"bg", "skybox_2a", nullptr, kSkybox2a, -1, false},
    {"bg", "bg_2a", nullptr, kBg2a, -1, false},
    {"bg", "skybox_3a", nullptr, kSkybox3a, -1, false},
    {"bg", "skybox_3b", nullptr, kSkybox3b, -1, false},
    {"bg", "skybox_cloud", nullptr, kSkyboxCloud, -1, false},
    {"bg", "bg3b_pyramid", nullptr, kBg3bPyramid, -1, false},
    {"bg", "bg3b_pyramid2", nullptr, kBg3bPyramid2, -1, false},
    {"bg", "bg3b_statues", nullptr, kBg3bStatues, -1, false},
    {"obj_kart_building", "model_vornbuilding", nullptr, -1, 0, false},
    {"obj_kart_building", "model_tallbuilding", nullptr, -1, 4, false},
    {"obj_kart_building", "model_overpass", nullptr, -1, 1, false},
    {"obj_kart_building", "volume_overpass", nullptr, -1, 1, true},
    {"obj_kart_building", "model_mediumbuilding", nullptr, -1, 3, false},
    {"obj_kart_building", "model_longbuilding", nullptr, -1, 5, false},
    {"obj_kart_building", "model_tinybuilding", nullptr, -1, 2, false},
    {"obj_kart_building", "model_longbuilding2", nullptr, -1, 6, false},
    {"obj_kart_lumox", "object_lumox", &AssetCatalogue::lumoxRoot, -1, -1, false},
};

ObjectNode*& SlotOf(const CatalogueEntry& entry) {
    if (entry.field != nullptr) return assetCatalogue.*entry.field;
    if (entry.background >= 0) return assetCatalogue.BackgroundModels[entry.background];
    BuildingKind& kind = assetCatalogue.buildingKinds[entry.row];
    return entry.volume ? kind.volume : kind.model;
}

// A link field of a loaded node (an address, or 0), read without presuming
// that the node is aligned.
uint32_t LinkOf(const ObjectNode* node, std::size_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(node) + offset, sizeof value);
    return value;
}
ObjectNode* ChildOf(const ObjectNode* node) {
    return node == nullptr ? nullptr : reinterpret_cast<ObjectNode*>(LinkOf(node, offsetof(ObjectNode, child)));
}
ObjectNode* SiblingOf(const ObjectNode* node) {
    return node == nullptr ? nullptr
                           : reinterpret_cast<ObjectNode*>(LinkOf(node, offsetof(ObjectNode, sibling)));
}
void* ModelOf(const ObjectNode* node) {
    return node == nullptr ? nullptr : reinterpret_cast<void*>(LinkOf(node, offsetof(ObjectNode, model)));
}

}  // namespace

CatalogueFile CatalogueFileAt(int index) {
    static_assert(std::size(kCatalogueOrder) == kCatalogueFileCount);
    return {kCatalogueOrder[index].folder, kCatalogueOrder[index].name};
}

ObjectNode* LoadAssetModel(const char* modFolder, const char* folder, const char* name) {
    // Out of memory, a model is one that cannot be read: a null entry.
    try {
        const std::string path = std::string(modFolder) + "\\asset\\" + folder + "\\" + name + ".hvnmdl";
        auto model = std::make_unique<ModelFile>(path.c_str());
        loadedModels->push_back(model.get());
        return model.release()->root;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void LoadAssetCatalogue(const char* modFolder) {
    assetCatalogue = AssetCatalogue{};
    for (const CatalogueEntry& entry : kCatalogueOrder) {
        SlotOf(entry) = LoadAssetModel(modFolder, entry.folder, entry.name);
    }

    // The six parts, in the order they are taken: N1, then N2 to N6 along
    // N2's siblings.  A missing node leaves its part and all later ones null.
    const ObjectNode* hub = ChildOf(assetCatalogue.lumoxRoot);  // N1
    void** parts = assetCatalogue.LumoxParts;
    parts[0] = ModelOf(hub);
    constexpr int kChainParts[] = {5, 4, 3, 1, 2};  // N2, N3, N4, N5, N6
    const ObjectNode* node = ChildOf(hub);         // N2
    for (int part : kChainParts) {
        parts[part] = ModelOf(node);
        node = SiblingOf(node);
    }
}

const ObjectNode* LumoxHub() { return ChildOf(assetCatalogue.lumoxRoot); }

ObjectNode* LumoxBody() { return SiblingOf(LumoxHub()); }
