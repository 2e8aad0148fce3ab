// The sort of a file's label names, in the order of their bytes, that the
// label map by name is built from: linear in the names' bytes however long
// the names and however much of them they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace model_reading {

// A label pair's place in the name sort: 8 bytes of its name from some depth
// on as one big-endian number, zero-filled past the name's end, in two
// halves, and the pair's index in file order.  The number orders names that
// agree before that depth as their bytes do (a name holds no 0 byte): such
// names sort by it alone unless they share those 8 bytes too, and two of them
// with the same number of which one ends within the 8 bytes are the same name.
struct NameKey {
    uint32_t high;  // the first 4 of the 8 bytes
    uint32_t low;
    uint32_t pair;  // kAlikeFollows set once the place is final and the next name is the same
};
constexpr uint32_t kAlikeFollows = 0x80000000u;

// The key of `name` from `depth` on, for a name that lies in [.., end) or is
// empty (a view of no bytes at all for a name position past the end of the
// file).
inline void SetKey(NameKey& key, std::string_view name, size_t depth, const uint8_t* end) {
    key.high = key.low = 0;
    if (name.size() <= depth) return;
    const auto* p = reinterpret_cast<const uint8_t*>(name.data()) + depth;
    const size_t left = name.size() - depth;
    if (end - p >= 8) {
        uint32_t half[2];
        std::memcpy(half, p, 8);
        key.high = __builtin_bswap32(half[0]);
        key.low = __builtin_bswap32(half[1]);
        if (left < 4) {
            key.high &= ~(~0u >> (8 * left));
            key.low = 0;
        } else if (left < 8) {
            key.low &= left == 4 ? 0u : ~(~0u >> (8 * (left - 4)));
        }
        return;
    }
    for (size_t i = 0; i < 8; ++i) {
        const uint32_t byte = i < left ? p[i] : 0u;
        (i < 4 ? key.high : key.low) = (i < 4 ? key.high : key.low) << 8 | byte;
    }
}

// Sorts the label pairs by name as the names' bytes order them, pairs of one
// name kept in file order, and marks in each such run all but the last.  A
// run of pairs (at first all of them, with the keys the caller set from the
// names' start) goes on from the first byte in which its names differ; it is
// sorted by the 8 bytes from there, and each run of names that agree in them
// and go on past them waits to be sorted by the next 8.  Runs wait in a list,
// not in recursion, as names can share long stretches; a run of one view many
// times over (one name position) is one name, already in file order.
void SortNames(std::vector<NameKey>& keys, const std::vector<std::pair<uintptr_t, std::string_view>>& pairs,
               const uint8_t* end);

}  // namespace model_reading
