/*
 * Parses an OBJ file with tinyobj and rebuilds its shared index lists as self-contained meshes.
 * Each shape becomes a model plus a node that refers to it by position in the model list, and the
 * nodes hang under one root. Within a shape, faces are grouped into meshes by material, and
 * corners with equal index triples share a vertex. One set of used names spans the root, the
 * models and the nodes, so no label is given twice.
 */
#include "obj_import.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

namespace {

// Packs alpha, red, green and blue from the high byte down, with dissolve as alpha: dissolve 1 and
// diffuse (1, 0, 0) give 0xFFFF0000.
uint32_t ColourOf(const tinyobj::material_t& material) {
    auto channel = [](float value) {
        // Clamping keeps a channel within its byte, so an out-of-range value cannot spill into its
        // neighbour; adding 0.5 rounds, so 0.5 becomes 128.
        const float clamped = value < 0 ? 0 : value > 1 ? 1 : value;
        return static_cast<uint32_t>(clamped * 255.0f + 0.5f);
    };
    return channel(material.dissolve) << 24 | channel(material.diffuse[0]) << 16 |
           channel(material.diffuse[1]) << 8 | channel(material.diffuse[2]);
}

// Labels must differ within a file; OBJ object names need not.
std::string UniqueName(std::set<std::string>& used, const std::string& wanted) {
    std::string name = wanted;
    // The insert both tests and reserves the name. Asking for "wheel" three times gives wheel,
    // wheel_2 and wheel_3.
    for (int k = 2; !used.insert(name).second; ++k) name = wanted + "_" + std::to_string(k);
    return name;
}

}  // namespace

FileSource ImportObj(const std::string& path, ModelFormat format) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    const std::string folder = std::filesystem::path(path).parent_path().string() + "/";
    // The last argument makes tinyobj split larger polygons into triangles.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), folder.c_str(), true)) {
        throw std::runtime_error(path + ": expected a Wavefront OBJ file: " + (err.empty() ? "cannot be read" : err));
    }

    FileSource source;
    source.format = format;
    source.description = "imported from " + std::filesystem::path(path).filename().string();
    std::set<std::string> used;
    NodeSource root;
    root.name = UniqueName(used, std::filesystem::path(path).stem().string());

    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const tinyobj::shape_t& shape = shapes[s];
        ModelSource model;
        // An unnamed shape is called after its position, so the third shape becomes "object2".
        const std::string objectName = shape.name.empty() ? "object" + std::to_string(s) : shape.name;
        model.name = UniqueName(used, objectName + "_model");
        // One mesh per material; a vertex per distinct position/uv/normal triple.
        std::map<int, std::size_t> meshOf;
        // Runs parallel to model.meshes. Each mesh has its own map, so a corner used by two
        // materials gets a vertex in both meshes.
        std::vector<std::map<std::tuple<int, int, int>, uint32_t>> vertexOf;
        // Runs on across faces, because the shape's indices form one flat list.
        std::size_t corner = 0;
        for (std::size_t face = 0; face < shape.mesh.num_face_vertices.size(); ++face) {
            // Faces without a material share the key -1, and their mesh keeps the MeshSource
            // defaults.
            const int material = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
            // The mesh count before the push below is the index the new mesh will get.
            auto [found, added] = meshOf.try_emplace(material, model.meshes.size());
            if (added) {
                MeshSource mesh;
                if (material >= 0 && static_cast<std::size_t>(material) < materials.size()) {
                    mesh.texture = static_cast<uint16_t>(material);
                    mesh.colour = ColourOf(materials[static_cast<std::size_t>(material)]);
                    mesh.translucent = materials[static_cast<std::size_t>(material)].dissolve < 1.0f;
                }
                model.meshes.push_back(std::move(mesh));
                vertexOf.emplace_back();
            }
            // Taken only after the push, which may move the meshes and leave an earlier reference
            // dangling.
            MeshSource& mesh = model.meshes[found->second];
            auto& vertices = vertexOf[found->second];
            const std::size_t count = shape.mesh.num_face_vertices[face];
            std::vector<uint32_t> polygon;
            for (std::size_t k = 0; k < count; ++k, ++corner) {
                const tinyobj::index_t index = shape.mesh.indices[corner];
                const auto key = std::make_tuple(index.vertex_index, index.texcoord_index, index.normal_index);
                // The position count before the push is the new vertex's index; a known triple
                // returns its old one.
                auto [vertex, isNew] = vertices.try_emplace(key, static_cast<uint32_t>(mesh.positions.size()));
                if (isNew) {
                    const auto v = static_cast<std::size_t>(index.vertex_index);
                    mesh.positions.push_back({attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]});
                    if (index.texcoord_index >= 0) {
                        const auto t = static_cast<std::size_t>(index.texcoord_index);
                        // OBJ counts v from the bottom of the image; the host from the top.
                        mesh.uvs.push_back({attrib.texcoords[2 * t], 1.0f - attrib.texcoords[2 * t + 1]});
                    } else {
                        // A filler keeps uvs as long as positions. Normals get none, so a missing
                        // one shows as a difference in length after the loop.
                        mesh.uvs.push_back({0, 0});
                    }
                    if (index.normal_index >= 0) {
                        const auto n = static_cast<std::size_t>(index.normal_index);
                        mesh.normals.push_back({attrib.normals[3 * n], attrib.normals[3 * n + 1], attrib.normals[3 * n + 2]});
                    }
                }
                polygon.push_back(vertex->second);
            }
            // A fan around the first corner: 0 1 2 3 would give (0, 1, 2) and (0, 2, 3), and fewer
            // than three corners give nothing.
            for (std::size_t k = 2; k < polygon.size(); ++k) mesh.triangles.push_back({polygon[0], polygon[k - 1], polygon[k]});
        }
        // Normals only where every vertex of a mesh brought one.
        for (MeshSource& mesh : model.meshes) {
            if (mesh.normals.size() != mesh.positions.size()) mesh.normals.clear();
        }
        NodeSource node;
        node.name = UniqueName(used, objectName);
        // Read before the push, so it is the index this model is about to take.
        node.model = static_cast<int>(source.models.size());
        source.models.push_back(std::move(model));
        root.children.push_back(std::move(node));
    }
    if (shapes.empty()) throw std::runtime_error(path + ": expected at least one object with faces");
    source.roots.push_back(std::move(root));
    return source;
}
