/*
 * Holds the one `host` record and the small operations on it that other parts share: putting back
 * the host's own road layouts and patch records, recognising those layouts, following file
 * redirects and keeping the texture set states. The lookups are plain walks through short lists.
 */
#include "host_state.h"

#include <cstring>
#include <iterator>

// Its cameraTable points into its own cameras, so a copy of this object would still point at the
// original's.
HostState host;

namespace {

// The host's own layouts of its three kart courses, in driving order.
constexpr uint8_t kHostCourse1[] = {
    0x1d, 0x01, 0x03, 0x03, 0x09, 0x50, 0x03, 0x21, 0x03, 0x03, 0x03, 0x2f,
    0x03, 0x20, 0x03, 0x03, 0x0a, 0x0a, 0x03, 0x08, 0x03, 0x03, 0x1c, 0x1d,
};
constexpr uint8_t kHostCourse2[] = {
    0x1d, 0x01, 0x03, 0x32, 0x34, 0x34, 0x36, 0x33, 0x03, 0x21, 0x03, 0x22,
    0x03, 0x03, 0x0b, 0x03, 0x15, 0x0d, 0x16, 0x03, 0x20, 0x03, 0x03, 0x28,
    0x03, 0x11, 0x03, 0x0a, 0x1c, 0x1d,
};
constexpr uint8_t kHostCourse3[] = {
    0x1d, 0x01, 0x03, 0x03, 0x48, 0x49, 0x4a, 0x03, 0x4b, 0x4c, 0x4d, 0x03,
    0x2d, 0x03, 0x12, 0x0b, 0x03, 0x30, 0x31, 0x03, 0x13, 0x0c, 0x14, 0x03,
    0x22, 0x03, 0x24, 0x03, 0x51, 0x51, 0x03, 0x0a, 0x0a, 0x03, 0x1c, 0x1d,
};

struct HostLayout {
    const uint8_t* pieces;
    int32_t count;
};
// The counts come from the arrays, 24, 30 and 36 pieces, so a layout can be edited without
// touching this table.
constexpr HostLayout kHostLayouts[kCourseCount] = {
    {kHostCourse1, static_cast<int32_t>(std::size(kHostCourse1))},
    {kHostCourse2, static_cast<int32_t>(std::size(kHostCourse2))},
    {kHostCourse3, static_cast<int32_t>(std::size(kHostCourse3))},
};

// The host's two records as the game ships them.
constexpr uint8_t kHostRecordA[kRecordSize] = {0x00, 0x00, 0x00, 0x00, 0x50, 0x01,
                                               0x40, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kHostRecordB[kRecordSize] = {0x00, 0x00, 0x00, 0x00, 0x50, 0x01,
                                               0x38, 0x01, 0x00, 0x00, 0x00, 0x00};

}  // namespace

// Stores pointers to the constant layouts, not copies, which is what lets IsHostPieceList know
// them by address. The other cells keep their values.
void ResetHostCells() {
    HostCells& cells = host.cells;
    for (int course = 0; course < kCourseCount; ++course) {
        cells.coursePieceTable[course] = {kHostLayouts[course].pieces, kHostLayouts[course].count};
    }
    std::memcpy(cells.patchRecordA, kHostRecordA, kRecordSize);
    std::memcpy(cells.patchRecordB, kHostRecordB, kRecordSize);
}

// Compares start addresses only: equal bytes elsewhere, or a pointer past a layout's first piece,
// give false.
bool IsHostPieceList(const uint8_t* pieces) {
    for (const HostLayout& layout : kHostLayouts) {
        if (pieces == layout.pieces) return true;
    }
    return false;
}

// The match is exact and goes one step: with a to b and b to c, asking for a gives b.
std::string RedirectedFile(const std::string& source) {
    for (const auto& [known, replacement] : host.redirects) {
        if (known == source) return replacement;
    }
    return source;
}

// A set is known by its address, so loading it again under another archive renames its entry in
// place.
void NoteTextureSetState(const TextureSet* set, const std::string& name, bool loaded) {
    for (TextureSetState& state : host.textureSets) {
        if (state.set == set) {
            state.name = name;
            state.loaded = loaded;
            return;
        }
    }
    host.textureSets.push_back({set, name, loaded});
}
