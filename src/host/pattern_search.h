// Finding byte patterns (fixed bytes and ?? for any) in a program's code: all
// of a binding's patterns in one pass over the code, whatever the code holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/program_image.h"

// The places (rvas, rising) where each pattern stands whole in the program's
// readable executable parts, at most `limit` of each.  Patterns hold bytes 0 to
// 255 and -1 for ??; one without a fixed byte is found nowhere.
std::vector<std::vector<uint32_t>> FindPatterns(const ProgramImage& image,
                                                const std::vector<const std::vector<int>*>& patterns,
                                                std::size_t limit);

// The same for one pattern.
std::vector<uint32_t> FindPattern(const ProgramImage& image, const std::vector<int>& pattern, std::size_t limit);
