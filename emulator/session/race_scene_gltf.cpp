/*
 * Packs a list of placed meshes into one binary glTF file in memory. MeshesAsGlb hands each mesh's
 * arrays to a Builder, which appends them to one shared byte buffer and returns accessor indices
 * for the JSON to refer to. Once all meshes are in, the JSON is assembled and written behind the
 * file header, followed by the buffer. Nothing here touches the disk; the caller gets the bytes.
 */
#include "race_scene_gltf.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// glTF names component types and buffer targets by OpenGL's numeric constants.
constexpr uint32_t kFloat = 5126, kUnsignedInt = 5125, kArrayBuffer = 34962, kElementBuffer = 34963;

// The mod's colours are display colours; glTF's factors are linear.
double Linear(uint32_t byte) {
    // The sRGB decoding curve: a straight line near black, a power above it. Byte 128 is about
    // 0.502 as a display value and comes out at about 0.216.
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The byte buffer and its two JSON lists grow together: each Add makes one view and one accessor
// over it, so their indices match.
struct Builder {
    std::vector<uint8_t> bin;
    Json views = Json::array(), accessors = Json::array();

    int Add(const void* data, std::size_t bytes, uint32_t target, uint32_t component, std::size_t count,
            const char* type, Json min = nullptr, Json max = nullptr) {
        while (bin.size() % 4 != 0) bin.push_back(0);
        // The offset has to be read after the padding and before the insert, so that it points at
        // this block's first byte, aligned to four as glTF asks of 4-byte components.
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes}, {"target", target}});
        const auto* begin = static_cast<const uint8_t*>(data);
        bin.insert(bin.end(), begin, begin + bytes);
        Json accessor = {{"bufferView", views.size() - 1}, {"componentType", component}, {"count", count}, {"type", type}};
        if (!min.is_null()) {
            accessor["min"] = min;
            accessor["max"] = max;
        }
        accessors.push_back(accessor);
        return static_cast<int>(accessors.size() - 1);
    }
};

// Least significant byte first, as GLB requires on any host: 0x46546C67 goes out as 67 6C 54 46,
// which reads "glTF".
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> MeshesAsGlb(const PlacedMeshes& meshes, const std::string& name) {
    Builder builder;
    Json nodes = Json::array(), gltfMeshes = Json::array(), materials = Json::array(), roots = Json::array();
    for (const auto& [transform, mesh] : meshes) {
        // Skipped before anything is added, so no index is used up; the bounds below also need a
        // first position to start from.
        if (mesh->triangles.empty() || mesh->positions.empty()) continue;
        std::array<float, 3> low = mesh->positions[0], high = mesh->positions[0];
        for (const geometry::Vec3& p : mesh->positions) {
            for (int i = 0; i < 3; ++i) {
                // When one operand is NaN, fmin and fmax return the other, so a single NaN
                // coordinate does not spoil the bounds that glTF demands for positions.
                low[i] = std::fmin(low[i], p[i]);
                high[i] = std::fmax(high[i], p[i]);
            }
        }
        Json attributes;
        attributes["POSITION"] = builder.Add(mesh->positions.data(), mesh->positions.size() * 12, kArrayBuffer, kFloat,
                                             mesh->positions.size(), "VEC3", Json(low), Json(high));
        // glTF wants all attributes of a primitive to have the same count, so normals, and
        // likewise uvs, are left out when they do not match the positions.
        if (mesh->normals.size() == mesh->positions.size()) {
            attributes["NORMAL"] = builder.Add(mesh->normals.data(), mesh->normals.size() * 12, kArrayBuffer, kFloat,
                                               mesh->normals.size(), "VEC3");
        }
        if (mesh->uvs.size() == mesh->positions.size()) {
            attributes["TEXCOORD_0"] = builder.Add(mesh->uvs.data(), mesh->uvs.size() * 8, kArrayBuffer, kFloat,
                                                   mesh->uvs.size(), "VEC2");
        }
        // Each triangle is three 32-bit indices: 10 triangles are 120 bytes and a count of 30.
        const int indices = builder.Add(mesh->triangles.data(), mesh->triangles.size() * 12, kElementBuffer,
                                        kUnsignedInt, mesh->triangles.size() * 3, "SCALAR");
        // The colour is packed as ARGB. 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255,
        // about 0.502; alpha is not a display colour, so it skips Linear.
        const uint32_t c = mesh->colour;
        Json material = {{"pbrMetallicRoughness",
                          {{"baseColorFactor", {Linear((c >> 16) & 0xFF), Linear((c >> 8) & 0xFF), Linear(c & 0xFF),
                                                ((c >> 24) & 0xFF) / 255.0}},
                           {"metallicFactor", 0.0}}},
                         {"extras", {{"kartmod", {{"texture", mesh->texture == geometry::kUntextured
                                                                  ? Json(nullptr)
                                                                  : Json(mesh->texture)}}}}}};
        // Without this the mode is glTF's default, OPAQUE, and the alpha factor is ignored.
        if (mesh->translucent) material["alphaMode"] = "BLEND";
        materials.push_back(material);
        gltfMeshes.push_back({{"primitives", {{{"attributes", attributes}, {"indices", indices},
                                               {"material", materials.size() - 1}}}}});
        Json node = {{"mesh", gltfMeshes.size() - 1}};
        bool identity = true;
        const geometry::Matrix one = geometry::Identity();
        // A node without a matrix counts as identity, so the exact comparison merely saves output.
        // Other transforms are written in their own element order, which glTF reads column by
        // column.
        for (int i = 0; i < 16; ++i) identity = identity && transform[i] == one[i];
        if (!identity) node["matrix"] = transform;
        nodes.push_back(node);
        roots.push_back(nodes.size() - 1);
    }
    if (nodes.empty()) return {};
    while (builder.bin.size() % 4 != 0) builder.bin.push_back(0);
    // Built after the buffer is padded, so byteLength agrees with the binary chunk's length. A
    // buffer without a uri refers to that chunk.
    Json gltf = {{"asset", {{"version", "2.0"}, {"generator", "kartemu studio"}}},
                 {"scene", 0},
                 {"scenes", {{{"name", name}, {"nodes", roots}}}},
                 {"nodes", nodes},
                 {"meshes", gltfMeshes},
                 {"materials", materials},
                 {"accessors", builder.accessors},
                 {"bufferViews", builder.views},
                 {"buffers", {{{"byteLength", builder.bin.size()}}}}};
    std::string text = gltf.dump(-1, ' ', false, Json::error_handler_t::replace);
    while (text.size() % 4 != 0) text.push_back(' ');
    std::vector<uint8_t> out;
    Put32(out, 0x46546C67);  // "glTF"
    Put32(out, 2);
    // The total covers the 12-byte header and an 8-byte head for each chunk: 1000 bytes of text
    // and 240 of data make 1268. The lengths include the padding, spaces for JSON and zeros for
    // data.
    Put32(out, static_cast<uint32_t>(12 + 8 + text.size() + 8 + builder.bin.size()));
    Put32(out, static_cast<uint32_t>(text.size()));
    Put32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    Put32(out, static_cast<uint32_t>(builder.bin.size()));
    Put32(out, 0x004E4942);  // "BIN\0"
    out.insert(out.end(), builder.bin.begin(), builder.bin.end());
    return out;
}
