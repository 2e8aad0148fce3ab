#include "host/pattern_search.h"

#include <algorithm>
#include <cstring>

// One pass over the code for all patterns.  Each pattern is anchored on a run
// of fixed bytes that a sample of the code holds least; the pass reads a key
// of K bytes (2, 4, 8 or 12) every `step` bytes and looks it up in a table of the
// anchors' keys at `step` offsets each.  Of any `step` places in a row exactly
// one is looked at, and an anchor holds step + K - 1 fixed bytes, so every
// place of a pattern is looked at once, in rising order.  A key found in the
// table is checked against the pattern in 4-byte words, the rarest first.  So
// the cost is one key for every `step` bytes of code, plus, where a key is
// found, at most its patterns' words: linear in the code, whatever it holds.
namespace {

// The longest step over the code.
constexpr uint32_t kLongestStep = 16;
// How common each key is is told by a sample of about this many places of
// the code, spread over all of it.
constexpr std::size_t kSamples = 65536;
// Keys are hashed to 32 bits; 16 bits of a key (KeySlot) say whether any
// anchor holds it, the top 12 bits of its hash its bucket of entries.
constexpr uint32_t kSlotBits = 16;
constexpr uint32_t kBucketBits = 12;
constexpr uint32_t kCountBits = 12;
constexpr uint32_t kKeyLengths[] = {2, 4, 8, 12};
constexpr uint32_t kLongestKey = 12;

uint32_t Load32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A key's 32-bit hash: for 2 and 4 bytes one-to-one, so that equal hashes are
// equal keys; for 8 and 12 bytes nearly so (the words compare the rest).
// Code of few byte values needs the long keys: 8 bytes of two values tell
// only one place in 256 apart.
template <uint32_t K>
uint32_t KeyHash(const uint8_t* at) {
    if constexpr (K == 2) {
        return (at[0] | static_cast<uint32_t>(at[1]) << 8) * 0x9E3779B1u;
    } else if constexpr (K == 4) {
        return Load32(at) * 0x9E3779B1u;
    } else if constexpr (K == 8) {
        return Load32(at) * 0x9E3779B1u ^ Load32(at + 4) * 0x85EBCA77u;
    } else {
        return Load32(at) * 0x9E3779B1u ^ Load32(at + 4) * 0x85EBCA77u ^ Load32(at + 8) * 0xC2B2AE3Du;
    }
}

uint32_t KeyHash(uint32_t length, const uint8_t* at) {
    return length == 2 ? KeyHash<2>(at) : length == 4 ? KeyHash<4>(at) : length == 8 ? KeyHash<8>(at) : KeyHash<12>(at);
}

// A key's place in the table that tells whether any anchor holds it: two
// bytes stand for themselves, longer keys by the top of their hash.
template <uint32_t K>
uint32_t KeySlot(const uint8_t* at) {
    if constexpr (K == 2) {
        return at[0] | static_cast<uint32_t>(at[1]) << 8;
    } else {
        return KeyHash<K>(at) >> (32 - kSlotBits);
    }
}

uint32_t KeySlot(uint32_t length, const uint8_t* at) {
    return length == 2 ? KeySlot<2>(at) : length == 4 ? KeySlot<4>(at) : length == 8 ? KeySlot<8>(at) : KeySlot<12>(at);
}

std::size_t KeyIndex(uint32_t length) { return length == 2 ? 0 : length == 4 ? 1 : length == 8 ? 2 : 3; }

bool IsCode(const ImagePart& part) {
    const uint8_t code = kImageRead | kImageExecute;
    return (part.access & code) == code && part.bytes != nullptr;
}

struct Run {
    uint32_t offset;
    uint32_t length;
};

// Four bytes of a pattern at `offset`: what they must be where a mask byte is FF.
struct Word {
    uint32_t offset;
    uint32_t value;
    uint32_t mask;
};

struct Prepared {
    std::vector<uint8_t> fixed;  // the pattern, ?? as 0
    std::vector<bool> any;       // true at ??
    std::vector<Run> runs;
    std::vector<Word> words;     // the whole pattern, rarest first (4 bytes long at least)
    // How often the sample holds the key of each length at each offset whose
    // key lies in a fixed run.
    std::vector<uint32_t> keyCounts[4];
    uint32_t longest = 0;        // the longest run; under 2: searched alone
    uint32_t anchor = 0;         // offset of the anchor: step + K - 1 fixed bytes
    std::vector<uint32_t> places;
    bool done = false;
};

bool MatchesAt(const uint8_t* at, const Prepared& pattern) {
    if (pattern.words.empty()) {
        for (std::size_t i = 0; i < pattern.fixed.size(); ++i) {
            if (!pattern.any[i] && at[i] != pattern.fixed[i]) return false;
        }
        return true;
    }
    for (const Word& word : pattern.words) {
        if ((Load32(at + word.offset) & word.mask) != word.value) return false;
    }
    return true;
}

// How often each key of each length stands at evenly spread places of the
// code, by the top 12 bits of its hash: small tables, made anew for each
// search at little cost, that tell a key common in the code from a rare one.
struct Sample {
    std::vector<uint32_t> counts[4];
    uint64_t places = 0;
};

Sample SampleKeys(const ProgramImage& image) {
    Sample sample;
    for (std::vector<uint32_t>& counts : sample.counts) counts.assign(std::size_t{1} << kCountBits, 0);
    std::size_t total = 0;
    for (const ImagePart& part : image.parts) {
        if (IsCode(part)) total += part.stored;
    }
    // An odd step that is no power of two's multiple falls on every offset of
    // code laid out in aligned blocks.
    const std::size_t step = std::max<std::size_t>(97, total / kSamples) | 1;
    for (const ImagePart& part : image.parts) {
        if (!IsCode(part) || part.stored < kLongestKey) continue;
        for (std::size_t at = 0; at + kLongestKey <= part.stored; at += step) {
            for (uint32_t length : kKeyLengths) {
                ++sample.counts[KeyIndex(length)][KeyHash(length, part.bytes + at) >> (32 - kCountBits)];
            }
            ++sample.places;
        }
    }
    return sample;
}

uint32_t PairCount(const Sample& sample, const uint8_t* at) {
    return sample.counts[0][KeyHash<2>(at) >> (32 - kCountBits)];
}

// The pattern's fixed runs, and its words, the rarest first (by the rarest
// two fixed bytes side by side each holds).
Prepared Prepare(const std::vector<int>& bytes, const Sample& sample) {
    Prepared prepared;
    const auto size = static_cast<uint32_t>(bytes.size());
    prepared.fixed.resize(size);
    prepared.any.assign(size, true);
    for (uint32_t at = 0; at < size;) {
        if (bytes[at] < 0) {
            ++at;
            continue;
        }
        uint32_t end = at;
        while (end < size && bytes[end] >= 0) {
            prepared.fixed[end] = static_cast<uint8_t>(bytes[end]);
            prepared.any[end] = false;
            ++end;
        }
        prepared.runs.push_back({at, end - at});
        prepared.longest = std::max(prepared.longest, end - at);
        at = end;
    }
    for (uint32_t length : kKeyLengths) {
        std::vector<uint32_t>& counts = prepared.keyCounts[KeyIndex(length)];
        counts.assign(size, 0);
        for (const Run& run : prepared.runs) {
            for (uint32_t at = run.offset; at + length <= run.offset + run.length; ++at) {
                counts[at] = sample.counts[KeyIndex(length)][KeyHash(length, &prepared.fixed[at]) >> (32 - kCountBits)];
            }
        }
    }
    if (size < 4 || prepared.runs.empty()) return prepared;
    std::vector<std::pair<uint32_t, Word>> words;
    for (uint32_t offset = 0; offset < size; offset += 4) {
        const uint32_t start = std::min(offset, size - 4);  // the last word ends with the pattern
        uint8_t mask[4];
        uint32_t rarest = UINT32_MAX;
        for (uint32_t i = 0; i < 4; ++i) {
            mask[i] = prepared.any[start + i] ? 0 : 0xFF;
            if (i > 0 && mask[i] != 0 && mask[i - 1] != 0) {
                rarest = std::min(rarest, PairCount(sample, &prepared.fixed[start + i - 1]));
            }
        }
        Word word{start, Load32(&prepared.fixed[start]), Load32(mask)};
        if (word.mask != 0) words.push_back({rarest, word});
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rarity, word] : words) prepared.words.push_back(word);
    return prepared;
}

// The anchor for a key length and a step: the window of step + length - 1
// fixed bytes whose `step` keys the sampled code holds least; the sum of their
// counts, or UINT64_MAX when the pattern has no run that long.
uint64_t ChooseAnchor(Prepared& pattern, uint32_t length, uint32_t step) {
    const std::vector<uint32_t>& counts = pattern.keyCounts[KeyIndex(length)];
    uint64_t best = UINT64_MAX;
    for (const Run& run : pattern.runs) {
        if (step + length - 1 > run.length) continue;
        uint64_t cost = 0;  // of the window at `start`, slid along the run
        for (uint32_t at = run.offset; at < run.offset + step; ++at) cost += counts[at];
        for (uint32_t start = run.offset;; ++start) {
            if (cost < best) {
                best = cost;
                pattern.anchor = start;
            }
            if (start + step + length - 1 >= run.offset + run.length) break;
            cost += counts[start + step];
            cost -= counts[start];
        }
    }
    return best;
}

struct Plan {
    uint32_t length = 2;
    uint32_t step = 1;
};

// The key length and step for the pass, and every pattern's anchor for them:
// a longer step looks at fewer places, a longer key finds fewer of them in
// the table; a shorter step lets the anchors keep to rarer bytes.  Costs are
// counted in looks at a place; a key found in the table costs a few more.
Plan ChoosePlan(std::vector<Prepared>& prepared, const Sample& sample) {
    constexpr double kFoundCost = 4;
    constexpr double kKeyCost[] = {1.0, 1.0, 1.4, 1.8};
    Plan best;
    double bestCost = -1;
    for (uint32_t length : kKeyLengths) {
        for (uint32_t step = 1; step <= kLongestStep; ++step) {
            double anchored = 0;
            bool fits = true;
            for (Prepared& pattern : prepared) {
                if (pattern.done || pattern.longest < 2) continue;
                const uint64_t cost = ChooseAnchor(pattern, length, step);
                if (cost == UINT64_MAX) {
                    fits = false;
                    break;
                }
                anchored += static_cast<double>(cost);
            }
            if (!fits) break;
            const double places = static_cast<double>(std::max<uint64_t>(sample.places, 1));
            const double cost = (kKeyCost[KeyIndex(length)] + kFoundCost * anchored / places) / step;
            if (bestCost < 0 || cost < bestCost) {
                bestCost = cost;
                best = {length, step};
            }
        }
    }
    for (Prepared& pattern : prepared) {
        if (!pattern.done && pattern.longest >= 2) ChooseAnchor(pattern, best.length, best.step);
    }
    return best;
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
    const auto size = static_cast<uint32_t>(pattern.any.size());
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

// An anchor's key at `offset` of its pattern, and the word of the pattern
// that a place where the key stands is checked by first: the rarest that the
// key does not hold.
struct Entry {
    uint32_t hash;
    uint32_t pattern;
    uint32_t offset;
    uint32_t size;  // the pattern's
    Word first;     // a pattern shorter than a word has none (mask 0): it is compared byte by byte
};

// The anchors' keys: a bit for each slot, and the entries of each bucket
// (the top 12 bits of the hash) together.
struct KeyTable {
    std::vector<uint32_t> present;
    std::vector<uint32_t> first;
    std::vector<Entry> entries;
};

KeyTable MakeKeyTable(const std::vector<Prepared>& prepared, const Plan& plan) {
    KeyTable table;
    table.present.assign((std::size_t{1} << kSlotBits) / 32, 0);
    table.first.assign((std::size_t{1} << kBucketBits) + 1, 0);
    std::vector<Entry> unsorted;
    for (uint32_t index = 0; index < prepared.size(); ++index) {
        const Prepared& pattern = prepared[index];
        if (pattern.done || pattern.longest < 2) continue;
        // Offsets from the last to the first, so that a bucket's entries give
        // each pattern's places in rising order.
        for (uint32_t at = pattern.anchor + plan.step; at-- > pattern.anchor;) {
            const uint32_t hash = KeyHash(plan.length, &pattern.fixed[at]);
            const uint32_t slot = KeySlot(plan.length, &pattern.fixed[at]);
            table.present[slot / 32] |= 1u << (slot % 32);
            ++table.first[(hash >> (32 - kBucketBits)) + 1];
            Word first = pattern.words.empty() ? Word{0, 0, 0} : pattern.words.front();
            for (const Word& word : pattern.words) {
                if (word.offset < at || word.offset + 4 > at + plan.length) {
                    first = word;
                    break;
                }
            }
            unsorted.push_back({hash, index, at, static_cast<uint32_t>(pattern.any.size()), first});
        }
    }
    for (std::size_t bucket = 0; bucket + 1 < table.first.size(); ++bucket) table.first[bucket + 1] += table.first[bucket];
    table.entries.resize(unsorted.size());
    std::vector<uint32_t> next(table.first.begin(), table.first.end() - 1);
    for (const Entry& entry : unsorted) table.entries[next[entry.hash >> (32 - kBucketBits)]++] = entry;
    return table;
}

// The places whose key may be an anchor's are gathered a block at a time
// without a branch (the table's answer is a number added, not a jump taken:
// code full of anchors' keys would mislead the processor at every other
// place), then checked in order.
constexpr uint32_t kBlock = 512;

template <uint32_t K>
void Pass(const ProgramImage& image, const KeyTable& table, uint32_t step, std::vector<Prepared>& prepared,
          std::size_t limit, std::size_t& active) {
    const uint32_t* present = table.present.data();
    const uint8_t* places[kBlock];
    for (const ImagePart& part : image.parts) {
        if (active == 0) break;
        if (!IsCode(part) || part.stored < K) continue;
        const uint8_t* bytes = part.bytes;
        const uint32_t stored = part.stored;
        const uint32_t last = stored - K;  // the last place a key can be read
        for (uint32_t block = 0; block <= last && active > 0;) {
            const uint32_t count = std::min<uint32_t>(kBlock, (last - block) / step + 1);
            uint32_t at = block;
            // One pointer both holds the places and counts them, so that the
            // loop keeps to the registers of a 32-bit processor.
            const uint8_t** out = places;
            const uint8_t* const final = bytes + at + (count - 1) * step;
            for (const uint8_t* place = bytes + at;; place += step) {
                const uint32_t slot = KeySlot<K>(place);
                *out = place;
                out += present[slot / 32] >> (slot % 32) & 1;
                if (place == final) break;
            }
            const auto found = static_cast<uint32_t>(out - places);
            at += count * step;
            block = at;
            for (uint32_t i = 0; i < found; ++i) {
                const auto place = static_cast<uint32_t>(places[i] - bytes);
                const uint32_t hash = KeyHash<K>(bytes + place);
                const uint32_t bucket = hash >> (32 - kBucketBits);
                for (uint32_t slot = table.first[bucket]; slot < table.first[bucket + 1]; ++slot) {
                    const Entry& entry = table.entries[slot];
                    if (entry.hash != hash || place < entry.offset) continue;
                    const uint32_t start = place - entry.offset;
                    if (entry.size > stored - start) continue;
                    if (entry.first.mask != 0 &&
                        (Load32(bytes + start + entry.first.offset) & entry.first.mask) != entry.first.value) {
                        continue;
                    }
                    Prepared& pattern = prepared[entry.pattern];
                    if (pattern.done || !MatchesAt(bytes + start, pattern)) continue;
                    Found(pattern, part.start + start, limit, active);
                }
            }
        }
    }
}

}  // namespace

std::vector<std::vector<uint32_t>> FindPatterns(const ProgramImage& image,
                                                const std::vector<const std::vector<int>*>& patterns,
                                                std::size_t limit) {
    std::vector<std::vector<uint32_t>> places(patterns.size());
    if (patterns.empty() || limit == 0) return places;
    const Sample sample = SampleKeys(image);
    std::vector<Prepared> prepared;
    prepared.reserve(patterns.size());
    std::size_t active = 0;
    for (const std::vector<int>* bytes : patterns) {
        prepared.push_back(Prepare(*bytes, sample));
        Prepared& pattern = prepared.back();
        if (pattern.runs.empty()) {
            pattern.done = true;  // nothing fixed: found nowhere
            continue;
        }
        ++active;
    }
    for (Prepared& pattern : prepared) {
        if (!pattern.done && pattern.longest < 2) SearchAlone(image, pattern, limit, active);
    }
    const Plan plan = ChoosePlan(prepared, sample);
    const KeyTable table = MakeKeyTable(prepared, plan);
    if (!table.entries.empty() && active > 0) {
        if (plan.length == 2) Pass<2>(image, table, plan.step, prepared, limit, active);
        if (plan.length == 4) Pass<4>(image, table, plan.step, prepared, limit, active);
        if (plan.length == 8) Pass<8>(image, table, plan.step, prepared, limit, active);
        if (plan.length == 12) Pass<12>(image, table, plan.step, prepared, limit, active);
    }
    for (std::size_t index = 0; index < prepared.size(); ++index) places[index] = std::move(prepared[index].places);
    return places;
}

std::vector<uint32_t> FindPattern(const ProgramImage& image, const std::vector<int>& pattern, std::size_t limit) {
    return FindPatterns(image, {&pattern}, limit).front();
}
