/*
 * Turns one model record, or the whole node tree, into figures that can be printed. ReadRecord
 * takes the stored counts straight from the block through bounded reads, then has the geometry
 * library read the meshes and measures the corners they draw. HierarchyTotals measures a whole
 * scene, with each node's transform applied. The small functions after them word texture indices,
 * format names and reader problems.
 */
#include "info_facts.h"

#include <algorithm>

namespace inspect {

namespace {

geometry::BlockBytes GeometryBytes(const Block& block) {
    return geometry::BlockBytes(reinterpret_cast<const uint8_t*>(block.Start()), block.Size(), block.Start());
}

}  // namespace

// The caller may pass the same facts again for the next record, so each field is set, cleared or
// replaced here and nothing carries over.
void ReadRecord(const ModelFile& model, const Block& block, uintptr_t record, RecordFacts& facts) {
    facts.address = record;
    facts.label = LabelAt(model, record);
    facts.kind = nullptr;
    facts.countCount = 0;
    // Appends at countCount. The array has room for three, so a format may call this at most three
    // times.
    const auto count = [&](std::string_view key, int64_t value, bool known = true) {
        facts.counts[facts.countCount++] = {key, value, known};
    };
    // Shared by the reads below: once one fails, later U16 and U32 calls skip their read and give
    // 0.
    bool ok = true;
    switch (model.format) {
    case ModelFormat::Basic: {
        facts.kind = "basic";
        count("points", block.U32(record + 8, ok));
        count("meshSets", block.U16(record + kBasicMeshSetCount, ok));
        // This field starts where the part the reader reads ends, so it can lie past the block.
        // Its own flag lets it show as null without touching ok.
        bool counted = true;
        const uint16_t materialCount = block.U16(record + kBasicModelReadSize, counted);
        count("materials", materialCount, counted);
        break;
    }
    case ModelFormat::Chunk: {
        facts.kind = "chunk";
        const uint32_t vertices = block.U32(record + kChunkVertices, ok);
        const uint32_t polygons = block.U32(record + kChunkPolygons, ok);
        // A zero pointer means no list, which counts as 0 and is not followed.
        count("vertices", vertices == 0 ? 0 : block.U32(vertices, ok));
        count("groups", polygons == 0 ? 0 : block.U32(polygons, ok));
        break;
    }
    case ModelFormat::MeshList: {
        facts.kind = "meshlist";
        const uint32_t attributes = block.U32(record + kMeshListAttributes, ok);
        int entries = 0;
        for (uintptr_t entry = attributes; ok && attributes != 0; entry += kVertexAttributeEntrySize, ++entries) {
            // Starting at the end mark makes a failed read stop the loop too. The break skips the
            // increment, so two entries and an end mark give 2.
            uint8_t kind = kVertexAttributeEnd;
            ok = block.Read(entry, &kind, 1);
            if (kind == kVertexAttributeEnd) break;
        }
        count("vertexAttributes", entries);
        // The field is signed: stored 0xFFFF shows as -1, not 65535.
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
    // Clearing keeps the allocated room for the next record.
    facts.meshBounds.clear();
    facts.bounds = {};
    facts.triangles = 0;
    for (const geometry::Mesh& mesh : facts.read.meshes) {
        geometry::Bounds bounds;
        for (const auto& triangle : mesh.triangles) {
            // Only corners that triangles use count, so a stray unused vertex does not widen the
            // bounds.
            for (uint32_t corner : triangle) bounds.Add(mesh.positions[corner]);
        }
        for (const auto& triangle : mesh.triangles) {
            for (uint32_t corner : triangle) facts.bounds.Add(mesh.positions[corner]);
        }
        facts.triangles += mesh.triangleCount;
        // One entry per mesh, in mesh order, since JsonRecord pairs the two lists by index.
        facts.meshBounds.push_back(bounds);
    }
}


// Adds to what the caller passes in, so triangles must start at 0 and bounds empty. Without a root
// both stay as they were.
void HierarchyTotals(const ModelFile& model, const Block& block, uint64_t& triangles, geometry::Bounds& bounds) {
    if (model.root == nullptr) return;
    const geometry::Scene scene = geometry::ReadScene(GeometryBytes(block), static_cast<geometry::Format>(model.format),
                                                      reinterpret_cast<uintptr_t>(model.root), geometry::Detail::Full);
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        if (scene.nodes[i].model == 0) continue;
        for (const geometry::Mesh& mesh : scene.records.at(scene.nodes[i].model).meshes) {
            triangles += mesh.triangleCount;
            for (const auto& triangle : mesh.triangles) {
                // world runs parallel to nodes, so index i picks the transform of the node being
                // added.
                for (uint32_t corner : triangle) bounds.Add(geometry::Transform(scene.world[i], mesh.positions[corner]));
            }
        }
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

void TextureIndex(Output& out, const geometry::Mesh& mesh) {
    if (mesh.texture == geometry::kUntextured) {
        out.Put("null");
    } else {
        out.Unsigned(mesh.texture);
    }
}

void TextureIndices(Output& out, const RecordFacts& facts) {
    out.Put('[');
    bool first = true;
    for (const geometry::Mesh& mesh : facts.read.meshes) {
        if (!first) out.Put(',');
        first = false;
        TextureIndex(out, mesh);
    }
    out.Put(']');
}

namespace {

// width is a minimum: 0xC has one digit and is padded to 0x0000000C, while a longer value keeps
// all its digits.
std::string Hex(uint64_t value, int width = 8) {
    std::string text(2 + std::max(width, 16), '0');
    char* end = text.data() + 2;
    // Starting at 1 gives zero a digit. Testing digits first keeps the shift at 60 or less, as
    // shifting a 64-bit value by 64 is undefined.
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    digits = std::max(digits, width);
    text[1] = 'x';
    // Fills from the last digit back, as the lowest four bits come off first. The leading 0 is
    // already there from the fill.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) end[i] = Output::kUpperHex[value & 15];
    text.resize(2 + static_cast<std::size_t>(digits));
    return text;
}

}  // namespace

std::string ProblemText(const ModelProblem& problem) {
    return "offset " + Hex(problem.offset) + ": " + (problem.rejected ? "" : "warning: ") + "expected " +
           problem.expected;
}

}  // namespace inspect
