// Decodes PNG bytes as written, without any transform, so tests can read
// the exact pixels and the background chunk of an image.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace qxcp_test {

struct PngPixels {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool hasBackground = false;
    png_color_16 background{};
    std::vector<unsigned char> rows;  // bytes as stored, row after row

    // The stored bytes of one pixel of an 8-bit RGBA image.
    std::vector<int> rgba(unsigned x, unsigned y) const {
        const unsigned char* p = rows.data() + (static_cast<size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

namespace png_detail {

struct Source {
    const std::string* bytes;
    size_t at;
};

extern "C" inline void read_bytes(png_structp png, png_bytep out, png_size_t length) {
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->bytes->size() - source->at < length) png_error(png, "short PNG");
    std::memcpy(out, source->bytes->data() + source->at, length);
    source->at += length;
}

extern "C" inline void quiet(png_structp, png_const_charp) {}
extern "C" inline void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Only plain data between setjmp and libpng's jumps.
inline bool read_into(png_structp png, png_infop info, Source* source, PngPixels* out, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, read_bytes);
    png_read_info(png, info);
    if (!rows) {
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->bitDepth = png_get_bit_depth(png, info);
        out->colourType = png_get_color_type(png, info);
        png_color_16p background = nullptr;
        if (png_get_bKGD(png, info, &background) && background) {
            out->hasBackground = true;
            out->background = *background;
        }
        return true;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// One pass: with rows null the header, otherwise the image into the rows.
inline bool pass(const std::string& bytes, PngPixels& out, png_bytepp rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Source source{&bytes, 0};
    const bool ok = info && read_into(png, info, &source, &out, rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

}  // namespace png_detail

inline PngPixels decodePng(const std::string& bytes) {
    PngPixels out;
    if (!png_detail::pass(bytes, out, nullptr)) return out;
    if (out.bitDepth != 8 || out.colourType != PNG_COLOR_TYPE_RGBA || out.width == 0 || out.width > 4096 ||
        out.height == 0 || out.height > 4096)
        return out;
    out.rows.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    std::vector<png_bytep> rows(out.height);
    for (unsigned y = 0; y < out.height; ++y) rows[y] = out.rows.data() + static_cast<size_t>(y) * out.width * 4;
    out.ok = png_detail::pass(bytes, out, rows.data());
    return out;
}

}  // namespace qxcp_test
