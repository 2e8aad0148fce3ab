// What an import is asked to do, and what it gives.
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
