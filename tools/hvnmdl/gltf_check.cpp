#include "gltf_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "regular_file.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A;
constexpr uint32_t kBinChunk = 0x004E4942;
enum Mode : uint32_t { kLineLoop = 2, kLineStrip = 3, kTriangleFan = 6, kTriangles = 4 };

// Thrown where the library would stop with an error of its own: the item
// being checked cannot reach the fault, so it is left to the library.
struct LibraryStops {};

uint32_t Word(const std::vector<uint8_t>& bytes, std::size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// The text with every byte of a sequence that is not UTF-8 turned into '?'.
// The library's JSON reader takes such bytes as they are, nlohmann's refuses
// the whole text; outside strings neither reads them, and in a string the
// checks compare only ASCII prefixes.
std::string AsUtf8(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    while (i < out.size()) {
        const auto c = static_cast<unsigned char>(out[i]);
        std::size_t length = c < 0x80                ? 1
                             : c >= 0xC2 && c <= 0xDF ? 2
                             : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4
                                                      : 0;
        bool valid = length > 0 && i + length <= out.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(out[i + k]) & 0xC0) == 0x80;
        }
        if (valid && length >= 3) {
            const auto second = static_cast<unsigned char>(out[i + 1]);
            valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second > 0x9F) && !(c == 0xF0 && second < 0x90) &&
                    !(c == 0xF4 && second > 0x8F);
        }
        if (!valid) {
            out[i] = '?';
            length = 1;
        }
        i += length;
    }
    return out;
}

// The JSON text as the library's reader holds it: of two members of one name
// in an object, the first.
Json Parse(std::string_view text) {
    std::vector<std::set<std::string>> names;
    const Json::parser_callback_t firstWins = [&names](int depth, Json::parse_event_t event, Json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (event == Json::parse_event_t::object_start) {
            if (names.size() <= level) names.resize(level + 1);
            names[level].clear();
        } else if (event == Json::parse_event_t::key && level > 0 && level - 1 < names.size()) {
            return names[level - 1].insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    const std::string utf8 = AsUtf8(text);
    return Json::parse(utf8, firstWins, false);
}

// Members as the library reads them.
const Json* Member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

bool IsUint(const Json& value) { return value.is_number_unsigned() && value.get<uint64_t>() <= UINT32_MAX; }

bool IsInt(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= INT32_MAX;
    return value.is_number_integer() && value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX;
}

// A member the library requires to be an unsigned 32-bit number when present.
std::optional<uint32_t> UintMember(const Json& object, const char* name) {
    const Json* value = Member(object, name);
    if (value == nullptr) return std::nullopt;
    if (!IsUint(*value)) throw LibraryStops{};
    return value->get<uint32_t>();
}

// A count, offset, length, stride, type or mode: a signed 32-bit number,
// taken as unsigned; `fallback` when absent or of another kind.
uint32_t IntMember(const Json& object, const char* name, uint32_t fallback) {
    const Json* value = Member(object, name);
    if (value == nullptr || !IsInt(*value)) return fallback;
    return static_cast<uint32_t>(value->get<int64_t>());
}

// The object at `index` of a top-level array, as the library retrieves it.
const Json& Item(const Json& root, const char* array, uint32_t index) {
    const Json* items = Member(root, array);
    if (items == nullptr || !items->is_array() || index >= items->size() || !(*items)[index].is_object()) {
        throw LibraryStops{};
    }
    return (*items)[index];
}

std::string Shown(const Json& object, const char* name) {
    const Json* value = Member(object, name);
    return value == nullptr ? "0" : value->dump();
}

uint32_t ElementSize(const Json& accessor) {
    uint32_t component = 0;
    switch (IntMember(accessor, "componentType", 5120)) {
        case 5120: case 5121: component = 1; break;
        case 5122: case 5123: component = 2; break;
        case 5125: case 5126: component = 4; break;
        default: throw LibraryStops{};
    }
    static const std::pair<const char*, uint32_t> kTypes[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                              {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
    uint32_t components = 1;
    const Json* type = Member(accessor, "type");
    if (type != nullptr && type->is_string()) {
        // The library compares C strings: a name with a NUL byte ends there.
        const std::string name = type->get<std::string>().c_str();
        for (const auto& [known, count] : kTypes) {
            if (name == known) components = count;
        }
    }
    return component * components;
}

// Where the data of a data URI starts, as the library finds it, and whether
// it is base64: the header runs from "data:" past the media type and its
// parameters to the first comma.  The library writes a NUL byte over the ';'
// before each parameter, which a URI without a comma keeps in its data.
struct DataUri {
    std::size_t start = 5;
    bool base64 = false;
    std::vector<std::size_t> cleared;
};

DataUri ParseDataUri(const std::string& uri) {
    DataUri parsed;
    std::size_t i = 5;
    while (i < uri.size() && uri[i] != ';' && uri[i] != ',') ++i;
    bool base64 = false;
    while (i < uri.size() && uri[i] == ';') {
        parsed.cleared.push_back(i);
        const std::size_t parameter = ++i;
        while (i < uri.size() && uri[i] != ';' && uri[i] != ',') ++i;
        if (uri.compare(parameter, 6, "base64") == 0) base64 = true;
    }
    if (i < uri.size()) {
        parsed.start = i + 1;
        parsed.base64 = base64;
    }
    return parsed;
}

// The library's base64 reading, byte for byte: a length that is no multiple
// of four or a byte past ASCII stops it; any other byte it takes for a digit
// (0 for those that are none).
std::vector<uint8_t> DecodeBase64(std::string_view text) {
    static const std::array<uint8_t, 128> kDigits = [] {
        std::array<uint8_t, 128> digits{};
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t d = 0; d < alphabet.size(); ++d) {
            digits[static_cast<unsigned char>(alphabet[d])] = static_cast<uint8_t>(d);
        }
        digits['='] = 64;
        return digits;
    }();
    if (text.size() % 4 != 0) throw LibraryStops{};
    if (text.size() < 4) return {};
    const auto digit = [&](std::size_t at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) throw LibraryStops{};
        return kDigits[c];
    };
    const std::size_t equals = (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=');
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const uint8_t b0 = digit(i), b1 = digit(i + 1), b2 = digit(i + 2), b3 = digit(i + 3);
        const bool last = i + 4 == text.size();
        out.push_back(static_cast<uint8_t>(b0 << 2 | b1 >> 4));
        if (!last || b2 < 64) out.push_back(static_cast<uint8_t>(b1 << 4 | b2 >> 2));
        if (!last || b3 < 64) out.push_back(static_cast<uint8_t>(b2 << 6 | b3));
    }
    out.resize(text.size() * 3 / 4 - equals);
    return out;
}

class Gltf2Check {
public:
    Gltf2Check(const std::string& path, const std::vector<uint8_t>& file, Json root, bool binary)
        : path_(path), file_(file), root_(std::move(root)), binary_(binary) {}

    void Run() {
        CheckUris("buffers", "buffer");
        CheckUris("images", "image");
        CheckViews();
        CheckAccessors();
        CheckPrimitives();
    }

private:
    [[noreturn]] void Refuse(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

    template <typename Check>
    void EachItem(const char* array, Check check) const {
        const Json* items = Member(root_, array);
        if (items == nullptr || !items->is_array()) return;
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (!(*items)[i].is_object()) continue;
            try {
                check((*items)[i], std::to_string(i));
            } catch (const LibraryStops&) {
            }
        }
    }

    // The library marks a data URI it has read by overwriting its first five
    // bytes with 0x10 and the offsets of its parts, one signed byte each: a
    // URI that starts with 0x10 is taken for such a one, and an offset past
    // 127 points before the URI.
    void CheckUris(const char* array, const char* kind) const {
        EachItem(array, [&](const Json& item, const std::string& index) {
            const Json* uri = Member(item, "uri");
            if (uri == nullptr || !uri->is_string()) return;
            const std::string text = uri->get<std::string>();
            if (!text.empty() && text[0] == '\x10') {
                Refuse(std::string(kind) + " " + index + ": its uri starts with the byte 0x10");
            }
            if (text.rfind("data:", 0) != 0) return;
            const DataUri parsed = ParseDataUri(text);
            if (parsed.start > 127) {
                Refuse(std::string(kind) + " " + index + ": its data URI has " + std::to_string(parsed.start) +
                       " bytes before its data; the importer reads at most 127");
            }
        });
    }

    // The library adds a view's offset and length in 32 bits, and takes a
    // negative byteStride for a huge one.
    void CheckViews() const {
        EachItem("bufferViews", [&](const Json& view, const std::string& index) {
            const uint64_t end = uint64_t{IntMember(view, "byteOffset", 0)} + IntMember(view, "byteLength", 0);
            if (end > UINT32_MAX) {
                Refuse("buffer view " + index + ": byteOffset " + Shown(view, "byteOffset") + " and byteLength " +
                       Shown(view, "byteLength") + " do not fit in 4 GiB");
            }
            const Json* stride = Member(view, "byteStride");
            if (stride != nullptr && IsInt(*stride) && stride->get<int64_t>() < 0) {
                Refuse("buffer view " + index + ": byteStride " + stride->dump() + " is negative");
            }
        });
    }

    // Elements longer than their view's stride overlap; the library reads the
    // last one past the view's end.
    void CheckAccessors() const {
        EachItem("accessors", [&](const Json& accessor, const std::string& index) {
            const std::optional<uint32_t> viewIndex = UintMember(accessor, "bufferView");
            if (!viewIndex) return;
            const uint32_t stride = IntMember(Item(root_, "bufferViews", *viewIndex), "byteStride", 0);
            const uint32_t size = ElementSize(accessor);
            if (stride != 0 && stride < size) {
                Refuse("accessor " + index + ": its elements of " + std::to_string(size) +
                       " bytes are longer than the byteStride " + std::to_string(stride) + " of buffer view " +
                       std::to_string(*viewIndex));
            }
        });
        EachItem("accessors", [&](const Json& accessor, const std::string& index) {
            const Json* sparse = Member(accessor, "sparse");
            if (sparse != nullptr && sparse->is_object()) CheckSparse(accessor, *sparse, "accessor " + index);
        });
    }

    // A sparse accessor, whose parts the library reads unchecked: it copies
    // the accessor's elements from its view at their length (its own check
    // counted them at their components' length), then reads the sparse
    // count's indices and values from their views at the views' and parts'
    // offsets, and takes a part without a view for one with a view at
    // address 0.  The count it reads as a signed number, and keeps what was
    // in memory where there is none.
    void CheckSparse(const Json& accessor, const Json& sparse, const std::string& where) const {
        const uint64_t size = ElementSize(accessor);
        const Json* countValue = Member(sparse, "count");
        if (countValue == nullptr || !IsInt(*countValue)) Refuse(where + ": its sparse part has no count");
        if (countValue->get<int64_t>() < 0) Refuse(where + ": its sparse count " + countValue->dump() + " is negative");
        const uint64_t count = countValue->get<uint64_t>();
        // Bytes at `offset` of a view, as the library reads them from it.
        const auto fits = [&](const std::string& what, uint32_t viewIndex, uint64_t offset, uint64_t bytes) {
            const uint64_t length = IntMember(Item(root_, "bufferViews", viewIndex), "byteLength", 0);
            if (offset + bytes <= length) return;
            Refuse(where + ": " + what + " (" + std::to_string(bytes) + " bytes from byteOffset " +
                   std::to_string(offset) + ") run past the " + std::to_string(length) + " bytes of buffer view " +
                   std::to_string(viewIndex));
        };
        if (const std::optional<uint32_t> view = UintMember(accessor, "bufferView")) {
            const uint64_t elements = UintMember(accessor, "count").value_or(0);
            fits("its " + std::to_string(elements) + " elements of " + std::to_string(size) + " bytes", *view,
                 IntMember(accessor, "byteOffset", 0), elements * size);
        }
        for (const auto& [part, width] : {std::pair{"indices", uint64_t{0}}, std::pair{"values", size}}) {
            const Json* member = Member(sparse, part);
            if (member == nullptr || !member->is_object()) Refuse(where + ": its sparse part has no " + part);
            const Json* view = Member(*member, "bufferView");
            if (view == nullptr) Refuse(where + ": its sparse " + part + " have no buffer view");
            if (!IsUint(*view)) throw LibraryStops{};
            uint64_t bytes = width;
            if (bytes == 0) {
                switch (IntMember(*member, "componentType", 5120)) {
                    case 5121: bytes = 1; break;
                    case 5123: bytes = 2; break;
                    case 5125: bytes = 4; break;
                    default: throw LibraryStops{};  // refused by the library before it reads one
                }
            }
            fits("its sparse " + std::string(part), view->get<uint32_t>(), IntMember(*member, "byteOffset", 0),
                 count * bytes);
        }
    }

    // The library makes room for count - 1 lines of a line strip, count - 2
    // triangles of a fan and count lines of a loop, writes the first one
    // whatever the count, and closes a loop with the first line's first
    // vertex, which it has not written when that line named a vertex beyond
    // the primitive's.
    void CheckPrimitives() const {
        EachItem("meshes", [&](const Json& mesh, const std::string& meshIndex) {
            const Json* primitives = Member(mesh, "primitives");
            if (primitives == nullptr || !primitives->is_array()) return;
            const Json* name = Member(mesh, "name");
            std::string meshName = "mesh " + meshIndex;
            if (name != nullptr && name->is_string()) meshName += " (\"" + name->get<std::string>() + "\")";
            for (std::size_t p = 0; p < primitives->size(); ++p) {
                try {
                    CheckPrimitive((*primitives)[p], meshName + " primitive " + std::to_string(p));
                } catch (const LibraryStops&) {
                }
            }
        });
    }

    void CheckPrimitive(const Json& primitive, const std::string& where) const {
        if (!primitive.is_object()) return;
        const uint32_t mode = IntMember(primitive, "mode", kTriangles);
        const std::optional<uint32_t> indices = UintMember(primitive, "indices");
        if (!indices || (mode != kLineLoop && mode != kLineStrip && mode != kTriangleFan)) return;
        const Json& accessor = Item(root_, "accessors", *indices);
        const std::optional<uint32_t> count = UintMember(accessor, "count");
        if (!count) throw LibraryStops{};
        const std::string counted = std::to_string(*count) + (*count == 1 ? " index" : " indices");
        if (mode == kLineStrip && *count == 1) Refuse(where + ": a line strip of 1 index; it needs two or more");
        if (mode == kTriangleFan && *count == 2) {
            Refuse(where + ": a triangle fan of 2 indices; it needs three or more");
        }
        if (mode != kLineLoop) return;
        if (*count < 2) Refuse(where + ": a line loop of " + counted + "; it needs two or more");
        const uint32_t vertices = VertexCount(primitive);
        const uint32_t first = Index(accessor, *indices, 0, where), second = Index(accessor, *indices, 1, where);
        if (first >= vertices || second >= vertices) {
            Refuse(where + ": its line loop's first line joins vertices " + std::to_string(first) + " and " +
                   std::to_string(second) + ", but the primitive has " + std::to_string(vertices) +
                   (vertices == 1 ? " vertex" : " vertices"));
        }
    }

    // The count of the POSITION accessor, as the library picks it from the
    // attributes in the file's order; 0 without one.
    uint32_t VertexCount(const Json& primitive) const {
        const Json* attributes = Member(primitive, "attributes");
        if (attributes == nullptr) return 0;
        if (!attributes->is_object()) throw LibraryStops{};
        std::vector<uint32_t> positions;
        for (const auto& [name, value] : attributes->items()) {
            if (!IsUint(value) || name.compare(0, 8, "POSITION") != 0) continue;
            // The set's number after "POSITION_", as atoi reads it; 0 without one.
            const int set = name.size() > 8 && name[8] == '_' ? std::atoi(name.c_str() + 9) : 0;
            const auto index = static_cast<std::size_t>(set);
            if (positions.size() != index) throw LibraryStops{};
            positions.push_back(value.get<uint32_t>());
        }
        if (positions.empty()) return 0;
        const std::optional<uint32_t> count = UintMember(Item(root_, "accessors", positions[0]), "count");
        if (!count) throw LibraryStops{};
        return *count;
    }

    // Index `i` of an index accessor, read as the library reads it: the
    // element's first four bytes at most, little-endian, at the view's and
    // the accessor's offsets and i strides on, all added in 32 bits.
    uint32_t Index(const Json& accessor, uint32_t accessorIndex, uint32_t i, const std::string& where) const {
        const std::string named =
            where + ": index " + std::to_string(i) + " of accessor " + std::to_string(accessorIndex);
        const Json* sparse = Member(accessor, "sparse");
        if (sparse != nullptr && sparse->is_object()) Refuse(named + " is sparse, and cannot be checked");
        const std::optional<uint32_t> viewIndex = UintMember(accessor, "bufferView");
        if (!viewIndex) throw LibraryStops{};
        const Json& view = Item(root_, "bufferViews", *viewIndex);
        const uint32_t size = ElementSize(accessor);
        const uint32_t stride = IntMember(view, "byteStride", 0) != 0 ? IntMember(view, "byteStride", 0) : size;
        const uint32_t step = i * stride;
        if (step >= IntMember(view, "byteLength", 0)) throw LibraryStops{};
        const uint32_t at = IntMember(view, "byteOffset", 0) + IntMember(accessor, "byteOffset", 0) + step;
        const std::size_t length = std::min<uint32_t>(size, 4);
        const std::optional<uint32_t> bufferIndex = UintMember(view, "buffer");
        if (!bufferIndex) throw LibraryStops{};
        const std::vector<uint8_t> bytes = BufferBytes(*bufferIndex, at, length, named);
        uint32_t value = 0;
        for (std::size_t k = bytes.size(); k-- > 0;) value = value << 8 | bytes[k];
        return value;
    }

    // `length` bytes at `at` of a buffer, as the library loads it.
    std::vector<uint8_t> BufferBytes(uint32_t index, uint32_t at, std::size_t length, const std::string& named) const {
        const auto within = [&](uint64_t size) {
            if (uint64_t{at} + length > size) {
                Refuse(named + " lies outside buffer " + std::to_string(index) + " of " + std::to_string(size) +
                       " bytes");
            }
        };
        const auto slice = [&](const std::vector<uint8_t>& data, std::size_t from, std::size_t size) {
            within(size);
            return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from + at),
                                        data.begin() + static_cast<std::ptrdiff_t>(from + at + length));
        };
        if (binary_ && index == 0) {
            const auto [from, size] = Body();
            return slice(file_, from, size);
        }
        const Json& buffer = Item(root_, "buffers", index);
        const uint32_t stated = IntMember(buffer, "byteLength", 0);
        const Json* uri = Member(buffer, "uri");
        if (uri == nullptr || !uri->is_string()) throw LibraryStops{};
        const std::string text = uri->get<std::string>();
        if (text.rfind("data:", 0) == 0) {
            const DataUri parsed = ParseDataUri(text);
            const std::string_view data = std::string_view(text).substr(parsed.start);
            if (!parsed.base64) {
                if (stated != data.size()) throw LibraryStops{};
                std::vector<uint8_t> raw(data.begin(), data.end());
                for (const std::size_t nul : parsed.cleared) {
                    if (nul >= parsed.start) raw[nul - parsed.start] = 0;
                }
                return slice(raw, 0, raw.size());
            }
            const std::vector<uint8_t> decoded = DecodeBase64(data);
            if (decoded.empty() || (stated > 0 && decoded.size() != stated)) throw LibraryStops{};
            return slice(decoded, 0, decoded.size());
        }
        if (stated == 0) throw LibraryStops{};
        // A file beside the glTF file, named as the library joins the names.
        const std::size_t slash = path_.find_last_of("/\\");
        const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
        const std::string file = folder + text.c_str();
        RegularFile opened;
        bool notRegular = false;
        if (!opened.Open(file.c_str(), &notRegular, PathText::Utf8)) {
            if (notRegular) Refuse("buffer " + std::to_string(index) + ": \"" + file + "\" is not a regular file");
            throw LibraryStops{};  // the library cannot open it either
        }
        if (opened.Size() < stated) throw LibraryStops{};
        within(stated);
        std::vector<uint8_t> bytes(length);
        if (opened.ReadAt(at, bytes.data(), length) != static_cast<std::int64_t>(length)) throw LibraryStops{};
        return bytes;
    }

    // Where a GLB file's binary chunk lies: after the JSON chunk, rounded up
    // to four bytes, when the header's length reaches past its chunk header.
    std::pair<std::size_t, std::size_t> Body() const {
        const uint64_t json = Word(file_, 12);
        const uint64_t start = 12 + 8 + ((json + 3) & ~uint64_t{3}) + 8;
        if (Word(file_, 8) < start) throw LibraryStops{};  // no body: buffer 0 has no data
        if (start > file_.size() || Word(file_, start - 4) != kBinChunk) throw LibraryStops{};
        const uint64_t size = Word(file_, start - 8);
        if (size == 0 || start + size > file_.size()) throw LibraryStops{};
        return {static_cast<std::size_t>(start), static_cast<std::size_t>(size)};
    }

    const std::string& path_;
    const std::vector<uint8_t>& file_;
    Json root_;
    bool binary_;
};

}  // namespace

void CheckGltf2File(const std::string& path, bool binary) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (binary) {
        if (file.size() < 20 || Word(file, 0) != kGlbMagic || Word(file, 4) != 2 || Word(file, 16) != kJsonChunk) {
            return;
        }
        if (Word(file, 12) > file.size() - 20) return;
        text = text.substr(20, Word(file, 12));
    }
    // The library reads the JSON part as a C string.
    text = text.substr(0, text.find('\0'));
    Json root = Parse(text);
    if (!root.is_object()) return;
    Gltf2Check(path, file, std::move(root), binary).Run();
}
