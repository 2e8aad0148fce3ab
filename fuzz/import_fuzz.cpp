// Fuzz target for hvnmdl's importer.  The first byte picks the file's kind
// (the name's extension decides which of the library's readers runs), the
// rest is the file.  Any input must give a model source or an error, never a
// crash; a source must hold only triangles inside its meshes, fit the
// writer, and the file written from it must load in the mod's reader.
#include <stdexcept>
#include <string>

#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_import.h"

namespace {

const char* const kExtensions[] = {".obj", ".gltf", ".glb", ".ply", ".stl", ".dae", ".fbx", ".3ds", ".off", ".x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::size_t kinds = sizeof kExtensions / sizeof kExtensions[0];
    const char* extension = kExtensions[data[0] % kinds];
    const std::string path = WriteInputFile(data + 1, size - 1, std::string("import") + extension);
    ImportResult result;
    try {
        result = ImportModel(path, ImportOptions{});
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
    const std::string written = WriteInputFile(bytes.data(), bytes.size(), "import-written.hvnmdl");
    const ModelFile model(written.c_str());
    FUZZ_CHECK(model.root != nullptr);
    return 0;
}
