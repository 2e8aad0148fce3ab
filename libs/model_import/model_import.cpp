/*
 * Turns one model file into a model source: the name picks the format, the bytes are checked
 * against it, one reader fills an ImportScene and ConvertScene makes the result. Reader messages
 * are gathered first and become warnings before the conversion runs. ImportModel wraps this in a
 * memory bound and gives allocation failures one common message.
 */
#include "model_import.h"

#include <algorithm>
#include <new>
#include <set>
#include <stdexcept>

#include "gltf_reader.h"
#include "import_files.h"
#include "import_formats.h"
#include "memory_bound.h"
#include "obj_reader.h"
#include "scene_convert.h"
#include "texture_sets.h"
#ifdef KARTMOD_HAVE_ASSIMP
#include "assimp_reader.h"
#endif

namespace {

ImportResult ImportFile(const std::string& path, const ImportOptions& options) {
    if (!options.textureSet.empty() && FindTextureSet(options.textureSet) == nullptr) {
        throw std::runtime_error("unknown texture set \"" + options.textureSet + "\"; the sets are " + TextureSetNames());
    }
    // The negated test refuses NaN as well as negative values.
    if (!(options.rotationTolerance >= 0)) throw std::runtime_error("the rotation tolerance must be 0 or more degrees");
    // By name first: a format the table lacks is refused before any reader,
    // or the file, is looked at.
    const ImportFormat& format = FormatOfName(path);
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadImportedFile(path, bytes, why)) throw std::runtime_error(path + ": " + why);
    if (bytes.empty()) throw std::runtime_error(path + ": the file is empty");
    // The full size goes along with the first 4096 bytes because binary STL is recognised by it: 2
    // triangles need 84 + 100 = 184 bytes.
    CheckContent(path, format, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4096)),
                 bytes.size());
    ImportResult result;
    std::vector<std::string> messages;
    ImportScene scene;
    switch (format.reader) {
        case ImportReader::Gltf:
            scene = ReadGltf(path, bytes, LowerExtension(path) == ".glb", options.namedFiles, messages);
            break;
        case ImportReader::Obj:
            scene = ReadObj(path, bytes, options.namedFiles, messages);
            break;
        case ImportReader::Assimp:
#ifdef KARTMOD_HAVE_ASSIMP
            bytes = {};
            scene = ReadWithAssimp(path, messages);
#endif
            break;
    }
    ImportWarnings warnings(path, result.warnings);
    std::set<std::string> seen;
    for (std::string text : messages) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // Repeats are dropped after trimming, so "x\n" and "x" warn once.
        if (!text.empty() && seen.insert(text).second) warnings.Add(text);
    }
    result.source = ConvertScene(path, scene, options, warnings);
    warnings.Close();
    return result;
}

}  // namespace

ImportResult ImportModel(const std::string& path, const ImportOptions& options) {
    // Declared outside the try so that the out-of-memory flag it resets covers this import alone.
    const ImportMemoryBound bound(path);
    try {
        return ImportFile(path, options);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(path);
    } catch (const std::length_error&) {
        // A container asked for more than its maximum size throws this, which is not a
        // std::runtime_error.
        throw OutOfMemory(path);
    } catch (const std::runtime_error&) {
        // A reader may have caught the bad_alloc and reported something misleading; the noted
        // failure takes precedence.
        if (ImportRanOutOfMemory()) throw OutOfMemory(path);
        throw;
    }
}
