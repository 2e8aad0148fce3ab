#include "host/pattern_search.h"

#include <algorithm>
#include <cstring>

namespace {

// Two bytes read as one number: what the search looks up at each step.
constexpr std::size_t kGrams = 65536;
// The longest run of fixed bytes a pattern is anchored on; the search steps
// over the code by one less than the shortest anchor of all patterns.
constexpr uint32_t kLongestAnchor = 8;
// How common each two bytes are is told by a sample of about this many of the
// code's, spread over all of it.
constexpr std::size_t kSamples = 65536;

uint32_t GramAt(const uint8_t* at) { return at[0] | static_cast<uint32_t>(at[1]) << 8; }

bool IsCode(const ImagePart& part) {
    const uint8_t code = kImageRead | kImageExecute;
    return (part.access & code) == code && part.bytes != nullptr;
}

struct Run {
    uint32_t offset;
    uint32_t length;
};

struct Prepared {
    std::vector<uint8_t> fixed;  // the pattern, ?? as 0
    std::vector<Run> runs;       // its fixed runs, the anchor's first
    uint32_t longest = 0;        // the longest run; under 2: searched alone
    uint32_t rare = 0;           // offset of the rarest two fixed bytes side by side
    uint32_t anchor = 0;         // offset of the anchor: step + 1 fixed bytes
    std::vector<uint32_t> places;
    bool done = false;
};

// Each fixed run compared whole, after the rarest two bytes.
bool MatchesAt(const uint8_t* at, const Prepared& pattern) {
    if (pattern.longest >= 2 &&
        (at[pattern.rare] != pattern.fixed[pattern.rare] || at[pattern.rare + 1] != pattern.fixed[pattern.rare + 1])) {
        return false;
    }
    for (const Run& run : pattern.runs) {
        if (std::memcmp(at + run.offset, pattern.fixed.data() + run.offset, run.length) != 0) return false;
    }
    return true;
}

// Counts of two-byte values at evenly spread places of the code.
std::vector<uint32_t> SampleGrams(const ProgramImage& image, uint64_t& samples) {
    std::vector<uint32_t> counts(kGrams, 0);
    std::size_t total = 0;
    for (const ImagePart& part : image.parts) {
        if (IsCode(part)) total += part.stored;
    }
    // An odd step that is no power of two's multiple falls on every offset of
    // code laid out in aligned blocks.
    const std::size_t step = std::max<std::size_t>(97, total / kSamples) | 1;
    for (const ImagePart& part : image.parts) {
        if (!IsCode(part) || part.stored < 2) continue;
        for (std::size_t at = 0; at + 1 < part.stored; at += step) {
            ++counts[GramAt(part.bytes + at)];
            ++samples;
        }
    }
    return counts;
}

// The pattern's fixed runs, and the place of its two fixed bytes side by side
// that the sampled code holds least, compared first.
Prepared Prepare(const std::vector<int>& bytes, const std::vector<uint32_t>& counts) {
    Prepared prepared;
    prepared.fixed.resize(bytes.size());
    uint32_t rarest = UINT32_MAX;
    for (uint32_t at = 0; at < bytes.size();) {
        if (bytes[at] < 0) {
            ++at;
            continue;
        }
        uint32_t end = at;
        while (end < bytes.size() && bytes[end] >= 0) {
            prepared.fixed[end] = static_cast<uint8_t>(bytes[end]);
            ++end;
        }
        prepared.runs.push_back({at, end - at});
        prepared.longest = std::max(prepared.longest, end - at);
        for (uint32_t pair = at; pair + 1 < end; ++pair) {
            if (counts[GramAt(&prepared.fixed[pair])] < rarest) {
                rarest = counts[GramAt(&prepared.fixed[pair])];
                prepared.rare = pair;
            }
        }
        at = end;
    }
    return prepared;
}

// The anchor for a step: the window of step + 1 fixed bytes whose two-byte
// values the sampled code holds least; the sum of their counts.
uint64_t ChooseAnchor(Prepared& pattern, uint32_t step, const std::vector<uint32_t>& counts) {
    uint64_t best = UINT64_MAX;
    for (const Run& run : pattern.runs) {
        for (uint32_t start = run.offset; start + step + 1 <= run.offset + run.length; ++start) {
            uint64_t cost = 0;
            for (uint32_t at = start; at < start + step; ++at) cost += counts[GramAt(&pattern.fixed[at])];
            if (cost < best) {
                best = cost;
                pattern.anchor = start;
            }
        }
    }
    return best;
}

// The step over the code and every pattern's anchor for it: a longer step
// looks at fewer places, a shorter one lets the anchors keep to rarer bytes.
// Costs are counted in looks at a place; a place whose two bytes begin an
// anchor costs a few more, to compare.
uint32_t ChooseStep(std::vector<Prepared>& prepared, const std::vector<uint32_t>& counts, uint64_t samples) {
    constexpr double kCompareCost = 8;
    uint32_t most = kLongestAnchor - 1;
    for (const Prepared& pattern : prepared) {
        if (!pattern.done && pattern.longest >= 2) most = std::min(most, pattern.longest - 1);
    }
    uint32_t bestStep = most;
    double bestCost = -1;
    for (uint32_t step = 1; step <= most; ++step) {
        double anchored = 0;
        for (Prepared& pattern : prepared) {
            if (!pattern.done && pattern.longest >= 2) anchored += static_cast<double>(ChooseAnchor(pattern, step, counts));
        }
        const double cost = (1 + kCompareCost * anchored / static_cast<double>(std::max<uint64_t>(samples, 1))) / step;
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            bestStep = step;
        }
    }
    for (Prepared& pattern : prepared) {
        if (!pattern.done && pattern.longest >= 2) ChooseAnchor(pattern, bestStep, counts);
    }
    return bestStep;
}

void Found(Prepared& pattern, uint32_t rva, std::size_t limit, std::size_t& active) {
    pattern.places.push_back(rva);
    if (pattern.places.size() >= limit) {
        pattern.done = true;
        --active;
    }
}

// A pattern without two fixed bytes side by side: led by memchr on its first
// fixed byte, over each part on its own.
void SearchAlone(const ProgramImage& image, Prepared& pattern, std::size_t limit, std::size_t& active) {
    const uint32_t size = static_cast<uint32_t>(pattern.fixed.size());
    const Run first = pattern.runs.front();
    for (const ImagePart& part : image.parts) {
        if (!IsCode(part) || part.stored < size) continue;
        const uint8_t* begin = part.bytes + first.offset;
        const uint8_t* end = part.bytes + (part.stored - size) + first.offset + 1;
        for (const uint8_t* at = begin; at < end && !pattern.done;) {
            const auto* hit = static_cast<const uint8_t*>(std::memchr(at, pattern.fixed[first.offset],
                                                                      static_cast<std::size_t>(end - at)));
            if (hit == nullptr) break;
            const auto offset = static_cast<uint32_t>(hit - part.bytes) - first.offset;
            if (MatchesAt(part.bytes + offset, pattern)) Found(pattern, part.start + offset, limit, active);
            at = hit + 1;
        }
    }
}

}  // namespace

std::vector<std::vector<uint32_t>> FindPatterns(const ProgramImage& image,
                                                const std::vector<const std::vector<int>*>& patterns,
                                                std::size_t limit) {
    std::vector<std::vector<uint32_t>> places(patterns.size());
    if (patterns.empty() || limit == 0) return places;
    uint64_t samples = 0;
    const std::vector<uint32_t> counts = SampleGrams(image, samples);
    std::vector<Prepared> prepared;
    prepared.reserve(patterns.size());
    std::size_t active = 0;
    for (const std::vector<int>* bytes : patterns) {
        prepared.push_back(Prepare(*bytes, counts));
        Prepared& pattern = prepared.back();
        if (pattern.runs.empty()) {
            pattern.done = true;  // nothing fixed: found nowhere
            continue;
        }
        ++active;
    }
    const uint32_t step = ChooseStep(prepared, counts, samples);
    for (Prepared& pattern : prepared) {
        if (!pattern.done && pattern.longest < 2) SearchAlone(image, pattern, limit, active);
    }

    // The two-byte values at the first `step` offsets of every anchor, with
    // the pattern and the offset, in a table by value.  Of any `step` offsets
    // in a row exactly one is a multiple of the step, and an anchor is at
    // least one byte longer than the step: looking only at the code's offsets
    // that are multiples of the step, each place of a pattern is looked at
    // once, and places are found in rising order.
    struct Entry {
        uint32_t pattern;
        uint32_t offset;
    };
    std::vector<uint32_t> first(kGrams + 1, 0);
    std::vector<uint32_t> present(kGrams / 32, 0);
    std::vector<Entry> entries;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t index = 0; index < prepared.size(); ++index) {
            const Prepared& pattern = prepared[index];
            if (pattern.done || pattern.longest < 2) continue;
            // Offsets from the last to the first, so that a value's entries
            // give each pattern's places in rising order.
            for (uint32_t at = pattern.anchor + step; at-- > pattern.anchor;) {
                const uint32_t gram = GramAt(&pattern.fixed[at]);
                if (pass == 0) {
                    ++first[gram + 1];
                    present[gram / 32] |= 1u << (gram % 32);
                } else {
                    entries[first[gram]++] = {index, at};
                }
            }
        }
        if (pass == 0) {
            for (std::size_t gram = 0; gram < kGrams; ++gram) first[gram + 1] += first[gram];
            entries.resize(first[kGrams]);
        }
    }
    // The second pass moved each start to the next value's: back by one value.
    for (std::size_t gram = kGrams; gram > 0; --gram) first[gram] = first[gram - 1];
    first[0] = 0;

    for (const ImagePart& part : image.parts) {
        if (active == 0 || entries.empty()) break;
        if (!IsCode(part) || part.stored < 2) continue;
        const uint8_t* bytes = part.bytes;
        const uint32_t stored = part.stored;
        for (uint32_t at = 0; at + 1 < stored && active > 0; at += step) {
            const uint32_t gram = GramAt(bytes + at);
            if ((present[gram / 32] >> (gram % 32) & 1) == 0) continue;
            for (uint32_t slot = first[gram]; slot < first[gram + 1]; ++slot) {
                const Entry entry = entries[slot];
                Prepared& pattern = prepared[entry.pattern];
                if (pattern.done || at < entry.offset) continue;
                const uint32_t start = at - entry.offset;
                if (pattern.fixed.size() > stored - start || !MatchesAt(bytes + start, pattern)) continue;
                Found(pattern, part.start + start, limit, active);
            }
        }
    }
    for (std::size_t index = 0; index < prepared.size(); ++index) places[index] = std::move(prepared[index].places);
    return places;
}

std::vector<uint32_t> FindPattern(const ProgramImage& image, const std::vector<int>& pattern, std::size_t limit) {
    return FindPatterns(image, {&pattern}, limit).front();
}
