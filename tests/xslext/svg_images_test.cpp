// kp:svg-render in real transformations, and the PNG it writes decoded
// again: exact pixels (straight alpha, colours in RGBA order), the white
// background chunk, the size limit, broken drawings, and drawings that
// point at files outside themselves.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "family_fixture.h"
#include "protocol/base64.h"
#include "request_deadline.h"
#include "response_packet.h"
#include "support/png_pixels.h"
#include "svg_images/svg_image_functions.h"

namespace {

using qxcp_test::decodePng;
using qxcp_test::PngPixels;

const char* const kSvgNs = "xmlns='http://www.w3.org/2000/svg'";

std::string svg(int width, int height, const std::string& body, const std::string& extra = std::string()) {
    return "<svg " + std::string(kSvgNs) + " " + extra + " width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "'>" + body + "</svg>";
}

class SvgImagesTest : public qxcp_test::FamilyTest {
protected:
    // kp:svg-render over the markup, held in a variable (a result tree).
    Result render(const std::string& markup, const std::string& width, const std::string& height) {
        return run("<xsl:variable name='svg'>" + markup + "</xsl:variable><xsl:value-of select='kp:svg-render($svg, " +
                   width + ", " + height + ")'/>");
    }
    // The decoded PNG of a render that must succeed.
    PngPixels pixels(const std::string& markup, int width, int height) {
        Result r = render(markup, std::to_string(width), std::to_string(height));
        EXPECT_TRUE(r.ok) << r.errors;
        std::string png;
        EXPECT_EQ(0, QXL::Base64::decode(r.text, &png));
        PngPixels p = decodePng(png);
        EXPECT_TRUE(p.ok) << "not a readable 8-bit RGBA PNG";
        EXPECT_EQ(static_cast<unsigned>(width), p.width);
        EXPECT_EQ(static_cast<unsigned>(height), p.height);
        return p;
    }
};

TEST_F(SvgImagesTest, WritesStraightAlphaInRgbaOrderWithAWhiteBackground) {
    // Four columns: opaque red, opaque blue, red at alpha 128, nothing.
    PngPixels p = pixels(svg(4, 2,
                             "<rect x='0' width='1' height='2' fill='#ff0000'/>"
                             "<rect x='1' width='1' height='2' fill='#0000ff'/>"
                             "<rect x='2' width='1' height='2' fill='#ff0000' fill-opacity='0.502'/>"),
                         4, 2);
    ASSERT_TRUE(p.ok);
    for (unsigned y = 0; y < 2; ++y) {
        EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), p.rgba(0, y));
        EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), p.rgba(1, y));
        EXPECT_EQ((std::vector<int>{255, 0, 0, 128}), p.rgba(2, y));
        EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), p.rgba(3, y));
    }
    ASSERT_TRUE(p.hasBackground);
    EXPECT_EQ(255, p.background.red);
    EXPECT_EQ(255, p.background.green);
    EXPECT_EQ(255, p.background.blue);

    // An empty drawing still carries the background chunk.
    PngPixels empty = pixels(svg(1, 1, ""), 1, 1);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), empty.rgba(0, 0));
    EXPECT_TRUE(empty.hasBackground);
}

// The document is drawn at its own size from the top left corner, never
// scaled to the image: what it does not cover stays transparent, what lies
// beyond the image is cut off.
TEST_F(SvgImagesTest, DrawsTheDocumentAtItsOwnSize) {
    const std::vector<int> red = {255, 0, 0, 255}, none = {0, 0, 0, 0};
    const struct {
        const char* what;
        std::string markup;
        std::vector<std::vector<int> > diagonal;  // pixels (0,0) to (3,3) of a 4 x 4 image
    } cases[] = {
        {"a red 2 x 2 document", svg(2, 2, "<rect width='2' height='2' fill='#ff0000'/>"), {red, red, none, none}},
        {"its size from the viewBox",
         "<svg " + std::string(kSvgNs) + " viewBox='0 0 2 2'><rect width='2' height='2' fill='#ff0000'/></svg>",
         {red, red, none, none}},
        {"a larger document, its red corner outside the image",
         svg(8, 8, "<rect x='4' y='4' width='4' height='4' fill='#ff0000'/>"), {none, none, none, none}},
    };
    for (const auto& c : cases) {
        PngPixels p = pixels(c.markup, 4, 4);
        ASSERT_TRUE(p.ok) << c.what;
        for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(c.diagonal[i], p.rgba(i, i)) << c.what << " at " << i;
    }
}

// A drawing that takes a long time: a thousand full-size rectangles, each
// filled by a many-octave turbulence filter, through nested <use>.
std::string slowDrawing() {
    std::string rects, uses;
    for (int i = 0; i < 10; ++i) {
        rects += "<rect width='200' height='200' filter='url(#f)'/>";
        uses += "<use xlink:href='#a'/>";
    }
    std::string outer;
    for (int i = 0; i < 10; ++i) outer += "<use xlink:href='#b'/>";
    return svg(200, 200,
               "<defs><filter id='f'><feTurbulence baseFrequency='0.05' numOctaves='10'/></filter><g id='a'>" + rects +
                   "</g><g id='b'>" + uses + "</g></defs>" + outer,
               "xmlns:xlink='http://www.w3.org/1999/xlink'");
}

// A drawing still running at the request's deadline is ended there: the
// function fails as for any drawing that cannot be rendered, the drawing
// process is gone, and the next drawing renders.
TEST_F(SvgImagesTest, ADrawingEndsAtTheRequestsDeadline) {
    request_deadline::set(std::chrono::milliseconds(300));
    Result slow = render(slowDrawing(), "200", "200");
    request_deadline::clear();
    EXPECT_FALSE(slow.ok);
    EXPECT_NE(slow.errors.find("kp:svg-render() : rendering error"), std::string::npos) << slow.errors;
    EXPECT_NE(slow.errors.find("SVG drawing was still running at the request's time-out"), std::string::npos)
        << slow.errors;
    // Reaped: this process has no child left.
    int status = 0;
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));
    EXPECT_EQ(ECHILD, errno);

    std::string png = "untouched";
    request_deadline::set(std::chrono::milliseconds(100));
    EXPECT_EQ(kSvgTimedOut, renderSvgImage(slowDrawing(), 200, 200, png));
    EXPECT_EQ("untouched", png);
    // With time left a drawing renders as ever.
    request_deadline::set(std::chrono::seconds(60));
    PngPixels next = pixels(svg(1, 1, "<rect width='1' height='1' fill='#0000ff'/>"), 1, 1);
    request_deadline::clear();
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), next.rgba(0, 0));
}

// What a crash handler of the process (a fuzzer's, say) does on SIGABRT:
// it writes a crash file.
char g_crashFile[4096];
extern "C" void write_crash_file(int) {
    const int fd = open(g_crashFile, O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) close(fd);
    _exit(1);
}

// The renderer aborts on some drawings; that ends the drawing process
// alone, which leaves no crash file and no core behind.
TEST_F(SvgImagesTest, ADrawingTheRendererAbortsOnLeavesNoCrashFile) {
    const std::string crashFile = dir.path() + "/crash-file";
    ASSERT_LT(crashFile.size(), sizeof g_crashFile);
    std::strcpy(g_crashFile, crashFile.c_str());
    struct sigaction handler = {}, before = {};
    handler.sa_handler = write_crash_file;
    ASSERT_EQ(0, sigaction(SIGABRT, &handler, &before));
    std::string png = "untouched";
    const int rc = renderSvgImage(svg(2, 2, "<text x='1' y='1' font-size='3000000'>a</text>"), 2, 2, png);
    sigaction(SIGABRT, &before, nullptr);
    EXPECT_EQ(kSvgDrawFailed, rc);
    EXPECT_EQ("untouched", png);
    struct stat st;
    EXPECT_NE(0, stat(crashFile.c_str(), &st)) << "the drawing process ran the crash handler";
}

// cairo's premultiplied words, in memory order blue, green, red, alpha, and
// what the PNG must hold for each.
TEST(SvgPngWriter, UnpremultipliesEachPixelAndLeavesTheBufferAlone) {
    struct Case {
        const char* what;
        std::vector<int> premultiplied;  // b, g, r, a
        std::vector<int> written;        // r, g, b, a
    };
    const std::vector<Case> cases = {
        {"half-transparent red", {0, 0, 128, 128}, {255, 0, 0, 128}},
        {"transparent with colour left over", {10, 20, 30, 0}, {0, 0, 0, 0}},
        {"opaque", {1, 2, 3, 255}, {3, 2, 1, 255}},
        {"rounded down", {0, 100, 50, 200}, {63, 127, 0, 200}},
        {"alpha 1", {0, 1, 1, 1}, {255, 255, 0, 1}},
    };
    // One row, and a stride with padding after it as cairo may use.
    const int width = static_cast<int>(cases.size());
    const int stride = width * 4 + 8;
    std::vector<unsigned char> buffer(static_cast<size_t>(stride) * 2, 0xee);
    for (size_t i = 0; i < cases.size(); ++i)
        for (int row = 0; row < 2; ++row)
            for (int b = 0; b < 4; ++b)
                buffer[row * stride + i * 4 + b] = static_cast<unsigned char>(cases[i].premultiplied[b]);
    const std::vector<unsigned char> before = buffer;

    std::string png;
    ASSERT_EQ(0, writePng(png, buffer.data(), width, 2, stride));
    EXPECT_EQ(before, buffer);
    PngPixels p = decodePng(png);
    ASSERT_TRUE(p.ok);
    for (size_t i = 0; i < cases.size(); ++i)
        for (unsigned row = 0; row < 2; ++row) EXPECT_EQ(cases[i].written, p.rgba(i, row)) << cases[i].what;
}

TEST_F(SvgImagesTest, RefusesWhatCannotBeRendered) {
    const std::string square = svg(2, 2, "<rect width='2' height='2'/>");
    struct Case {
        const char* what;
        std::string markup;
        const char* width;
        const char* height;
    };
    const std::vector<Case> cases = {
        {"width 0", square, "0", "2"},
        {"height 0", square, "2", "0"},
        {"negative width", square, "-2", "2"},
        {"width not a number", square, "\"wide\"", "2"},
        // 16 MiB of pixels is the limit.
        {"one column over the limit", square, "1025", "4096"},
        {"far over the limit", square, "100000", "100000"},
        {"not SVG", "<html><body/></html>", "2", "2"},
        {"text only", "a drawing", "2", "2"},
        {"a comment alone", "<xsl:comment>svg</xsl:comment>", "2", "2"},
        {"two drawings", square + square, "2", "2"},
        // The renderer ends its process on text it cannot lay out; the
        // page only loses the image.
        {"a font size the renderer dies on", svg(2, 2, "<text x='1' y='1' font-size='3000000'>a</text>"), "2", "2"},
    };
    for (const Case& c : cases) {
        Result r = render(c.markup, c.width, c.height);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.errors.find("kp:svg-render() : rendering error"), std::string::npos) << c.what << ": " << r.errors;
    }
    // The largest image allowed renders.
    Result largest = render(square, "1024", "4096");
    EXPECT_TRUE(largest.ok) << largest.errors;
}

TEST_F(SvgImagesTest, ArgumentsTheFunctionCannotUse) {
    expectFailures({
        {"kp:svg-render()", "kp:svg-render() : invalid number of args 0"},
        {"kp:svg-render(/, 1)", "kp:svg-render() : invalid number of args 2"},
        {"kp:svg-render(/, 1, 1, 1)", "kp:svg-render() : invalid number of args 4"},
        {"kp:svg-render(/in/missing, 1, 1)", "kp:svg-render() : empty node"},
        {"kp:svg-render(/in/missing, 1, 1)", "Invalid operand"},
        {"kp:svg-render('svg', 1, 1)", "kp:svg-render() : invalid arg, nodeset or RTF is expected"},
        {"kp:svg-render('svg', 1, 1)", "kp:svg-render() : empty node"},
        {"kp:svg-render(3, 1, 1)", "Invalid operand"},
    });
}

TEST_F(SvgImagesTest, RendersTheNodesOfANodeSetOneAfterTheOther) {
    const std::string two = "<g>" + svg(1, 1, "<rect width='1' height='1' fill='#00ff00'/>") +
                            svg(1, 1, "<rect width='1' height='1' fill='#0000ff'/>") + "</g>";
    // One of them alone is a drawing.
    Result one = run("<xsl:variable name='v'>" + two +
                     "</xsl:variable><xsl:value-of select='kp:svg-render(exsl:node-set($v)/g/*[2], 1, 1)'/>");
    ASSERT_TRUE(one.ok) << one.errors;
    std::string png;
    ASSERT_EQ(0, QXL::Base64::decode(one.text, &png));
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), decodePng(png).rgba(0, 0));
    // Both, written one after the other, are not one document.
    Result both = run("<xsl:variable name='v'>" + two +
                      "</xsl:variable><xsl:value-of select='kp:svg-render(exsl:node-set($v)/g/*, 1, 1)'/>");
    EXPECT_FALSE(both.ok);
    EXPECT_NE(both.errors.find("kp:svg-render() : rendering error"), std::string::npos) << both.errors;
}

// A drawing never reaches outside itself: an image given by absolute path,
// file: URL or relative name draws nothing, while the same picture inside
// the drawing (a data: URL) does.
TEST_F(SvgImagesTest, DrawsNoFileFromOutsideTheDrawing) {
    const unsigned char green[4] = {0, 255, 0, 255};  // b, g, r, a
    std::string picture;
    ASSERT_EQ(0, writePng(picture, green, 1, 1, 4));
    const std::string path = dir.write("xsl/green.png", picture);
    const std::string xlink = "xmlns:xlink='http://www.w3.org/1999/xlink'";
    auto image = [&](const std::string& reference) {
        return svg(2, 2, "<image width='2' height='2' preserveAspectRatio='none' xlink:href='" + reference + "'/>", xlink);
    };

    PngPixels inside = pixels(image("data:image/png;base64," + QXL::Base64::encode(picture)), 2, 2);
    ASSERT_TRUE(inside.ok);
    EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), inside.rgba(1, 1));

    for (const std::string& reference : std::vector<std::string>{path, "file://" + path, "green.png", "../xsl/green.png"}) {
        PngPixels outside = pixels(image(reference), 2, 2);
        ASSERT_TRUE(outside.ok) << reference;
        EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), outside.rgba(1, 1)) << reference;
    }
}

// A document type could bring entities whose text is far larger than the
// drawing; such a document is refused, not expanded.
TEST_F(SvgImagesTest, RefusesADrawingWithADocumentType) {
    dir.write("xsl/typed.svg", "<!DOCTYPE svg [<!ENTITY w '2'>]>" + svg(2, 2, "<rect width='&w;' height='2'/>"));
    Result r = value("kp:svg-render(document('typed.svg'), 2, 2)");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.errors.find("kp:svg-render() : rendering error"), std::string::npos) << r.errors;
}

TEST_F(SvgImagesTest, TheResponseRendersImagesWithTheSameRenderer) {
    std::string png;
    ASSERT_EQ(0, renderSvgToPng(svg(1, 1, "<rect width='1' height='1' fill='#ff0000'/>"), 1, 1, png));
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), decodePng(png).rgba(0, 0));
    std::string untouched = "kept";
    EXPECT_NE(0, renderSvgToPng("<svg", 1, 1, untouched));
    EXPECT_EQ("kept", untouched);
}

}  // namespace
