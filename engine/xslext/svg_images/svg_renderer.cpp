// renderSvgImage: SVG text to PNG bytes, librsvg drawing on a cairo image
// surface over our own zero-filled buffer.
//
// The handle is made from the bytes alone, without a base file or URI: the
// renderer then resolves no reference to another file or URL (only data:
// URLs inside the drawing), so an <image> or <use> pointing outside draws
// nothing. Before the renderer sees the text, libxml2 checks that it is one
// well-formed document without a document type declaration, parsed without
// entity substitution, DTD loading or network access; entities could
// otherwise stand for text far larger than the drawing.
//
// librsvg aborts its process on some drawings (a font size or a scale that
// overflows its text layout), so the drawing is made in a child process
// over a shared buffer: such a drawing is a refused image, not the end of
// the worker that serves the page. The child ends with the request too: a
// drawing still running at the request's deadline (request_deadline.h) is
// killed, so that it neither runs on for nobody nor holds the worker.
#include "svg_image_functions.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>

#include "logger.h"
#include "qxl/handle.h"
#include "request_deadline.h"
#include "protocol/xml_owners.h"

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

typedef std::unique_ptr<RsvgHandle, GObjectUnref> RsvgHandleOwner;
typedef std::unique_ptr<GError, GErrorFree> GErrorOwner;

bool size_allowed(int width, int height) {
    if (width < 1 || height < 1) return false;
    return static_cast<long long>(width) * height * 4 <= kSvgImageMaxBytes;
}

bool one_plain_document(const std::string& svg) {
    if (svg.size() > static_cast<size_t>(INT32_MAX)) return false;
    XmlDocOwner doc(xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    return doc && !doc->intSubset && !doc->extSubset;
}

int draw(const std::string& svg, unsigned char* pixels, int width, int height, int stride) {
    std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy> surface(
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return static_cast<int>(cairo_surface_status(surface.get()));
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return static_cast<int>(cairo_status(cr.get()));

    GError* raw = nullptr;
    RsvgHandleOwner handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &raw));
    GErrorOwner error(raw);
    if (!handle) return kSvgParseFailed;

    // The document is drawn at its own size (its width and height, else its
    // viewBox) from the top left corner, not fitted to the image: a
    // smaller drawing leaves the rest of the image transparent, a larger one
    // is cut off. That is what this call does; its successor fits the
    // document to a viewport.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool drawn = rsvg_handle_render_cairo(handle.get(), cr.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!drawn) return kSvgDrawFailed;
    cairo_surface_flush(surface.get());
    return static_cast<int>(cairo_status(cr.get()));
}

// A child's exit status for a drawing's result, and back: 0 drawn, 100 + k
// for the refusal -k, a cairo status as it is (below 100).
int exit_code_of(int rc) {
    if (rc == kSvgRenderOk) return 0;
    if (rc < 0) return 100 - rc;
    return rc < 100 ? rc : 99;
}

int result_of_exit_code(int code) {
    if (code == 0) return kSvgRenderOk;
    if (code > 100) return 100 - code;
    return code;
}

// In the drawing child, before it draws: a drawing the renderer aborts on
// ends the child and leaves nothing behind, neither a core file nor what a
// crash handler the process installed would write (a fuzzer's handler
// writes a crash file); and the child does not outlive the worker.
void prepare_child(pid_t parent) {
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) signal(sig, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(exit_code_of(kSvgNoResources));
}

// Waits for the child, until the request's deadline when there is one; a
// child still drawing then is killed. The child is always reaped. `ended`
// is the read end of a pipe whose write end only the child holds: it
// reports end of file once the child has gone. False when the child was
// killed at the deadline.
bool await_child(pid_t child, int ended, int& status) {
    bool killed = false;
    for (;;) {
        const long long left = request_deadline::remainingMs();
        if (left < 0) break;
        if (left == 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {ended, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
    pid_t got;
    do {
        got = waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != child) {
        status = 0;
        return !killed;
    }
    // A child that had ended by itself just before keeps its result.
    return !(killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

int draw_isolated(const std::string& svg, unsigned char* pixels, int width, int height, int stride) {
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return kSvgNoResources;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        munmap(shared, size);
        return kSvgNoResources;
    }
    // Only the child keeps the write end.
    QXL::QXLHandle readEnd(ends[0]), writeEnd(ends[1]);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        readEnd.close();
        prepare_child(parent);
        // A panic of the renderer may unwind as a foreign exception; it
        // must not climb into the caller's frames, which go on in this
        // copy of the process. The child ends inside the handler.
        try {
            _exit(exit_code_of(draw(svg, static_cast<unsigned char*>(shared), width, height, stride)));
        } catch (...) {
            _exit(exit_code_of(kSvgDrawFailed));
        }
    }
    writeEnd.close();
    int rc = kSvgNoResources;
    if (child > 0) {
        int status = 0;
        if (!await_child(child, readEnd.get(), status)) {
            mainLog.error("an SVG drawing was still running at the request's time-out and was ended");
            rc = kSvgTimedOut;
        } else if (WIFEXITED(status)) {
            rc = result_of_exit_code(WEXITSTATUS(status));
        } else {
            rc = kSvgDrawFailed;  // the renderer ended its process
        }
        if (rc == kSvgRenderOk) std::memcpy(pixels, shared, size);
    }
    munmap(shared, size);
    return rc;
}

}  // namespace

int renderSvgImage(const std::string& svg, int width, int height, std::string& png) {
    if (!size_allowed(width, height)) return kSvgSizeRefused;
    if (!one_plain_document(svg)) return kSvgNotADrawing;

    const int stride = width * 4;
    std::unique_ptr<unsigned char[]> pixels(new (std::nothrow)
                                                unsigned char[static_cast<size_t>(stride) * static_cast<size_t>(height)]());
    if (!pixels) return kSvgNoResources;
    const int rc = draw_isolated(svg, pixels.get(), width, height, stride);
    if (rc != kSvgRenderOk) return rc;

    std::string bytes;
    if (writePng(bytes, pixels.get(), width, height, stride) != 0) return kSvgEncodeFailed;
    png.swap(bytes);
    return kSvgRenderOk;
}
