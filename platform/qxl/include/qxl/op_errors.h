// Error tables of the operator framework and the error answers built from
// them.
//
// An error table maps a code to a text. Tables are written as static arrays
// of QXL::scalarPair and turned into a std::map with the range insert, so a
// code that an array repeats keeps its first text. A text may hold "%s"
// placeholders that formatErrorWithCode fills with the arguments in order;
// a placeholder without an argument is dropped together with the ": " or
// blank in front of it, so "invalid request: %s" without an argument reads
// "invalid request". No other printf conversion is interpreted: a '%' that
// does not start "%s" (or "%%") is copied as it is, so outside text can never
// become a format.
//
// An error answer is the element "error" holding "code" (an int) and
// "message" (a string), added at an iterator's current node.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/protocol_errors.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace QXL {

// One entry of a static table from which a std::map is filled; converts to
// the map's value type.
template <class Map>
struct scalarPair {
    typedef typename Map::key_type key_type;
    typedef typename Map::mapped_type mapped_type;

    key_type first;
    mapped_type second;

    operator typename Map::value_type() const { return typename Map::value_type(first, second); }
};

// Fills a map from a static array of scalarPair (first entry of a key wins).
template <class Map, size_t N>
Map makeScalarMap(const scalarPair<Map> (&entries)[N]) {
    Map map;
    map.insert(entries, entries + N);
    return map;
}

typedef std::map<int, const char*> QXLErrorMap;

// The error record of a request: code and text.
class QXLRequestErrorData {
public:
    QXLRequestErrorData() : code(0) {}
    QXLRequestErrorData(int c, const std::string& m) : code(c), message(m) {}

    int code;
    std::string message;
};

// The framework's own error table: the codes and texts of
// protocol/protocol_errors.def (QXLErrors::TIMEOUT, ...).
class QXLErrors {
public:
    enum {
#define QXL_FRAMEWORK_ERROR(code, name, text) name = code,
#include "protocol/protocol_errors.def"
#undef QXL_FRAMEWORK_ERROR
    };
    static const QXLErrorMap& table();
};

// The text of `code` in `table` with the arguments filled in; "error <code>"
// when the table has no such code.
std::string formatErrorWithCode(const QXLErrorMap& table, int code,
                                const std::vector<std::string>& args = std::vector<std::string>());

// Adds "error" with the code and the text at the iterator's current node;
// the iterator is back on that node afterwards. 0, or the failing call's
// result.
int putErrorElement(QXLMessageIterator& it, int code, const std::string& text);

// A reply to `request` (genReply with `origin`) whose "data" holds only an
// error element; null when the reply cannot be made.
QXLMessagePtr makeErrorReply(const QXLMessage& request, const std::string& origin, int code, const std::string& text);

}  // namespace QXL
