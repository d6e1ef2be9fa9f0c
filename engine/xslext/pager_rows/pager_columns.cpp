/*
 * Builds the wanted columns from page elements, then finds each one's position in the answer.
 * read_pager_columns goes first, as it sets the keys that assign_pager_columns compares with
 * declared names. The caller's iterator is moved in place, so each descent ends in seekParent.
 */
#include "pager_columns.h"

#include "protocol/element_ids.h"
#include "protocol/xml_owners.h"

namespace {

constexpr int kParam = QXL::elementId("param");
constexpr int kName = QXL::elementId("name");

std::string attribute(xmlNodePtr node, const char* name) {
    XmlStringOwner value(xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name)));
    return xml_text(value);
}

// The declared name of the parameter at `at`: its own, or that of a nested
// parameter.
std::string declaredName(const QXL::QXLMessageIterator& at) {
    std::string name;
    if (at.seekPresence(kName) == 0) {
        at.getValue(name, kName);
    } else if (at.firstChild(kParam) == 0) {
        at.getValue(name, kName);
        // Back to the outer parameter, or the caller's nextSibling would walk the nested ones.
        at.seekParent();
    }
    return name;
}

}  // namespace

bool read_pager_columns(const std::vector<xmlNodePtr>& nodes, std::vector<PagerColumn>& columns) {
    columns.clear();
    for (xmlNodePtr n : nodes) {
        if (n->type != XML_ELEMENT_NODE || !xmlHasNsProp(n, reinterpret_cast<const xmlChar*>("id"), nullptr)) continue;
        PagerColumn column;
        column.id = attribute(n, "id");
        // 0 means a valid name; an early false leaves the columns read so far in the vector.
        if (xmlValidateName(reinterpret_cast<const xmlChar*>(column.id.c_str()), 0) != 0) return false;
        if (xmlHasNsProp(n, reinterpret_cast<const xmlChar*>("qxa-id"), nullptr))
            column.key = "pager." + attribute(n, "qxa-id");
        columns.push_back(column);
    }
    return true;
}

bool assign_pager_columns(const QXL::QXLMessageIterator& rowSet, std::vector<PagerColumn>& columns) {
    if (rowSet.firstChild(kParam) != 0) return false;
    int position = 0;
    do {
        const std::string name = declaredName(rowSet);
        // An empty name would match the empty key of columns without a "qxa-id".
        if (!name.empty()) {
            for (PagerColumn& column : columns)
                if (column.key == name) column.index = position;
        }
        // Unnamed parameters count too, so index 2 stays the third cell of a row.
        ++position;
    } while (rowSet.nextSibling(kParam) == 0);
    rowSet.seekParent();
    return true;
}
