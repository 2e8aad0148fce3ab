#include "assets/name_sort.h"

#include <algorithm>

namespace model_reading {
namespace {

bool KeyLess(const NameKey& a, const NameKey& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; }
bool KeyEqual(const NameKey& a, const NameKey& b) { return a.high == b.high && a.low == b.low; }

uint64_t Key64(const NameKey& key) { return static_cast<uint64_t>(key.high) << 32 | key.low; }

// The bits in which some key of [first, last) differs from the first's.
uint64_t KeysDiffer(const NameKey* first, const NameKey* last) {
    uint32_t high = 0, low = 0;
    for (const NameKey* key = first; key < last; ++key) {
        high |= key->high ^ first->high;
        low |= key->low ^ first->low;
    }
    return static_cast<uint64_t>(high) << 32 | low;
}

// Stable sorts of [first, last) by key: insertion for short runs, else a
// radix sort over the bits in which the keys differ (`differ`, not 0), in
// digits of up to 11 bits, through `scratch`, which holds as many keys.
void InsertionSortByKey(NameKey* first, NameKey* last) {
    for (NameKey* next = first + 1; next < last; ++next) {
        const NameKey moved = *next;
        NameKey* at = next;
        for (; at > first && KeyLess(moved, at[-1]); --at) *at = at[-1];
        *at = moved;
    }
}

void RadixSortByKey(NameKey* first, NameKey* last, uint64_t differ, NameKey* scratch) {
    const size_t n = static_cast<size_t>(last - first);
    const auto lowest = static_cast<uint32_t>(__builtin_ctzll(differ));
    const uint32_t span = 64 - static_cast<uint32_t>(__builtin_clzll(differ)) - lowest;
    const uint32_t digits = (span + 10) / 11;
    const uint32_t width = (span + digits - 1) / digits;
    const uint32_t mask = (1u << width) - 1;
    NameKey* from = first;
    NameKey* to = scratch;
    for (uint32_t shift = lowest; shift < lowest + span; shift += width) {
        const auto digit = [&](const NameKey& key) { return static_cast<uint32_t>(Key64(key) >> shift) & mask; };
        uint32_t start[1u << 11];
        std::fill(start, start + mask + 1, 0u);
        for (const NameKey* key = from; key < from + n; ++key) ++start[digit(*key)];
        uint32_t sum = 0;
        for (uint32_t i = 0; i <= mask; ++i) {
            const uint32_t c = start[i];
            start[i] = sum;
            sum += c;
        }
        for (const NameKey* key = from; key < from + n; ++key) to[start[digit(*key)]++] = *key;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
}

// Sorts [first, last) by key when it is a few rising runs, as names
// numbered in order are (node_1 to node_9, then node_10 to node_99, ...): by
// merging them, stably, through `scratch`, which holds as many keys.  False,
// and nothing moved, for more runs than that.
bool MergeRisingRuns(NameKey* first, NameKey* last, NameKey* scratch) {
    constexpr size_t kMostRuns = 16;
    size_t ends[kMostRuns + 1];
    size_t runs = 0;
    const size_t n = static_cast<size_t>(last - first);
    for (size_t i = 1; i < n; ++i) {
        if (KeyLess(first[i], first[i - 1])) {
            if (runs == kMostRuns - 1) return false;
            ends[runs++] = i;
        }
    }
    ends[runs++] = n;
    NameKey* from = first;
    NameKey* to = scratch;
    while (runs > 1) {
        size_t merged = 0;
        size_t begin = 0;
        for (size_t r = 0; r < runs; r += 2) {
            const size_t middle = ends[r];
            const size_t end = r + 1 < runs ? ends[r + 1] : middle;
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin, KeyLess);
            ends[merged++] = end;
            begin = end;
        }
        runs = merged;
        std::swap(from, to);
    }
    if (from != first) std::copy(from, from + n, first);
    return true;
}

}  // namespace

void SortNames(std::vector<NameKey>& keys, const std::vector<std::pair<uintptr_t, std::string_view>>& pairs,
               const uint8_t* end) {
    struct Run {
        size_t first, last, depth;
    };
    std::vector<Run> runs;
    if (keys.size() > 1) runs.push_back({0, keys.size(), 0});
    std::vector<NameKey> scratch;
    const auto name = [&](const NameKey& key) { return pairs[key.pair].second; };
    const auto oneView = [&](const NameKey* first, const NameKey* last) {
        const char* const data = name(*first).data();
        return std::all_of(first + 1, last, [&](const NameKey& key) { return name(key).data() == data; });
    };
    while (!runs.empty()) {
        Run run = runs.back();
        runs.pop_back();
        NameKey* const first = keys.data() + run.first;
        NameKey* const last = keys.data() + run.last;
        if (run.depth > 0) {
            for (NameKey* key = first; key < last; ++key) SetKey(*key, name(*key), run.depth, end);
        }
        uint64_t differ = KeysDiffer(first, last);
        if (differ == 0) {
            // The names agree in these 8 bytes: one name, or on past them.
            if (name(*first).size() < run.depth + 8 || oneView(first, last)) {
                for (NameKey* same = first; same + 1 < last; ++same) same->pair |= kAlikeFollows;
            } else {
                runs.push_back({run.first, run.last, run.depth + 8});
            }
            continue;
        }
        // Leading bytes in which all agree, which no name ends in (as they
        // differ after them): the keys begin after them.
        const auto agreed = static_cast<uint32_t>(__builtin_clzll(differ) / 8);
        if (agreed > 0) {
            run.depth += agreed;
            for (NameKey* key = first; key < last; ++key) SetKey(*key, name(*key), run.depth, end);
            differ = KeysDiffer(first, last);
        }
        if (last - first <= 32) {
            InsertionSortByKey(first, last);  // a radix pass costs more than the whole sort
        } else {
            if (scratch.empty()) scratch.resize(keys.size());
            if (!MergeRisingRuns(first, last, scratch.data())) RadixSortByKey(first, last, differ, scratch.data());
        }
        for (NameKey* at = first; at < last;) {
            NameKey* alike = at + 1;
            while (alike < last && KeyEqual(*alike, *at)) ++alike;
            if (alike - at > 1 && name(*at).size() >= run.depth + 8 && !oneView(at, alike)) {
                runs.push_back({static_cast<size_t>(at - keys.data()), static_cast<size_t>(alike - keys.data()),
                                run.depth + 8});
            } else {
                for (NameKey* same = at; same + 1 < alike; ++same) same->pair |= kAlikeFollows;
            }
            at = alike;
        }
    }
}

}  // namespace model_reading
