// The bitmaps the fix-up walk keeps over the data block: which bytes were
// converted or read, which array entries were walked, which words a record
// claimed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "assets/reader_helpers.h"

namespace model_reading {

// Zeroed words from calloc: the system hands large ones out as fresh pages,
// so only the pages the walk touches cost anything.
struct Words {
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint64_t[], Free> words;

    bool Allocate(size_t count) {
        words.reset(static_cast<uint64_t*>(std::calloc(count, sizeof(uint64_t))));
        return words != nullptr;
    }
    bool Test(uint32_t bit) const { return (words[bit >> 6] >> (bit & 63)) & 1u; }
    void Set(uint32_t bit) { words[bit >> 6] |= uint64_t{1} << (bit & 63); }
    // The first clear bit in [bit, end), or end.
    uint32_t NextClear(uint32_t bit, uint32_t end) const {
        while (bit < end) {
            const uint64_t clear = ~words[bit >> 6] >> (bit & 63);
            if (clear != 0) {
                const uint32_t found = bit + static_cast<uint32_t>(__builtin_ctzll(clear));
                return found < end ? found : end;
            }
            bit = (bit | 63) + 1;
        }
        return end;
    }
};

// Two bits per byte of the data block: converted, and read as a value (a
// count, an entry kind, an offset found 0).
class ByteMarks {
public:
    static constexpr uint64_t kConverted = 0x5555555555555555ull;
    static constexpr uint64_t kRead = 0xAAAAAAAAAAAAAAAAull;

    bool Allocate(uint32_t size) { return marks_.Allocate(size / 32 + 2); }

    // The marks of bytes [index, index + n), n at most 4, as the low 2n bits.
    uint64_t Get(uint32_t index, uint32_t n) const {
        const uint32_t word = index >> 5;
        const uint32_t shift = 2 * (index & 31);
        uint64_t bits = marks_.words[word] >> shift;
        if (shift + 2 * n > 64) bits |= marks_.words[word + 1] << (64 - shift);
        return bits & ((uint64_t{1} << (2 * n)) - 1);
    }
    void Add(uint32_t index, uint32_t n, uint64_t kind) {
        const uint64_t bits = kind & ((uint64_t{1} << (2 * n)) - 1);
        const uint32_t word = index >> 5;
        const uint32_t shift = 2 * (index & 31);
        marks_.words[word] |= bits << shift;
        if (shift + 2 * n > 64) marks_.words[word + 1] |= bits >> (64 - shift);
    }

private:
    Words marks_;
};

// The entries of one kind of array or list already walked, so that arrays or
// lists that overlap (in the same entry grid) never walk an entry twice: an
// entry walked before either converted something, which a second walk would
// convert again, or holds only 0 offsets, which a second walk leaves as they
// are.  One bit per entry position, grouped by the position's remainder
// modulo the entry size, so that a run of entries is a run of bits.
class EntryGrid {
public:
    bool Ready() const { return clean_.words != nullptr; }
    bool Allocate(uint32_t blockSize, uint32_t entrySize) {
        entrySize_ = entrySize;
        perPhase_ = blockSize / entrySize + 1;
        const size_t words = (size_t{perPhase_} * entrySize) / 64 + 2;
        return clean_.Allocate(words) && stop_.Allocate(words);
    }
    uint32_t Bit(uint32_t index) const { return index % entrySize_ * perPhase_ + index / entrySize_; }
    uint32_t Index(uint32_t bit) const { return bit % perPhase_ * entrySize_ + bit / perPhase_; }
    // From the entry at `index`, past every entry walked without a conversion,
    // at most up to `limit` (an index of the same grid).
    uint32_t SkipClean(uint32_t index, uint32_t limit) const {
        const uint32_t bit = Bit(index);
        const uint32_t end = bit + (limit - index) / entrySize_;
        const uint32_t found = bit == end ? end : NextUnset(bit, end);
        return index + (found - bit) * entrySize_;
    }
    bool Clean(uint32_t index) const { return clean_.Test(Bit(index)); }
    bool Stop(uint32_t index) const { return stop_.Test(Bit(index)); }
    void MarkWalked(uint32_t index, bool converted) { (converted ? stop_ : clean_).Set(Bit(index)); }
    void MarkEnd(uint32_t index) { stop_.Set(Bit(index)); }

private:
    uint32_t NextUnset(uint32_t bit, uint32_t end) const { return clean_.NextClear(bit, end); }

    Words clean_;  // walked, nothing converted, not a list's end
    Words stop_;   // walked, and converted something or ended a list
    uint32_t entrySize_ = 1;
    uint32_t perPhase_ = 0;
};

// Two bits for every 4-byte word of the data block, for the walk of files
// whose records all start on 4-byte boundaries and never share a byte: free,
// inside a record entered, or the first word of a node or of a model record
// (the only records the word walk lets a link reach again).
class WordClaims {
public:
    enum State : uint32_t { kFree = 0, kInside = 1, kNodeStart = 2, kRecordStart = 3 };

    bool Allocate(uint32_t size) {
        words_.reset(static_cast<uint32_t*>(std::calloc(size / 64 + 2, sizeof(uint32_t))));
        return words_ != nullptr;
    }
    State Get(uint32_t word) const { return static_cast<State>(words_[word >> 4] >> (2 * (word & 15)) & 3u); }
    // Claims the words of [index, index + length), at least one, as inside
    // words; false when one of them was claimed.  `index` is a multiple of 4.
    KARTMOD_HOT bool Claim(uint32_t index, uint32_t length) {
        const uint32_t first = index >> 2;
        const uint32_t count = length == 0 ? 1 : (length + 3) >> 2;
        if (count <= 16) {
            // A record of up to 64 bytes: its bits lie in two adjacent words.
            const uint32_t run = count == 16 ? ~0u : (1u << (2 * count)) - 1;
            const uint32_t shift = 2 * (first & 15);
            const uint32_t low = run << shift;
            const uint32_t high = (run >> 1) >> (31 - shift);
            uint32_t* words = &words_[first >> 4];
            if (((words[0] & low) | (words[1] & high)) != 0) return false;
            words[0] |= 0x55555555u & low;
            words[1] |= 0x55555555u & high;
            return true;
        }
        // More than 16 words: a partly covered bitmap word at each end, whole
        // ones between.
        const uint32_t last = first + count - 1;
        const uint32_t head = ~0u << (2 * (first & 15));
        const uint32_t tail = ~0u >> (30 - 2 * (last & 15));
        uint32_t* word = &words_[first >> 4];
        uint32_t* const lastWord = &words_[last >> 4];
        if ((*word & head) != 0) return false;
        *word |= 0x55555555u & head;
        for (++word; word < lastWord; ++word) {
            if (*word != 0) return false;
            *word = 0x55555555u;
        }
        if ((*lastWord & tail) != 0) return false;
        *lastWord |= 0x55555555u & tail;
        return true;
    }
    // The same for a record of a fixed `kLength` bytes (at most 64), from
    // masks made once for each of the 16 places a word has in its bitmap word.
    template <uint32_t kLength, State kStart>
    KARTMOD_HOT bool ClaimFixed(uint32_t index) {
        static_assert(kLength > 0 && kLength <= 64);
        static constexpr FixedMasks kMasks = MasksFor((kLength + 3) / 4, kStart);
        const uint32_t place = (index >> 2) & 15;
        uint32_t* words = &words_[index >> 6];
        const uint32_t low = words[0];
        const uint32_t high = words[1];
        if (((low & kMasks.test[0][place]) | (high & kMasks.test[1][place])) != 0) return false;
        words[0] = low | kMasks.set[0][place];
        words[1] = high | kMasks.set[1][place];
        return true;
    }

private:
    struct FixedMasks {
        uint32_t test[2][16];  // the bits of a record's words, in the word of its first and in the next
        uint32_t set[2][16];   // what a claim sets there
    };
    static constexpr FixedMasks MasksFor(uint32_t count, State start) {
        FixedMasks masks{};
        const uint64_t run = (uint64_t{1} << (2 * count)) - 1;
        for (uint32_t place = 0; place < 16; ++place) {
            const uint64_t test = run << (2 * place);
            const uint64_t set = (test & 0x5555555555555555ull) ^ (uint64_t{start ^ kInside} << (2 * place));
            masks.test[0][place] = static_cast<uint32_t>(test);
            masks.test[1][place] = static_cast<uint32_t>(test >> 32);
            masks.set[0][place] = static_cast<uint32_t>(set);
            masks.set[1][place] = static_cast<uint32_t>(set >> 32);
        }
        return masks;
    }

    struct Free {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> words_;
};

}  // namespace model_reading
