// The pager select that kp:xchg-sql sends, built from the request items a
// stylesheet gives: "fields" (each leaf path a field), "sort" (fields and
// "descending"), "where" (the clause with its placeholders rewritten, in
// Base64), "count" and "limit", each at its place in the request order.
#pragma once

#include <string>
#include <vector>

#include <libxml/tree.h>

#include "sdk/message.h"

// Writes "data/pager/select" into `message` (made with a "data" element).
// "" on success; otherwise the error text the function reports, such as
// "Invalid request" for an item outside the table or a second "where".
std::string build_pager_select(QXL::QXLMessage& message, const std::vector<xmlNodePtr>& items);
