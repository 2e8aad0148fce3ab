// The mod's ARGB colours are display colours (sRGB), as the host tints the
// display colours of its textures with them; glTF's factors are linear.
// Both directions keep every byte: a byte made linear and back is itself.
#pragma once

#include <cmath>
#include <cstdint>

inline double LinearFromDisplay(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

inline double DisplayFromLinear(double value) {
    if (!(value > 0)) return 0;  // NaN included
    if (value >= 1) return 1;
    return value <= 0.0031308 ? value * 12.92 : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
}

// A factor of 0 to 1 as a byte, anything outside (NaN included) clamped.
inline uint8_t ColourByte(double value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<uint8_t>(std::lround(value * 255.0));
}
