// Fuzz target for the importer's glTF path alone (tinygltf and the checked
// reading of accessors, views and indices), the way the studio imports an
// upload: no file the glTF file names is read.  The first byte's lowest bit
// says text (.gltf) or binary (.glb), the rest is the file.  Any input must
// give a model source or an error, never a crash; a source must hold only
// triangles inside its meshes and fit the writer, and the file written from
// it must load in the mod's reader.
#include <stdexcept>
#include <string>

#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = WriteInputFile(data + 1, size - 1, (data[0] & 1) != 0 ? "gltf.glb" : "gltf.gltf");
    ImportOptions options;
    options.namedFiles = false;
    ImportResult result;
    try {
        result = ImportModel(path, options);
    } catch (const std::runtime_error&) {
        return 0;  // refused with a message: sound
    }
    FUZZ_CHECK(result.warnings.size() <= 51);
    for (const ModelSource& model : result.source.models) {
        for (const MeshSource& mesh : model.meshes) {
            for (const auto& triangle : mesh.triangles) {
                for (uint32_t index : triangle) FUZZ_CHECK(index < mesh.positions.size());
            }
            FUZZ_CHECK(mesh.uvs.empty() || mesh.uvs.size() == mesh.positions.size());
            FUZZ_CHECK(mesh.normals.empty() || mesh.normals.size() == mesh.positions.size());
        }
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = WriteModelFile(result.source);
    } catch (const std::runtime_error&) {
        return 0;  // what does not fit the format is named, not written
    }
    const std::string written = WriteInputFile(bytes.data(), bytes.size(), "gltf-written.hvnmdl");
    const ModelFile model(written.c_str());
    FUZZ_CHECK(model.root != nullptr);
    return 0;
}
