// "Did you mean": the one way every program suggests the name a slip was
// meant to be (a script command, a settings key).  Header only, so that the
// emulator's readers can be built without the rest of the command line.
#pragma once

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// How many single-byte insertions, deletions and replacements turn a into b.
inline std::size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the table, on the stack for a name of everyday length.
    std::size_t onStack[64];
    std::vector<std::size_t> onHeap;
    std::size_t* row = onStack;
    if (b.size() >= std::size(onStack)) {
        onHeap.resize(b.size() + 1);
        row = onHeap.data();
    }
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// EditDistance(a, b) when it is at most `most`, else a number above `most`:
// words whose lengths differ by more than `most` are never compared byte by
// byte, so a hostile word of a megabyte costs no more than its length.
inline std::size_t EditDistanceAtMost(std::string_view a, std::string_view b, std::size_t most) {
    const std::size_t apart = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (apart > most) return most + 1;
    return std::min(EditDistance(a, b), most + 1);
}

// The name in `names` nearest to `word`, when it is near enough to be the one
// meant (a slip of one or two letters, or letter case); "" otherwise.
inline std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Two slips in a long word, one in a short one; nothing for a word of its own.
    const std::size_t allowed = word.size() < 4 ? 1 : 2;
    std::string best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistanceAtMost(lower, name, allowed);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

