/*
 * Rebuilds a pager reply as a new document, without changing the reply. For a row set, the column
 * definitions are first turned into lists of element names; the rows are then read against those
 * lists, matching cells to columns by position, since names are taken from the columns alone. That
 * is why the columns must be read before the rows and why none may be dropped. Helpers report
 * failure by a false result, and read_pager_answer then chooses the error text and discards the
 * partly built document.
 */
#include "pager_answer.h"

#include <cstring>
#include <vector>

#include "base64/xml_text.h"
#include "protocol/base64.h"

namespace {

// A field name split at its dots. A list that columnSteps accepted holds at least one step, which
// addCell relies on when it takes the last one.
typedef std::vector<std::string> Steps;

const char kPrefix[] = "pager.";

bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}

std::string content(const xmlNode* node) {
    XmlStringOwner text(xmlNodeGetContent(node));
    return xml_text(text);
}

// The steps of a column's field name; false when it leaves none, or a step
// could not name an element (the rows would not be XML).
bool columnSteps(std::string name, Steps& steps) {
    // The array's size includes its terminating zero, hence the minus one. The prefix goes once,
    // at the start only: "pager.env.eid" becomes "env.eid".
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) == 0) name.erase(0, sizeof kPrefix - 1);
    std::string::size_type start = 0;
    // A trailing dot adds no step, so "a.b." gives a and b. A doubled dot, as in "a..b", gives an
    // empty step in the middle, which the name check below refuses.
    while (start < name.size()) {
        std::string::size_type dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        steps.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    if (steps.empty()) return false;
    for (const std::string& step : steps)
        if (xmlValidateNCName(reinterpret_cast<const xmlChar*>(step.c_str()), 0) != 0) return false;
    return true;
}

bool readColumns(const xmlNode* rowSet, std::vector<Steps>& columns) {
    for (const xmlNode* p = rowSet->children; p; p = p->next) {
        if (!named(p, "param")) continue;
        // A param that wraps another is named by its first inner param, a plain one by its own
        // "name" child.
        const xmlNode* nested = child(p, "param");
        const xmlNode* name = child(nested ? nested : p, "name");
        Steps steps;
        // One unreadable column refuses the whole row set: skipping it would shift the cells of
        // the later columns under wrong names.
        if (!name || !columnSteps(content(name), steps)) return false;
        columns.push_back(steps);
    }
    return !columns.empty();
}

xmlNodePtr firstElement(xmlNodePtr parent, const std::string& name) {
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (named(c, name.c_str())) return c;
    return nullptr;
}

// The column's elements in the row: shared leading steps, a new leaf that
// holds the text (none for an empty one).
bool addCell(xmlDocPtr doc, xmlNodePtr row, const Steps& steps, const std::string& text) {
    xmlNodePtr at = row;
    // Leading steps reuse an element the row already has, so env.eid and env.name end up in one
    // env. The last step is never looked up: a second value for the same column becomes a sibling
    // leaf instead of joining the first.
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        xmlNodePtr next = firstElement(at, steps[i]);
        if (!next) next = xmlNewChild(at, nullptr, reinterpret_cast<const xmlChar*>(steps[i].c_str()), nullptr);
        if (!next) return false;
        at = next;
    }
    xmlNodePtr leaf = xmlNewChild(at, nullptr, reinterpret_cast<const xmlChar*>(steps.back().c_str()), nullptr);
    if (!leaf) return false;
    if (text.empty()) return true;
    // The text is added as its own node because xmlNewChild reads its content argument as markup
    // text with entity references, where a bare "&" in a value would be misread.
    xmlNodePtr node = xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    return node && xmlAddChild(leaf, node) != nullptr;
}

// A cell's value as text: Base64 decoded, whole UTF-8 characters XML allows.
std::string cellText(const xmlNode* value) {
    std::string bytes, text;
    // A value that does not decode counts as empty, so one bad cell costs its text and not the
    // whole answer.
    if (QXL::Base64::decode(content(value), &bytes) != 0) return std::string();
    xml_text_from_bytes(bytes, text);
    return text;
}

bool readRow(xmlDocPtr doc, xmlNodePtr rowSet, const xmlNode* row, const std::vector<Steps>& columns) {
    xmlNodePtr out = xmlNewChild(rowSet, nullptr, reinterpret_cast<const xmlChar*>("row"), nullptr);
    if (!out) return false;
    size_t column = 0;
    // The loop ends at the shorter of the two lists: with two columns, a third cell is ignored,
    // and a row with one cell gets no element for the second column.
    for (const xmlNode* p = row->children; p && column < columns.size(); p = p->next) {
        if (!named(p, "param") || child(p, "param")) continue;
        const Steps& steps = columns[column++];
        bool valued = false;
        for (const xmlNode* v = p->children; v; v = v->next) {
            if (!named(v, "value")) continue;
            valued = true;
            if (!addCell(doc, out, steps, cellText(v))) return false;
        }
        // A cell without a value still gets its empty element, so stylesheets find the column in
        // the row.
        if (!valued && !addCell(doc, out, steps, std::string())) return false;
    }
    return true;
}

bool copyInto(xmlDocPtr doc, xmlNodePtr parent, const xmlNode* node) {
    xmlNodePtr copy = xmlDocCopyNode(const_cast<xmlNodePtr>(node), doc, 1);
    if (!copy) return false;
    // The tree owns the copy only once it has been added; until then it must be freed here.
    if (!xmlAddChild(parent, copy)) {
        xmlFreeNode(copy);
        return false;
    }
    return true;
}

}  // namespace

XmlDocOwner read_pager_answer(const xmlNode* pager, std::string* error) {
    const char* invalid = "Invalid answer message received";
    XmlDocOwner doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr top = doc ? xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>("pager"), nullptr)
                         : nullptr;
    if (!top) {
        *error = "Failed to create message";
        return XmlDocOwner();
    }
    // From here the document owns the top element, so an early return frees all that was built.
    xmlDocSetRootElement(doc.get(), top);
    for (const xmlNode* item = pager->children; item; item = item->next) {
        if (item->type != XML_ELEMENT_NODE) continue;
        if (!named(item, "row_set")) {
            if (!copyInto(doc.get(), top, item)) {
                *error = invalid;
                return XmlDocOwner();
            }
            continue;
        }
        std::vector<Steps> columns;
        if (!readColumns(item, columns)) {
            *error = "Can't parse params";
            return XmlDocOwner();
        }
        xmlNodePtr rowSet = xmlNewChild(top, nullptr, item->name, nullptr);
        if (!rowSet) {
            *error = invalid;
            return XmlDocOwner();
        }
        for (const xmlNode* c = item->children; c; c = c->next) {
            // The column definitions were used up by readColumns and are not repeated in the
            // answer.
            if (c->type != XML_ELEMENT_NODE || named(c, "param")) continue;
            const bool ok = named(c, "row") ? readRow(doc.get(), rowSet, c, columns) : copyInto(doc.get(), rowSet, c);
            if (!ok) {
                *error = invalid;
                return XmlDocOwner();
            }
        }
    }
    return doc;
}
