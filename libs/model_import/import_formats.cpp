#include "import_formats.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "import_files.h"

namespace {

// The formats there are, in the order help texts list them.  Scene formats
// that name other files are not offered, but glTF's buffers and OBJ's MTL,
// which name no further files: nothing is followed more than one step.
const ImportFormat kFormats[] = {
    {".gltf", "glTF 2.0", ImportReader::Gltf},
    {".glb", "binary glTF 2.0", ImportReader::Gltf},
    {".obj", "Wavefront OBJ", ImportReader::Obj},
#ifdef KARTMOD_HAVE_ASSIMP
    {".fbx", "FBX", ImportReader::Assimp},
    {".dae", "COLLADA", ImportReader::Assimp},
    {".ply", "PLY", ImportReader::Assimp},
    {".stl", "STL", ImportReader::Assimp},
    {".3ds", "3DS", ImportReader::Assimp},
#endif
};

std::string_view AfterSpace(const std::vector<uint8_t>& head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

bool Starts(const std::vector<uint8_t>& head, std::string_view prefix) {
    return head.size() >= prefix.size() && std::memcmp(head.data(), prefix.data(), prefix.size()) == 0;
}

bool Text(const std::vector<uint8_t>& head) {
    for (uint8_t b : head) {
        if (b == 0) return false;
    }
    return true;
}

// Whether the first bytes are of the format: what each reader takes, and
// nothing that would make assimp pass the file to another reader.
bool ContentFits(const ImportFormat& format, const std::vector<uint8_t>& head, uint64_t size) {
    const std::string_view extension = format.extension;
    if (extension == ".gltf") return !AfterSpace(head).empty() && AfterSpace(head).front() == '{';
    if (extension == ".glb") return Starts(head, "glTF");
    if (extension == ".obj") return Text(head);
    if (extension == ".fbx") return Starts(head, std::string_view("Kaydara FBX Binary  \0", 21)) || Text(head);
    if (extension == ".dae") return !AfterSpace(head).empty() && AfterSpace(head).front() == '<';
    if (extension == ".ply") return Starts(head, "ply\n") || Starts(head, "ply\r\n");
    if (extension == ".stl") {
        // Binary: an 80-byte header, a count, 50 bytes a triangle.
        if (size >= 84 && head.size() >= 84) {
            uint32_t count = 0;
            std::memcpy(&count, head.data() + 80, 4);
            if (size == 84 + 50 * uint64_t{count}) return true;
        }
        return Starts(head, "solid") && Text(head);
    }
    if (extension == ".3ds") return head.size() >= 2 && head[0] == 0x4D && head[1] == 0x4D;
    return false;
}

}  // namespace

std::string ImportedExtensions() {
    std::string text;
    for (const ImportFormat& format : kFormats) text += (text.empty() ? "" : ", ") + std::string(format.extension);
    return text;
}

const ImportFormat& FormatOfName(const std::string& path) {
    const std::string extension = LowerExtension(path);
    for (const ImportFormat& format : kFormats) {
        if (extension == format.extension) return format;
    }
    throw std::runtime_error(path + ": " + (extension.empty() ? std::string("a file without an extension")
                                                              : "a " + extension + " file") +
                             " is not imported; this build imports " + ImportedExtensions() +
#ifndef KARTMOD_HAVE_ASSIMP
                             " (FBX, COLLADA, PLY, STL and 3DS need the Linux build)" +
#endif
                             "; export the model from the 3D tool as glTF 2.0");
}

void CheckContent(const std::string& path, const ImportFormat& format, const std::vector<uint8_t>& head, uint64_t size) {
    if (!ContentFits(format, head, size)) {
        throw std::runtime_error(path + ": not a " + format.name + " file: its first bytes are not what a " +
                                 format.extension + " file starts with");
    }
}
