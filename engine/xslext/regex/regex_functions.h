// The regular-expression functions page stylesheets validate and rewrite
// user input with: a test, a match that answers the matched text and its
// groups, and a replacement. Patterns use Perl's syntax and match UTF-8 text
// by code point, with Unicode character classes and case folding. regexp.cpp
// registers them in the panel's namespace ("kp:").
//
// Flags are letters applied in the order written: "i" ignores case, "m" lets
// "^" and "$" match at line breaks as well; kp:re-replace replaces every
// match when the flags hold a "g" anywhere, else only the first. Any other
// letter changes nothing.
//
// A pattern that does not compile, a match that exceeds the matcher's
// complexity or stack bounds, a pattern, subject or replacement that is not
// UTF-8, or a result that would not be UTF-8 text or would exceed the result
// bound (regex_operations.h) reports the warning
//     regex "<pattern>", code <n>, message <text>
// sets XPath error 12 and pushes the failure value named below. A wrong
// argument count reports "invalid number of args <n>", sets XPath error 12
// and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:re-test(subject, pattern [, flags]): true when the pattern matches
// somewhere in the subject. Failure value: false.
void xslReTest(xmlXPathParserContextPtr ctxt, int nargs);
// kp:re-match(subject, pattern [, flags]): the first match as "m" elements
// of a new document, the whole match first, then each group by its number;
// a sub-match that matched nothing or only empty text adds no element. An
// empty node-set when nothing matches. Failure value: an empty node-set.
void xslReMatch(xmlXPathParserContextPtr ctxt, int nargs);
// kp:re-replace(subject, pattern, replacement [, flags]): the subject with
// the first match (or, with "g", every non-overlapping match) replaced by
// the replacement read as a Perl-style format ("$&" the match, "$n" group
// n). Failure value: an empty node-set.
void xslReReplace(xmlXPathParserContextPtr ctxt, int nargs);
}
