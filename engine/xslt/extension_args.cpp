#include "extension_args.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>

#include <libxml/xmlsave.h>

#include "extension_error_stream.h"
#include "logger.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"
#include "protocol/xml_owners.h"

namespace {

// The prefix that the calling expression binds to the function's namespace.
std::string function_prefix(const xmlChar* functionURI, xmlNsPtr* namespaces, int nsNr) {
    if (!functionURI || !namespaces) return std::string();
    for (int i = 0; i < nsNr; ++i) {
        xmlNsPtr ns = namespaces[i];
        if (ns && ns->href && xmlStrEqual(ns->href, functionURI)) return xml_text(ns->prefix);
    }
    return std::string();
}

// The text of a node whose XPath string value is its own text or the
// concatenation of its text children: what xmlNodeGetContent would copy,
// read in place. False for any other node (markup below it, entity
// references, documents), which libxml2 converts.
bool plain_node_text(xmlNodePtr node, std::string& out) {
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            out.assign(node->content ? reinterpret_cast<const char*>(node->content) : "");
            return true;
        case XML_ATTRIBUTE_NODE:
        case XML_ELEMENT_NODE:
            break;
        default:
            return false;
    }
    out.clear();
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) return false;
        if (child->content) out.append(reinterpret_cast<const char*>(child->content));
    }
    return true;
}

// The text of a node whose value is one text and nothing else (a text or
// CDATA node, or an element or attribute with one such child), in place;
// null for any other node.
const char* lone_text(xmlNodePtr node) {
    if (!node) return nullptr;
    if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) {
        node = node->children;
        if (!node || node->next) return nullptr;
    }
    if (node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE) return nullptr;
    return node->content ? reinterpret_cast<const char*>(node->content) : "";
}

// The value of a node as plain_node_text reads it, in place when it is one
// text, joined into `joined` when it is several; false for any other node.
bool plain_node_view(xmlNodePtr node, std::string_view& view, std::string& joined) {
    if (const char* text = lone_text(node)) {
        view = text;
        return true;
    }
    if (!plain_node_text(node, joined)) return false;
    view = joined;
    return true;
}

// The XPath number value of a text. Digits alone, what a node holds for a
// size, a count or a time, are read here; any other text goes to libxml2.
// Fifteen digits at most stay exact, as libxml2 reads them.
double text_number(const char* text) {
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // Kept a loop: unrolled fifteen times it spans a dozen cache lines, all
    // fetched again on each call for the few digits a number of a row has.
#pragma GCC unroll 1
    while (digits < 15) {
        const unsigned digit = static_cast<unsigned char>(text[digits]) - static_cast<unsigned>('0');
        if (digit > 9) break;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits > 0 && text[digits] == '\0') return static_cast<double>(value);
    return xmlXPathStringEvalNumber(reinterpret_cast<const xmlChar*>(text));
}

std::string_view xml_view(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

}  // namespace

int xslCheckArgs(const char*, xmlXPathParserContextPtr ctxt, int count, int minimum, int maximum) {
    if (!QXCPXSLTransformationContextImpl::current()) return -1;
    if (maximum == -1) maximum = minimum;
    if (count >= minimum && count <= maximum) return 0;
    xslLevelError << "invalid number of args " << count << xslFlush;
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    return -1;
}

void xslRaiseError(xmlXPathParserContextPtr ctxt, const std::string& text, int code) {
    if (!QXCPXSLTransformationContextImpl::current()) return;
    xslLevelError << text << xslFlush;
    xmlXPathErr(ctxt, code);
}

namespace {

// A count outside the bounds: reported (xslCheckArgs) unless there is no
// call or no transformation to report it to.
[[gnu::cold, gnu::noinline]] int bad_count(xmlXPathParserContextPtr ctxt, int count, int minimum, int maximum) {
    return ctxt ? xslCheckArgs("", ctxt, count, minimum, maximum) : -1;
}

}  // namespace

xslArgReader::xslArgReader(xmlXPathParserContextPtr ctxt, int count)
    : m_first(0),
      m_state(1),
      m_ctxt(ctxt),
      m_function(nullptr),
      m_functionURI(nullptr),
      m_namespaces(nullptr),
      m_nsNr(0) {
    if (ctxt) {
        m_first = count < 0 ? 0 : ctxt->valueNr - count;
        if (m_first < 0) m_first = 0;
        if (xmlXPathContextPtr xp = ctxt->context) {
            m_function = xp->function;
            m_functionURI = xp->functionURI;
            m_namespaces = xp->namespaces;
            m_nsNr = xp->nsNr;
        }
    }
}

std::string xslArgReader::functionName() const { return xml_text(m_function); }

std::string xslArgReader::prefix() const { return function_prefix(m_functionURI, m_namespaces, m_nsNr); }

int xslArgReader::checkArgs(int minimum, int maximum) {
    if (m_state != 1) return m_state;
    // The count first: a good one, what every call of a working page has,
    // then costs the look-up of the transformation and nothing more, and a
    // bad one goes to the report out of line.
    const int count = m_ctxt ? m_ctxt->valueNr - m_first : 0;
    if (count < minimum || count > maximum)
        m_state = bad_count(m_ctxt, count, minimum, maximum);
    else
        m_state = m_ctxt && QXCPXSLTransformationContextImpl::current() ? 0 : -1;
    return m_state;
}

int xslArgReader::popString(std::string& out) {
    xslArgText text;
    if (popText(text) != 0) return -1;
    out.assign(text.view());
    return 0;
}

int xslArgReader::popText(xslArgText& out) {
    if (!hasArgument()) return -1;
    out.m_owned.reset();
    xmlXPathObjectPtr top = m_ctxt->value;
    if (top && top->type == XPATH_STRING) {
        // The text leaves the object, which goes back to the context's
        // cache (its boolean is cheap and unused).
        out.m_owned.reset(top->stringval);
        top->stringval = nullptr;
        out.m_view = xml_view(out.m_owned.get());
        xmlXPathPopBoolean(m_ctxt);
        return 0;
    }
    // One node of a document of the transformation whose value is one text,
    // what a row's "." or "@n" is: read in place, and nothing else is looked
    // at. Every other argument goes the general way, out of line.
    if (top && top->type == XPATH_NODESET && !top->boolval && top->nodesetval && top->nodesetval->nodeNr == 1) {
        if (const char* text = lone_text(top->nodesetval->nodeTab[0])) {
            out.m_view = std::string_view(text);
            xmlXPathPopBoolean(m_ctxt);
            return 0;
        }
    }
    return popTextOther(out);
}

// The argument popText leaves to the general path: any node-set or result
// tree, and the values libxml2 converts to a string.
[[gnu::cold, gnu::noinline]] int xslArgReader::popTextOther(xslArgText& out) {
    xmlXPathObjectPtr top = m_ctxt->value;
    if (top && (top->type == XPATH_NODESET || top->type == XPATH_XSLT_TREE)) {
        xmlNodeSetPtr set = top->nodesetval;
        if (!set || set->nodeNr == 0) {
            out.m_view = std::string_view();
            xmlXPathPopBoolean(m_ctxt);
            return 0;
        }
        xmlNodePtr node = set->nodeNr == 1 ? set->nodeTab[0] : nullptr;
        // Releasing an object that owns its tree (a result tree fragment's)
        // frees the nodes: their text is copied first. Other nodes belong
        // to a document of the transformation and outlive the call.
        const bool ownsTree = top->type == XPATH_XSLT_TREE || top->boolval;
        if (node && (ownsTree ? plain_node_text(node, out.m_joined) : plain_node_view(node, out.m_view, out.m_joined))) {
            if (ownsTree) out.m_view = out.m_joined;
            xmlXPathPopBoolean(m_ctxt);
            return 0;
        }
    }
    out.m_owned.reset(xmlXPathPopString(m_ctxt));
    out.m_view = xml_view(out.m_owned.get());
    return 0;
}

double xslArgReader::popNumberValue() {
    const xmlXPathObjectPtr top = m_ctxt->value;
    if (top && (top->type == XPATH_NODESET || top->type == XPATH_XSLT_TREE)) {
        // A node-set's number is that of its string, read where it lies
        // (popText) instead of copied out of the node first.
        xslArgText text;
        popText(text);
        return text_number(text.c_str());
    }
    return xmlXPathPopNumber(m_ctxt);
}

int xslArgReader::popNumber(unsigned int& out) {
    if (!hasArgument()) return -1;
    double d = std::trunc(popNumberValue());
    // Wraps to the low 32 bits like the integer conversion it stands for;
    // values no integer holds give 0.
    out = (std::isfinite(d) && std::fabs(d) < 9.2e18) ? static_cast<unsigned int>(static_cast<int64_t>(d)) : 0;
    return 0;
}

int xslArgReader::popDouble(double& out) {
    if (!hasArgument()) return -1;
    out = popNumberValue();
    return 0;
}

bool xslArgReader::peekNumber(double& out) const {
    if (!hasArgument() || !m_ctxt->value || m_ctxt->value->type != XPATH_NUMBER) return false;
    out = m_ctxt->value->floatval;
    return true;
}

int xslArgReader::popBoolean(bool& out) {
    if (!hasArgument()) return -1;
    out = xmlXPathPopBoolean(m_ctxt) != 0;
    return 0;
}

int xslArgReader::popObject(XPathObjectImpostor& out) {
    if (!hasArgument()) return -1;
    xmlXPathObjectPtr obj = valuePop(m_ctxt);
    if (!obj) {
        xmlXPathErr(m_ctxt, XPATH_INVALID_OPERAND);
        return -1;
    }
    out.reset(obj);
    return 0;
}

int xslArgReader::popNodeList(XPathObjectImpostor& holder, std::vector<xmlNodePtr>& nodes) {
    if (popObject(holder) != 0) return -1;
    xmlXPathObjectPtr obj = holder.get();
    if (obj->type != XPATH_NODESET && obj->type != XPATH_XSLT_TREE) {
        xmlXPathErr(m_ctxt, XPATH_INVALID_OPERAND);
        return -1;
    }
    xmlNodeSetPtr set = obj->nodesetval;
    if (!set || set->nodeNr == 0) return 0;
    xmlNodePtr first = set->nodeTab[0];
    if (first && (first->type == XML_DOCUMENT_NODE || first->type == XML_HTML_DOCUMENT_NODE)) {
        // A result tree fragment: its children stand for it.
        for (xmlNodePtr c = first->children; c; c = c->next) nodes.push_back(c);
    } else {
        for (int i = 0; i < set->nodeNr; ++i) nodes.push_back(set->nodeTab[i]);
    }
    return 0;
}

int xslArgReader::setResult() const { return m_ctxt && m_ctxt->error != XPATH_EXPRESSION_OK ? -1 : 0; }

int xslArgReader::popEIDs(std::set<QXL::QXLEID>& out) {
    if (!hasArgument()) return -1;
    xmlXPathObjectPtr top = m_ctxt->value;
    if (top && top->type == XPATH_STRING) {
        std::string text;
        popString(text);
        QXL::QXLEID eid;
        if (eid.fromString(text) == 0) out.insert(eid);
        return setResult();
    }
    XPathObjectImpostor holder;
    std::vector<xmlNodePtr> nodes;
    if (popNodeList(holder, nodes) == 0) {
        for (xmlNodePtr n : nodes) {
            QXL::QXLEID eid;
            if (eid.fromString(xml_text(XmlStringOwner(xmlNodeGetContent(n)))) == 0) out.insert(eid);
        }
    }
    return setResult();
}

int xslArgReader::popNodeTexts(std::vector<std::string>& out) {
    if (!hasArgument()) return -1;
    XPathObjectImpostor holder;
    std::vector<xmlNodePtr> nodes;
    if (popNodeList(holder, nodes) == 0) {
        for (xmlNodePtr n : nodes) {
            XmlOutputBufferOwner buffer(xmlAllocOutputBuffer(nullptr));
            if (!buffer) continue;
            xmlNodeDumpOutput(buffer.get(), n->doc, n, 0, 0, "UTF-8");
            xmlOutputBufferFlush(buffer.get());
            const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
            size_t size = xmlOutputBufferGetSize(buffer.get());
            if (!content || size == 0) continue;
            out.emplace_back(reinterpret_cast<const char*>(content), size);
        }
    }
    return setResult();
}

int xslArgReader::popNodes(QXL::QXLMessageIterator& at) {
    std::vector<std::string> texts;
    const int rc = popNodeTexts(texts);
    xslAppendNodeTexts(at, texts);
    return rc;
}

int xslArgReader::popMessages(std::vector<QXL::QXLMessagePtr>& out) {
    if (!hasArgument()) return -1;
    XPathObjectImpostor holder;
    std::vector<xmlNodePtr> nodes;
    if (popNodeList(holder, nodes) == 0) {
        for (xmlNodePtr n : nodes) {
            XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
            if (!doc) continue;
            xmlNodePtr root = xmlDocCopyNode(n, doc.get(), 1);
            if (!root) continue;
            xmlDocSetRootElement(doc.get(), root);
            QXAXML* xml = new QXAXML();
            QXL::QXLMessagePtr msg(xml);
            xml->m_doc = doc.release();
            out.push_back(std::move(msg));
        }
    }
    return setResult();
}

void xslArgReader::log(const char* format, ...) {
    // The log ends the line itself.
    std::string full = prefix() + ":" + functionName() + "() : " + format;
    va_list args;
    va_start(args, format);
    mainLog.vlog(-1, full.c_str(), args);
    va_end(args);
}

std::size_t xslAppendNodeTexts(QXL::QXLMessageIterator& at, const std::vector<std::string>& texts) {
    // Text protocols other than the XML one take the terminating NUL too.
    const bool xmlMessage = dynamic_cast<QXAXML*>(at.getMessage()) != nullptr;
    std::size_t appended = 0;
    for (const std::string& text : texts) {
        const int length = static_cast<int>(text.size()) + (xmlMessage ? 0 : 1);
        if (at.deserializeToChild(text.c_str(), length) == 0)
            ++appended;
        else
            xslLevelError << "invalid parameter" << std::endl << text << xslFlush;
    }
    return appended;
}
