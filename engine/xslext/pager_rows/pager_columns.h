// The columns a browse page wants from a pager answer, matched to the
// answer's declared columns by pager field name.
#pragma once

#include <string>
#include <vector>

#include <libxml/tree.h>

#include "sdk/message_iterator.h"

struct PagerColumn {
    std::string id;   // the element name of the column in every row
    std::string key;  // "pager." and the column element's "qxa-id"; "" without one
    int index = -1;   // the matching column of the answer, -1 without a match
};

// A column for every element of `nodes` that has an "id"; false when an id
// cannot name an element.
bool read_pager_columns(const std::vector<xmlNodePtr>& nodes, std::vector<PagerColumn>& columns);

// Gives each column the position of the answer's column declaration (the
// parameters of the row set at `rowSet`) that carries its key; when several
// carry it the last wins. False when the row set declares no column.
bool assign_pager_columns(const QXL::QXLMessageIterator& rowSet, std::vector<PagerColumn>& columns);
