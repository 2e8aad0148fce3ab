// What every part of the model reader uses: the file's 32- and 16-bit fields
// read and written in place (the host's byte order), and offsets as text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace model_reading {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline uint16_t Load16(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

inline void Store32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, 4); }

inline std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace model_reading

// The walk's steps for each record, inlined into it.
#define KARTMOD_HOT [[gnu::always_inline]] inline
