// Reads the JSON description of a model file (docs/model-format.md, "Sources
// for hvnmdl build").  Errors name the file and the JSON path of the value.
#include "model_json.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "model_file_writer.h"
#include "platform/platform.h"
#include "shapes.h"

using nlohmann::json;

namespace {

// Children nested deeper than this are refused: the reader and the writer
// follow children by recursion, and no course model comes near it.
constexpr int kDeepestNode = 256;
// Segments, rings and hilltops of a shape.
constexpr int64_t kMostSegments = 256;

// The message joins place and complaint as "where: what". Having a type of its own lets
// ReadSourceJsonText tell these finished messages from the JSON library's exceptions, which still
// need the file name put in front.
struct SourceError : std::runtime_error {
    SourceError(const std::string& where, const std::string& what) : std::runtime_error(where + ": " + what) {}
};

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // The whole document, in the order of its checks: ReadHead, the nodes, ReadRest.
    FileSource Read(const json& document);
    // A model read on its own: the model, or the reader's message.
    struct ReadModel {
        ModelSource model;
        std::string error;
    };
    // The document is an object; its format and models, those of `read` when
    // given (by name, read as the parser went) in place of the document's.
    void ReadHead(const json& document, FileSource& source, std::map<std::string, ReadModel>* read = nullptr);
    ReadModel ModelOnItsOwn(const std::string& name, const json& value) const;
    // "nodes" is a list, of `count` entries.
    void CheckNodeList(const json& document, std::size_t count) const;
    // A node's own fields; its children, when it has a list of them, are not
    // read.  `named` false: the node has no name of its own.
    NodeSource NodeFields(const json& value, const std::string& path, int depth, bool& named) const;
    // Author, description, animations, morphs and chunks.
    void ReadRest(const json& document, FileSource& source) const;

private:
    // Never returns, so callers use a value straight after their check without an else. An empty
    // path stands for the document itself and is shown as "/"; a bad first node in a.json gives
    // "a.json: /nodes/0: expected ...".
    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw SourceError(file_ + ": " + (path.empty() ? "/" : path), what);
    }
    // Returns a reference into the document, not a copy, so the document must outlive the result.
    // The key is looked for first because operator[] on a const json object requires it to exist.
    const json& Need(const json& object, const std::string& path, const char* key) const {
        if (!object.is_object() || !object.contains(key)) Fail(path, std::string("expected the key \"") + key + "\"");
        return object[key];
    }
    // A number that a 32-bit float holds: finite, at most FLT_MAX either way.
    float Number(const json& value, const std::string& path) const {
        if (!value.is_number()) Fail(path, "expected a number, found " + Kind(value));
        const double number = value.get<double>();
        // The range is tested on the double, before the cast: 1e39 is a fine double but lies
        // outside float, and converting it would be undefined.
        if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) {
            Fail(path, "expected a number from -3.4e38 to 3.4e38 (a 32-bit float), found " + value.dump());
        }
        return static_cast<float>(number);
    }
    // A whole number from `low` to `high`, checked before it is narrowed.
    int64_t Integer(const json& value, const std::string& path, int64_t low, int64_t high) const {
        // The test goes by how the number is written: 2 passes, while 2.0 is stored as floating
        // point and is refused.
        if (!value.is_number_integer()) Fail(path, "expected a whole number, found " + Kind(value));
        // An unsigned value above INT64_MAX is above every `high`.
        const bool fits = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                              ? false
                              : value.get<int64_t>() >= low && value.get<int64_t>() <= high;
        if (!fits) {
            Fail(path, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                           ", found " + value.dump());
        }
        // The value now lies within `low` to `high`, which is what makes the callers' narrowing
        // casts lossless.
        return value.get<int64_t>();
    }
    bool Boolean(const json& value, const std::string& path) const {
        if (!value.is_boolean()) Fail(path, "expected true or false, found " + Kind(value));
        return value.get<bool>();
    }
    // What a value of the wrong type is, for messages: its type and, when
    // short, the value itself.
    static std::string Kind(const json& value) {
        // Non-ASCII characters are escaped and invalid UTF-8 is replaced, so building an error
        // message cannot itself throw over the text it quotes. The limit of 40 below counts this
        // escaped form, quotes included.
        const std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
        std::string kind = value.type_name();
        return text.size() <= 40 ? kind + " " + text : kind;
    }
    // The length must match exactly; a missing component is not filled with zero. Each element
    // gets its own path, so a bad y in a position is reported at ".../position/1".
    template <std::size_t N>
    std::array<float, N> Vector(const json& value, const std::string& path) const {
        if (!value.is_array() || value.size() != N) Fail(path, "expected " + std::to_string(N) + " numbers");
        std::array<float, N> out{};
        for (std::size_t i = 0; i < N; ++i) out[i] = Number(value[i], path + "/" + std::to_string(i));
        return out;
    }
    uint32_t Colour(const json& value, const std::string& path) const;
    std::string Text(const json& value, const std::string& path) const {
        if (!value.is_string()) Fail(path, "expected a string");
        return value.get<std::string>();
    }
    ModelSource Model(const std::string& name, const json& value, const std::string& path) const;
    MeshSource Mesh(const json& value, const std::string& path) const;
    NodeSource Node(const json& value, const std::string& path, int& unnamed, int depth);
    std::vector<std::string> Names(const json& document, const char* key) const;

    std::string file_;
    std::map<std::string, int> modelIndex_;
};

// Without alpha digits the colour is made opaque: "#FF8000" becomes 0xFFFF8000, while "#80FF8000"
// stays 0x80FF8000. Short forms such as "#RGB" are refused.
uint32_t Reader::Colour(const json& value, const std::string& path) const {
    const std::string text = Text(value, path);
    const bool ok = text.size() >= 7 && text[0] == '#' && (text.size() == 7 || text.size() == 9) &&
                    text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!ok) Fail(path, "expected a colour \"#RRGGBB\" or \"#AARRGGBB\"");
    // The check above leaves six or eight hex digits, so stoul can neither throw nor exceed 32
    // bits.
    const uint32_t colour = static_cast<uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    return text.size() == 7 ? 0xFF000000u | colour : colour;
}

// Builds a mesh in one of two ways: from a "shape", which AddShape turns into geometry, or from
// explicit "vertices" and "triangles". Texture, colour and translucency apply to both and are read
// first. Keys left out keep the defaults of MeshSource.
MeshSource Reader::Mesh(const json& value, const std::string& path) const {
    if (!value.is_object()) Fail(path, "expected a mesh object");
    MeshSource mesh;
    if (value.contains("texture")) {
        // The range stops one short of kNoTexture, so a source cannot name that value as an index;
        // a mesh without a texture leaves the key out.
        mesh.texture = static_cast<uint16_t>(Integer(value["texture"], path + "/texture", 0, kNoTexture - 1));
    }
    if (value.contains("colour")) mesh.colour = Colour(value["colour"], path + "/colour");
    if (value.contains("translucent")) mesh.translucent = Boolean(value["translucent"], path + "/translucent");
    if (value.contains("shape")) {
        // Starts from the defaults of ShapeSpec; the helpers below write a field only when its key
        // is present.
        ShapeSpec shape;
        shape.kind = Text(value["shape"], path + "/shape");
        auto number = [&](const char* key, float& out) {
            if (value.contains(key)) out = Number(value[key], path + "/" + key);
        };
        auto integer = [&](const char* key, int& out) {
            if (value.contains(key)) out = static_cast<int>(Integer(value[key], path + "/" + key, 0, kMostSegments));
        };
        if (value.contains("at")) shape.at = Vector<3>(value["at"], path + "/at");
        if (value.contains("size")) shape.size = Vector<3>(value["size"], path + "/size");
        number("radius", shape.radius);
        number("inner", shape.inner);
        number("height", shape.height);
        number("uvScale", shape.uvScale);
        integer("segments", shape.segments);
        integer("rings", shape.rings);
        integer("count", shape.count);
        if (value.contains("inside")) shape.inside = Boolean(value["inside"], path + "/inside");
        if (value.contains("caps")) shape.caps = Boolean(value["caps"], path + "/caps");
        // AddShape knows nothing of the file or the JSON path, so its complaint is caught here and
        // thrown again with both. The new exception leaves from the handler and is not caught a
        // second time.
        try {
            AddShape(mesh, shape);
        } catch (const std::runtime_error& e) {
            Fail(path + "/shape", e.what());
        }
        // With a "shape" given, any "vertices", "uvs", "normals" or "triangles" beside it are not
        // looked at.
        return mesh;
    }
    const json& vertices = Need(value, path, "vertices");
    if (!vertices.is_array()) Fail(path + "/vertices", "expected a list of [x, y, z]");
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        mesh.positions.push_back(Vector<3>(vertices[i], path + "/vertices/" + std::to_string(i)));
    }
    if (value.contains("uvs")) {
        const json& uvs = value["uvs"];
        // The list must match the vertices one for one: four vertices need four pairs. Without the
        // key mesh.uvs gets no entries, and the same goes for the normals below.
        if (!uvs.is_array() || uvs.size() != vertices.size()) Fail(path + "/uvs", "expected one [u, v] per vertex");
        for (std::size_t i = 0; i < uvs.size(); ++i) mesh.uvs.push_back(Vector<2>(uvs[i], path + "/uvs/" + std::to_string(i)));
    }
    if (value.contains("normals")) {
        const json& normals = value["normals"];
        if (!normals.is_array() || normals.size() != vertices.size()) {
            Fail(path + "/normals", "expected one [x, y, z] per vertex");
        }
        for (std::size_t i = 0; i < normals.size(); ++i) {
            mesh.normals.push_back(Vector<3>(normals[i], path + "/normals/" + std::to_string(i)));
        }
    }
    const json& triangles = Need(value, path, "triangles");
    if (!triangles.is_array()) Fail(path + "/triangles", "expected a list of [a, b, c]");
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const std::string at = path + "/triangles/" + std::to_string(i);
        const json& t = triangles[i];
        if (!t.is_array() || t.size() != 3) Fail(at, "expected three vertex indices");
        std::array<uint32_t, 3> triangle{};
        for (int k = 0; k < 3; ++k) {
            const std::string corner = at + "/" + std::to_string(k);
            // Without this check an empty mesh would be reported with the impossible range "from 0
            // to -1".
            if (vertices.empty()) Fail(corner, "expected a vertex index, but the mesh has no vertices");
            // The last valid index is one below the vertex count, so four vertices allow 0 to 3.
            // The vertices are read before the triangles, and no index past their end gets into
            // the mesh.
            triangle[k] = static_cast<uint32_t>(
                Integer(t[k], corner, 0, static_cast<int64_t>(vertices.size()) - 1));
        }
        mesh.triangles.push_back(triangle);
    }
    return mesh;
}

// An empty list of meshes is accepted and gives a model without any.
ModelSource Reader::Model(const std::string& name, const json& value, const std::string& path) const {
    ModelSource model;
    model.name = name;
    const json& meshes = Need(value, path, "meshes");
    if (!meshes.is_array()) Fail(path + "/meshes", "expected a list of meshes");
    for (std::size_t i = 0; i < meshes.size(); ++i) model.meshes.push_back(Mesh(meshes[i], path + "/meshes/" + std::to_string(i)));
    return model;
}

NodeSource Reader::NodeFields(const json& value, const std::string& path, int depth, bool& named) const {
    if (!value.is_object()) Fail(path, "expected a node object");
    if (depth > kDeepestNode) {
        Fail(path, "expected children nested at most " + std::to_string(kDeepestNode) + " levels deep");
    }
    NodeSource node;
    named = value.contains("name");
    if (named) node.name = Text(value["name"], path + "/name");
    if (value.contains("flags")) {
        node.flags = static_cast<uint32_t>(Integer(value["flags"], path + "/flags", 0, UINT32_MAX));
    }
    if (value.contains("position")) node.position = Vector<3>(value["position"], path + "/position");
    if (value.contains("scale")) node.scale = Vector<3>(value["scale"], path + "/scale");
    if (value.contains("rotation")) {
        const json& rotation = value["rotation"];
        if (!rotation.is_array() || rotation.size() != 3) Fail(path + "/rotation", "expected three whole angles");
        for (int k = 0; k < 3; ++k) {
            node.rotation[k] =
                static_cast<int32_t>(Integer(rotation[k], path + "/rotation/" + std::to_string(k), INT32_MIN, INT32_MAX));
        }
    }
    if (value.contains("model")) {
        const std::string model = Text(value["model"], path + "/model");
        const auto found = modelIndex_.find(model);
        if (found == modelIndex_.end()) Fail(path + "/model", "expected the name of a model in /models, found \"" + model + "\"");
        node.model = found->second;
    }
    if (value.contains("children") && !value["children"].is_array()) Fail(path + "/children", "expected a list of nodes");
    return node;
}

NodeSource Reader::Node(const json& value, const std::string& path, int& unnamed, int depth) {
    bool named = false;
    NodeSource node = NodeFields(value, path, depth, named);
    if (!named) node.name = "node" + std::to_string(unnamed++);
    if (value.contains("children")) {
        const json& children = value["children"];
        for (std::size_t i = 0; i < children.size(); ++i) {
            node.children.push_back(Node(children[i], path + "/children/" + std::to_string(i), unnamed, depth + 1));
        }
    }
    return node;
}

// The list is optional: a missing key gives an empty one. `document` must already be known to be
// an object, which Read checks first.
std::vector<std::string> Reader::Names(const json& document, const char* key) const {
    std::vector<std::string> names;
    if (!document.contains(key)) return names;
    const json& list = document[key];
    if (!list.is_array()) Fail(std::string("/") + key, "expected a list of names");
    for (std::size_t i = 0; i < list.size(); ++i) names.push_back(Text(list[i], std::string("/") + key + "/" + std::to_string(i)));
    return names;
}

FileSource Reader::Read(const json& document) {
    FileSource source;
    ReadHead(document, source);
    const json& nodes = Need(document, "", "nodes");
    CheckNodeList(document, nodes.is_array() ? nodes.size() : 0);
    int unnamed = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        source.roots.push_back(Node(nodes[i], "/nodes/" + std::to_string(i), unnamed, 1));
    }
    ReadRest(document, source);
    return source;
}

Reader::ReadModel Reader::ModelOnItsOwn(const std::string& name, const json& value) const {
    ReadModel read;
    try {
        read.model = Model(name, value, "/models/" + name);
    } catch (const SourceError& e) {
        read.error = e.what();
    } catch (const json::exception& e) {
        read.error = file_ + ": " + e.what();
    }
    return read;
}

void Reader::ReadHead(const json& document, FileSource& source, std::map<std::string, ReadModel>* read) {
    if (!document.is_object()) Fail("", "expected an object");
    const std::string format = Text(Need(document, "", "format"), "/format");
    if (format == "basic") {
        source.format = ModelFormat::Basic;
    } else if (format == "chunk") {
        source.format = ModelFormat::Chunk;
    } else if (format == "meshlist") {
        source.format = ModelFormat::MeshList;
    } else {
        Fail("/format", "expected \"basic\", \"chunk\" or \"meshlist\", found \"" + format + "\"");
    }
    if (document.contains("models")) {
        const json& models = document["models"];
        if (!models.is_object()) Fail("/models", "expected an object of named models");
        if (read != nullptr) {
            for (auto& [name, model] : *read) {
                modelIndex_[name] = static_cast<int>(source.models.size());
                if (!model.error.empty()) throw std::runtime_error(model.error);
                source.models.push_back(std::move(model.model));
            }
            return;
        }
        for (const auto& [name, value] : models.items()) {
            modelIndex_[name] = static_cast<int>(source.models.size());
            source.models.push_back(Model(name, value, "/models/" + name));
        }
    }
}

void Reader::CheckNodeList(const json& document, std::size_t count) const {
    if (!Need(document, "", "nodes").is_array() || count == 0) Fail("/nodes", "expected a list of nodes, the root first");
}

void Reader::ReadRest(const json& document, FileSource& source) const {
    if (document.contains("author")) source.author = Text(document["author"], "/author");
    if (document.contains("description")) source.description = Text(document["description"], "/description");
    source.animations = Names(document, "animations");
    source.morphs = Names(document, "morphs");
    if (document.contains("chunks")) {
        const json& chunks = document["chunks"];
        if (!chunks.is_array()) Fail("/chunks", "expected a list of chunks");
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::string path = "/chunks/" + std::to_string(i);
            const std::string code = Text(Need(chunks[i], path, "code"), path + "/code");
            static const char* const reserved[] = {"LABL", "ANIM", "MORF", "AUTH", "TOOL", "DESC"};
            if (code.size() != 4) Fail(path + "/code", "expected four characters");
            for (const char* r : reserved) {
                if (code == r) Fail(path + "/code", "expected a code the reader keeps as data, not " + code);
            }
            if (code == std::string_view("END\0", 4)) {
                Fail(path + "/code", "expected a code other than \"END\\u0000\", which ends the chunk list");
            }
            ExtraChunk chunk{{code[0], code[1], code[2], code[3]}, {}};
            if (chunks[i].contains("text")) {
                const std::string text = Text(chunks[i]["text"], path + "/text");
                chunk.bytes.assign(text.begin(), text.end());
            } else {
                const std::string hex = Text(Need(chunks[i], path, "hex"), path + "/hex");
                if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    Fail(path + "/hex", "expected pairs of hexadecimal digits");
                }
                for (std::size_t k = 0; k < hex.size(); k += 2) {
                    chunk.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
                }
            }
            source.chunks.push_back(std::move(chunk));
        }
    }
}

// The nodes of a source as the parser reads them, each laid out in the file
// as soon as its own fields are read and then dropped: a source of millions
// of nodes is never held whole.  The checks are the reader's, and the error
// reported is the one the reader would meet first (a node's own fields
// before its children, children in order).
class NodeStream {
public:
    NodeStream(const Reader& reader, ModelFileWriter& file, int listNumber, std::string name)
        : reader_(reader), file_(file), listNumber_(listNumber), name_(std::move(name)) {}

    // A node with "children" twice: the reader keeps the last list, which
    // only the whole document gives.
    struct TwoChildLists {};

    bool operator()(int depth, json::parse_event_t event, json& parsed);

    std::optional<std::string> error;  // the first, once the parse is done
    std::vector<std::size_t> unnamed;  // the nodes without a name, by number

private:
    enum class Kind { List, Node, Other };
    struct Frame {
        Frame(Kind k, int l, std::string p = {}, int d = 0, std::size_t n = 0)
            : kind(k), level(l), path(std::move(p)), depth(d), number(n) {}
        Kind kind;
        int level;                     // the parser's depth at its start
        std::string path;              // List: the list's; Node: the node's; Other: an entry's that is no object
        int depth = 0;                 // List: its nodes' depth; Node: its own
        std::size_t next = 0;          // List: the index of its next entry
        std::size_t number = 0;        // Node: its number in the file
        std::string key;               // Node: its last key
        bool hasChildren = false;      // Node: "children" seen
        int nested = 0;                // Other: containers open inside it
        std::optional<std::string> error;  // List, Node: the first of the nodes below it
    };

    // `what` is the error of the list entry just read, or of a list just ended.
    void Report(std::optional<std::string> what) {
        if (!what) return;
        std::optional<std::string>& first = frames_.empty() ? error : frames_.back().error;
        if (!first) first = std::move(what);
    }
    // The reader's message for an entry, or none.
    template <class Check>
    std::optional<std::string> Checked(Check check) {
        try {
            check();
        } catch (const SourceError& e) {
            return e.what();
        } catch (const json::exception& e) {
            return name_ + ": " + e.what();
        }
        return std::nullopt;
    }

    const Reader& reader_;
    ModelFileWriter& file_;
    const int listNumber_;  // which "nodes" of the document is the one read
    const std::string name_;
    int listsSeen_ = 0;
    bool inList_ = false;
    std::vector<Frame> frames_;
};

bool NodeStream::operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    if (depth == 1 && event == Event::key) {
        inList_ = parsed == "nodes" && ++listsSeen_ == listNumber_;
        return inList_;
    }
    if (frames_.empty()) {
        if (depth == 1 && inList_ && event == Event::array_start) {
            frames_.emplace_back(Kind::List, depth, "/nodes", 1);
            return true;
        }
        return depth <= 1;
    }
    Frame& top = frames_.back();
    // Inside a value dropped whole: no end events come from there.
    if (depth > top.level + 1 && top.kind != Kind::Other) return false;
    const bool start = event == Event::object_start || event == Event::array_start;
    const bool end = event == Event::object_end || event == Event::array_end;
    if (top.kind == Kind::Other) {
        if (start) ++top.nested;
        if (!end) return true;
        if (top.nested-- > 0) return true;
        const Frame done = std::move(top);
        frames_.pop_back();
        if (done.path.empty()) return true;
        // An entry of a node list that is no object.
        Report(Checked([&] {
            bool named = false;
            reader_.NodeFields(parsed, done.path, done.depth, named);
        }));
        return false;
    }
    if (top.kind == Kind::List) {
        if (event == Event::array_end) {
            std::optional<std::string> below = std::move(top.error);
            frames_.pop_back();
            Report(std::move(below));
            return true;
        }
        const std::string path = top.path + "/" + std::to_string(top.next++);
        const int nodeDepth = top.depth;
        if (nodeDepth > kDeepestNode || !start) {
            // Refused before anything inside it is read: it is dropped whole.
            Report(Checked([&] {
                bool named = false;
                reader_.NodeFields(event == Event::object_start ? json::object() : parsed, path, nodeDepth, named);
            }));
            return false;
        }
        if (event == Event::array_start) {
            frames_.emplace_back(Kind::Other, depth, path, nodeDepth);
        } else {
            const std::size_t number = file_.BeginNode();
            frames_.emplace_back(Kind::Node, depth, path, nodeDepth, number);
        }
        return true;
    }
    // A node's own object.
    if (event == Event::key) {
        top.key = parsed.get<std::string>();
        if (top.key == "children" && std::exchange(top.hasChildren, true)) throw TwoChildLists{};
        return true;
    }
    if (event == Event::array_start && top.key == "children") {
        frames_.emplace_back(Kind::List, depth, top.path + "/children", top.depth + 1);
        return true;
    }
    if (start) {
        frames_.emplace_back(Kind::Other, depth);
        return true;
    }
    if (event != Event::object_end) return true;
    Frame done = std::move(top);
    frames_.pop_back();
    NodeSource node;
    bool named = true;
    std::optional<std::string> own = Checked([&] { node = reader_.NodeFields(parsed, done.path, done.depth, named); });
    file_.EndNode(node);
    if (!named) unnamed.push_back(done.number);
    Report(own ? std::move(own) : std::move(done.error));
    return false;
}

// Reads a source through `parse` (which parses it from its start with the
// callback given) and lays its file out, in two reads: the first keeps all
// but the nodes, the second lays the nodes out as they come.
template <class Parse>
ModelFileWriter BuildSource(const std::string& name, Parse parse) {
    const auto parsed = [&](const json::parser_callback_t& callback) {
        try {
            return parse(callback);
        } catch (const json::parse_error& e) {
            throw std::runtime_error(name + ": byte " + std::to_string(e.byte) + ": expected JSON (" + e.what() + ")");
        } catch (const NodeStream::TwoChildLists&) {
            throw;
        } catch (const json::exception& e) {
            // A number beyond what a double holds ("1e400") is refused by the parser this way.
            throw std::runtime_error(name + ": expected JSON (" + e.what() + ")");
        }
    };
    // All but the entries of "nodes" (of the last one, should there be more),
    // each model read as soon as the parser has it, and dropped.
    Reader reader(name);
    int lists = 0;
    std::size_t entries = 0;
    std::string topKey;
    bool modelsObject = false;
    std::string modelName;
    std::map<std::string, Reader::ReadModel> models;
    json document = parsed([&](int depth, json::parse_event_t event, json& value) {
        using Event = json::parse_event_t;
        if (depth == 1) {
            if (event == Event::key) {
                topKey = value.get<std::string>();
                if (topKey == "nodes") {
                    ++lists;
                    entries = 0;
                } else if (topKey == "models") {
                    modelsObject = false;
                    models.clear();
                }
            } else if (topKey == "models" && event == Event::object_start) {
                modelsObject = true;
            }
            return true;
        }
        if (depth < 2) return true;
        if (topKey == "nodes") {
            if (depth == 2 && event != Event::key) ++entries;
            return false;
        }
        if (topKey != "models" || !modelsObject || depth != 2) return true;
        if (event == Event::key) {
            modelName = value.get<std::string>();
            return true;
        }
        if (event == Event::object_start || event == Event::array_start) return true;
        models[modelName] = reader.ModelOnItsOwn(modelName, value);
        return false;
    });
    FileSource source;
    std::optional<std::string> layoutError;
    std::optional<ModelFileWriter> file;
    try {
        reader.ReadHead(document, source, &models);
        models.clear();
        reader.CheckNodeList(document, entries);
        file.emplace(source.format);
        // What the writer refuses is told after every problem of the source.
        try {
            for (const ModelSource& model : source.models) file->AddModel(model);
        } catch (const std::runtime_error& e) {
            layoutError = e.what();
        }
        source.models = {};
        document.erase("models");
    } catch (const SourceError&) {
        throw;
    } catch (const json::exception& e) {
        throw std::runtime_error(name + ": " + e.what());
    }
    NodeStream nodes(reader, *file, lists, name);
    try {
        parsed(std::ref(nodes));
    } catch (const NodeStream::TwoChildLists&) {
        throw;
    }
    if (nodes.error) throw std::runtime_error(*nodes.error);
    try {
        reader.ReadRest(document, source);
    } catch (const SourceError&) {
        throw;
    } catch (const json::exception& e) {
        throw std::runtime_error(name + ": " + e.what());
    }
    if (layoutError) throw LayoutError(*layoutError);
    // Numbered in file order, as the reader numbers them.
    std::sort(nodes.unnamed.begin(), nodes.unnamed.end());
    for (std::size_t i = 0; i < nodes.unnamed.size(); ++i) {
        file->NameNode(nodes.unnamed[i], "node" + std::to_string(i));
    }
    try {
        file->Finish(source);
    } catch (const std::runtime_error& e) {
        throw LayoutError(e.what());
    }
    return std::move(*file);
}

// The reader over the whole document, for a source the stream cannot read.
ModelFileWriter LayOutWhole(std::string_view text, const std::string& name) {
    const FileSource source = ReadSourceJsonText(text, name);
    try {
        return LayOutModelFile(source);
    } catch (const std::runtime_error& e) {
        throw LayoutError(e.what());
    }
}

// A file's bytes for the parser, read in large pieces.
class FileBuffer : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file) {}
    bool Failed() const { return failed_; }

protected:
    int_type underflow() override {
        const std::size_t got = std::fread(buffer_, 1, sizeof buffer_, file_);
        if (got == 0) {
            failed_ = std::ferror(file_) != 0;
            return traits_type::eof();
        }
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    std::FILE* file_;
    char buffer_[65536];
    bool failed_ = false;
};

}  // namespace

// Works in two steps, parsing and then reading, with errors from either thrown as
// std::runtime_error with `name` in front. `name` serves only for messages; nothing is opened
// here.
FileSource ReadSourceJsonText(std::string_view text, const std::string& name) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        throw std::runtime_error(name + ": byte " + std::to_string(e.byte) + ": expected JSON (" + e.what() + ")");
    } catch (const json::exception& e) {
        // A number beyond what a double holds ("1e400") is refused by the parser this way.
        throw std::runtime_error(name + ": expected JSON (" + e.what() + ")");
    }
    try {
        return Reader(name).Read(document);
    } catch (const SourceError&) {
        // Already carries the file and the JSON path, so it goes on unchanged.
        throw;
    } catch (const json::exception& e) {
        // Every value is checked before use; this names the file should one slip through.
        throw std::runtime_error(name + ": " + e.what());
    }
}

namespace {

// The source file open for reading; throws naming why it cannot be.  Only a
// regular file is read.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenSource(const std::string& path) {
    bool notRegular = false;
    std::FILE* stream = OpenForReading(path.c_str(), &notRegular);
    if (stream == nullptr) {
        throw std::runtime_error(path + (notRegular ? ": not a regular file (a folder, FIFO or device)"
                                                    : ": cannot be opened (" + std::string(std::strerror(errno)) + ")"));
    }
    return {stream, std::fclose};
}

// The bytes of an open source from where it stands to its end.
std::string ReadToEnd(std::FILE* stream, const std::string& path) {
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
    if (std::ferror(stream) != 0) throw std::runtime_error(path + ": cannot be read to its end");
    return text;
}

}  // namespace

FileSource ReadSourceJson(const std::string& path) {
    std::string text = ReadToEnd(OpenSource(path).get(), path);
    return ReadSourceJsonText(text, path);
}

ModelFileWriter BuildSourceJsonText(std::string_view text, const std::string& name) {
    try {
        return BuildSource(name, [&](const json::parser_callback_t& callback) {
            return json::parse(text.begin(), text.end(), callback);
        });
    } catch (const NodeStream::TwoChildLists&) {
        return LayOutWhole(text, name);
    }
}

ModelFileWriter BuildSourceJson(const std::string& path) {
    const auto source = OpenSource(path);
    std::FILE* const stream = source.get();
    const auto parse = [&](const json::parser_callback_t& callback) {
        std::rewind(stream);
        FileBuffer buffer(stream);
        std::istream in(&buffer);
        std::optional<json> document;
        try {
            document = json::parse(in, callback);
        } catch (const json::exception&) {
            if (!buffer.Failed()) throw;
        }
        if (buffer.Failed()) throw std::runtime_error(path + ": cannot be read to its end");
        return std::move(*document);
    };
    try {
        return BuildSource(path, parse);
    } catch (const NodeStream::TwoChildLists&) {
        std::rewind(stream);
        return LayOutWhole(ReadToEnd(stream, path), path);
    }
}
