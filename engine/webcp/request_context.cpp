/*
 * Turns the parsed packet of one web request into what the page needs: the request's fields, an
 * XML document for the stylesheets, the site's URL and the path of the page's stylesheet. The
 * constructor parses the fields first and then has makeRequestMessage build the document. xslName
 * works later on the parsed fields and the foreignSingleSignOn flag. The helpers that write "post"
 * leave the output iterator, on success, on the element where they found it.
 */
#include "request_context.h"

#include <cstring>
#include <memory>

#include <libxml/tree.h>

#include "auth_method_config.h"
#include "auth_result.h"
#include "logger.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"
#include "protocol/xml_message_iterator.h"

namespace {

constexpr int kItem = QXL::elementId("item");
constexpr int kName = QXL::elementId("name");
constexpr int kValue = QXL::elementId("value");

// A new child `name` of the element `to` stands on, holding `text` as its
// only text node, character for character. The iterator's putValue would
// resolve references such as "&amp;" in it, and a form value is the user's
// own text: the page must see what was typed.
int put_text_child(QXAXMLIterator& to, const std::string& name, const std::string& text) {
    if (to.newChild(name) != 0) return -1;
    xmlNodePtr element = to.currentNode();
    int rc = element ? 0 : -1;
    if (rc == 0 && !text.empty()) {
        // xmlNewDocTextLen takes the characters literally. strlen ends the text at the first NUL,
        // which XML cannot hold, even if the string goes on.
        xmlNodePtr node = xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                           static_cast<int>(std::strlen(text.c_str())));
        if (!node || !xmlAddChild(element, node)) {
            // xmlAddChild takes ownership only on success, so a node it refused is freed here;
            // xmlFreeNode accepts the null of a failed allocation.
            xmlFreeNode(node);
            rc = -1;
        }
    }
    // Reached after a failure too, so the caller's iterator is back on the parent either way.
    to.seekParent();
    return rc;
}

// The packet's "post" items as "post"/"parameter" elements with "name" and
// "value" under `to`. -1 (nothing written) when an item lacks its name or
// value.
int copy_post_section(const QXL::QXLMessageIterator& from, QXAXMLIterator& to) {
    // The pairs are gathered before anything is written, so one defective item fails the section
    // without leaving a partial "post". Order and repeated names are kept.
    std::vector<std::pair<std::string, std::string>> pairs;
    // The clone does the walking, so `from` stays on the "post" element.
    std::unique_ptr<QXL::QXLMessageIterator> item(const_cast<QXL::QXLMessageIterator&>(from).clone(false));
    if (!item) return -1;
    if (item->firstChild(kItem) == 0) {
        do {
            std::string name, value;
            if (item->seekPresence(kName) != 0 || item->seekPresence(kValue) != 0) return -1;
            if (item->getValue(name, kName) != 0 || item->getValue(value, kValue) != 0) return -1;
            pairs.emplace_back(name, value);
        } while (item->nextSibling(kItem) == 0);
    }
    // Written even when there were no items: the page then finds an empty "post".
    if (to.newChild(std::string("post")) != 0) return -1;
    for (const auto& pair : pairs) {
        if (to.newChild(std::string("parameter")) != 0) return -1;
        if (put_text_child(to, "name", pair.first) != 0 || put_text_child(to, "value", pair.second) != 0) return -1;
        to.seekParent();
    }
    to.seekParent();
    return 0;
}

// One section of the packet's http_request under `to`: "post" rewritten,
// every other section copied whole.
int copy_request_section(const QXL::QXLMessageIterator& from, QXAXMLIterator& to) {
    if (from.getName() == "post") return copy_post_section(from, to);
    return to.copyToChild(&from);
}

}  // namespace

QXL::QXLMessage* makeRequestMessage(QXL::QXLMessageIterator* request) {
    if (!request || request->getName() != "http_request") return nullptr;
    QXL::QXLMessage* packet = request->getMessage();
    if (!packet) return nullptr;
    if (std::strcmp(packet->getProtocolName(), "QXAXML") == 0) return packet->copy(false);

    QXL::auto_destroy<QXL::QXLMessage> copy(new QXAXML());
    if (copy->create("http_request") != 0) return nullptr;
    std::unique_ptr<QXAXMLIterator> to(static_cast<QXAXMLIterator*>(copy->newIterator()));
    std::unique_ptr<QXL::QXLMessageIterator> from(request->clone(false));
    if (!to || !from) return nullptr;
    if (from->firstChild() == 0) {
        do {
            // A failed section may leave `to` somewhere inside it, so nothing more is written; the
            // sections copied so far are still returned.
            if (copy_request_section(*from, *to) != 0) break;
        } while (from->nextSibling() == 0);
    }
    return copy.release();
}

WebCPRequestContext::WebCPRequestContext(QXL::QXLMessageIterator* requestAt, QXL::QXLMessageIterator* responseAt)
    : async(false), foreignSingleSignOn(false), response(responseAt), authResult(1) {
    if (!requestAt || request.init(requestAt) != 0) {
        mainLog.error("invalid request packet");
        return;
    }
    requestMessage.reset(makeRequestMessage(requestAt));
    // Without a Host the site URL stays empty, but the request message is already built.
    if (request.httpHost.empty()) return;
    const size_t scheme = request.scriptUri.find("://");
    if (scheme == std::string::npos) {
        mainLog.error("invalid value of SCRIPT_URI: %s", request.scriptUri.c_str());
        return;
    }
    // The scheme comes from SCRIPT_URI, the host from the Host header. With "https" the separator
    // is at 5, so the first 8 characters are kept.
    siteUrl = request.scriptUri.substr(0, scheme + 3) + request.httpHost;
}

WebCPRequestContext::~WebCPRequestContext() {}

const char* WebCPRequestContext::getAuthResultName() const { return auth_result_name(authResult); }

void WebCPRequestContext::resetAsyncState() {
    nextRequest.clear();
    responseXsl.clear();
    waitFor.clear();
    async = false;
}

// For SCRIPT_NAME "/cp/" and the URI "/cp/user/list/?id=7" the query is cut, trailing slashes go,
// "/cp" is taken off the front, and "/user/list" ends as "user/list.xsl" below the directory.
std::string WebCPRequestContext::xslName(const std::string& directory) const {
    std::string uri = request.requestUri;
    std::string script = request.scriptName;
    if (uri.empty() || script.empty()) {
        mainLog.error("Can't get URL parameters from request");
        return std::string();
    }
    const size_t cut = uri.find_first_of("?&,");
    if (cut != std::string::npos) uri.erase(cut);
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    while (!script.empty() && script.back() == '/') script.pop_back();
    // A SCRIPT_NAME of "/" is empty by now and so matches every URI.
    if (uri.compare(0, script.size(), script) != 0) {
        mainLog.error("invalid URL in http request %s", uri.c_str());
        return std::string();
    }
    std::string rest = uri.substr(script.size());
    if (rest.empty() || foreignSingleSignOn) {
        rest = "index";
    } else {
        if (rest[0] == '/') rest.erase(0, 1);
        // A dot could climb out of the stylesheet directory (".."), a
        // second slash would make the rest absolute.
        if (rest.find('.') != std::string::npos || (!rest.empty() && rest[0] == '/')) {
            mainLog.error("Invalid characters in XSL path: %s", rest.c_str());
            return std::string();
        }
    }
    return directory + "/" + rest + ".xsl";
}
