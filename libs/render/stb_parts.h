// The part of Debian's stb headers the renderer uses, compiled once in
// stb_parts.c: text as quads.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// stb_easy_font_print: quads of 4 vertices of 16 bytes (x, y, z floats, then
// 4 colour bytes), at 1 pixel a unit; returns the number of quads.
int RenderTextQuads(float x, float y, const char* text, void* buffer, int size);

#ifdef __cplusplus
}

inline int stb_easy_font_print(float x, float y, char* text, unsigned char*, void* buffer, int size) {
    return RenderTextQuads(x, y, text, buffer, size);
}
#endif
