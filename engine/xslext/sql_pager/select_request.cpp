/*
 * Translates a stylesheet's request items into the children of a new select element. All helpers
 * write through one shared iterator, so a helper that opens an element must step back to its
 * parent before it returns; otherwise the next item would land inside the previous one.
 * build_pager_select places the iterator, picks a helper by the item's name and stops at the first
 * error. The message is then left half built and must not be sent.
 */
#include "select_request.h"

#include <cstring>
#include <memory>

#include "sdk/message_iterator.h"
#include "sql_pager_functions.h"
#include "protocol/xml_owners.h"

namespace {

const char kBuildFailed[] = "Failed to make sql request message";
const char kAssemblyFailed[] = "Can't assembly message";

bool named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string content(const xmlNode* node) {
    XmlStringOwner text(xmlNodeGetContent(node));
    return xml_text(text);
}

// One "field" per leaf below `fields`, named by the path from `prefix`.
int addFields(QXL::QXLMessageIterator& at, const xmlNode* fields, const std::string& prefix) {
    for (const xmlNode* c = fields->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // With prefix "pager", an env element holding an empty eid gives the field
        // "pager.env.eid".
        const std::string name = prefix + "." + reinterpret_cast<const char*>(c->name);
        // Any child node, text included, makes an element a branch. A leaf must therefore be
        // empty: an element holding only text is descended into and yields no field.
        if (c->children) {
            // The recursion leaves the iterator where it is, so the fields come out as one flat
            // list however deep the tree is.
            if (addFields(at, c, name) != 0) return -1;
        } else if (at.newChild(std::string("field")) != 0 || at.putValue(name, 0) != 0 || at.seekParent() != 0) {
            return -1;
        }
    }
    return 0;
}

// A child element `name` of the current element holding `text`.
int addText(QXL::QXLMessageIterator& at, const std::string& name, const std::string& text) {
    if (at.newChild(name) != 0) return -1;
    // The iterator steps back even when the value could not be written; the write's result is kept
    // and returned afterwards.
    const int rc = at.putValue(text, 0);
    return at.seekParent() != 0 ? -1 : rc;
}

// Returns the error text, empty on success, as addLimit does; the field and text helpers return 0
// or -1 instead.
std::string addSort(QXL::QXLMessageIterator& at, const xmlNode* item) {
    const char* failed = "Failed to process sort clause";
    if (at.newChild(std::string("sort")) != 0) return failed;
    for (const xmlNode* c = item->children; c; c = c->next) {
        if (named(c, "fields")) {
            if (addFields(at, c, "pager") != 0) return failed;
        } else if (named(c, "descending")) {
            // A mere flag: the element's presence counts and its content is not read. Children of
            // the sort item other than these two are ignored.
            if (at.newChild(std::string("descending")) != 0 || at.seekParent() != 0) return failed;
        }
    }
    return at.seekParent() != 0 ? failed : "";
}

std::string addLimit(QXL::QXLMessageIterator& at, const xmlNode* item) {
    if (at.newChild(std::string("limit")) != 0) return kBuildFailed;
    for (const xmlNode* c = item->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // Child elements are passed on under their own names, so this function does not restrict
        // what a limit may contain.
        if (addText(at, reinterpret_cast<const char*>(c->name), content(c)) != 0) return kAssemblyFailed;
    }
    return at.seekParent() != 0 ? kBuildFailed : "";
}

}  // namespace

std::string build_pager_select(QXL::QXLMessage& message, const std::vector<xmlNodePtr>& items) {
    std::unique_ptr<QXL::QXLMessageIterator> at(message.newIterator());
    // The order matters: each new child is made inside the current element, which leaves the
    // iterator on select for the items below.
    if (!at || at->seek(std::string("data")) != 0 || at->newChild(std::string("pager")) != 0 ||
        at->newChild(std::string("select")) != 0)
        return kBuildFailed;
    bool filtered = false;
    for (const xmlNode* item : items) {
        // Whitespace and comments between the items are no error; only an element with an unknown
        // name is.
        if (item->type != XML_ELEMENT_NODE) continue;
        std::string error;
        if (named(item, "fields")) {
            if (addFields(*at, item, "pager") != 0) error = "Failed to process fields";
        } else if (named(item, "sort")) {
            error = addSort(*at, item);
        } else if (named(item, "where")) {
            // A second clause would silently replace or join the first: the
            // page meant one filter, so an ambiguous request is refused.
            if (filtered) return "Invalid request";
            filtered = true;
            const std::string clause = content(item);
            std::string rewritten;
            // An empty clause is refused, not taken as "no filter"; a page that wants all rows
            // leaves the item out.
            if (clause.empty())
                error = "Can't parse input parameters";
            else if (!rewrite_pager_placeholders(clause, rewritten))
                error = "Syntax error in 'where' clause";
            else if (at->putValueBase64(rewritten, std::string("where")) != 0)
                error = kBuildFailed;
        } else if (named(item, "count")) {
            const std::string text = content(item);
            if (text.empty() || addText(*at, "count", text) != 0) error = kAssemblyFailed;
        } else if (named(item, "limit")) {
            error = addLimit(*at, item);
        } else {
            error = "Invalid request";
        }
        if (!error.empty()) return error;
    }
    return std::string();
}
