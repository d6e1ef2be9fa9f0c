// kp:postget and kp:param: form parameters of the request message, found as
// "parameter" elements (children "name" and "value") in the sections below
// the message's root element.
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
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

}  // namespace

extern "C" void xslPostGet(xmlXPathParserContextPtr ctxt, int nargs) {
    // Outside a transformation the call answers the empty node-set.
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    std::string name;
    if (args.checkArgs(1) != 0 || args.popString(name) != 0) return;

    QXL::QXLMessage* request = request_message();
    if (!request) {
        xslPushEmptyNodeSet(ctxt);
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
        xslPushEmptyNodeSet(ctxt);
    else
        xslPushString(ctxt, trimmed(value));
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
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = doc ? xmlNewDocNode(doc.get(), nullptr, BAD_CAST "parameters", nullptr) : nullptr;
    if (!root) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    xmlDocSetRootElement(doc.get(), root);
    std::vector<xmlNodePtr> found;
    std::unique_ptr<QXL::QXLMessageIterator> at(request->newIterator());
    for (const std::string& s : sections) {
        each_parameter(*at, s, name, [&](const std::string* v) {
            if (!v) return true;
            const std::string text = trimmed(xml_unescape(v->c_str()));
            if (!text.empty()) {
                // The text goes in as it is: xmlNewTextChild escapes it.
                xmlNodePtr element = xmlNewTextChild(root, nullptr, BAD_CAST s.c_str(), BAD_CAST text.c_str());
                if (element) found.push_back(element);
            }
            return true;
        });
    }
    if (xslPushNewNodes(ctxt, std::move(doc), found) != 0) xslPushEmptyNodeSet(ctxt);
}
