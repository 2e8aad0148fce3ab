// Wavefront OBJ files as model sources.
#pragma once

#include <string>

#include "model_source.h"

// One node per OBJ object (children of a root named after the file), each with
// a model whose meshes are its faces grouped by material; a material's
// position in the OBJ's material library is its texture index.  Throws
// std::runtime_error naming the file when it cannot be read.
FileSource ImportObj(const std::string& path, ModelFormat format);
