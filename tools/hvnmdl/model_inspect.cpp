#include "model_inspect.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "geometry.h"
#include "texture_sets.h"

namespace {

// Length of the UTF-8 sequence at `i`, or 0 when the bytes there are not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const uint8_t b = byte(i);
    const auto tail = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint8_t b1 = byte(i + 1);
        if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint8_t b1 = byte(i + 1);
        if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    return 0;
}

// The output, gathered in one block and written in large pieces.  Numbers,
// hex and escapes are formatted straight into the block: nothing is built or
// allocated per field, so a file of millions of nodes costs no more memory
// than a small one.
class Output {
public:
    explicit Output(std::ostream& out) : out_(out), buffer_(new char[kSize]) {}
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Put(char c) {
        if (used_ == kSize) Flush();
        buffer_[used_++] = c;
    }
    void Put(std::string_view text) {
        if (text.size() <= 16 && kSize - used_ >= 16) {  // keys and punctuation: no call to memcpy
            for (const char c : text) buffer_[used_++] = c;
            return;
        }
        while (!text.empty()) {
            if (used_ == kSize) Flush();
            const size_t n = std::min(text.size(), kSize - used_);
            std::memcpy(buffer_.get() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }
    // Room for `most` bytes (at most 64) at the end; Commit says how far they went.
    char* Room(size_t most) {
        if (kSize - used_ < most) Flush();
        return buffer_.get() + used_;
    }
    void Commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }

    // Numbers that fit 32 bits take the 32-bit division (most do).
    void Unsigned(uint64_t value) {
        char* at = Room(24);
        Commit(value <= UINT32_MAX ? std::to_chars(at, at + 24, static_cast<uint32_t>(value)).ptr
                                   : std::to_chars(at, at + 24, value).ptr);
    }
    void Signed(int64_t value) {
        char* at = Room(24);
        Commit(value >= INT32_MIN && value <= INT32_MAX ? std::to_chars(at, at + 24, static_cast<int32_t>(value)).ptr
                                                        : std::to_chars(at, at + 24, value).ptr);
    }
    // "0x" and at least `width` upper-case hex digits, as printf's "0x%0*llX".
    void Hex(uint64_t value, int width = 8) {
        int digits = 1;
        while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
        digits = std::max(digits, width);
        char* at = Room(static_cast<size_t>(digits) + 2);
        at[0] = '0';
        at[1] = 'x';
        for (int i = digits - 1; i >= 0; --i, value >>= 4) at[2 + i] = kUpperHex[value & 15];
        Commit(at + 2 + digits);
    }
    // The shortest digits that read back as the same float, as std::to_chars.
    void ShortFloat(float value) {
        char* at = Room(32);
        Commit(std::to_chars(at, at + 32, value).ptr);
    }
    void Flush() {
        if (used_ > 0) out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    static constexpr char kLowerHex[] = "0123456789abcdef";

private:
    static constexpr size_t kSize = 1 << 16;
    std::ostream& out_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

// JSON as nlohmann::json dumps it compactly with ASCII output (what the
// command wrote before it streamed): keys in byte order, numbers as its
// serializer writes them, every code point above U+007E as \uXXXX.

// A float as the library writes the double it widens to.  Whole numbers up
// to 2^24 are written directly: for each of them the library's shortest
// digits are the number itself and ".0" (checked for every one of them).
void JsonFloat(Output& out, float value) {
    if (!std::isfinite(value)) {
        out.Put("null");
        return;
    }
    constexpr float kWhole = 16777216.0f;
    if (value >= -kWhole && value <= kWhole && value == static_cast<float>(static_cast<int32_t>(value))) {
        if (value == 0 && std::signbit(value)) out.Put('-');
        out.Signed(static_cast<int32_t>(value));
        out.Put(".0");
        return;
    }
    char* at = out.Room(64);
    out.Commit(nlohmann::detail::to_chars(at, at + 64, static_cast<double>(value)));
}

void JsonUnicodeEscape(Output& out, uint32_t unit) {
    char* at = out.Room(6);
    at[0] = '\\';
    at[1] = 'u';
    for (int i = 3; i >= 0; --i, unit >>= 4) at[2 + i] = Output::kLowerHex[unit & 15];
    out.Commit(at + 6);
}

void JsonCodePoint(Output& out, uint32_t code) {
    switch (code) {
    case 0x08: out.Put("\\b"); return;
    case 0x09: out.Put("\\t"); return;
    case 0x0A: out.Put("\\n"); return;
    case 0x0C: out.Put("\\f"); return;
    case 0x0D: out.Put("\\r"); return;
    case 0x22: out.Put("\\\""); return;
    case 0x5C: out.Put("\\\\"); return;
    default: break;
    }
    if (code >= 0x20 && code < 0x7F) {
        out.Put(static_cast<char>(code));
    } else if (code <= 0xFFFF) {
        JsonUnicodeEscape(out, code);
    } else {
        JsonUnicodeEscape(out, 0xD7C0 + (code >> 10));
        JsonUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
    }
}

bool PlainJsonByte(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// `bytes` as a quoted JSON string: UTF-8 by its code points; anything else
// byte by byte as the code points U+0000 to U+00FF (JsonTextOf).
void JsonText(Output& out, std::string_view bytes) {
    const bool utf8 = IsUtf8(bytes);
    out.Put('"');
    for (size_t i = 0; i < bytes.size();) {
        size_t plain = i;
        while (plain < bytes.size() && PlainJsonByte(bytes[plain])) ++plain;
        out.Put(bytes.substr(i, plain - i));
        i = plain;
        if (i == bytes.size()) break;
        const auto b = static_cast<uint8_t>(bytes[i]);
        const size_t n = utf8 ? Utf8Length(bytes, i) : 1;
        uint32_t code = n == 1 ? b : b & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k) code = code << 6 | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        JsonCodePoint(out, code);
        i += n;
    }
    out.Put('"');
}

// A message or name of ours as a JSON string; one that is not UTF-8 as the
// library writes it, with replacement characters.
void JsonString(Output& out, std::string_view text) {
    if (IsUtf8(text)) {
        JsonText(out, text);
    } else {
        out.Put(nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    }
}

void HexBytes(Output& out, std::string_view bytes) {
    for (const char c : bytes) {
        char* at = out.Room(2);
        at[0] = Output::kLowerHex[static_cast<uint8_t>(c) >> 4];
        at[1] = Output::kLowerHex[static_cast<uint8_t>(c) & 15];
        out.Commit(at + 2);
    }
}

// `"key":` and a file string: the text, and after it its bytes in hex under
// "keyBytes" when it is not UTF-8 (the keys sort in that order).
void JsonFileText(Output& out, std::string_view key, std::string_view bytes) {
    out.Put('"');
    out.Put(key);
    out.Put("\":");
    JsonText(out, bytes);
    if (!IsUtf8(bytes)) {
        out.Put(",\"");
        out.Put(key);
        out.Put("Bytes\":\"");
        HexBytes(out, bytes);
        out.Put('"');
    }
}

// A label's name as JsonFileText writes a text, shown cut when it is long,
// then its whole length under "keyLength" when it is cut (the keys sort in
// that order).
void JsonName(Output& out, std::string_view key, std::string_view name) {
    JsonFileText(out, key, ShownName(name));
    if (name.size() <= kMostShownNameBytes) return;
    out.Put(",\"");
    out.Put(key);
    out.Put("Length\":");
    out.Unsigned(name.size());
}

void JsonKey(Output& out, std::string_view key, bool first = false) {
    if (!first) out.Put(',');
    out.Put('"');
    out.Put(key);
    out.Put("\":");
}

void JsonFloats(Output& out, const float* v, int n) {
    out.Put('[');
    for (int i = 0; i < n; ++i) {
        if (i > 0) out.Put(',');
        JsonFloat(out, v[i]);
    }
    out.Put(']');
}

void JsonBounds(Output& out, const geometry::Bounds& bounds) {
    if (bounds.empty) {
        out.Put("null");
        return;
    }
    out.Put("{\"max\":");
    JsonFloats(out, bounds.max.data(), 3);
    out.Put(",\"min\":");
    JsonFloats(out, bounds.min.data(), 3);
    out.Put('}');
}

void JsonBool(Output& out, bool value) { out.Put(value ? "true" : "false"); }

void ColourText(Output& out, uint32_t argb) {
    char* at = out.Room(9);
    at[0] = '#';
    for (int i = 7; i >= 0; --i, argb >>= 4) at[1 + i] = Output::kUpperHex[argb & 15];
    out.Commit(at + 9);
}

std::string_view CodeBytes(const uint32_t& code) { return {reinterpret_cast<const char*>(&code), 4}; }

// Reads from the loaded data block only: geometry beyond what the reader
// checked may point anywhere, so every read is bounded here.
class Block {
public:
    explicit Block(const ModelFile& model)
        : start_(model.buffers.empty() ? 0 : reinterpret_cast<uintptr_t>(model.buffers.front().data())),
          size_(model.buffers.empty() ? 0 : model.buffers.front().size()) {}

    bool Read(uintptr_t address, void* out, std::size_t n) const {
        if (address < start_ || address - start_ > size_ || n > size_ - (address - start_)) return false;
        std::memcpy(out, reinterpret_cast<const void*>(address), n);
        return true;
    }
    uint32_t U32(uintptr_t address, bool& ok) const {
        uint32_t v = 0;
        ok = ok && Read(address, &v, 4);
        return v;
    }
    uint16_t U16(uintptr_t address, bool& ok) const {
        uint16_t v = 0;
        ok = ok && Read(address, &v, 2);
        return v;
    }
    // The file offset of an address the reader made: block start + o - 16,
    // in the 32-bit address space (a label at 0xFFFFFFFF stays that number).
    uint32_t Offset(uintptr_t address) const { return static_cast<uint32_t>(address - start_ + kModelHeaderSize); }
    uintptr_t Start() const { return start_; }
    std::size_t Size() const { return size_; }

private:
    uintptr_t start_;
    std::size_t size_;
};

// A file offset as JSON, null for no address.
void JsonOffset(Output& out, const Block& block, uintptr_t address) {
    if (address == 0) {
        out.Put("null");
    } else {
        out.Unsigned(block.Offset(address));
    }
}

const std::string_view* LabelAt(const ModelFile& model, uintptr_t address) {
    if (model.labelsByAddress.empty()) return nullptr;
    const auto found = model.labelsByAddress.find(address);
    return found == model.labelsByAddress.end() ? nullptr : &found->second;
}

// One stored count of a model record; `known` false shows as null.
struct Count {
    std::string_view key;
    int64_t value = 0;
    bool known = true;
};

// What both outputs show of a model record: its kind and stored counts, and
// each mesh as the geometry library reads it with the bounds of its drawn
// corners.  One is kept for the whole walk, so its lists keep their room.
struct RecordFacts {
    uintptr_t address = 0;
    const std::string_view* label = nullptr;
    const char* kind = nullptr;  // none for a file of no format
    Count counts[3];             // in the order the text names them
    int countCount = 0;
    geometry::Model read;
    std::vector<geometry::Bounds> meshBounds;
    geometry::Bounds bounds;
    uint64_t triangles = 0;
};

geometry::BlockBytes GeometryBytes(const Block& block) {
    return geometry::BlockBytes(reinterpret_cast<const uint8_t*>(block.Start()), block.Size(), block.Start());
}

// The model record's kind and counts as docs/model-format.md lays them out.
// The record itself is as long as the reader reads it; fields beyond that are
// shown when present.
void ReadRecord(const ModelFile& model, const Block& block, uintptr_t record, RecordFacts& facts) {
    facts.address = record;
    facts.label = LabelAt(model, record);
    facts.kind = nullptr;
    facts.countCount = 0;
    const auto count = [&](std::string_view key, int64_t value, bool known = true) {
        facts.counts[facts.countCount++] = {key, value, known};
    };
    bool ok = true;
    switch (model.format) {
    case ModelFormat::Basic: {
        facts.kind = "basic";
        count("points", block.U32(record + 8, ok));
        count("meshSets", block.U16(record + kBasicMeshSetCount, ok));
        bool counted = true;
        const uint16_t materialCount = block.U16(record + kBasicModelReadSize, counted);
        count("materials", materialCount, counted);
        break;
    }
    case ModelFormat::Chunk: {
        facts.kind = "chunk";
        const uint32_t vertices = block.U32(record + kChunkVertices, ok);
        const uint32_t polygons = block.U32(record + kChunkPolygons, ok);
        count("vertices", vertices == 0 ? 0 : block.U32(vertices, ok));
        count("groups", polygons == 0 ? 0 : block.U32(polygons, ok));
        break;
    }
    case ModelFormat::MeshList: {
        facts.kind = "meshlist";
        const uint32_t attributes = block.U32(record + kMeshListAttributes, ok);
        int entries = 0;
        for (uintptr_t entry = attributes; ok && attributes != 0; entry += kVertexAttributeEntrySize, ++entries) {
            uint8_t kind = kVertexAttributeEnd;
            ok = block.Read(entry, &kind, 1);
            if (kind == kVertexAttributeEnd) break;
        }
        count("vertexAttributes", entries);
        count("opaqueMeshes", static_cast<int16_t>(block.U16(record + kMeshListOpaqueCount, ok)));
        count("translucentMeshes", static_cast<int16_t>(block.U16(record + kMeshListTranslucentCount, ok)));
        break;
    }
    case ModelFormat::None:
        break;
    }
    (void)ok;  // a record the reader accepted holds its counts

    facts.read = geometry::ReadModel(GeometryBytes(block), static_cast<geometry::Format>(model.format), record,
                                     geometry::Detail::Full);
    facts.meshBounds.clear();
    facts.bounds = {};
    facts.triangles = 0;
    for (const geometry::Mesh& mesh : facts.read.meshes) {
        geometry::Bounds bounds;
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t corner : triangle) bounds.Add(mesh.positions[corner]);
        }
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t corner : triangle) facts.bounds.Add(mesh.positions[corner]);
        }
        facts.triangles += mesh.triangleCount;
        facts.meshBounds.push_back(bounds);
    }
}

// The hierarchy's triangles as drawn (a record under two nodes counts twice)
// and the bounds of every drawn vertex through the node transforms.
void HierarchyTotals(const ModelFile& model, const Block& block, uint64_t& triangles, geometry::Bounds& bounds) {
    if (model.root == nullptr) return;
    const geometry::Scene scene = geometry::ReadScene(GeometryBytes(block), static_cast<geometry::Format>(model.format),
                                                      reinterpret_cast<uintptr_t>(model.root), geometry::Detail::Full);
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        if (scene.nodes[i].model == 0) continue;
        for (const geometry::Mesh& mesh : scene.records.at(scene.nodes[i].model).meshes) {
            triangles += mesh.triangleCount;
            for (const auto& triangle : mesh.triangles) {
                for (uint32_t corner : triangle) bounds.Add(geometry::Transform(scene.world[i], mesh.positions[corner]));
            }
        }
    }
}

// The nodes in the reader's walk order, each once: a link to a node already
// listed is shown as a link only.  An explicit stack, since files may nest
// deeply, and one bit per byte of the block for the nodes listed.
template <class Visit>
void WalkNodes(const ModelFile& model, const Block& block, Visit visit) {
    if (model.root == nullptr) return;
    std::vector<bool> seen(block.Size() + 1, false);
    std::vector<std::pair<uintptr_t, int>> stack{{reinterpret_cast<uintptr_t>(model.root), 0}};
    while (!stack.empty()) {
        const auto [address, depth] = stack.back();
        stack.pop_back();
        ObjectNode node;
        if (!block.Read(address, &node, sizeof node) || seen[address - block.Start()]) continue;
        seen[address - block.Start()] = true;
        visit(address, depth, node);
        if (node.sibling != 0) stack.emplace_back(node.sibling, depth);
        if (node.child != 0) stack.emplace_back(node.child, depth + 1);
    }
}

const char* FormatName(ModelFormat format) {
    switch (format) {
    case ModelFormat::Basic: return "basic";
    case ModelFormat::Chunk: return "chunk";
    case ModelFormat::MeshList: return "meshlist";
    case ModelFormat::None: break;
    }
    return nullptr;
}

// ---- JSON ----

void JsonTexture(Output& out, const geometry::Mesh& mesh) {
    if (mesh.texture == geometry::kUntextured) {
        out.Put("null");
    } else {
        out.Unsigned(mesh.texture);
    }
}

void JsonTextures(Output& out, const RecordFacts& facts) {
    out.Put('[');
    bool first = true;
    for (const geometry::Mesh& mesh : facts.read.meshes) {
        if (!first) out.Put(',');
        first = false;
        JsonTexture(out, mesh);
    }
    out.Put(']');
}

template <class Each>
void JsonArray(Output& out, std::size_t n, Each each) {
    out.Put('[');
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.Put(',');
        each(i);
    }
    out.Put(']');
}

// Every vertex's vector, or only whether the mesh has them.
template <class Vectors>
void JsonVectorsOrPresence(Output& out, const Vectors& vectors, bool everyVertex) {
    if (everyVertex) {
        JsonArray(out, vectors.size(), [&](std::size_t i) {
            JsonFloats(out, vectors[i].data(), static_cast<int>(vectors[i].size()));
        });
    } else {
        JsonBool(out, !vectors.empty());
    }
}

void JsonMesh(Output& out, const geometry::Mesh& mesh, const geometry::Bounds& bounds, const TextureSet* set,
              bool everyVertex) {
    JsonKey(out, "bounds", true);
    JsonBounds(out, bounds);
    JsonKey(out, "colour");
    out.Put('"');
    ColourText(out, mesh.colour);
    out.Put('"');
    if (everyVertex) {
        JsonKey(out, "colours");
        JsonArray(out, mesh.colours.size(), [&](std::size_t i) {
            out.Put('"');
            ColourText(out, mesh.colours[i]);
            out.Put('"');
        });
    }
    JsonKey(out, "cornerColours");
    JsonBool(out, !mesh.colours.empty());
    JsonKey(out, "flags");
    out.Unsigned(mesh.flags);
    JsonKey(out, "normals");
    JsonVectorsOrPresence(out, mesh.normals, everyVertex);
    JsonKey(out, "offset");
    out.Unsigned(mesh.offset);
    if (everyVertex) {
        JsonKey(out, "positions");
        JsonVectorsOrPresence(out, mesh.positions, true);
    }
    JsonKey(out, "texture");
    JsonTexture(out, mesh);
    JsonKey(out, "textureName");
    const std::string name =
        set != nullptr && mesh.texture != geometry::kUntextured ? TextureNameAt(*set, mesh.texture) : std::string();
    if (name.empty()) {
        out.Put("null");
    } else {
        JsonString(out, name);
    }
    JsonKey(out, "translucent");
    JsonBool(out, mesh.translucent);
    if (everyVertex) {
        JsonKey(out, "triangleList");
        JsonArray(out, mesh.triangles.size(), [&](std::size_t i) {
            JsonArray(out, 3, [&](std::size_t k) { out.Unsigned(mesh.triangles[i][k]); });
        });
    }
    JsonKey(out, "triangles");
    out.Unsigned(mesh.triangleCount);
    JsonKey(out, "uvs");
    JsonVectorsOrPresence(out, mesh.uvs, everyVertex);
    JsonKey(out, "vertices");
    out.Unsigned(mesh.positions.size());
}

void JsonRecord(Output& out, const Block& block, const RecordFacts& facts, const InfoOptions& options) {
    // The counts go between the other keys in byte order.
    Count counts[3];
    std::copy(facts.counts, facts.counts + facts.countCount, counts);
    for (int i = 1; i < facts.countCount; ++i) {
        for (int k = i; k > 0 && counts[k].key < counts[k - 1].key; --k) std::swap(counts[k], counts[k - 1]);
    }
    const Count* next = counts;
    const Count* const end = counts + facts.countCount;
    bool first = true;
    // Writes the counts whose keys sort before `name`, then the separator.
    const auto before = [&](std::string_view name) {
        for (; next != end && next->key < name; ++next) {
            JsonKey(out, next->key, first);
            first = false;
            if (next->known) {
                out.Signed(next->value);
            } else {
                out.Put("null");
            }
        }
        if (!first) out.Put(',');
        first = false;
    };
    const auto key = [&](std::string_view name) {
        before(name);
        JsonKey(out, name, true);
    };
    key("bounds");
    JsonBounds(out, facts.bounds);
    if (!facts.read.problems.empty()) {
        key("geometryProblems");
        JsonArray(out, facts.read.problems.size(), [&](std::size_t i) {
            const geometry::Problem& problem = facts.read.problems[i];
            out.Put("{\"expected\":");
            JsonString(out, problem.what);
            out.Put(",\"offset\":");
            out.Unsigned(problem.offset);
            out.Put('}');
        });
    }
    if (facts.kind != nullptr) {
        key("kind");
        out.Put('"');
        out.Put(facts.kind);
        out.Put('"');
    }
    if (facts.label == nullptr) {
        key("label");
        out.Put("null");
    } else {
        before("label");
        JsonName(out, "label", *facts.label);
    }
    key("meshes");
    const TextureSet* set = FindTextureSet(options.textureSet);
    JsonArray(out, facts.read.meshes.size(), [&](std::size_t i) {
        out.Put('{');
        JsonMesh(out, facts.read.meshes[i], facts.meshBounds[i], set, options.everyVertex);
        out.Put('}');
    });
    key("offset");
    JsonOffset(out, block, facts.address);
    key("textures");
    JsonTextures(out, facts);
    key("triangles");
    out.Unsigned(facts.triangles);
    // The counts that sort after every other key.
    for (; next != end; ++next) {
        JsonKey(out, next->key);
        if (next->known) {
            out.Signed(next->value);
        } else {
            out.Put("null");
        }
    }
}

void JsonNode(Output& out, const ModelFile& model, const Block& block, uintptr_t address, int depth,
              const ObjectNode& node, RecordFacts& record, const InfoOptions& options) {
    out.Put("{\"child\":");
    JsonOffset(out, block, node.child);
    out.Put(",\"depth\":");
    out.Signed(depth);
    out.Put(",\"flags\":");
    out.Unsigned(node.flags);
    out.Put(',');
    if (const std::string_view* label = LabelAt(model, address); label != nullptr) {
        JsonName(out, "label", *label);
    } else {
        out.Put("\"label\":null");
    }
    out.Put(",\"model\":");
    if (node.model == 0) {
        out.Put("null");
    } else {
        ReadRecord(model, block, node.model, record);
        out.Put('{');
        JsonRecord(out, block, record, options);
        out.Put('}');
    }
    out.Put(",\"offset\":");
    JsonOffset(out, block, address);
    out.Put(",\"position\":");
    JsonFloats(out, node.position, 3);
    out.Put(",\"rotation\":[");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out.Put(',');
        out.Signed(node.rotation[i]);
    }
    out.Put("],\"scale\":");
    JsonFloats(out, node.scale, 3);
    out.Put(",\"sibling\":");
    JsonOffset(out, block, node.sibling);
    out.Put('}');
}

// A list of the top level: "[]" when empty, else one entry a line.
class JsonList {
public:
    explicit JsonList(Output& out) : out_(out) { out_.Put('['); }
    void Next() {
        out_.Put(first_ ? "\n    " : ",\n    ");
        first_ = false;
    }
    void End() { out_.Put(first_ ? "]" : "\n  ]"); }

private:
    Output& out_;
    bool first_ = true;
};

void WriteJson(const ModelFile& model, const ModelReadReport& report, std::ostream& stream,
               const InfoOptions& options) {
    Output out(stream);
    const Block block(model);
    const char* format = FormatName(model.format);
    out.Put("{\n  \"format\": ");
    if (format == nullptr) {
        out.Put("null");
    } else {
        out.Put('"');
        out.Put(format);
        out.Put('"');
    }
    out.Put(",\n  \"fileSize\": ");
    out.Unsigned(report.fileSize);
    out.Put(",\n  \"chunkListOffset\": ");
    if (report.chunkListOffset == 0) {
        out.Put("null");
    } else {
        out.Unsigned(report.chunkListOffset);
    }
    out.Put(",\n  \"nodes\": ");
    JsonList nodes(out);
    RecordFacts record;
    WalkNodes(model, block, [&](uintptr_t address, int depth, const ObjectNode& node) {
        nodes.Next();
        JsonNode(out, model, block, address, depth, node, record, options);
    });
    nodes.End();
    out.Put(",\n  \"labels\": ");
    JsonList labels(out);
    for (const auto& [address, name] : model.labelsByAddress) {
        labels.Next();
        out.Put('{');
        JsonName(out, "name", name);
        out.Put(",\"offset\":");
        JsonOffset(out, block, address);
        out.Put('}');
    }
    labels.End();
    out.Put(",\n  \"chunks\": ");
    JsonList chunks(out);
    for (const ModelChunkEntry& chunk : report.chunks) {
        chunks.Next();
        out.Put('{');
        JsonFileText(out, "code", CodeBytes(chunk.code));
        out.Put(",\"offset\":");
        out.Unsigned(chunk.offset);
        out.Put(",\"size\":");
        out.Unsigned(chunk.size);
        out.Put('}');
    }
    chunks.End();
    // The texts and name lists, in byte order of their keys.
    const auto names = [&](std::string_view key, const std::vector<std::string_view>& list) {
        out.Put(",\n  \"");
        out.Put(key);
        out.Put("\": ");
        JsonArray(out, list.size(), [&](std::size_t i) { JsonText(out, ShownName(list[i])); });
        if (!std::all_of(list.begin(), list.end(), [](std::string_view name) { return IsUtf8(ShownName(name)); })) {
            out.Put(",\n  \"");
            out.Put(key);
            out.Put("Bytes\": ");
            JsonArray(out, list.size(), [&](std::size_t i) {
                const std::string_view shown = ShownName(list[i]);
                if (IsUtf8(shown)) {
                    out.Put("null");
                } else {
                    out.Put('"');
                    HexBytes(out, shown);
                    out.Put('"');
                }
            });
        }
        const auto whole = [](std::string_view name) { return name.size() <= kMostShownNameBytes; };
        if (std::all_of(list.begin(), list.end(), whole)) return;
        out.Put(",\n  \"");
        out.Put(key);
        out.Put("Lengths\": ");
        JsonArray(out, list.size(), [&](std::size_t i) {
            if (whole(list[i])) {
                out.Put("null");
            } else {
                out.Unsigned(list[i].size());
            }
        });
    };
    const auto text = [&](std::string_view key, std::string_view bytes) {
        out.Put(",\n  \"");
        out.Put(key);
        out.Put("\": ");
        JsonText(out, bytes);
        if (IsUtf8(bytes)) return;
        out.Put(",\n  \"");
        out.Put(key);
        out.Put("Bytes\": \"");
        HexBytes(out, bytes);
        out.Put('"');
    };
    names("animations", model.animations);
    text("author", model.author);
    text("description", model.description);
    names("morphs", model.morphs);
    text("tool", model.tool);
    out.Put(",\n  \"problems\": ");
    JsonList problems(out);
    for (const ModelProblem& problem : report.problems) {
        problems.Next();
        out.Put("{\"expected\":");
        JsonString(out, problem.expected);
        out.Put(",\"offset\":");
        out.Unsigned(problem.offset);
        out.Put(",\"rejected\":");
        JsonBool(out, problem.rejected);
        out.Put('}');
    }
    problems.End();
    uint64_t triangles = 0;
    geometry::Bounds bounds;
    HierarchyTotals(model, block, triangles, bounds);
    out.Put(",\n  \"textureSet\": ");
    if (FindTextureSet(options.textureSet) == nullptr) {
        out.Put("null");
    } else {
        JsonString(out, options.textureSet);
    }
    out.Put(",\n  \"triangles\": ");
    out.Unsigned(triangles);
    out.Put(",\n  \"bounds\": ");
    JsonBounds(out, bounds);
    out.Put("\n}\n");
}

// ---- text ----

enum class Backslash { Escaped, AsItIs };

// The bytes as TerminalText writes them, straight to the output. A path keeps
// its backslashes as they are: on Windows they are its separators.
void TerminalTextTo(Output& out, std::string_view bytes, char quote = 0, Backslash backslash = Backslash::Escaped) {
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        size_t n = Utf8Length(bytes, i);
        // C1 controls (U+0080 to U+009F) act on terminals too.
        if (n == 2 && b == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0) n = 0;
        if (n == 0 || b < 0x20 || b == 0x7F) {
            char* at = out.Room(4);
            at[0] = '\\';
            at[1] = 'x';
            at[2] = Output::kUpperHex[b >> 4];
            at[3] = Output::kUpperHex[b & 15];
            out.Commit(at + 4);
            i += 1;
        } else if ((b == '\\' && backslash == Backslash::Escaped) || (quote != 0 && b == static_cast<uint8_t>(quote))) {
            out.Put('\\');
            out.Put(static_cast<char>(b));
            i += 1;
        } else {
            out.Put(bytes.substr(i, n));
            i += n;
        }
    }
}

void TextOffset(Output& out, uint32_t offset) { out.Hex(offset); }

// A name as TerminalTextTo shows it, quoted when `quote` is given, cut when
// it is long and then followed by its whole length.
void TextShownName(Output& out, std::string_view name, char quote = 0) {
    const std::string_view shown = ShownName(name);
    if (quote != 0) out.Put(quote);
    TerminalTextTo(out, shown, quote);
    if (quote != 0) out.Put(quote);
    if (shown.size() == name.size()) return;
    out.Put(" (the first ");
    out.Unsigned(shown.size());
    out.Put(" of ");
    out.Unsigned(name.size());
    out.Put(" bytes)");
}

void TextName(Output& out, const std::string_view* label) {
    if (label == nullptr) return;
    out.Put(' ');
    TextShownName(out, *label, '"');
}

void TextFloats(Output& out, const float* v) {
    out.Put('(');
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out.Put(", ");
        out.ShortFloat(v[i]);
    }
    out.Put(')');
}

void TextBounds(Output& out, const geometry::Bounds& bounds) {
    if (bounds.empty) {
        out.Put("none");
        return;
    }
    TextFloats(out, bounds.min.data());
    out.Put(" to ");
    TextFloats(out, bounds.max.data());
}

void TextNode(Output& out, const ModelFile& model, const Block& block, uintptr_t address, int depth,
              const ObjectNode& node, RecordFacts& record, const InfoOptions& options) {
    static constexpr char kSpaces[] = "                                                                ";
    const std::string_view indent(kSpaces, static_cast<std::size_t>(2 + 2 * (depth < 30 ? depth : 30)));
    out.Put(indent);
    TextOffset(out, block.Offset(address));
    TextName(out, LabelAt(model, address));
    out.Put("  flags ");
    out.Hex(node.flags);
    out.Put("  position ");
    TextFloats(out, node.position);
    out.Put("  rotation (");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out.Put(", ");
        out.Signed(node.rotation[i]);
    }
    out.Put(")  scale ");
    TextFloats(out, node.scale);
    out.Put('\n');
    if (node.model != 0) {
        ReadRecord(model, block, node.model, record);
        out.Put(indent);
        out.Put("  model ");
        TextOffset(out, block.Offset(record.address));
        TextName(out, record.label);
        out.Put(": ");
        out.Put(record.kind == nullptr ? "" : record.kind);
        out.Put(" record");
        for (int i = 0; i < record.countCount; ++i) {
            if (!record.counts[i].known) continue;
            out.Put(", ");
            out.Signed(record.counts[i].value);
            out.Put(' ');
            out.Put(record.counts[i].key);
        }
        out.Put(", ");
        out.Unsigned(record.triangles);
        out.Put(" triangles, textures ");
        JsonTextures(out, record);
        out.Put('\n');
        const TextureSet* set = FindTextureSet(options.textureSet);
        for (std::size_t i = 0; i < record.read.meshes.size(); ++i) {
            const geometry::Mesh& mesh = record.read.meshes[i];
            out.Put(indent);
            out.Put("    mesh ");
            TextOffset(out, static_cast<uint32_t>(mesh.offset));
            out.Put(": ");
            out.Unsigned(mesh.triangleCount);
            out.Put(" triangles, ");
            out.Unsigned(mesh.positions.size());
            out.Put(" vertices, ");
            if (mesh.texture == geometry::kUntextured) {
                out.Put("untextured");
            } else {
                out.Put("texture ");
                out.Unsigned(mesh.texture);
                const std::string name = set != nullptr ? TextureNameAt(*set, mesh.texture) : std::string();
                if (!name.empty()) {
                    out.Put(' ');
                    out.Put(name);
                }
            }
            out.Put(", colour ");
            ColourText(out, mesh.colour);
            if (mesh.translucent) out.Put(", translucent");
            if (!mesh.colours.empty()) out.Put(", corner colours");
            out.Put(", bounds ");
            TextBounds(out, record.meshBounds[i]);
            out.Put('\n');
        }
        for (const geometry::Problem& problem : record.read.problems) {
            out.Put(indent);
            out.Put("    geometry at ");
            out.Hex(static_cast<uint32_t>(problem.offset));
            out.Put(": expected ");
            out.Put(std::string_view(problem.what).substr(std::min<std::size_t>(9, problem.what.size())));
            out.Put('\n');
        }
    }
    for (const auto& [link, target] : {std::pair{"child", node.child}, std::pair{"sibling", node.sibling}}) {
        if (target == 0) continue;
        out.Put(indent);
        out.Put("  ");
        out.Put(link);
        out.Put(' ');
        TextOffset(out, block.Offset(target));
        out.Put('\n');
    }
}

std::string Hex(uint64_t value, int width = 8) {
    std::string text(2 + std::max(width, 16), '0');
    char* end = text.data() + 2;
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    digits = std::max(digits, width);
    text[1] = 'x';
    for (int i = digits - 1; i >= 0; --i, value >>= 4) end[i] = Output::kUpperHex[value & 15];
    text.resize(2 + static_cast<std::size_t>(digits));
    return text;
}

std::string ProblemText(const ModelProblem& problem) {
    return "offset " + Hex(problem.offset) + ": " + (problem.rejected ? "" : "warning: ") + "expected " +
           problem.expected;
}

void WriteText(const ModelFile& model, const ModelReadReport& report, const std::string& name, std::ostream& stream,
               const InfoOptions& options) {
    Output out(stream);
    const Block block(model);
    TerminalTextTo(out, name, 0, Backslash::AsItIs);
    out.Put(": ");
    if (model.format == ModelFormat::None) {
        out.Put("not loaded: the mod sees no model here\n");
    } else {
        out.Put(FormatName(model.format));
        out.Put(" format, ");
        out.Unsigned(report.fileSize);
        out.Put(" bytes; data area ");
        out.Hex(kModelHeaderSize);
        out.Put(" to ");
        out.Hex(report.chunkListOffset);
        out.Put(", chunk list from there\n");
    }
    uint64_t triangles = 0;
    geometry::Bounds bounds;
    HierarchyTotals(model, block, triangles, bounds);
    out.Put("drawn: ");
    out.Unsigned(triangles);
    out.Put(" triangles, bounds ");
    TextBounds(out, bounds);
    out.Put("; texture set ");
    out.Put(FindTextureSet(options.textureSet) == nullptr ? std::string_view("none (give one with --texture-set)")
                                                          : std::string_view(options.textureSet));
    out.Put("\nnodes (file offsets, in the order the mod walks them):\n");
    RecordFacts record;
    WalkNodes(model, block, [&](uintptr_t address, int depth, const ObjectNode& node) {
        TextNode(out, model, block, address, depth, node, record, options);
    });
    out.Put("labels:\n");
    for (const auto& [address, label] : model.labelsByAddress) {
        out.Put("  ");
        if (address == 0) {
            out.Put("none");
        } else {
            TextOffset(out, block.Offset(address));
        }
        out.Put(' ');
        TextShownName(out, label);
        out.Put('\n');
    }
    out.Put("chunks:\n");
    for (const ModelChunkEntry& chunk : report.chunks) {
        out.Put("  ");
        TerminalTextTo(out, CodeBytes(chunk.code));
        out.Put(" at ");
        out.Hex(chunk.offset);
        out.Put(", ");
        out.Unsigned(chunk.size);
        out.Put(" bytes\n");
    }
    out.Put("author: ");
    TerminalTextTo(out, model.author);
    out.Put("\ntool: ");
    TerminalTextTo(out, model.tool);
    out.Put("\ndescription: ");
    TerminalTextTo(out, model.description);
    out.Put('\n');
    for (const auto& [key, names] : {std::pair{"animations", &model.animations}, std::pair{"morphs", &model.morphs}}) {
        out.Put(key);
        out.Put(':');
        for (const std::string_view n : *names) {
            out.Put(' ');
            TextShownName(out, n, '"');
        }
        out.Put(names->empty() ? " none\n" : "\n");
    }
    out.Put(report.problems.empty() ? "problems: none\n" : "problems:\n");
    for (const ModelProblem& problem : report.problems) {
        out.Put("  ");
        TerminalTextTo(out, ProblemText(problem));
        out.Put('\n');
    }
}

}  // namespace

std::string_view ShownName(std::string_view name) {
    if (name.size() <= kMostShownNameBytes) return name;
    // Only the bytes at the cut are looked at, so that names running on to
    // the file's end cost no more than their shown part: a character the cut
    // would split (a lead byte in the last three whose sequence runs past the
    // cut) is left out whole.
    std::size_t end = kMostShownNameBytes;
    for (std::size_t back = 1; back <= 3; ++back) {
        const auto byte = static_cast<uint8_t>(name[end - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) end -= back;
        break;
    }
    return name.substr(0, end);
}

bool IsUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8Length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string JsonTextOf(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | b >> 6);
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string TerminalText(std::string_view bytes, char quote) {
    std::ostringstream stream;
    {
        Output out(stream);
        TerminalTextTo(out, bytes, quote);
    }
    return stream.str();
}

void WriteModelInfo(const ModelFile& model, const ModelReadReport& report, const std::string& name, bool asJson,
                    std::ostream& out, const InfoOptions& options) {
    if (asJson) {
        WriteJson(model, report, out, options);
    } else {
        WriteText(model, report, name, out, options);
    }
}

bool CheckModel(const std::string& path, std::string& lines, const std::string& shown) {
    ModelReadReport report;
    const ModelFile model(path.c_str(), &report);
    for (const ModelProblem& problem : report.problems) {
        std::ostringstream name;
        {
            Output out(name);
            TerminalTextTo(out, shown.empty() ? path : shown, 0, Backslash::AsItIs);
        }
        lines += name.str() + ": " + TerminalText(ProblemText(problem)) + "\n";
    }
    return model.root != nullptr;
}
