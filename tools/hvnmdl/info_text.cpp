// `hvnmdl info` as text for people, written as the walk goes.
#include <algorithm>
#include <string>

#include "byte_text.h"
#include "info_facts.h"
#include "info_views.h"
#include "texture_sets.h"

namespace inspect {

namespace {

// Prints one model as plain text, section by section: headline, totals, nodes, labels, chunks, the
// file's own strings, then problems. WriteInfoText drives it, and WalkNodes calls back into
// TextNode once for each node it visits. Addresses in the loaded model are turned into file
// offsets by the Block before they are shown. Names and strings pass through TerminalTextTo, so a
// new field holding text should take the same path.
void TextOffset(Output& out, uint32_t offset) { out.Hex(offset); }

// A name as TerminalTextTo shows it, quoted when `quote` is given, cut when
// it is long and then followed by its whole length.
void TextShownName(Output& out, std::string_view name, char quote = 0) {
    const std::string_view shown = ShownName(name);
    if (quote != 0) out.Put(quote);
    TerminalTextTo(out, shown, quote);
    if (quote != 0) out.Put(quote);
    // Only the lengths are compared, so ShownName has to return the start of the name. If it kept
    // 100 of 250 bytes, the note would read "(the first 100 of 250 bytes)", after the closing
    // quote.
    if (shown.size() == name.size()) return;
    out.Put(" (the first ");
    out.Unsigned(shown.size());
    out.Put(" of ");
    out.Unsigned(name.size());
    out.Put(" bytes)");
}

// A null label means the address has none. The leading space is written here so that an unlabelled
// node leaves no gap.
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
    // When the box is marked empty, its min and max are not read.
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
    // The depth is capped at 30 because the view takes its length unchecked: 2 + 2 * 30 = 62
    // characters have to lie within kSpaces. Depth 3 gives 8 spaces, and nodes deeper than 30 line
    // up with depth 30. A higher cap needs a longer literal.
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
        // Refills the caller's record, which is shared by all nodes, so nothing may hold on to its
        // contents after this node is printed.
        ReadRecord(model, block, node.model, record);
        out.Put(indent);
        out.Put("  model ");
        TextOffset(out, block.Offset(record.address));
        TextName(out, record.label);
        out.Put(": ");
        out.Put(record.kind == nullptr ? "" : record.kind);
        out.Put(" record");
        for (int i = 0; i < record.countCount; ++i) {
            // An unknown count is skipped together with its comma, since each separator is written
            // before its item.
            if (!record.counts[i].known) continue;
            out.Put(", ");
            out.Signed(record.counts[i].value);
            out.Put(' ');
            out.Put(record.counts[i].key);
        }
        out.Put(", ");
        out.Unsigned(record.triangles);
        out.Put(" triangles, textures ");
        TextureIndices(out, record);
        out.Put('\n');
        // Null when no set has that name; the meshes then show their texture index alone.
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
            // kUntextured is a marker and not an index, so it is tested before any name is looked
            // up.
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
            out.Colour(mesh.colour);
            if (mesh.translucent) out.Put(", translucent");
            if (!mesh.colours.empty()) out.Put(", corner colours");
            out.Put(", bounds ");
            // meshBounds runs parallel to read.meshes, with the same index for both.
            TextBounds(out, record.meshBounds[i]);
            out.Put('\n');
        }
        for (const geometry::Problem& problem : record.read.problems) {
            out.Put(indent);
            out.Put("    geometry at ");
            out.Hex(static_cast<uint32_t>(problem.offset));
            out.Put(": expected ");
            // Drops nine characters, the length of "expected ", because the text just written
            // already says it: "expected 3 corners" leaves "3 corners". The min keeps substr from
            // throwing on a shorter message, which then prints as nothing.
            out.Put(std::string_view(problem.what).substr(std::min<std::size_t>(9, problem.what.size())));
            out.Put('\n');
        }
    }
    // Only the offsets of the links are printed; following them is left to WalkNodes. Zero means
    // there is no such node.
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

}  // namespace

void WriteInfoText(const ModelFile& model, const ModelReadReport& report, const std::string& name, std::ostream& stream,
               const InfoOptions& options) {
    Output out(stream);
    const Block block(model);
    // The name comes from the caller and may be a path, so its backslashes are kept single.
    TerminalTextTo(out, name, 0, Backslash::AsItIs);
    out.Put(": ");
    // A file that did not load does not end the output here. The totals, the walk and the lists
    // below still run on it, and the problems at the end tell why it failed.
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
    // A name that FindTextureSet does not know prints the same as no name. Both arms are
    // string_view so that the conditional has one type.
    out.Put(FindTextureSet(options.textureSet) == nullptr ? std::string_view("none (give one with --texture-set)")
                                                          : std::string_view(options.textureSet));
    out.Put("\nnodes (file offsets, in the order the mod walks them):\n");
    // Declared outside the callback so that one object serves the whole walk instead of being
    // built anew for each node.
    RecordFacts record;
    WalkNodes(model, block, [&](uintptr_t address, int depth, const ObjectNode& node) {
        TextNode(out, model, block, address, depth, node, record, options);
    });
    out.Put("labels:\n");
    for (const auto& [address, label] : model.labelsByAddress) {
        out.Put("  ");
        // Address 0 stands for a label without a place in the model, so it must not be turned into
        // an offset.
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
    // The pairs hold pointers, so the lists are not copied. Both lists need the same type, or the
    // braced list would not compile.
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

}  // namespace inspect
