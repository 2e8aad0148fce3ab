// Pictures as PNG files, through Debian's libpng.
#pragma once

#include <string>

namespace render {

// An 8-bit RGBA picture whose first row is the bottom one (as OpenGL reads
// it) written as PNG, atomically; false, with the cause in `error`, when the
// file cannot be written (the old file is then as it was).  A title, when
// given, goes in as the picture's "Title" text, where viewers and tests read it.
bool WritePng(const std::string& path, int width, int height, const unsigned char* rgba, std::string& error,
              const std::string& title = "");

}  // namespace render
