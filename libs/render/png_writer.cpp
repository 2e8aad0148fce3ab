#include "png_writer.h"

#include <png.h>

#include <csetjmp>

#include "atomic_output.h"

namespace render {

namespace {

void WriteToOutput(png_structp png, png_bytep bytes, png_size_t count) {
    // A failed write is named by the output's commit.
    static_cast<AtomicOutput*>(png_get_io_ptr(png))->Write(bytes, count);
}

void FlushNothing(png_structp) {}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const unsigned char* rgba, std::string& error,
              const std::string& title) {
    AtomicOutput output;
    if (!output.Open(path, error)) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = path + ": cannot be written: the PNG library failed (out of memory)";
        return false;
    }
    png_set_write_fn(png, &output, WriteToOutput, FlushNothing);
    // The pictures are mostly flat colour: light compression and the one
    // filter that repeats the row above are as small as the default and
    // several times faster.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    if (!title.empty()) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Title");
        text.text = const_cast<char*>(title.c_str());
        text.text_length = title.size();
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    for (int row = height - 1; row >= 0; --row) {
        png_write_row(png, rgba + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return output.Commit(error);
}

}  // namespace render
