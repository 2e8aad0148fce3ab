// FBX, COLLADA, PLY, STL and 3DS files through Debian's Open Asset Import
// Library (Linux builds only), behind the checks of assimp_guards.h.
#pragma once

#include <string>
#include <vector>

#include "import_scene.h"

// The file's scene with FBX's unit applied and the names assimp makes
// up for a root left out; `messages` gains assimp's warnings.  Throws
// std::runtime_error naming the file when it cannot be read.
ImportScene ReadWithAssimp(const std::string& path, std::vector<std::string>& messages);
