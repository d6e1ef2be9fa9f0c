// Records of the pager: a select answers the column names and the rows of
// cells; a limit bounds how many rows come back and from which one.
#pragma once

#include <string>
#include <vector>

#include "protocol/element_ids.h"

namespace QXL {

// A text with child trees; Id is the element the text is read from, and
// Base64 says whether it travels Base64-encoded.
template <int Id, bool Base64>
struct QXLStringTree {
    enum { ELEMENT_ID = Id };
    static const bool isBase64 = Base64;
    std::string value;
    std::vector<QXLStringTree> children;
};

struct QXLPagerResult {
    typedef QXLStringTree<elementId("name"), false> Column;
    typedef QXLStringTree<elementId("value"), true> Cell;
    std::vector<Column> columns;
    std::vector<std::vector<Cell> > rows;
};

struct QXLPagerLimit {
    QXLPagerLimit() : count(2147483647), offset(0) {}
    QXLPagerLimit(int count, int offset) : count(count), offset(offset) {}
    int count;
    int offset;
};

}  // namespace QXL
