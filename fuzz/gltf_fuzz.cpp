// Fuzz target for the importer's glTF path alone (tinygltf and the checked
// reading of accessors, views and indices), the way the studio imports an
// upload: no file the glTF file names is read.  The first byte's lowest bit
// says text (.gltf) or binary (.glb), the rest is the file.  Any input must
// give a model source or an error, never a crash; a source must hold only
// triangles inside its meshes and fit the writer, and the file written from
// it must load in the mod's reader.
#include <string>

#include "fuzz_target.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string path = WriteInputFile(data + 1, size - 1, (data[0] & 1) != 0 ? "gltf.glb" : "gltf.gltf");
    ImportOptions options;
    options.namedFiles = false;
    return CheckImport(path, options, "gltf-written.hvnmdl");
}
