// The response packet: what the "/xsl/cp/http" elements of a page's result
// ask for, and the serialised rest of the page as the body.
#include "response_packet.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <libxml/xmlsave.h>

#include <strings.h>

#include "html_result.h"
#include "logger.h"
#include "protocol/base64.h"
#include "protocol/element_ids.h"
#include "sdk/message_iterator.h"
#include "time_profile.h"
#include "webcp.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

// Ids of the packet's elements, computed at compile time. Elements without a constant here, such
// as "headers" and the children of "dst", are addressed by their names.
constexpr int kHttpResponse = QXL::elementId("http_response");
constexpr int kStatus = QXL::elementId("status");
constexpr int kCode = QXL::elementId("code");
constexpr int kMessage = QXL::elementId("message");
constexpr int kItem = QXL::elementId("item");
constexpr int kName = QXL::elementId("name");
constexpr int kValue = QXL::elementId("value");
constexpr int kBody = QXL::elementId("body");
constexpr int kDownload = QXL::elementId("download");
constexpr int kEid = QXL::elementId("eid");
constexpr int kPath = QXL::elementId("path");
constexpr int kSize = QXL::elementId("size");
constexpr int kCwd = QXL::elementId("cwd");
constexpr int kDst = QXL::elementId("dst");

QXCPSvgRenderer g_renderer = nullptr;

std::string node_text(xmlNodePtr node) {
    // An element holding one text node, as a page's header names and values
    // do, has that node's text as its content: read in place rather than
    // gathered into a buffer of libxml2's first.
    xmlNodePtr only = node->type == XML_ELEMENT_NODE ? node->children : nullptr;
    if (only && !only->next && only->type == XML_TEXT_NODE && only->content)
        return reinterpret_cast<const char*>(only->content);
    // Reached by an element with several children, a CDATA section or an entity reference. The
    // owner frees the string that xmlNodeGetContent allocates.
    return xml_text(XmlStringOwner(xmlNodeGetContent(node)));
}

bool named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The text of the first child element of that name whose text is not empty.
std::string first_text(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr child = parent->children; child; child = child->next) {
        if (!named(child, name)) continue;
        std::string text = node_text(child);
        if (!text.empty()) return text;
    }
    return std::string();
}

// A line break or NUL in a header would let the page write further header
// lines of its own into the HTTP answer.
bool breaks_header_line(const std::string& text) {
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return true;
    }
    return false;
}

int decimal_attribute(xmlNodePtr node, const char* name) {
    XmlStringOwner value(xmlGetProp(node, BAD_CAST name));
    // atoi reads the leading digits and ignores the rest: "64px" gives 64, while a missing or
    // non-numeric attribute gives 0.
    return value ? std::atoi(reinterpret_cast<const char*>(value.get())) : 0;
}

// Goes to the child with that id, making it when missing; logs the failure.
int enter_child(QXL::QXLMessageIterator* it, int id) {
    // An existing child is taken first, so a second http:download goes on in the same "download"
    // element instead of starting another.
    if (it->firstChild(id) == 0) return 0;
    if (it->newChild(id) == 0) return 0;
    QXCP_LOG_FAILED_CALL("it->newChild");
    return -1;
}

typedef int (*ElementHandler)(QXL::QXLMessageIterator*, xmlNodePtr);

// Maps the local name of an http: element to its handler. The map is built on the first call and
// kept; names must match in case.
const std::map<std::string, ElementHandler>& element_handlers() {
    static const std::map<std::string, ElementHandler> handlers = {
        {"image", storeHttpImage}, {"header", storeHttpHeader}, {"download", storeHttpDownload}};
    return handlers;
}

bool is_http_element(xmlNodePtr node) {
    // The namespace URI decides, not the prefix a page happens to use. An element without a
    // namespace has a null `ns`, hence the tests before the comparison.
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrcmp(node->ns->href, BAD_CAST QXCP_XSL_NAMESPACE_HTTP) == 0;
}

}  // namespace

QXCPSvgRenderer setSvgRenderer(QXCPSvgRenderer renderer) {
    QXCPSvgRenderer previous = g_renderer;
    g_renderer = renderer;
    // The caller can keep this and install it again later to restore the earlier renderer.
    return previous;
}

int renderSvgToPng(const std::string& svg, int width, int height, std::string& png) {
    return g_renderer ? g_renderer(svg, width, height, png) : -1;
}

// Adds one header to the packet. The iterator starts and ends at http_response, so each way out
// that has entered a child climbs back up first.
int storeHttpHeader(QXL::QXLMessageIterator* response, xmlNodePtr node) {
    if (!response || !node) return -1;
    const std::string name = first_text(node, "name");
    const std::string value = first_text(node, "value");
    if (name.empty() || value.empty() || breaks_header_line(name) || breaks_header_line(value)) {
        mainLog.error("invalid http:header node");
        return -1;
    }
    // Only the first "status", in upper or lower case, sets the status; a later one finds kStatus
    // present and is stored below as an ordinary header.
    if (strcasecmp(name.c_str(), "status") == 0 && response->seekPresence(kStatus) != 0) {
        const int code = std::atoi(value.c_str());
        // The value has to begin with a digit and give at least 1: "404 Not Found" gives code 404
        // and stays whole as the message, while "OK 200" and "0" fail.
        if (code < 1 || value.find_first_of("0123456789") != 0) {
            mainLog.error("invalid HTTP response status in XSLT transformation result");
            return -1;
        }
        if (response->newChild(kStatus) != 0) return -1;
        const int rc = response->putValue(code, kCode) == 0 && response->putValue(value, kMessage) == 0 ? 0 : -1;
        response->seekParent();
        return rc;
    }
    // The first header creates "headers" and later ones join it. A repeated name gets an item of
    // its own, so a page can set several cookies.
    if (response->firstChild(std::string("headers")) != 0 && response->newChild(std::string("headers")) != 0) {
        QXCP_LOG_FAILED_CALL("it->newChild");
        return -1;
    }
    int rc = -1;
    if (response->newChild(kItem) == 0) {
        rc = response->putValue(name, kName) == 0 && response->putValue(value, kValue) == 0 ? 0 : -1;
        response->seekParent();
    }
    response->seekParent();
    return rc;
}

int storeHttpDownload(QXL::QXLMessageIterator* response, xmlNodePtr node) {
    if (!response || !node) return -1;
    // A body written earlier wins over the download, just as storeHttpImage gives way to an
    // earlier download: document order decides between them.
    if (response->seekPresence(kBody) == 0) return 0;
    if (enter_child(response, kDownload) != 0) return -1;
    std::string cwd, path, size, eid;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        std::string* target = named(child, "cwd")    ? &cwd
                              : named(child, "path") ? &path
                              : named(child, "size") ? &size
                              : named(child, "eid")  ? &eid
                                                     : nullptr;
        if (target) {
            if (target->empty()) *target = node_text(child);
            continue;
        }
        // A "dst" is written as soon as it is met, its element children copied by name with their
        // text. The four fields above are only collected here and written after the loop.
        if (!named(child, "dst")) continue;
        if (response->newChild(kDst) != 0) {
            response->seekParent();
            return -1;
        }
        for (xmlNodePtr part = child->children; part; part = part->next) {
            if (part->type != XML_ELEMENT_NODE) continue;
            if (response->newChild(std::string(reinterpret_cast<const char*>(part->name))) != 0) continue;
            response->putValue(node_text(part), 0);
            response->seekParent();
        }
        response->seekParent();
    }
    // Path and size are required; eid may be empty and is still written. By now "download" has
    // been entered, so the failure has to leave it before returning.
    if (path.empty() || size.empty()) {
        mainLog.error("invalid http:download node");
        response->seekParent();
        return -1;
    }
    std::string cwdBytes;
    // cwd arrives as Base64. Text that does not decode leaves the field empty rather than failing
    // the download.
    if (!cwd.empty() && QXL::Base64::decode(cwd, &cwdBytes) != 0) cwdBytes.clear();
    const int rc = response->putValue(eid, kEid) == 0 && response->putValue(path, kPath) == 0 &&
                           response->putValue(size, kSize) == 0 &&
                           response->putValue(cwdBytes.data(), static_cast<int>(cwdBytes.size()), kCwd) == 0
                       ? 0
                       : -1;
    response->seekParent();
    return rc;
}

int storeHttpImage(QXL::QXLMessageIterator* response, xmlNodePtr node) {
    if (!response || !node) return -1;
    if (response->seekPresence(kDownload) == 0) return 0;
    const int width = decimal_attribute(node, "width");
    const int height = decimal_attribute(node, "height");
    std::string svg;
    if (node->children) {
        std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
        // Dumps the first child node with its subtree but not its siblings, so the SVG element has
        // to follow the opening of http:image directly.
        if (buffer && xmlNodeDump(buffer.get(), node->doc, node->children, 0, 0) > 0)
            svg.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
    }
    if (svg.empty()) {
        mainLog.error("cannot dump SVG image into in-memory buffer");
        return -1;
    }
    std::string png;
    if (renderSvgToPng(svg, width, height, png) != 0) {
        mainLog.error("failed to render SVG image");
        return -1;
    }
    // PNG data contains NUL bytes, so it is written with its length and not as a string.
    return response->putValue(png.data(), static_cast<int>(png.size()), kBody) == 0 ? 0 : -1;
}

int save_299_auth_status(QXL::QXLMessageIterator* reply) {
    if (!reply) return -1;
    // The clone descends into the new elements, so `reply` stays where the caller had it and no
    // climb back is needed.
    std::unique_ptr<QXL::QXLMessageIterator> it(reply->clone(false));
    if (!it || it->newChild(kHttpResponse) != 0 || it->newChild(kStatus) != 0) return -1;
    if (it->putValue(299, kCode) != 0 || it->putValue(std::string("299 TicketAuthOK"), kMessage) != 0) return -1;
    return 0;
}

int save_http_answer(QXL::QXLMessageIterator* reply, const std::string& status, const HttpHeaderList& headers,
                     const std::string& body) {
    if (!reply) return -1;
    // "200 OK" gives 200; a line without a leading number gives 0 and is refused before anything
    // is written.
    const int code = std::atoi(status.c_str());
    if (code < 1) return -1;
    std::unique_ptr<QXL::QXLMessageIterator> it(reply->clone(false));
    if (!it || it->newChild(kHttpResponse) != 0 || it->newChild(kStatus) != 0) return -1;
    if (it->putValue(code, kCode) != 0 || it->putValue(status, kMessage) != 0) return -1;
    it->seekParent();
    if (!headers.empty()) {
        if (it->newChild(std::string("headers")) != 0) return -1;
        for (const auto& header : headers) {
            if (breaks_header_line(header.first) || breaks_header_line(header.second)) return -1;
            if (it->newChild(kItem) != 0 || it->putValue(header.first, kName) != 0 ||
                it->putValue(header.second, kValue) != 0)
                return -1;
            it->seekParent();
        }
        it->seekParent();
    }
    return it->putValue(body.data(), static_cast<int>(body.size()), kBody) == 0 ? 0 : -1;
}

// Turns the finished page into the packet in two steps: the http: elements at the document's top
// level go to their handlers and are removed, then the remaining document is serialised as the
// body. `result` is thus changed even when a later step fails.
int WebCP::storeHttpResponse(QXAXML* result, const QXCPXSLDocumentSP& style, QXL::QXLMessageIterator* reply) {
    QXCPTimeCheckPointGuard point("html:");
    if (!result || !result->m_doc || !reply) return -1;
    std::unique_ptr<QXL::QXLMessageIterator> it(reply->clone(false));
    if (!it || it->newChild(kHttpResponse) != 0) return -1;

    xmlDocPtr doc = result->m_doc;
    for (xmlNodePtr node = doc->children, next = nullptr; node; node = next) {
        // Read before the handler runs, since the node is freed further down.
        next = node->next;
        if (!is_http_element(node)) continue;
        const std::string local = reinterpret_cast<const char*>(node->name);
        auto handler = element_handlers().find(local);
        if (handler == element_handlers().end()) {
            mainLog.error("unsupported http:%s tag", local.c_str());
            return -1;
        }
        if (handler->second(it.get(), node) != 0) return -1;
        // Removed so that it does not show up in the serialised page. Unlinking comes first
        // because xmlFreeNode does not detach a node from its document.
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }

    // An image or a download already is the answer, so whatever else the page holds is not
    // serialised and no stylesheet is needed.
    if (it->seekPresence(kBody) == 0 || it->seekPresence(kDownload) == 0) return 0;
    xsltStylesheetPtr compiled = style ? style->get() : nullptr;
    std::string text;
    if (!compiled || !xslSaveResult(doc, compiled, text)) {
        mainLog.error("cannot convert XSLT transformation result to HTML");
        return -1;
    }
    mainLog.log(4, "resulting document size is %zu", text.size());
    if (!text.empty()) return it->putValue(text.data(), static_cast<int>(text.size()), kBody) == 0 ? 0 : -1;
    return it->putValue("", 1, kBody) == 0 ? 0 : -1;
}
