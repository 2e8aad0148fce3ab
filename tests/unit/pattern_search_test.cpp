// The one-pass pattern search against a plain byte-by-byte search, over code of
// several kinds (random, all zero, one routine repeated, long runs of one
// byte) with patterns taken from it, masked with ??, and crafted near-misses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/pattern_search.h"

namespace {

// Every place of the pattern, byte by byte, in the readable executable parts.
std::vector<uint32_t> PlainSearch(const ProgramImage& image, const std::vector<int>& pattern, std::size_t limit) {
    std::vector<uint32_t> places;
    bool anyFixed = false;
    for (int byte : pattern) anyFixed = anyFixed || byte >= 0;
    if (!anyFixed) return places;
    for (const ImagePart& part : image.parts) {
        if ((part.access & (kImageRead | kImageExecute)) != (kImageRead | kImageExecute)) continue;
        for (std::size_t at = 0; at + pattern.size() <= part.stored; ++at) {
            bool match = true;
            for (std::size_t i = 0; i < pattern.size() && match; ++i) {
                match = pattern[i] < 0 || pattern[i] == part.bytes[at + i];
            }
            if (match) places.push_back(static_cast<uint32_t>(part.start + at));
        }
    }
    if (places.size() > limit) places.resize(limit);
    return places;
}

struct Code {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<Code> Codes() {
    std::mt19937 random(27);
    std::vector<Code> codes;
    std::vector<uint8_t> noise(20000);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    codes.push_back({"random", noise});
    codes.push_back({"zeros", std::vector<uint8_t>(20000, 0)});
    // One routine's 40 bytes over and over, one byte changed each time round.
    std::vector<uint8_t> repeated;
    for (int round = 0; repeated.size() < 20000; ++round) {
        for (int i = 0; i < 40; ++i) repeated.push_back(static_cast<uint8_t>(i == round % 40 ? 0xF0 : 0x55 + i % 7));
    }
    codes.push_back({"repeated", repeated});
    std::vector<uint8_t> runs;
    while (runs.size() < 20000) runs.insert(runs.end(), 1 + random() % 300, static_cast<uint8_t>(random() % 3));
    codes.push_back({"runs", runs});
    // Few byte values: two bytes (or four) side by side say little, and the
    // search keys on more of them.
    for (const int values : {2, 16}) {
        std::vector<uint8_t> few(20000);
        for (uint8_t& byte : few) byte = static_cast<uint8_t>(0x40 + random() % values);
        codes.push_back({values == 2 ? "two values" : "sixteen values", few});
    }
    return codes;
}

}  // namespace

enum class Patterns { kHoles, kFixed, kRoutines };

// Patterns with holes make the search step byte by byte; patterns of long
// fixed runs (wholly fixed, or a routine's with one address as ??) let it
// step over several bytes at once and key on more of them.
TEST(PatternSearch, FindsWhatAPlainSearchFinds) {
    std::mt19937 random(30);
    for (const Code& code : Codes()) {
      for (const Patterns kind : {Patterns::kHoles, Patterns::kFixed, Patterns::kRoutines}) {
        const bool holes = kind == Patterns::kHoles;
        SCOPED_TRACE(std::string(code.name) + (holes                        ? ", patterns with ??"
                                               : kind == Patterns::kFixed ? ", fixed patterns"
                                                                          : ", routines' patterns"));
        // Two code parts with a data part between them, which is never searched.
        const std::size_t half = code.bytes.size() / 2;
        ProgramImage image;
        image.imageSize = 0x40000;
        image.parts = {
            {0x1000, static_cast<uint32_t>(half), kImageRead | kImageExecute, code.bytes.data(), static_cast<uint32_t>(half)},
            {0x10000, static_cast<uint32_t>(half), kImageRead | kImageWrite, code.bytes.data(), static_cast<uint32_t>(half)},
            {0x20000, static_cast<uint32_t>(code.bytes.size() - half), kImageRead | kImageExecute,
             code.bytes.data() + half, static_cast<uint32_t>(code.bytes.size() - half)},
        };
        // Patterns from anywhere in the code (also across the cut between the
        // parts, and at their very ends), masked at random, a few changed.
        std::vector<std::vector<int>> patterns;
        for (int index = 0; index < 300; ++index) {
            const std::size_t length = holes ? 1 + random() % 40 : kind == Patterns::kFixed ? 8 + random() % 32 : 24 + random() % 25;
            const std::size_t at = index % 10 == 0 ? code.bytes.size() - length : index % 10 == 1 ? half - length / 2
                                                                                                  : random() % (code.bytes.size() - length);
            std::vector<int> pattern(code.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     code.bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            const int holeShare = holes ? static_cast<int>(random() % 4) : 0;
            for (int& byte : pattern) {
                if (holeShare > 0 && static_cast<int>(random() % 8) < holeShare) byte = -1;
            }
            if (kind == Patterns::kRoutines && length >= 20) {
                const std::size_t address = random() % (length - 4);
                std::fill(pattern.begin() + static_cast<std::ptrdiff_t>(address),
                          pattern.begin() + static_cast<std::ptrdiff_t>(address + 4), -1);
            }
            if (index % 3 == 0) pattern[random() % length] = static_cast<int>(random() % 256);
            patterns.push_back(pattern);
        }
        if (holes) {
            patterns.push_back({-1, -1, -1});
            patterns.push_back({0x55, -1, 0x57, -1, 0x59});
        }
        std::vector<const std::vector<int>*> all;
        for (const std::vector<int>& pattern : patterns) all.push_back(&pattern);
        for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{1000000}}) {
            const std::vector<std::vector<uint32_t>> found = FindPatterns(image, all, limit);
            ASSERT_EQ(found.size(), patterns.size());
            for (std::size_t index = 0; index < patterns.size(); ++index) {
                EXPECT_EQ(found[index], PlainSearch(image, patterns[index], limit)) << "pattern " << index << ", limit " << limit;
            }
        }
      }
    }
}

TEST(PatternSearch, APatternThatOverlapsItselfIsFoundAtItsFirstPlaces) {
    std::vector<uint8_t> zeros(200, 0);
    std::vector<uint8_t> pairs(200);
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = i % 2 ? 0xAB : 0xCD;
    const struct {
        std::vector<uint8_t>* code;
        std::vector<int> pattern;
        std::size_t limit;
        std::vector<uint32_t> places;
    } cases[] = {
        {&zeros, std::vector<int>(10, 0), 3, {0x1000, 0x1001, 0x1002}},
        {&pairs, {0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}, 2, {0x1000, 0x1002}},
        {&pairs, {0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB}, 2, {0x1001, 0x1003}},
    };
    for (const auto& testCase : cases) {
        ProgramImage image;
        image.imageSize = 0x2000;
        image.parts = {{0x1000, 200, kImageRead | kImageExecute, testCase.code->data(), 200}};
        EXPECT_EQ(FindPattern(image, testCase.pattern, testCase.limit), testCase.places);
    }
}

std::vector<uint8_t> Counting(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// The ends of parts and patterns, which parts count as code, and fixed bytes
// that a search keyed on two-byte values could take for holes or miss.
TEST(PatternSearch, EdgesOfPartsAndPatterns) {
    constexpr uint8_t kCode = kImageRead | kImageExecute;
    struct Part {
        uint32_t start;
        uint8_t access;
        std::vector<uint8_t> bytes;
    };
    const struct {
        const char* name;
        std::vector<Part> parts;
        std::vector<int> pattern;
        std::size_t limit;
        std::vector<uint32_t> places;
    } cases[] = {
        {"a pattern as long as its part", {{0x1000, kCode, {0x12, 0x34, 0x56}}}, {0x12, 0x34, 0x56}, 9, {0x1000}},
        {"a part one byte shorter than the pattern", {{0x1000, kCode, {0x12, 0x34}}}, {0x12, 0x34, 0x56}, 9, {}},
        {"two bytes in a part of two", {{0x1000, kCode, {0xAB, 0xCD}}}, {0xAB, 0xCD}, 9, {0x1000}},
        {"one byte in a part of one", {{0x1000, kCode, {0xAB}}}, {0xAB}, 9, {0x1000}},
        {"lone fixed bytes as long as their part", {{0x1000, kCode, {1, 2, 3}}}, {1, -1, 3}, 9, {0x1000}},
        {"lone fixed bytes one past their part", {{0x1000, kCode, {1, 2}}}, {-1, 2, -1}, 9, {}},
        {"at the first and the last byte of a later part",
         {{0x1000, kCode, {9, 9, 9}}, {0x2000, kCode, {7, 8, 0x55, 0x66, 7, 8}}}, {7, 8}, 9, {0x2000, 0x2004}},
        {"across two parts that touch", {{0x1000, kCode, {5, 6, 7}}, {0x1003, kCode, {8, 9, 10}}}, {6, 7, 8, 9}, 9, {}},
        {"executable but not readable, then code",
         {{0x1000, kImageExecute, {1, 2, 3, 4}}, {0x2000, kCode, {1, 2, 3, 4}}}, {2, 3, 4}, 9, {0x2001}},
        {"readable but not executable, then code",
         {{0x1000, kImageRead, {1, 2, 3, 4}}, {0x2000, kCode, {1, 2, 3, 4}}}, {1, -1, 3}, 9, {0x2000}},
        {"readable, writable and executable", {{0x1000, kCode | kImageWrite, {1, 2, 3, 4}}}, {3, 4}, 9, {0x1002}},
        {"a code part whose bytes cannot be read, then code",
         {{0x1000, kCode, {}}, {0x2000, kCode, {0, 0, 0}}}, {0, 0}, 9, {0x2000, 0x2001}},
        {"0 bytes are fixed at a run's start and end",
         {{0x1000, kCode, {0x77, 0x12, 0x34, 0x00, 0x12, 0x34, 0x00, 0x12, 0x34, 0x77}}}, {0x00, 0x12, 0x34, 0x00}, 9,
         {0x1003}},
        {"two-byte values at both ends of their range",
         {{0x1000, kCode, {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}}},
         {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}, 9, {0x1003}},
        {"the value 0x0001 on its own", {{0x1000, kCode, {0x00, 0x01, 0x00, 0x01, 0x02}}}, {0x01, 0x00, 0x01}, 9, {0x1001}},
        {"a limit of 0", {{0x1000, kCode, {1, 2, 1, 2}}}, {1, 2}, 0, {}},
        {"a limit at the count of places", {{0x1000, kCode, {1, 2, 1, 2}}}, {1, 2}, 2, {0x1000, 0x1002}},
        {"a limit one under it", {{0x1000, kCode, {1, 2, 1, 2}}}, {1, 2}, 1, {0x1000}},
        // The sample reads 12 bytes every 97 in a part this small: at 97, the
        // part's last 11 bytes are too few (the sanitizers see a read past them).
        {"a part that ends 11 bytes after a sampled place", {{0x1000, kCode, Counting(108)}}, {105, 106, 107}, 9,
         {0x1000 + 105}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ProgramImage image;
        image.imageSize = 0x3000;
        for (const Part& part : testCase.parts) {
            const auto size = static_cast<uint32_t>(part.bytes.size());
            image.parts.push_back({part.start, size == 0 ? 0x100 : size, part.access,
                                   size == 0 ? nullptr : part.bytes.data(), size});
        }
        EXPECT_EQ(FindPattern(image, testCase.pattern, testCase.limit), testCase.places);
        EXPECT_EQ(PlainSearch(image, testCase.pattern, testCase.limit), testCase.places);
    }
}

// Every two-byte value as a pattern of its own, all in one search: each is
// found where it first stands, whatever key or table place it takes.
TEST(PatternSearch, EveryTwoByteValueAtOnce) {
    std::vector<uint8_t> code;
    for (uint32_t value = 0; value < 65536; ++value) {
        code.push_back(static_cast<uint8_t>(value));
        code.push_back(static_cast<uint8_t>(value >> 8));
    }
    std::vector<uint32_t> first(65536, UINT32_MAX);
    for (uint32_t at = code.size() - 1; at-- > 0;) first[code[at] | code[at + 1] << 8] = 0x1000 + at;
    std::vector<std::vector<int>> patterns;
    for (uint32_t value = 0; value < 65536; ++value) patterns.push_back({int(value & 0xFF), int(value >> 8)});
    std::vector<const std::vector<int>*> all;
    for (const std::vector<int>& pattern : patterns) all.push_back(&pattern);
    ProgramImage image;
    image.imageSize = 0x40000;
    image.parts = {{0x1000, static_cast<uint32_t>(code.size()), kImageRead | kImageExecute, code.data(),
                    static_cast<uint32_t>(code.size())}};
    const std::vector<std::vector<uint32_t>> found = FindPatterns(image, all, 1);
    for (uint32_t value = 0; value < 65536; ++value) {
        ASSERT_EQ(found[value], std::vector<uint32_t>{first[value]}) << "pattern " << std::hex << value;
    }
}
