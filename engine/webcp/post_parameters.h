// Writer of one posted form parameter (name and value) as an item of a
// parameter list in an XML message:
//   <parameter><name>NAME</name><value>VALUE</value></parameter>
// The value goes in as a plain text node, so entity and character
// references in it stay text. Only XML messages take it: on an iterator of
// another protocol it answers -1.
#pragma once

#include <string>
#include <utility>

#include "sdk/reader_writer.h"

struct PostParameterWriter : QXL::QXLWriterBase {
    int operator()(QXL::QXLMessageIterator& it, const std::pair<std::string, std::string>& parameter) const;
};
