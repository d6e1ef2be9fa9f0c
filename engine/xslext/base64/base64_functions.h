// The Base64 functions: a stylesheet encodes a string's bytes to Base64 and
// decodes Base64 back into text that can stand in an XML document.
// base64.cpp registers them in the panel's namespace ("kp:").
//
// Each pushes one value; a wrong argument count reports "invalid number of
// args <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:base64-decode(text [, strict]): the decoded bytes as text. Characters
// XML does not allow are dropped, and bytes that are not UTF-8 end the
// text. With a non-zero strict number (true() counts as 1) either of them
// answers an empty node-set instead. Text that is not Base64 reports
// "invalid Base64 text", sets XPath error 12 and pushes nothing.
void xslB64Decode(xmlXPathParserContextPtr ctxt, int nargs);
// kp:base64-encode(text): the Base64 form of the text's bytes.
void xslB64Encode(xmlXPathParserContextPtr ctxt, int nargs);
}
