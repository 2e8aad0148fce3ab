/*
 * Thin C wrappers returning stb's results unchanged.
 */
#include "stb_parts.h"

#include <stb/stb_easy_font.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

int RenderTextQuads(float x, float y, const char* text, void* buffer, int size) {
    /* Null colour means opaque white. */
    return stb_easy_font_print(x, y, (char*)text, 0, buffer, size);
}

int RenderWritePng(const char* path, int width, int height, const unsigned char* rgba) {
    /* This flag is global and stays set. */
    stbi_flip_vertically_on_write(1);
    /* Rows are packed: width 100 gives stride 400. */
    return stbi_write_png(path, width, height, 4, rgba, width * 4);
}
