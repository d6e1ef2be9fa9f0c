// The SVG renderer behind kp:svg-render and the response's http:image on
// arbitrary bytes, at a small fixed size. Whatever it is given, it answers
// a PNG of that size or a failure that leaves the output untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "svg_images/svg_image_functions.h"

// Text is laid out through fontconfig, whose font cache lives for the whole
// process and is never freed; its allocations are no leak of the renderer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string svg(reinterpret_cast<const char*>(data), size);
    std::string png = "untouched";
    const int rc = renderSvgImage(svg, 16, 8, png);
    if (rc != 0) {
        if (png != "untouched") abort();
        return 0;
    }
    // The signature, then the header chunk with the size asked for.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || std::memcmp(png.data(), kSignature, 8) != 0) abort();
    if (png.compare(12, 4, "IHDR") != 0) abort();
    const unsigned char* header = reinterpret_cast<const unsigned char*>(png.data()) + 16;
    if (header[3] != 16 || header[7] != 8 || header[0] || header[1] || header[2] || header[4] || header[5] || header[6])
        abort();
    return 0;
}
