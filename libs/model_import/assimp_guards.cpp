#include "assimp_guards.h"

#include <assimp/BaseImporter.h>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The readers that claim the name's ending.
std::vector<const Assimp::BaseImporter*> ClaimingReaders(const Assimp::Importer& importer, const std::string& path) {
    const std::string name = Lower(path);
    std::vector<const Assimp::BaseImporter*> claiming;
    for (std::size_t index = 0; index < importer.GetImporterCount(); ++index) {
        Assimp::BaseImporter* reader = importer.GetImporter(index);
        std::set<std::string> extensions;
        reader->GetExtensionList(extensions);
        for (const std::string& extension : extensions) {
            const std::string ending = "." + Lower(extension);
            if (ending.size() <= name.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                claiming.push_back(reader);
                break;
            }
        }
    }
    return claiming;
}

}  // namespace

const Assimp::BaseImporter* ChosenReader(const Assimp::Importer& importer, const std::string& path) {
    const std::vector<const Assimp::BaseImporter*> claiming = ClaimingReaders(importer, path);
    if (claiming.size() == 1) return claiming.front();
    for (const Assimp::BaseImporter* reader : claiming) {
        if (reader->CanRead(path, importer.GetIOHandler(), false)) return reader;
    }
    for (std::size_t index = 0; index < importer.GetImporterCount(); ++index) {
        if (importer.GetImporter(index)->CanRead(path, importer.GetIOHandler(), false)) return importer.GetImporter(index);
    }
    return nullptr;
}

// Refuses a file whose name's ending some reader claims but which the
// library would read with another reader: when no claiming reader takes the
// content, ReadFile tries every reader it has on the content alone, formats
// the importer does not offer among them, some of which read past their
// buffers on a damaged file.
void CheckReaderFitsName(const std::string& path, const Assimp::Importer& importer,
                         const Assimp::BaseImporter* chosen) {
    const std::vector<const Assimp::BaseImporter*> claiming = ClaimingReaders(importer, path);
    if (chosen != nullptr && std::find(claiming.begin(), claiming.end(), chosen) != claiming.end()) return;
    throw std::runtime_error(path + ": not a " + fs::path(path).extension().string() +
                             " file the importer can read; its content looks like another format's");
}

// Refuses a PLY file (by its name, its first bytes, or because the library
// would read it with its PLY reader, as it does a file whose own reader
// refuses it and whose first bytes name ply) whose header has no end_header
// line.  Gives the count of bytes after the header of a file read as PLY,
// none for another file.
std::optional<std::uint64_t> CheckPlyHeader(const std::string& path, const Assimp::Importer& importer,
                                            const Assimp::BaseImporter* chosen) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    char magic[3] = {};
    in.read(magic, 3);
    const bool extension = Lower(fs::path(path).extension().string()) == ".ply";
    if (!extension && std::string_view(magic, static_cast<std::size_t>(in.gcount())) != "ply") {
        const Assimp::BaseImporter* ply = importer.GetImporter("ply");
        if (ply == nullptr || chosen != ply) return std::nullopt;
    }
    in.clear();
    in.seekg(0);
    // The library's PLY reader searches past the end of the file for ever
    // when the header never ends, so a header without its end line is
    // refused before the library sees it.  The end line is taken as the
    // library takes it: spaces or tabs, the word end_header, then the end of
    // the line or a space, tab, carriage return or form feed, and a line end
    // after it; a vertical tab, form feed or carriage return before the word,
    // a vertical tab after it, or the file's end in place of the line end,
    // and the library searches on.
    //
    // Every entry of an element takes at least one byte of the data after the
    // header, as text or binary, so an element that claims more entries than
    // there are bytes is refused too: the library would make room for and
    // read every claimed entry (a count of 32 digits kept it busy for
    // minutes).
    //
    // An element declared twice is refused: the library's PLY reader makes
    // room for the entries of the first "vertex" (or "face") element and then
    // writes those of the second one there too, past the end of that room
    // when the second claims more.
    std::vector<std::pair<std::string, std::uint64_t>> elements;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        if (line.compare(at, 8, "element ") == 0 || line.compare(at, 8, "element\t") == 0) {
            const std::size_t nameAt = line.find_first_not_of(" \t", at + 8);
            const std::size_t nameEnd = line.find_first_of(" \t", nameAt == std::string::npos ? line.size() : nameAt);
            const std::size_t countAt = line.find_first_not_of(" \t", nameEnd == std::string::npos ? line.size() : nameEnd);
            std::uint64_t count = 0;
            for (std::size_t k = countAt; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) {
                count = std::min<std::uint64_t>(count * 10 + static_cast<unsigned>(line[k] - '0'), UINT64_C(1) << 40);
            }
            if (nameAt == std::string::npos) continue;
            // The library's own reading of the name also ends it at a
            // carriage return, form feed, vertical tab or zero byte.
            const std::string name = line.substr(nameAt, nameEnd - nameAt);
            elements.emplace_back(name.substr(0, name.find_first_of(std::string("\r\f\v\0", 4))), count);
            continue;
        }
        if (line.compare(at, 10, "end_header") != 0) continue;
        const std::size_t after = at + 10;
        const bool ended = !in.eof();  // getline stopped at a line end, not at the file's end
        if (ended && (after == line.size() || std::string_view(" \t\r\f").find(line[after]) != std::string_view::npos)) {
            const std::uint64_t headerBytes = static_cast<std::uint64_t>(in.tellg());
            std::error_code error;
            const std::uint64_t fileBytes = fs::file_size(path, error);
            const std::uint64_t dataBytes = error || fileBytes < headerBytes ? 0 : fileBytes - headerBytes;
            std::set<std::string> names;
            for (const auto& [name, count] : elements) {
                if (!names.insert(name).second) {
                    throw std::runtime_error(path + ": the PLY header declares the element \"" + name +
                                             "\" twice; expected each element once");
                }
            }
            for (const auto& [name, count] : elements) {
                if (count <= dataBytes) continue;
                throw std::runtime_error(path + ": the PLY header's element \"" + name + "\" claims " +
                                         (count >= UINT64_C(1) << 40 ? std::string("more than 2^40") : std::to_string(count)) +
                                         " entries, more than the " + std::to_string(dataBytes) +
                                         " bytes after the header can hold");
            }
            return dataBytes;
        }
    }
    throw std::runtime_error(path + ": the PLY header has no end_header line; expected the header to end with a line "
                                    "end_header before the vertex and face data");
}

// Refuses a face of three corners or more that names a vertex its mesh does
// not have.  The library hands such faces on from some readers (a PLY file's
// face list), and its triangulation and the conversion read every corner's
// vertex unchecked; faces of fewer corners are skipped by the conversion.
//
// For a PLY file (`plyDataBytes`, the bytes after its header) a face of more
// corners than those bytes is refused too: each corner of a face list takes
// at least one byte, as text or binary, but where a list's count runs past
// the data the library reads the missing corners as vertex 0, so a count of
// seven digits in a file of 200 bytes made a face of two million corners,
// and its conversion took seconds and a GiB.
void CheckFaceCorners(const std::string& path, const aiScene& scene, std::optional<std::uint64_t> plyDataBytes) {
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (plyDataBytes && face.mNumIndices > *plyDataBytes) {
                throw std::runtime_error(path + ": mesh \"" + mesh.mName.C_Str() + "\" face " + std::to_string(f) +
                                         " has " + std::to_string(face.mNumIndices) + " corners, more than the " +
                                         std::to_string(*plyDataBytes) + " bytes after the PLY header can hold");
            }
            if (face.mNumIndices < 3) continue;
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                if (face.mIndices[k] >= mesh.mNumVertices) {
                    throw std::runtime_error(path + ": mesh \"" + mesh.mName.C_Str() + "\" face " +
                                             std::to_string(f) + ": vertex index " + std::to_string(face.mIndices[k]) +
                                             " beyond its " + std::to_string(mesh.mNumVertices) + " vertices");
                }
            }
        }
    }
}
