// The pager's answer reshaped for stylesheets: under a new top element
// "pager", each row set's rows hold their cells as nested elements named
// after the columns' field names (pager.env.eid and pager.env.name give
// env/eid and env/name), the cells' Base64 values decoded to text; every
// other element of the answer is copied as it is.
#pragma once

#include <string>

#include <libxml/tree.h>

#include "protocol/xml_owners.h"

// The answer document from the reply's "/data/pager" element. Null, with
// the text to report in *error, when a row set's columns cannot be read.
XmlDocOwner read_pager_answer(const xmlNode* pager, std::string* error);
