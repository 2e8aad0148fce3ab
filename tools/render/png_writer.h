// Pictures as PNG files, through Debian's libpng.
#pragma once

#include <string>

namespace render {

// An 8-bit RGBA picture whose first row is the bottom one (as OpenGL reads
// it) written as PNG; false when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const unsigned char* rgba);

}  // namespace render
