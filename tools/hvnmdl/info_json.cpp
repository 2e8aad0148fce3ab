// `hvnmdl info --json`: one object, written as the walk goes.
#include <algorithm>
#include <string>

#include "byte_text.h"
#include "info_facts.h"
#include "info_views.h"
#include "json_writer.h"
#include "texture_sets.h"

namespace inspect {

namespace {

// The part of a name the JSON gives: the whole name, or when names are cut
// (NameBudget) the part `info` shows of a long one.
std::string_view Shown(std::string_view name, bool cut) { return cut ? ShownName(name) : name; }

// A label's name as JsonFileText writes a text; when names are cut and it
// is long, its shown part, then its whole length under "keyLength" (the keys
// sort in that order).
void JsonName(Output& out, std::string_view key, std::string_view name, bool cut) {
    const std::string_view shown = Shown(name, cut);
    JsonFileText(out, key, shown);
    // Equal sizes mean nothing was cut, so the length key is left out and its presence alone marks
    // a cut name.
    if (shown.size() == name.size()) return;
    out.Put(",\"");
    // The key goes out unescaped, so it must be plain text: "label" gives "labelLength".
    out.Put(key);
    out.Put("Length\":");
    out.Unsigned(name.size());
}

// The bytes of every name the JSON writes, each time it writes it: the
// labels, each node's label and its record's, the animations and morphs.
uint64_t NameBytes(const ModelFile& model, const Block& block) {
    uint64_t total = 0;
    for (const auto& [address, name] : model.labelsByAddress) total += name.size();
    // Walks the nodes just as WriteInfoJson does, so the sum matches what gets written. A 20-byte
    // label on a record under two nodes adds 60: 20 for the label list above and 20 for each node.
    WalkNodes(model, block, [&](uintptr_t address, int, const ObjectNode& node) {
        for (const uintptr_t labelled : {address, static_cast<uintptr_t>(node.model)}) {
            // A node without a model has no record label to add.
            if (labelled == 0) continue;
            if (const std::string_view* label = LabelAt(model, labelled); label != nullptr) total += label->size();
        }
    });
    for (const auto* list : {&model.animations, &model.morphs}) {
        for (const std::string_view name : *list) total += name.size();
    }
    return total;
}

void JsonBounds(Output& out, const geometry::Bounds& bounds) {
    // Bounds to which no corner was added have no extent to give, so they become null rather than
    // two made-up points.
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

// A file offset as JSON, null for no address.
void JsonOffset(Output& out, const Block& block, uintptr_t address) {
    // Zero has to be caught before Offset, which would subtract the block start from it and give a
    // meaningless number. An address 32 bytes into the block gives 32 plus kModelHeaderSize.
    if (address == 0) {
        out.Put("null");
    } else {
        out.Unsigned(block.Offset(address));
    }
}

// Every vertex's vector, or only whether the mesh has them.
template <class Vectors>
void JsonVectorsOrPresence(Output& out, const Vectors& vectors, bool everyVertex) {
    // The same key holds an array of vectors or a single boolean, depending on everyVertex. Each
    // vector's length comes from the element itself, so one template serves vectors of different
    // widths.
    if (everyVertex) {
        JsonArray(out, vectors.size(), [&](std::size_t i) {
            JsonFloats(out, vectors[i].data(), static_cast<int>(vectors[i].size()));
        });
    } else {
        JsonBool(out, !vectors.empty());
    }
}

// Writes the members only; the caller puts the braces. Keys are laid out by hand in byte order,
// including those written just for everyVertex, so a new key must go in at its sorted place:
// "triangleList" precedes "triangles" because 'L' sorts before 's'.
void JsonMesh(Output& out, const geometry::Mesh& mesh, const geometry::Bounds& bounds, const TextureSet* set,
              bool everyVertex) {
    JsonKey(out, "bounds", true);
    JsonBounds(out, bounds);
    JsonKey(out, "colour");
    out.Put('"');
    out.Colour(mesh.colour);
    out.Put('"');
    if (everyVertex) {
        JsonKey(out, "colours");
        JsonArray(out, mesh.colours.size(), [&](std::size_t i) {
            out.Put('"');
            out.Colour(mesh.colours[i]);
            out.Put('"');
        });
    }
    JsonKey(out, "cornerColours");
    // Tells whether the mesh has corner colours even when the list itself is not written.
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
    TextureIndex(out, mesh);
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
    // This is the count the mesh carries, the one the record's total adds up, and not the length
    // of the list above.
    out.Unsigned(mesh.triangleCount);
    JsonKey(out, "uvs");
    JsonVectorsOrPresence(out, mesh.uvs, everyVertex);
    JsonKey(out, "vertices");
    out.Unsigned(mesh.positions.size());
}

void JsonRecord(Output& out, const Block& block, const RecordFacts& facts, const InfoOptions& options,
                bool cutNames) {
    // The counts go between the other keys in byte order.
    Count counts[3];
    // Sorted in a copy, because facts keeps its counts in the order the text view names them.
    std::copy(facts.counts, facts.counts + facts.countCount, counts);
    // Insertion sort, enough for three entries. For a basic model, points, meshSets, materials
    // becomes meshSets, points, materials after the first pass and materials, meshSets, points
    // after the second.
    for (int i = 1; i < facts.countCount; ++i) {
        for (int k = i; k > 0 && counts[k].key < counts[k - 1].key; --k) std::swap(counts[k], counts[k - 1]);
    }
    const Count* next = counts;
    const Count* const end = counts + facts.countCount;
    bool first = true;
    // Writes the counts whose keys sort before `name`, then the separator.
    const auto before = [&](std::string_view name) {
        // next only moves forward, so the fixed keys below must be asked for in byte order. In a
        // basic model "meshes" first lets out materials and meshSets, as 'S' sorts before 'e', and
        // "textures" later lets out points.
        for (; next != end && next->key < name; ++next) {
            JsonKey(out, next->key, first);
            first = false;
            if (next->known) {
                out.Signed(next->value);
            } else {
                out.Put("null");
            }
        }
        // No comma goes before the very first key of the object; after that each fixed key gets
        // its comma from here.
        if (!first) out.Put(',');
        first = false;
    };
    const auto key = [&](std::string_view name) {
        before(name);
        // The true stops JsonKey from adding a comma, since the call above has already dealt with
        // it.
        JsonKey(out, name, true);
    };
    key("bounds");
    JsonBounds(out, facts.bounds);
    // The key is absent, not an empty array, when the geometry library met no problems.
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
    // A file of no format has no kind, and the key is then left out.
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
        // JsonName writes the key itself, so only the waiting counts and the separator are needed
        // here. Calling key as well would write "label" twice.
        before("label");
        JsonName(out, "label", *facts.label, cutNames);
    }
    key("meshes");
    const TextureSet* set = FindTextureSet(options.textureSet);
    JsonArray(out, facts.read.meshes.size(), [&](std::size_t i) {
        out.Put('{');
        // Relies on ReadRecord having pushed one bounds entry for each mesh, in the same order.
        JsonMesh(out, facts.read.meshes[i], facts.meshBounds[i], set, options.everyVertex);
        out.Put('}');
    });
    key("offset");
    JsonOffset(out, block, facts.address);
    key("textures");
    TextureIndices(out, facts);
    key("triangles");
    out.Unsigned(facts.triangles);
    // The counts that sort after every other key.
    for (; next != end; ++next) {
        // Other keys have always been written by now, so each of these takes a leading comma. The
        // vertices of a chunk model and the vertexAttributes of a meshlist end up here.
        JsonKey(out, next->key);
        if (next->known) {
            out.Signed(next->value);
        } else {
            out.Put("null");
        }
    }
}

// Writes one node with its model record nested inside, keys in byte order. The record argument is
// scratch space shared by all nodes; its contents hold only until the next node with a model.
void JsonNode(Output& out, const ModelFile& model, const Block& block, uintptr_t address, int depth,
              const ObjectNode& node, RecordFacts& record, const InfoOptions& options, bool cutNames) {
    out.Put("{\"child\":");
    JsonOffset(out, block, node.child);
    out.Put(",\"depth\":");
    out.Signed(depth);
    out.Put(",\"flags\":");
    out.Unsigned(node.flags);
    out.Put(',');
    if (const std::string_view* label = LabelAt(model, address); label != nullptr) {
        JsonName(out, "label", *label, cutNames);
    } else {
        out.Put("\"label\":null");
    }
    out.Put(",\"model\":");
    if (node.model == 0) {
        out.Put("null");
    } else {
        // Must run right before JsonRecord, or the node would show the record of an earlier one.
        ReadRecord(model, block, node.model, record);
        out.Put('{');
        JsonRecord(out, block, record, options, cutNames);
        out.Put('}');
    }
    out.Put(",\"offset\":");
    JsonOffset(out, block, address);
    out.Put(",\"position\":");
    JsonFloats(out, node.position, 3);
    out.Put(",\"rotation\":[");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) out.Put(',');
        // Rotations go out as the stored integers, with no change of unit.
        out.Signed(node.rotation[i]);
    }
    out.Put("],\"scale\":");
    JsonFloats(out, node.scale, 3);
    out.Put(",\"sibling\":");
    JsonOffset(out, block, node.sibling);
    out.Put('}');
}

}  // namespace

// Writes the object straight to the stream in one pass, so whatever an early key depends on has to
// be known before it. That is why the names are added up first: whether they are cut is reported
// near the top and governs each label, animation and morph name after it. The budget is returned
// so the caller can tell whether names were cut.
NameBudget WriteInfoJson(const ModelFile& model, const ModelReadReport& report, std::ostream& stream,
                         const InfoOptions& options) {
    Output out(stream);
    const Block block(model);
    NameBudget budget;
    budget.budget = kNameBudgetPerFileByte * report.fileSize;
    budget.nameBytes = NameBytes(model, block);
    // Names that exactly fill the budget stay whole; one byte more cuts the long ones throughout
    // the file.
    budget.cut = budget.nameBytes > budget.budget;
    const bool cutNames = budget.cut;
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
    // Zero stands for no chunk list.
    if (report.chunkListOffset == 0) {
        out.Put("null");
    } else {
        out.Unsigned(report.chunkListOffset);
    }
    if (cutNames) {
        out.Put(",\n  \"namesCut\": {\"budget\":");
        out.Unsigned(budget.budget);
        out.Put(",\"cutAt\":");
        out.Unsigned(kMostShownNameBytes);
        out.Put(",\"nameBytes\":");
        out.Unsigned(budget.nameBytes);
        out.Put('}');
    }
    out.Put(",\n  \"nodes\": ");
    JsonList nodes(out);
    // Kept outside the walk so that its lists keep their room from one node to the next.
    RecordFacts record;
    WalkNodes(model, block, [&](uintptr_t address, int depth, const ObjectNode& node) {
        nodes.Next();
        JsonNode(out, model, block, address, depth, node, record, options, cutNames);
    });
    // Closes the array, which must happen before the next top-level key goes out.
    nodes.End();
    out.Put(",\n  \"labels\": ");
    JsonList labels(out);
    for (const auto& [address, name] : model.labelsByAddress) {
        labels.Next();
        out.Put('{');
        JsonName(out, "name", name, cutNames);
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
        // The code is four raw bytes that need not be text, so it is written the way label names
        // are.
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
        JsonArray(out, list.size(), [&](std::size_t i) { JsonText(out, Shown(list[i], cutNames)); });
        // Tests the shown part, since that is what gets written. With two names of which only the
        // second is not UTF-8, the Bytes array holds null and then the second name's hex.
        if (!std::all_of(list.begin(), list.end(), [&](std::string_view name) { return IsUtf8(Shown(name, cutNames)); })) {
            out.Put(",\n  \"");
            out.Put(key);
            out.Put("Bytes\": ");
            JsonArray(out, list.size(), [&](std::size_t i) {
                const std::string_view shown = Shown(list[i], cutNames);
                if (IsUtf8(shown)) {
                    out.Put("null");
                } else {
                    out.Put('"');
                    HexBytes(out, shown);
                    out.Put('"');
                }
            });
        }
        const auto whole = [&](std::string_view name) { return Shown(name, cutNames).size() == name.size(); };
        // Nothing was cut, so no lengths are needed. Otherwise a whole name followed by a cut one
        // of 5000 bytes gives [null,5000].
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
    // These texts are written whole even when names are cut, and NameBytes does not count them.
    const auto text = [&](std::string_view key, std::string_view bytes) {
        out.Put(",\n  \"");
        out.Put(key);
        out.Put("\": ");
        JsonText(out, bytes);
        // The hex form is added only where the text alone cannot carry the bytes exactly.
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
        // Tells problems that made the reader refuse the file from mere warnings, which
        // ProblemText marks in words.
        JsonBool(out, problem.rejected);
        out.Put('}');
    }
    problems.End();
    // HierarchyTotals adds to both, so they start at zero and empty. A model with no root leaves
    // them so and shows 0 triangles and null bounds.
    uint64_t triangles = 0;
    geometry::Bounds bounds;
    HierarchyTotals(model, block, triangles, bounds);
    out.Put(",\n  \"textureSet\": ");
    // A set name that is not found shows as null instead of being echoed, matching the texture
    // names, which are then null as well.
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
    return budget;
}

}  // namespace inspect
