// The importer's checks around assimp (Debian's Open Asset Import Library), each for
// a fault of one of its readers found on damaged files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Assimp {
class BaseImporter;
class Importer;
}  // namespace Assimp
struct aiScene;

// The reader assimp picks for a file, as Importer::ReadFile picks it:
// the one reader that claims the name's ending; of several, the first of
// them that takes the content; else the first of all readers that takes it.
const Assimp::BaseImporter* ChosenReader(const Assimp::Importer& importer, const std::string& path);

// Refuses a file that assimp would read with a reader that does not
// claim its name's ending: ReadFile then tries every reader it has on the
// content alone, some of which read past their buffers on a damaged file.
void CheckReaderFitsName(const std::string& path, const Assimp::Importer& importer, const Assimp::BaseImporter* chosen);

// Refuses a PLY file whose header is not of the format's strict grammar
// (which assimp would read otherwise than it is written), never ends,
// declares an element twice, or claims more entries than the bytes after it
// hold; gives those bytes.
std::optional<std::uint64_t> CheckPlyHeader(const std::string& path, const Assimp::Importer& importer,
                                            const Assimp::BaseImporter* chosen);

// Refuses a face that names a vertex its mesh lacks, or (PLY) has more
// corners than the bytes after the header.
void CheckFaceCorners(const std::string& path, const aiScene& scene, std::optional<std::uint64_t> plyDataBytes);
