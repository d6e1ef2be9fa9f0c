// The text functions: small text operations that XPath 1.0 lacks (form
// encoding, case changes, SQL quoting, byte length, splitting, ls-style
// permission strings, the hex escape of Base64 data) and the conversion
// between slash-separated credential paths and nested credential trees.
// text.cpp registers them in the panel's namespace ("kp:").
//
// Strings are the page's bytes (UTF-8); the functions work byte by byte
// but never cut or corrupt a multi-byte character. Each pushes one value; a
// wrong argument count reports "invalid number of args <n>", sets XPath
// error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:escape(text): form encoding: a space as "+", ASCII letters and digits
// as they are, every other byte as "%xx" (lower-case hex).
void xslEscape(xmlXPathParserContextPtr ctxt, int nargs);
// kp:lc(text), kp:uc(text): ASCII letters lower- or upper-cased; every
// other byte, those of multi-byte characters included, stays as it is, in
// any locale.
void xslLowerCase(xmlXPathParserContextPtr ctxt, int nargs);
void xslUpperCase(xmlXPathParserContextPtr ctxt, int nargs);
// kp:title(text): the first byte upper-cased when it is an ASCII letter.
void xslTitle(xmlXPathParserContextPtr ctxt, int nargs);
// kp:sql-escape(text): every apostrophe doubled.
void xslSqlEscape(xmlXPathParserContextPtr ctxt, int nargs);
// kp:size-of(text): the length in bytes.
void xslSizeOf(xmlXPathParserContextPtr ctxt, int nargs);
// kp:escape-bytes(data): the bytes of the Base64 data, each as a backslash
// and two lower-case hex digits; decoding stops at a "=".
void xslEscapeBytes(xmlXPathParserContextPtr ctxt, int nargs);
// kp:split(text, separator [, name]): one element `name` (default "token")
// per piece of the text between separators, under a root "split"; the
// node-set of the pieces in order. An empty separator never matches: the
// whole text is the one piece.
void xslSplit(xmlXPathParserContextPtr ctxt, int nargs);
// kp:permissions-str(mode [, format]): the format (default "%t%u%g%o") with
// %t the file type letter, %u, %g and %o the owner's, group's and others'
// "rwx" triplets (set-id and sticky bits as s/S and t/T) and %% a percent
// sign. Another directive reports "invalid format string <format>" as an
// error and pushes nothing.
void xslPermissionsStr(xmlXPathParserContextPtr ctxt, int nargs);
// kp:unpack-creds(paths): the string values of the nodes (or of a tree's
// top-level nodes) as "/"-separated paths, merged into one tree of "cred"
// elements, each with an "id" child naming its component; the node-set of
// the top-level "cred" elements. Another argument type reports "Invalid
// argument type" with XPath error 11.
void xslUnpackCreds(xmlXPathParserContextPtr ctxt, int nargs);
// kp:pack-creds(credentials): the reverse: one "id" element per "cred"
// element that has an "id", holding its path from the top ("/a/b"), in
// document order. Another argument type sets XPath error 10.
void xslPackCreds(xmlXPathParserContextPtr ctxt, int nargs);
}
