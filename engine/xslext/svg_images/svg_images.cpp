// Registration of kp:svg-render in the panel's namespace, and of the
// renderer behind the response's http:image element.
#include "extension_registration.h"
#include "response_packet.h"
#include "svg_image_functions.h"

namespace {

const _xsltExtEntry g_svgRender("svg-render", xslSvgRender);

// The response packet sits below the extension library; the renderer hands
// itself up during static initialisation, like the registrations above.
struct RendererInstaller {
    RendererInstaller() { setSvgRenderer(renderSvgImage); }
};
const RendererInstaller g_renderer;

}  // namespace
