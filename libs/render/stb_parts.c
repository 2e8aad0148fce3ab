/*
 * Exposes stb's font printing as one C-linkable function.
 */
#include "stb_parts.h"

#include <stb/stb_easy_font.h>

int RenderTextQuads(float x, float y, const char* text, void* buffer, int size) {
    /* A null colour gives opaque white vertices. */
    return stb_easy_font_print(x, y, (char*)text, 0, buffer, size);
}
