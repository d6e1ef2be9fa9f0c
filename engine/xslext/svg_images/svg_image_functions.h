// Charts and gauges drawn by page stylesheets as SVG and delivered as PNG.
// kp:svg-render gives a stylesheet the PNG of SVG nodes as Base64 text;
// the web request operator renders the http:image element of a page's
// result through the same renderer, which svg_images.cpp installs as the
// response packet's renderer (renderSvgToPng).
//
// Drawings come from pages, so the renderer is kept to the drawing itself:
// no file or URL outside the SVG text is ever loaded, entities are not
// substituted (a drawing with a document type declaration is refused), and
// an image whose pixels would need more than kSvgImageMaxBytes is refused
// before anything is allocated.
#pragma once

#include <cstddef>
#include <string>

#include <libxml/xpath.h>
#include <png.h>

// The largest pixel buffer (width x height x 4 bytes) an image may need:
// 16 MiB, for instance 2048 x 2048 pixels.
constexpr long long kSvgImageMaxBytes = 16LL * 1024 * 1024;

// What renderSvgImage answers besides 0; a cairo failure answers cairo's own
// (positive) status.
enum SvgRenderStatus {
    kSvgRenderOk = 0,
    kSvgNoResources = -1,     // renderer, drawing context or buffer not made
    kSvgSizeRefused = -2,     // width or height below 1, or over the limit
    kSvgNotADrawing = -3,     // not one well-formed document, or it has a DTD
    kSvgParseFailed = -4,     // the renderer refused the document
    kSvgDrawFailed = -5,      // drawing the document failed
    kSvgEncodeFailed = -6,    // the PNG encoder failed
    kSvgTimedOut = -7,        // still drawing at the request's deadline
};

// Renders the SVG text into a width x height image, the document drawn at
// its own size from the top left corner (not scaled to the image; pixels it
// does not cover stay transparent), and encodes it as PNG into `png`: 0, or
// one of the statuses above with `png` unchanged. The drawing is ended at
// the deadline of the request in progress (request_deadline.h), if any.
int renderSvgImage(const std::string& svg, int width, int height, std::string& png);

// Writes the premultiplied ARGB32 pixels (native-endian words, as cairo
// draws them; rows `stride` bytes apart) as an 8-bit RGBA PNG with straight
// alpha and a white background chunk, appending the bytes to `out`: 0, or
// -1 with `out` unchanged.
int writePng(std::string& out, const unsigned char* pixels, int width, int height, int stride);

// libpng's user transform for one row of such pixels: a transparent pixel
// becomes four zero bytes, the colours of any other are divided by its
// alpha (c x 255 / alpha, rounded down).
extern "C" void unpremultiplyRow(png_structp png, png_row_infop row, png_bytep data);

extern "C" {
// kp:svg-render(nodes, width, height): the Base64 text of the PNG of the
// nodes' serialised text. Reports, with the empty string as the result:
// "invalid arg, nodeset or RTF is expected" then "empty node" (XPath error
// 10) for another type, "empty node" (XPath error 10) when nothing is
// serialised, "rendering error" when the renderer fails.
void xslSvgRender(xmlXPathParserContextPtr ctxt, int nargs);
}
