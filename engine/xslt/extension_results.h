// Pushing the one value an extension-function call answers, beside the
// argument reader that takes its arguments. Each helper answers 0 once the
// value is on the call's stack, or -1 with nothing pushed when it cannot be
// made or pushed; whatever the helper was handed is freed then, so a
// function never leaks on the way out.
//
// A result tree is either a document the function made itself, handed to
// the running transformation, which frees it when it ends, or a result tree
// the transformation lent (xslNewResultTree) for the nodes of one call; the
// stylesheet gets a node-set of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <libxml/xpath.h>
#include <libxml/globals.h>

#include "protocol/xml_owners.h"

int xslPushString(xmlXPathParserContextPtr ctxt, const std::string& value);
// The `length` bytes at `text` (no NUL among them), copied once into the
// pushed string: a function that writes its text into a buffer of its own
// need not make a std::string of it first.
int xslPushString(xmlXPathParserContextPtr ctxt, const char* text, std::size_t length);

// A string result written where the pushed string keeps it: room for up to
// `capacity` bytes in libxml2's heap, which the function fills and then
// pushes; the pushed string takes the room as its own text, so the result
// is written once and not copied. Unpushed, the room is freed with the
// holder.
class xslStringBuffer {
public:
    explicit xslStringBuffer(std::size_t capacity);
    ~xslStringBuffer();
    xslStringBuffer(const xslStringBuffer&) = delete;
    xslStringBuffer& operator=(const xslStringBuffer&) = delete;

    // Null when the room could not be had (push then fails).
    char* data() const { return m_data; }
    // Pushes the first `length` bytes written (at most the capacity, no
    // NUL among them); the buffer is the string's from then on, or freed
    // when the push fails.
    int push(xmlXPathParserContextPtr ctxt, std::size_t length);

private:
    char* m_data;
    std::size_t m_capacity;
};

int xslPushNumber(xmlXPathParserContextPtr ctxt, double value);
int xslPushBoolean(xmlXPathParserContextPtr ctxt, bool value);
int xslPushEmptyNodeSet(xmlXPathParserContextPtr ctxt);

// The node-set of a document's node for a document that lives at least as
// long as the transformation and is freed by someone else (the request
// message's own tree, a cached document, one registered already); null
// pushes the empty node-set.
int xslPushDocument(xmlXPathParserContextPtr ctxt, xmlDocPtr doc);

// A document the transformation reads but does not own (one kept for the
// process and shared by transformations): listed among the
// transformation's documents, as one it owns would be, so that key() finds
// it there, but never freed by it; the caller holds it until the
// transformation's context has been freed. False when it cannot be listed
// (without a running transformation, or out of memory).
bool xslLendDocument(xmlXPathParserContextPtr ctxt, xmlDocPtr doc);

// A document the function made: the transformation of the call takes it,
// then the node-set of its document node is pushed. -1 without a running
// transformation (the document is freed).
int xslPushNewDocument(xmlXPathParserContextPtr ctxt, XmlDocOwner doc);

// Nodes of a document the function made, in the given order: the
// transformation takes the document, then the node-set of the nodes is
// pushed. Every node must belong to the document and be given once.
int xslPushNewNodes(xmlXPathParserContextPtr ctxt, XmlDocOwner doc, const std::vector<xmlNodePtr>& nodes);

// A result tree for the nodes of one call, lent by the call's
// transformation: it is freed when the instruction that made the call ends,
// or with the variable the call's value is bound to (a global variable's at
// the end of the transformation), and its memory serves later calls; its
// element names come from the transformation's dictionary. The function
// builds its nodes under the tree's document node and pushes them with
// xslPushTreeNodes; the tree is the transformation's from the start, so a
// function that fails half-way leaves nothing to free. Null without a
// running transformation.
xmlDocPtr xslNewResultTree(xmlXPathParserContextPtr ctxt);

// A name as the elements of a tree from xslNewResultTree keep it, in the
// transformation's dictionary: a function making many elements of a few
// names looks each up once instead of once per element, and the running
// transformation remembers the first few names asked for, so a call per
// row does not look them up again. Null when it cannot be had.
const xmlChar* xslTreeName(xmlDocPtr tree, const char* name);
// The fixed names of the elements a function makes its trees of on every
// call, looked up with xslTreeName once per transformation instead of once
// per call: the function keeps one set for its thread (thread_local), and
// a call of another transformation looks them up again.
class xslTreeNames {
public:
    static constexpr std::size_t kMost = 8;
    // String literals in the order of() answers; with more than kMost,
    // of() has none.
    xslTreeNames(std::initializer_list<const char*> names);
    xslTreeNames(const xslTreeNames&) = delete;
    xslTreeNames& operator=(const xslTreeNames&) = delete;

    // The names as the elements of `tree` (from xslNewResultTree) keep
    // them, in the order given; null when one cannot be had.
    const xmlChar* const* of(xmlDocPtr tree);

private:
    const char* m_names[kMost];
    const xmlChar* m_interned[kMost];
    std::size_t m_count;
    bool m_valid;
    // The transformation (its context's serial number) and the dictionary
    // the interned names are of; 0 when they are of none.
    std::uint64_t m_serial;
    const void* m_dict;
};

// A new element named by xslTreeName of the parent's tree, appended to the
// parent (an element or the tree's document node), and a new text node of
// the `length` bytes at `text` (no NUL among them) appended likewise. Null
// when it cannot be made; nothing is left behind then.
xmlNodePtr xslNewTreeElement(xmlNodePtr parent, const xmlChar* name);
xmlNodePtr xslNewTreeText(xmlNodePtr parent, const char* text, std::size_t length);

// The two above for a function that makes many nodes in one call: what
// every node of the call needs from libxml2 (the callback a program may
// have registered for new nodes, which is read through a function call
// per thread) is read once, when the maker is made, instead of per node.
// A maker serves one call and is not kept beyond it.
class xslTreeMaker {
public:
    xslTreeMaker();
    xmlNodePtr element(xmlNodePtr parent, const xmlChar* name) const;
    xmlNodePtr text(xmlNodePtr parent, const char* text, std::size_t length) const;

private:
    xmlRegisterNodeFunc m_registered;
};

// The node-set of nodes of a tree from xslNewResultTree, in the given order
// (each given once).
int xslPushTreeNodes(xmlXPathParserContextPtr ctxt, const std::vector<xmlNodePtr>& nodes);

// The node-set of the children of `parent` (a node of a tree from
// xslNewResultTree), in their order: a function that builds its answer
// under one element pushes it without listing the nodes a second time.
int xslPushTreeChildren(xmlXPathParserContextPtr ctxt, xmlNodePtr parent);

// The libxml2 and libxslt parts of the helpers above, for a caller that
// makes its XPath object itself: hands `doc` to the call's transformation
// (it is freed with it); false, with the document freed, when there is no
// transformation or it cannot take it.
bool xslKeepDocument(xmlXPathParserContextPtr ctxt, XmlDocOwner doc);
// Pushes `value`; -1, with the value freed, when it cannot be pushed (or
// is null).
int xslPushObject(xmlXPathParserContextPtr ctxt, xmlXPathObjectPtr value);
