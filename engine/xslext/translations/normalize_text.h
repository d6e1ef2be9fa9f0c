// The form in which a page's message is looked up in the catalogues.
#pragma once

#include <string>

#include <boost/optional.hpp>

// The text with leading and trailing white space (space, TAB, LF, CR)
// dropped and every inner run of it made one space; a zero character ends
// the text. Text that is not valid UTF-8 reports "input non-UTF8" as an
// error of the running transformation and gives none.
boost::optional<std::string> normalizeText(const std::string& text);

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF) up to its first zero character.
bool isUtf8(const std::string& text);
