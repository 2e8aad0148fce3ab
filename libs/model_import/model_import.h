// Model files from the formats 3D tools write.  glTF 2.0 (.gltf, .glb) and
// Wavefront OBJ with its MTL are read on every platform; FBX, COLLADA, PLY,
// STL and 3DS through Debian's Open Asset Import Library on Linux only.
// Every other file is refused by its name before any reader sees it.
#pragma once

#include <string>
#include <vector>

#include "host_transform.h"
#include "model_source.h"

struct ImportOptions {
    ModelFormat format = ModelFormat::Chunk;
    std::string textureSet;  // "" for none: texture files then give no index
    // A rotation the host's angles hold to within this many degrees keeps
    // the node's transform, rounded to whole host units; one further off is
    // baked into the vertices below it.  0 bakes every inexact rotation.
    double rotationTolerance = kDefaultRotationTolerance;
    // Whether the files a 3D file names (a glTF file's buffers, an OBJ
    // file's MTL) are read, from its folder; a server importing an upload
    // says no, and such a file is then refused.
    bool namedFiles = true;
};

struct ImportResult {
    FileSource source;
    std::vector<std::string> warnings;  // each names the file, and the node, mesh or material
};

// The scene as a model source (see scene_convert.h).  Throws
// std::runtime_error naming the file (and the line, index or offset, where
// the format gives them) when it cannot be read.
ImportResult ImportModel(const std::string& path, const ImportOptions& options);

// The formats this build imports, for help texts: ".gltf, .glb, .obj, ...".
std::string ImportedExtensions();
