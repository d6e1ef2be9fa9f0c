// kp:postget and kp:param: form parameters of the request message, found as
// "parameter" elements (children "name" and "value") in the sections below
// the message's root element.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>

#include "extension_args.h"
#include "extension_context.h"
#include "request_data_functions.h"
#include "sdk/message_iterator.h"
#include "text_escape.h"
#include "transformation_manager.h"

namespace {

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

QXL::QXLMessage* request_message() {
    TransformationManager* op = xslTransformationManager.get();
    return op ? op->getRequestMessage() : nullptr;
}

// Calls `found(value)` for each parameter named `name` in the section below
// the iterator's current element, in order, until it answers false; the
// value is null for a parameter without one. The iterator is back where it
// was afterwards.
template <class F>
void each_parameter(const QXL::QXLMessageIterator& at, const std::string& section, const std::string& name,
                    F found) {
    if (at.firstChild(section) != 0) return;
    if (at.firstChild(std::string("parameter")) == 0) {
        bool more = true;
        do {
            std::string parameter, value;
            if (at.getValue(parameter, std::string("name")) == 0 && parameter == name) {
                const bool hasValue = at.getValue(value, std::string("value")) == 0;
                more = found(hasValue ? &value : nullptr);
            }
        } while (more && at.nextSibling(std::string("parameter")) == 0);
        at.seekParent();
    }
    at.seekParent();
}

void push_empty(xmlXPathParserContextPtr ctxt) { valuePush(ctxt, xmlXPathNewNodeSet(nullptr)); }

}  // namespace

extern "C" void xslPostGet(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    if (xslCheckArgs("kp:postget", ctxt, nargs, 1) != 0) return;
    xmlChar* asked = xmlXPathPopString(ctxt);
    const std::string name = asked ? reinterpret_cast<const char*>(asked) : "";
    xmlFree(asked);

    QXL::QXLMessage* request = request_message();
    if (!request) {
        push_empty(ctxt);
        return;
    }
    std::unique_ptr<QXL::QXLMessageIterator> at(request->newIterator());
    std::string value;
    // The first parameter of the name decides, with or without a value.
    each_parameter(*at, "post", name, [&](const std::string* v) {
        if (v) value = *v;
        return false;
    });
    if (value.empty())
        push_empty(ctxt);
    else
        valuePush(ctxt, xmlXPathNewString(BAD_CAST trimmed(value).c_str()));
}

extern "C" void xslParam(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1, 2) != 0) return;
    std::vector<std::string> sections;
    std::string section, name;
    if (nargs == 2) {
        args.popString(section);
        sections.push_back(section);
    } else {
        sections = {"post", "get"};
    }
    args.popString(name);

    QXL::QXLMessage* request = request_message();
    if (!request) {
        push_empty(ctxt);
        return;
    }
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = doc ? xmlNewDocNode(doc, nullptr, BAD_CAST "parameters", nullptr) : nullptr;
    if (!root || !xsltNewDocument(xslTransformContext.get(), doc)) {
        if (root) xmlFreeNode(root);
        xmlFreeDoc(doc);
        push_empty(ctxt);
        return;
    }
    xmlDocSetRootElement(doc, root);
    xmlNodeSetPtr result = xmlXPathNodeSetCreate(nullptr);
    std::unique_ptr<QXL::QXLMessageIterator> at(request->newIterator());
    for (const std::string& s : sections) {
        each_parameter(*at, s, name, [&](const std::string* v) {
            if (!v) return true;
            const std::string text = trimmed(xml_unescape(v->c_str()));
            if (!text.empty()) {
                // The text goes in as it is: xmlNewTextChild escapes it.
                xmlNodePtr element = xmlNewTextChild(root, nullptr, BAD_CAST s.c_str(), BAD_CAST text.c_str());
                if (element) xmlXPathNodeSetAdd(result, element);
            }
            return true;
        });
    }
    valuePush(ctxt, xmlXPathWrapNodeSet(result));
}
