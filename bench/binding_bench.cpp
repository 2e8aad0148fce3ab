// Binding patterns: the 56 patterns of a binding file over 50 MiB of code, all
// in one pass (FindPatterns), against a search that makes one pass of memchr
// and byte-by-byte comparison for each pattern (the way it was done before).
// Kinds of code: random bytes; zeros with the routines in them; one routine
// repeated with its end changed each time (near misses everywhere); and code
// crafted against the search: pieces of the patterns themselves, so that the
// keys it looks up are common (8-byte pieces; 4-byte pieces at every offset;
// each pattern's long run over and over); two byte values only, the patterns
// too, so that no key of 8 bytes is rare; and patterns whose fixed runs are
// 3 bytes long, which let the pass look at only every second byte.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "figures.h"
#include "host/pattern_search.h"
#include "measure.h"

namespace {

constexpr std::size_t kCodeBytes = 50u << 20;
constexpr std::size_t kPatterns = 56;
constexpr double kGoalSeconds = 0.020;

struct SearchCase {
    const char* name;
    const char* input;
};

const SearchCase kCases[] = {
    {"random", "random bytes, each pattern found once"},
    {"zeros", "zeros, the 56 routines in them"},
    {"near-misses", "one routine repeated, its end changed each time"},
    {"pattern-pieces", "8-byte pieces of the patterns"},
    {"word-pieces", "4-byte pieces of the patterns at every offset"},
    {"run-pieces", "each pattern but for its first 7 bytes, over and over"},
    {"two-values", "two byte values, the patterns too, each found once"},
    {"short-runs", "random bytes, patterns of 3 fixed bytes and a ?? by turns"},
};

struct Workload {
    std::vector<uint8_t> code;
    std::vector<std::vector<int>> patterns;
    ProgramImage image;
};

// Puts each pattern's bytes at a place of the code.
void Plant(Workload& work, std::mt19937& random) {
    for (const std::vector<int>& pattern : work.patterns) {
        const std::size_t at = random() % (work.code.size() - pattern.size());
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] >= 0) work.code[at + i] = static_cast<uint8_t>(pattern[i]);
        }
    }
}

// 24 random bytes, two of them ??.
std::vector<int> RandomPattern(std::mt19937& random) {
    std::vector<int> pattern(24);
    for (int& byte : pattern) byte = static_cast<int>(random() % 256);
    pattern[5] = pattern[6] = -1;
    return pattern;
}

const Workload& WorkFor(const std::string& name) {
    static std::vector<std::pair<std::string, Workload>> made;
    for (const auto& [made_name, work] : made) {
        if (made_name == name) return work;
    }
    Workload work;
    std::mt19937 random(27);
    work.code.resize(kCodeBytes);
    if (name == "random") {
        for (uint8_t& byte : work.code) byte = static_cast<uint8_t>(random());
        for (std::size_t i = 0; i < kPatterns; ++i) {
            const std::size_t at = random() % (kCodeBytes - 24);
            std::vector<int> pattern(work.code.begin() + static_cast<std::ptrdiff_t>(at),
                                     work.code.begin() + static_cast<std::ptrdiff_t>(at + 24));
            pattern[5] = pattern[6] = -1;
            work.patterns.push_back(pattern);
        }
    } else if (name == "zeros") {
        for (std::size_t i = 0; i < kPatterns; ++i) work.patterns.push_back(RandomPattern(random));
        Plant(work, random);
    } else if (name == "near-misses") {
        // 64 bytes of one routine; each copy ends in a count, the patterns in 0xFF bytes.
        std::vector<uint8_t> routine(64);
        for (uint8_t& byte : routine) byte = static_cast<uint8_t>(random());
        for (std::size_t at = 0; at + 64 <= kCodeBytes; at += 64) {
            std::memcpy(&work.code[at], routine.data(), 60);
            const auto count = static_cast<uint32_t>(at / 64);
            std::memcpy(&work.code[at + 60], &count, 4);
        }
        for (std::size_t i = 0; i < kPatterns; ++i) {
            std::vector<int> pattern(routine.begin() + static_cast<std::ptrdiff_t>(i % 8), routine.begin() + 60);
            pattern.insert(pattern.end(), {static_cast<int>(i), 0xFF, 0xFF, 0xFF});
            work.patterns.push_back(pattern);
        }
    } else if (name == "word-pieces" || name == "run-pieces") {
        // Every key the search can look up is one of the patterns' own, at
        // every place (word pieces) or at every copy (run pieces), and each
        // place fails only at the pattern's other bytes.
        for (std::size_t i = 0; i < kPatterns; ++i) work.patterns.push_back(RandomPattern(random));
        const bool words = name == "word-pieces";
        for (std::size_t at = 0; at + 17 <= kCodeBytes;) {
            const std::vector<int>& pattern = work.patterns[random() % kPatterns];
            const std::size_t from = words ? 7 + random() % 14 : 7;
            const std::size_t length = words ? 4 : 17;
            for (std::size_t i = 0; i < length; ++i) work.code[at + i] = static_cast<uint8_t>(pattern[from + i]);
            at += length;
        }
        Plant(work, random);
    } else if (name == "two-values") {
        for (uint8_t& byte : work.code) byte = random() % 2 ? 0x8B : 0x45;
        for (std::size_t i = 0; i < kPatterns; ++i) {
            std::vector<int> pattern = RandomPattern(random);
            for (int& byte : pattern) byte = byte < 0 ? byte : byte % 2 ? 0x8B : 0x45;
            work.patterns.push_back(pattern);
        }
        // 22 fixed bits stand by chance about 12 times in 50 MiB: each such
        // place is changed, so that every pattern is found once, where it is
        // put, and the search goes through all of the code.
        ProgramImage image;
        image.parts = {{0, static_cast<uint32_t>(kCodeBytes), kImageRead | kImageExecute, work.code.data(),
                        static_cast<uint32_t>(kCodeBytes)}};
        std::vector<const std::vector<int>*> all;
        for (const std::vector<int>& pattern : work.patterns) all.push_back(&pattern);
        for (bool changed = true; changed;) {
            changed = false;
            for (const std::vector<uint32_t>& places : FindPatterns(image, all, kCodeBytes)) {
                for (uint32_t at : places) work.code[at + 23] ^= 0x8B ^ 0x45;
                changed = changed || !places.empty();
            }
        }
        Plant(work, random);
    } else if (name == "short-runs") {
        for (uint8_t& byte : work.code) byte = static_cast<uint8_t>(random());
        for (std::size_t i = 0; i < kPatterns; ++i) {
            std::vector<int> pattern = RandomPattern(random);
            for (std::size_t at = 3; at < pattern.size(); at += 4) pattern[at] = -1;
            work.patterns.push_back(pattern);
        }
        Plant(work, random);
    } else {
        for (std::size_t i = 0; i < kPatterns; ++i) work.patterns.push_back(RandomPattern(random));
        for (std::size_t at = 0; at + 8 <= kCodeBytes; at += 8) {
            const std::vector<int>& pattern = work.patterns[random() % kPatterns];
            const std::size_t piece = random() % 3;
            for (std::size_t i = 0; i < 8; ++i) {
                const int byte = pattern[piece * 8 + i];
                work.code[at + i] = static_cast<uint8_t>(byte < 0 ? random() : static_cast<uint32_t>(byte));
            }
        }
        Plant(work, random);
    }
    work.image.imageSize = static_cast<uint32_t>(kCodeBytes + 0x1000);
    work.image.parts = {{0x1000, static_cast<uint32_t>(kCodeBytes), kImageRead | kImageExecute, nullptr,
                         static_cast<uint32_t>(kCodeBytes)}};
    made.emplace_back(name, std::move(work));
    Workload& kept = made.back().second;
    kept.image.parts[0].bytes = kept.code.data();
    return kept;
}

// One pass for each pattern: memchr on its first fixed byte, then the rest
// compared byte by byte.
std::size_t PassPerPattern(const Workload& work) {
    std::size_t found = 0;
    for (const std::vector<int>& pattern : work.patterns) {
        std::size_t anchor = 0;
        while (pattern[anchor] < 0) ++anchor;
        const uint8_t* bytes = work.code.data();
        const uint8_t* end = bytes + (work.code.size() - pattern.size()) + anchor + 1;
        std::size_t places = 0;
        for (const uint8_t* at = bytes + anchor; at < end && places < 2;) {
            const auto* hit = static_cast<const uint8_t*>(
                std::memchr(at, pattern[anchor], static_cast<std::size_t>(end - at)));
            if (hit == nullptr) break;
            const uint8_t* start = hit - anchor;
            bool match = true;
            for (std::size_t i = 0; i < pattern.size() && match; ++i) match = pattern[i] < 0 || pattern[i] == start[i];
            places += match;
            at = hit + 1;
        }
        found += places;
    }
    return found;
}

volatile std::size_t sink = 0;

void Search(benchmark::State& state, const SearchCase& c) {
    const Workload& work = WorkFor(c.name);
    std::vector<const std::vector<int>*> patterns;
    for (const std::vector<int>& pattern : work.patterns) patterns.push_back(&pattern);
    MeasureSideBySide(state, {
        {"one pass", [&] { sink = sink + FindPatterns(work.image, patterns, 2).size(); }, {}},
        {"pass per pattern", [&] { sink = sink + PassPerPattern(work); }, {}},
    });
}

std::vector<TableRow> Rows(const std::map<std::string, Figure>& figures) {
    std::vector<TableRow> rows;
    for (const SearchCase& c : kCases) {
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("binding/") + c.name, &why);
        const std::string input = "56 patterns, 50 MiB: " + std::string(c.input);
        if (figure == nullptr) {
            rows.push_back({"pattern search", input, "", "", "", "", "not measured: " + why});
            continue;
        }
        const Figure::Comparison compare = figure->Compare("one pass", "pass per pattern");
        rows.push_back({"pattern search", input, FormatTime(compare.a), "pass per pattern " + FormatTime(compare.b),
                        FormatRatio(compare.ratio), "<= 20 ms", Verdict(compare.a, kGoalSeconds)});
    }
    return rows;
}

std::vector<GoalLine> Goals(const std::map<std::string, Figure>& figures) {
    std::vector<GoalLine> goals;
    for (const SearchCase& c : kCases) {
        const std::string goal = std::string("binding patterns, 56 over 50 MiB, ") + c.name + ": <= 20 ms";
        std::string why;
        const Figure* figure = FindFigure(figures, std::string("binding/") + c.name, &why);
        if (figure == nullptr) {
            goals.push_back({goal, "", "not measured: " + why});
            continue;
        }
        goals.push_back(LimitGoal(goal, figure->Time("one pass"), kGoalSeconds, FormatTime));
    }
    return goals;
}

}  // namespace

void RegisterBindingBenchmarks() {
    for (const SearchCase& c : kCases) {
        AddBenchmark(std::string("binding/") + c.name, [&c](benchmark::State& state) { Search(state, c); }, 2);
    }
    AddTableSection({"Binding: the patterns of a binding file found in the game's code (Init and kartmod-bind); "
                     "the cost is one key every 2 to 16 bytes of code plus a check where a key is an anchor's",
                     Rows});
    AddGoals(Goals);
}
