// PNG encoding of cairo's premultiplied ARGB32 pixels with libpng.
//
// libpng reports errors by longjmp back to the setjmp of encode_rows: that
// frame and everything libpng calls back into hold no object with a
// destructor, so the jump skips nothing that must run.
#include "svg_image_functions.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Where the write callback appends; `failed` when appending threw.
struct PngSink {
    std::string* bytes;
    bool failed;
};

extern "C" void pngStreamWrite(png_structp png, png_bytep data, png_size_t length) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->bytes->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        sink->failed = true;
    }
    // Outside the handler: the jump must not leave a caught exception behind.
    if (sink->failed) png_error(png, "cannot store PNG bytes");
}

// Silences libpng's default report to stderr; the failure is our result.
extern "C" void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void pngWarning(png_structp, png_const_charp) {}

int encode_rows(png_structp png, png_infop info, PngSink* sink, png_bytepp rows, int width, int height) {
    if (setjmp(png_jmpbuf(png))) return -1;
    png_set_write_fn(png, sink, pngStreamWrite, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 white;
    std::memset(&white, 0, sizeof white);
    white.red = white.green = white.blue = 255;
    png_set_bKGD(png, info, &white);
    png_set_write_user_transform_fn(png, unpremultiplyRow);
    // cairo's words lie in memory as blue, green, red, alpha.
    png_set_bgr(png);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return 0;
}

}  // namespace

extern "C" void unpremultiplyRow(png_structp, png_row_infop row, png_bytep data) {
    for (png_size_t at = 0; at + 4 <= row->rowbytes; at += 4) {
        // libpng's row copy need not be aligned for a word.
        uint32_t pixel;
        std::memcpy(&pixel, data + at, 4);
        const uint32_t alpha = pixel >> 24;
        if (alpha == 0) {
            pixel = 0;
        } else {
            uint32_t straight = alpha << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t c = (pixel >> shift) & 0xff;
                straight |= ((c * 255 / alpha) & 0xff) << shift;
            }
            pixel = straight;
        }
        std::memcpy(data + at, &pixel, 4);
    }
}

int writePng(std::string& out, const unsigned char* pixels, int width, int height, int stride) {
    if (!pixels || width < 1 || height < 1 || stride < width * 4) return -1;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // libpng copies each row before transforming it; the pixels stay as given.
    for (int i = 0; i < height; ++i)
        rows[static_cast<size_t>(i)] = const_cast<png_bytep>(pixels + static_cast<size_t>(i) * static_cast<size_t>(stride));

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return -1;
    png_infop info = png_create_info_struct(png);
    std::string bytes;
    PngSink sink{&bytes, false};
    const int rc = info ? encode_rows(png, info, &sink, rows.data(), width, height) : -1;
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (rc != 0 || sink.failed) return -1;
    out.append(bytes);
    return 0;
}
