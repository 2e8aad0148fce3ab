// A read scene as a model source: the hierarchy with names as labels and
// transforms in the host's terms, one model per node with meshes, faces
// triangulated, identical vertices welded, split to fit 16-bit indices,
// materials as colours, translucency and texture indices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "import_scene.h"
#include "import_options.h"

// Warnings, each naming the file, at most kMostWarnings and then a count.
class ImportWarnings {
public:
    ImportWarnings(const std::string& path, std::vector<std::string>& out) : path_(path), out_(out) {}
    void Add(const std::string& text);
    // "and N more warnings", when some were dropped.
    void Close();

private:
    std::string path_;
    std::vector<std::string>& out_;
    std::size_t dropped_ = 0;
};

inline constexpr std::size_t kMostWarnings = 50;

// Throws std::runtime_error naming the file when the scene holds no mesh
// with faces, or a node names a mesh or a mesh a material it lacks.
FileSource ConvertScene(const std::string& path, const ImportScene& scene, const ImportOptions& options,
                        ImportWarnings& warnings);

// The triangles of one face of corners (indices into `positions`): a convex
// face as a fan, a concave one ear clipped in its plane (which costs the cube
// of its corners, so beyond kMostClippedCorners it is cut as a fan too).
// False for a concave face cut as a fan.
inline constexpr std::size_t kMostClippedCorners = 256;
bool TriangulateFace(const std::vector<Vec3>& positions, const uint32_t* corners, std::size_t count,
                     std::vector<std::array<uint32_t, 3>>& out);
