// The models and texture sets the mod brings, loaded once at start-up.
#pragma once

#include "host/host_api.h"

enum BackgroundModel : int {
    kBg1a, kSkybox2a, kBg2a, kSkybox3a, kSkybox3b, kSkyboxCloud,
    kBg3bPyramid, kBg3bPyramid2, kBg3bStatues, kBackgroundModelCount
};

struct BuildingKind {
    ObjectNode* model;   // the building's body, or null
    ObjectNode* volume;  // a volume model for the renderer extension, or null
};

inline constexpr int kBuildingKindCount = 7;
inline constexpr int kLumoxPartCount = 6;

struct AssetCatalogue {
    ObjectNode* BackgroundModels[kBackgroundModelCount];
    BuildingKind buildingKinds[kBuildingKindCount];
    ObjectNode* lumoxRoot;
    void* LumoxParts[kLumoxPartCount];  // model records P0 to P5, each null when missing
};

extern AssetCatalogue assetCatalogue;

extern TextureSet BgCustomTextureSet;
extern TextureSet Bg3BTextureSet;
extern TextureSet BuildingTextureSet;

// "<modFolder>\asset\<folder>\<name>.hvnmdl" loaded for good; its root or null.
ObjectNode* LoadAssetModel(const char* modFolder, const char* folder, const char* name);

// The folder under asset\ and the name (without .hvnmdl) of each of the 18
// model files, in load order.
struct CatalogueFile {
    const char* folder;
    const char* name;
};
inline constexpr int kCatalogueFileCount = 18;
CatalogueFile CatalogueFileAt(int index);

// All 18 models, in their fixed order, then the six parts of the six-part object.
void LoadAssetCatalogue(const char* modFolder);

// The six-part object's hub node (its root's child) and body (the hub's sibling);
// null where the loaded hierarchy is too short.
const ObjectNode* LumoxHub();
ObjectNode* LumoxBody();
