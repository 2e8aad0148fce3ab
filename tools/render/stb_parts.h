// The two parts of Debian's stb headers the renderer uses, compiled once in
// stb_parts.c: text as quads, and PNG writing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// stb_easy_font_print: quads of 4 vertices of 16 bytes (x, y, z floats, then
// 4 colour bytes), at 1 pixel a unit; returns the number of quads.
int RenderTextQuads(float x, float y, const char* text, void* buffer, int size);

// An RGBA picture whose first row is the bottom one (as OpenGL reads it)
// written as PNG; 0 when it cannot be written.
int RenderWritePng(const char* path, int width, int height, const unsigned char* rgba);

#ifdef __cplusplus
}

#include <string>

inline int stb_easy_font_print(float x, float y, char* text, unsigned char*, void* buffer, int size) {
    return RenderTextQuads(x, y, text, buffer, size);
}
inline bool WritePng(const std::string& path, int width, int height, const unsigned char* rgba) {
    return RenderWritePng(path.c_str(), width, height, rgba) != 0;
}
#endif
