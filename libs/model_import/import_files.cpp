/*
 * Reads a regular file whole into memory, checking its size before allocating, and takes paths
 * apart purely as text. The three name helpers share one rule for where the name starts, so
 * folder, stem and extension agree.
 */
#include "import_files.h"

#include <cctype>

#include "regular_file.h"

bool ReadImportedFile(const std::string& path, std::vector<uint8_t>& out, std::string& why) {
    RegularFile file;
    bool notRegular = false;
    if (!file.Open(path.c_str(), &notRegular, PathText::Utf8)) {
        why = notRegular ? "not a regular file" : "cannot be opened";
        return false;
    }
    if (file.Size() > kMostImportedFileBytes) {
        why = "larger than the importer reads (" + std::to_string(kMostImportedFileBytes >> 20) + " MiB)";
        return false;
    }
    out.resize(static_cast<std::size_t>(file.Size()));
    const std::int64_t got = out.empty() ? 0 : file.ReadAt(0, out.data(), out.size());
    if (got < 0) {
        why = "cannot be read";
        return false;
    }
    // A read that gives fewer bytes than Size() is no error: the vector is cut to what came,
    // leaving no zero padding.
    out.resize(static_cast<std::size_t>(got));
    return true;
}

namespace {

std::size_t NameStart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string FolderOf(const std::string& path) { return path.substr(0, NameStart(path)); }

std::string StemOf(const std::string& path) {
    const std::string name = path.substr(NameStart(path));
    // The last dot counts, and a leading one belongs to the name: "a.b.obj" gives "a.b", ".obj"
    // stays ".obj".
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string LowerExtension(const std::string& path) {
    const std::string name = path.substr(NameStart(path));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}
