// Reads the JSON description of a model file (docs/model-format.md, "Sources
// for hvnmdl build").  Errors name the file and the JSON path of the value.
#include "model_json.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/platform.h"
#include "shapes.h"

using nlohmann::json;

namespace {

// Children nested deeper than this are refused: the reader and the writer
// follow children by recursion, and no course model comes near it.
constexpr int kDeepestNode = 256;
// Segments, rings and hilltops of a shape.
constexpr int64_t kMostSegments = 256;

struct SourceError : std::runtime_error {
    SourceError(const std::string& where, const std::string& what) : std::runtime_error(where + ": " + what) {}
};

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    FileSource Read(const json& document);

private:
    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw SourceError(file_ + ": " + (path.empty() ? "/" : path), what);
    }
    const json& Need(const json& object, const std::string& path, const char* key) const {
        if (!object.is_object() || !object.contains(key)) Fail(path, std::string("expected the key \"") + key + "\"");
        return object[key];
    }
    // A number that a 32-bit float holds: finite, at most FLT_MAX either way.
    float Number(const json& value, const std::string& path) const {
        if (!value.is_number()) Fail(path, "expected a number, found " + Kind(value));
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::fabs(number) > FLT_MAX) {
            Fail(path, "expected a number from -3.4e38 to 3.4e38 (a 32-bit float), found " + value.dump());
        }
        return static_cast<float>(number);
    }
    // A whole number from `low` to `high`, checked before it is narrowed.
    int64_t Integer(const json& value, const std::string& path, int64_t low, int64_t high) const {
        if (!value.is_number_integer()) Fail(path, "expected a whole number, found " + Kind(value));
        // An unsigned value above INT64_MAX is above every `high`.
        const bool fits = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX
                              ? false
                              : value.get<int64_t>() >= low && value.get<int64_t>() <= high;
        if (!fits) {
            Fail(path, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                           ", found " + value.dump());
        }
        return value.get<int64_t>();
    }
    bool Boolean(const json& value, const std::string& path) const {
        if (!value.is_boolean()) Fail(path, "expected true or false, found " + Kind(value));
        return value.get<bool>();
    }
    // What a value of the wrong type is, for messages: its type and, when
    // short, the value itself.
    static std::string Kind(const json& value) {
        const std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
        std::string kind = value.type_name();
        return text.size() <= 40 ? kind + " " + text : kind;
    }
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

uint32_t Reader::Colour(const json& value, const std::string& path) const {
    const std::string text = Text(value, path);
    const bool ok = text.size() >= 7 && text[0] == '#' && (text.size() == 7 || text.size() == 9) &&
                    text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!ok) Fail(path, "expected a colour \"#RRGGBB\" or \"#AARRGGBB\"");
    const uint32_t colour = static_cast<uint32_t>(std::stoul(text.substr(1), nullptr, 16));
    return text.size() == 7 ? 0xFF000000u | colour : colour;
}

MeshSource Reader::Mesh(const json& value, const std::string& path) const {
    if (!value.is_object()) Fail(path, "expected a mesh object");
    MeshSource mesh;
    if (value.contains("texture")) {
        mesh.texture = static_cast<uint16_t>(Integer(value["texture"], path + "/texture", 0, kNoTexture - 1));
    }
    if (value.contains("colour")) mesh.colour = Colour(value["colour"], path + "/colour");
    if (value.contains("translucent")) mesh.translucent = Boolean(value["translucent"], path + "/translucent");
    if (value.contains("shape")) {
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
        try {
            AddShape(mesh, shape);
        } catch (const std::runtime_error& e) {
            Fail(path + "/shape", e.what());
        }
        return mesh;
    }
    const json& vertices = Need(value, path, "vertices");
    if (!vertices.is_array()) Fail(path + "/vertices", "expected a list of [x, y, z]");
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        mesh.positions.push_back(Vector<3>(vertices[i], path + "/vertices/" + std::to_string(i)));
    }
    if (value.contains("uvs")) {
        const json& uvs = value["uvs"];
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
            if (vertices.empty()) Fail(corner, "expected a vertex index, but the mesh has no vertices");
            triangle[k] = static_cast<uint32_t>(
                Integer(t[k], corner, 0, static_cast<int64_t>(vertices.size()) - 1));
        }
        mesh.triangles.push_back(triangle);
    }
    return mesh;
}

ModelSource Reader::Model(const std::string& name, const json& value, const std::string& path) const {
    ModelSource model;
    model.name = name;
    const json& meshes = Need(value, path, "meshes");
    if (!meshes.is_array()) Fail(path + "/meshes", "expected a list of meshes");
    for (std::size_t i = 0; i < meshes.size(); ++i) model.meshes.push_back(Mesh(meshes[i], path + "/meshes/" + std::to_string(i)));
    return model;
}

NodeSource Reader::Node(const json& value, const std::string& path, int& unnamed, int depth) {
    if (!value.is_object()) Fail(path, "expected a node object");
    if (depth > kDeepestNode) {
        Fail(path, "expected children nested at most " + std::to_string(kDeepestNode) + " levels deep");
    }
    NodeSource node;
    node.name = value.contains("name") ? Text(value["name"], path + "/name") : "node" + std::to_string(unnamed++);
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
    if (value.contains("children")) {
        const json& children = value["children"];
        if (!children.is_array()) Fail(path + "/children", "expected a list of nodes");
        for (std::size_t i = 0; i < children.size(); ++i) {
            node.children.push_back(Node(children[i], path + "/children/" + std::to_string(i), unnamed, depth + 1));
        }
    }
    return node;
}

std::vector<std::string> Reader::Names(const json& document, const char* key) const {
    std::vector<std::string> names;
    if (!document.contains(key)) return names;
    const json& list = document[key];
    if (!list.is_array()) Fail(std::string("/") + key, "expected a list of names");
    for (std::size_t i = 0; i < list.size(); ++i) names.push_back(Text(list[i], std::string("/") + key + "/" + std::to_string(i)));
    return names;
}

FileSource Reader::Read(const json& document) {
    if (!document.is_object()) Fail("", "expected an object");
    FileSource source;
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
        for (const auto& [name, value] : models.items()) {
            modelIndex_[name] = static_cast<int>(source.models.size());
            source.models.push_back(Model(name, value, "/models/" + name));
        }
    }
    const json& nodes = Need(document, "", "nodes");
    if (!nodes.is_array() || nodes.empty()) Fail("/nodes", "expected a list of nodes, the root first");
    int unnamed = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        source.roots.push_back(Node(nodes[i], "/nodes/" + std::to_string(i), unnamed, 1));
    }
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
    return source;
}

}  // namespace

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
        throw;
    } catch (const json::exception& e) {
        // Every value is checked before use; this names the file should one slip through.
        throw std::runtime_error(name + ": " + e.what());
    }
}

FileSource ReadSourceJson(const std::string& path) {
    bool notRegular = false;
    std::FILE* stream = OpenForReading(path.c_str(), &notRegular);
    if (stream == nullptr) {
        throw std::runtime_error(path + (notRegular ? ": not a regular file (a folder, FIFO or device)"
                                                    : ": cannot be opened (" + std::string(std::strerror(errno)) + ")"));
    }
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) throw std::runtime_error(path + ": cannot be read to its end");
    return ReadSourceJsonText(text, path);
}
