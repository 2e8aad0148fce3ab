// What the import fuzz targets ask of every input: a model source or an
// error, never a crash; a source holds only triangles inside its meshes and
// fits the writer, and the file written from it loads in the mod's reader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/model_file.h"
#include "fuzz_target.h"
#include "model_import.h"

inline int CheckImport(const std::string& path, const ImportOptions& options, const char* writtenName) {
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
    const std::string written = WriteInputFile(bytes.data(), bytes.size(), writtenName);
    const ModelFile model(written.c_str());
    FUZZ_CHECK(model.root != nullptr);
    return 0;
}
