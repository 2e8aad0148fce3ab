// Writes a 3D file in another format with the Open Asset Import Library's own
// exporter, so the import tests have files of every format without shipping
// them: assimp_convert IN OUT FORMAT (fbx, fbxa, 3ds, collada, ply, stl, obj,
// gltf2, glb2, ...).
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: assimp_convert IN OUT FORMAT\n");
        return 2;
    }
    Assimp::Importer importer;
    if (importer.ReadFile(argv[1], 0) == nullptr) {
        std::fprintf(stderr, "assimp_convert: %s: %s\n", argv[1], importer.GetErrorString());
        return 1;
    }
    // The exporter cannot copy nested metadata (glTF extras): leave it out.
    aiScene* scene = importer.GetOrphanedScene();
    std::vector<aiNode*> nodes{scene->mRootNode};
    while (!nodes.empty()) {
        aiNode* node = nodes.back();
        nodes.pop_back();
        delete node->mMetaData;
        node->mMetaData = nullptr;
        nodes.insert(nodes.end(), node->mChildren, node->mChildren + node->mNumChildren);
    }
    Assimp::Exporter exporter;
    const bool written = exporter.Export(scene, argv[3], argv[2]) == AI_SUCCESS;
    if (!written) std::fprintf(stderr, "assimp_convert: %s: %s\n", argv[2], exporter.GetErrorString());
    delete scene;
    return written ? 0 : 1;
}
