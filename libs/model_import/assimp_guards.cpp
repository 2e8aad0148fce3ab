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
#include <iterator>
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

namespace {

// The property types of the PLY format, each of which assimp's PLY reader
// takes; the first twelve are whole numbers, as a list's count must be.
constexpr std::string_view kPlyTypes[] = {"char",  "uchar",  "short", "ushort",  "int",     "uint",
                                          "int8",  "uint8",  "int16", "uint16",  "int32",   "uint32",
                                          "float", "double", "float32", "float64"};
constexpr std::size_t kPlyWholeTypes = 12;

bool PlyType(std::string_view word, bool whole) {
    const std::size_t count = whole ? kPlyWholeTypes : std::size(kPlyTypes);
    return std::find(kPlyTypes, kPlyTypes + count, word) != kPlyTypes + count;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t at = line.find_first_not_of(" \t"); at != std::string_view::npos;
         at = line.find_first_not_of(" \t", at)) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// The end line as assimp takes it: spaces or tabs, the word end_header, then
// the end of the line or a space, tab, carriage return or form feed, and a
// line end after it; a vertical tab, form feed or carriage return before the
// word, a vertical tab after it, or the file's end in place of the line end,
// and assimp searches on past the end of the file for ever.
bool PlyHeaderEnd(const std::string& line, bool ended) {
    const std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 10, "end_header") != 0) return false;
    const std::size_t after = at + 10;
    return ended && (after == line.size() || std::string_view(" \t\r\f").find(line[after]) != std::string_view::npos);
}

}  // namespace

// Refuses a PLY file (by its name, its first bytes, or because assimp
// would read it with its PLY reader, as it does a file whose own reader
// refuses it and whose first bytes name ply) whose header assimp would
// mis-read.  Gives the count of bytes after the header of a file read as
// PLY, none for another file.
//
// assimp's PLY reader follows the header's lines loosely and reads on in the
// room of its line buffer past the line it was given: a line it does not know
// inside an element (a misspelt "property") ends that element's properties,
// a comment or a blank line there does too, a line cut by a carriage return,
// form feed or zero byte swallows the next one, a word missing at a line's
// end is read from what an earlier line left in the buffer, and a comment
// after a longer line (one assimp does not consume, as obj_info) is skipped
// into that line's rest, where assimp may find an element no line declares:
// a second face or vertex element, whose entries it writes past its room for
// the first one's.  The header is therefore read by the format's own
// grammar, with nothing left to guess: "ply"; the format line; comments,
// then obj_info lines; each element
// ("element NAME COUNT") with its properties ("property TYPE NAME" or
// "property list TYPE TYPE NAME"); end_header.  Words are parted by spaces or
// tabs, lines end with a line feed or a carriage return and a line feed, and
// no other control character stands in the header.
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
    // The header's lines, up to its end line.
    std::vector<std::string> lines;
    std::uint64_t headerBytes = 0;
    for (std::string line; std::getline(in, line);) {
        if (PlyHeaderEnd(line, !in.eof())) {
            headerBytes = static_cast<std::uint64_t>(in.tellg());
            // The end line stands in for a missing first or format line.
            if (lines.size() < 2) lines.push_back(std::move(line));
            break;
        }
        lines.push_back(std::move(line));
    }
    if (headerBytes == 0) {
        throw std::runtime_error(path + ": the PLY header has no end_header line; expected the header to end with a "
                                        "line end_header before the vertex and face data");
    }
    std::error_code error;
    const std::uint64_t fileBytes = fs::file_size(path, error);
    const std::uint64_t dataBytes = error || fileBytes < headerBytes ? 0 : fileBytes - headerBytes;

    // Where the grammar is broken: the line, shown as it stands, and what
    // was expected there.
    const auto refuse = [&path](std::size_t index, const std::string& line, const std::string& expected) {
        std::string shown;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\') {
                shown += c;
            } else {
                static const char digits[] = "0123456789ABCDEF";
                shown += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
            }
        }
        return std::runtime_error(path + ": line " + std::to_string(index + 1) + " of the PLY header, \"" + shown +
                                  "\": expected " + expected);
    };
    enum class Part { Comments, Information, Elements } part = Part::Comments;
    std::set<std::string> names;
    std::string element;  // the element whose properties follow, none before the first
    // A face element's lists: assimp reads the corners of a face's texture
    // coordinates from its vertex list, through a null list where it has none.
    bool faceIndices = false;
    bool faceUvs = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string line = lines[index];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                throw refuse(index, lines[index], "no control character but tabs, and a line feed or a carriage "
                                                  "return and a line feed at the line's end");
            }
        }
        const std::vector<std::string_view> words = Words(line);
        if (index == 0) {
            if (line != "ply") throw refuse(index, lines[index], "the line ply");
            continue;
        }
        if (index == 1) {
            if (line != "format ascii 1.0" && line != "format binary_little_endian 1.0" &&
                line != "format binary_big_endian 1.0") {
                throw refuse(index, lines[index],
                             "format ascii 1.0, format binary_little_endian 1.0 or format binary_big_endian 1.0");
            }
            continue;
        }
        const std::string_view keyword = words.empty() ? std::string_view() : words.front();
        if (keyword == "comment" && part == Part::Comments) continue;
        if (keyword == "obj_info" && part != Part::Elements) {
            part = Part::Information;
            continue;
        }
        if (keyword == "element") {
            std::uint64_t count = 0;
            bool digits = words.size() == 3;
            for (const char c : digits ? words[2] : std::string_view()) {
                digits = digits && c >= '0' && c <= '9';
                count = std::min<std::uint64_t>(count * 10 + static_cast<unsigned>(c - '0'), UINT64_C(1) << 40);
            }
            // assimp takes an element named TextureFile for the comment that
            // names a texture, and reads neither its count nor its properties.
            if (!digits || words[1] == "TextureFile") {
                throw refuse(index, lines[index], "element NAME COUNT, with a whole number of entries");
            }
            element = std::string(words[1]);
            if (!names.insert(element).second) {
                throw std::runtime_error(path + ": the PLY header declares the element \"" + element +
                                         "\" twice; expected each element once");
            }
            // assimp keeps one list of faces, as long as the first of these
            // elements, and writes the other's faces into it too.
            if (names.count("face") != 0 && names.count("tristrips") != 0) {
                throw std::runtime_error(path + ": the PLY header declares both a \"face\" and a \"tristrips\" "
                                                "element; expected one of them");
            }
            // Every entry takes at least one byte of the data after the
            // header, as text or binary; assimp would make room for and read
            // every claimed entry (a count of 32 digits kept it busy for
            // minutes).
            if (count > dataBytes) {
                throw std::runtime_error(path + ": the PLY header's element \"" + element + "\" claims " +
                                         (count >= UINT64_C(1) << 40 ? std::string("more than 2^40")
                                                                     : std::to_string(count)) +
                                         " entries, more than the " + std::to_string(dataBytes) +
                                         " bytes after the header can hold");
            }
            part = Part::Elements;
            continue;
        }
        if (keyword == "property" && !element.empty()) {
            const bool list =
                words.size() == 5 && words[1] == "list" && PlyType(words[2], true) && PlyType(words[3], false);
            if (!list && !(words.size() == 3 && PlyType(words[1], false))) {
                throw refuse(index, lines[index],
                             "property TYPE NAME or property list TYPE TYPE NAME, each TYPE one of char, uchar, "
                             "short, ushort, int, uint, int8, uint8, int16, uint16, int32, uint32, float, double, "
                             "float32 or float64, a list's count whole");
            }
            if (list && element == "face") {
                faceIndices |= words[4] == "vertex_indices" || words[4] == "vertex_index";
                faceUvs |= words[4] == "texcoord";
            }
            continue;
        }
        throw refuse(index, lines[index],
                     part == Part::Elements
                         ? std::string("element NAME COUNT, property ... or end_header (comments and obj_info lines "
                                       "go before the first element)")
                         : std::string("comment ..., obj_info ..., element NAME COUNT or end_header (comments go "
                                       "before obj_info lines)"));
    }
    if (faceUvs && !faceIndices) {
        throw std::runtime_error(path + ": the PLY header's element \"face\" has a list texcoord but no list "
                                        "vertex_indices; expected the corners of each face beside their texture "
                                        "coordinates");
    }
    return dataBytes;
}

// Refuses a face of three corners or more that names a vertex its mesh does
// not have.  assimp hands such faces on from some readers (a PLY file's
// face list), and its triangulation and the conversion read every corner's
// vertex unchecked; faces of fewer corners are skipped by the conversion.
//
// For a PLY file (`plyDataBytes`, the bytes after its header) a face of more
// corners than those bytes is refused too: each corner of a face list takes
// at least one byte, as text or binary, but where a list's count runs past
// the data assimp reads the missing corners as vertex 0, so a count of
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
