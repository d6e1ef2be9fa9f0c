// Reading the arguments of one extension-function call. Functions check the
// argument count first: a wrong count reports "invalid number of args "
// with the count as an error and sets XPath error 12 on the call. The
// arguments are then popped last first.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/xpathInternals.h>

#include "extension_context.h"
#include "sdk/guid.h"
#include "protocol/xml_owners.h"
#include "sdk/message.h"

namespace QXL {
class QXLMessage;
class QXLMessageIterator;
}  // namespace QXL

// 0 when minimum <= count <= maximum (maximum -1: equal to the minimum);
// otherwise the report above and -1. -1 without a current transformation
// (nothing reported).
int xslCheckArgs(const char* name, xmlXPathParserContextPtr ctxt, int count, int minimum, int maximum = -1);

// Appends each serialised node (as popNodeTexts reads them) under the
// iterator's current element; one that cannot be read there is reported as
// the error "invalid parameter" followed by its text. How many were
// appended.
std::size_t xslAppendNodeTexts(QXL::QXLMessageIterator& at, const std::vector<std::string>& texts);

// Reports the text as an error and sets the call's XPath error to `code`;
// nothing without a current transformation.
void xslRaiseError(xmlXPathParserContextPtr ctxt, const std::string& text, int code);

// The XPath string value of a popped argument, read where it lies when it
// is a text that exists already (a string, whose text it takes over from
// the popped object, or a node whose value is its own text or its one text
// child's) and made otherwise: a function reads a row's text without a copy
// of it per call. Valid until the call returns.
class xslArgText {
public:
    std::string_view view() const { return m_view; }
    // The same text with the NUL that ends it in every place the reader
    // takes it from, for a library call that wants a C string.
    const char* c_str() const { return m_view.data() ? m_view.data() : ""; }

private:
    friend class xslArgReader;
    std::string_view m_view;
    XmlStringOwner m_owned;
    std::string m_joined;
};

class xslArgReader {
public:
    xslArgReader(xmlXPathParserContextPtr ctxt, int count);

    // The count check, computed on the first call and remembered: 0 good,
    // -1 bad or no current transformation.
    int checkArgs(int minimum, int maximum);
    int checkArgs(int count) { return checkArgs(count, count); }

    // Each pop takes the last remaining argument: 0, or -1 when none is
    // left (nothing popped).
    int popString(std::string& out);
    int popText(xslArgText& out);
    // The number truncated toward zero to 32 bits (NaN and infinities: 0).
    int popNumber(unsigned int& out);
    // The XPath number value as it is.
    int popDouble(double& out);
    // The next argument's value when it is a number; nothing is popped.
    bool peekNumber(double& out) const;
    int popBoolean(bool& out);
    // Any object, which the impostor then owns; XPath error 10 when the
    // stack yields none.
    int popObject(XPathObjectImpostor& out);
    // A string holding one GUID, or a node-set or result tree whose nodes'
    // texts are GUIDs (texts that are none are skipped).
    int popEIDs(std::set<QXL::QXLEID>& out);
    // A node-set or result tree whose nodes are appended, serialised, under
    // the iterator's current element (popNodeTexts, then
    // xslAppendNodeTexts).
    int popNodes(QXL::QXLMessageIterator& at);
    // The serialised text of each node of a node-set or result tree, in its
    // order; a node that serialises to nothing is left out.
    int popNodeTexts(std::vector<std::string>& out);
    // A node-set or result tree, each node becoming a new XML message
    // (appended to `out`).
    int popMessages(std::vector<QXL::QXLMessagePtr>& out);

    // Logs "<prefix>:<name>() : " followed by the formatted text at error
    // level to the main log.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The called name and the prefix the calling expression binds to its
    // namespace, read off the call when asked (only reports need them).
    std::string functionName() const;
    std::string prefix() const;

private:
    bool hasArgument() const { return m_ctxt && m_ctxt->valueNr > m_first; }
    // popText for every argument its quick paths do not read (they take a
    // string and a node holding one text): out of line, out of their way.
    int popTextOther(xslArgText& out);
    // The XPath number value of the argument on top, popped.
    double popNumberValue();
    // The nodes of a popped node-set or result tree, or -1 (XPath error 10)
    // for another type.
    int popNodeList(XPathObjectImpostor& holder, std::vector<xmlNodePtr>& nodes);
    int setResult() const;

    int m_first;
    int m_state;
    xmlXPathParserContextPtr m_ctxt;
    // The call as it was made; the expression that made it owns the texts.
    const xmlChar* m_function;
    const xmlChar* m_functionURI;
    xmlNsPtr* m_namespaces;
    int m_nsNr;
};
