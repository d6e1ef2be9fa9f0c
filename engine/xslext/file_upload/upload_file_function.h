// kp:upload-file(local path, destination path, EIDs): copies a local file
// (normally an upload file that the web-server module stored) to the same
// path in each of the environments, in chunks of 16384 bytes through their
// file operators. Each chunk goes to every environment, in EID order,
// before the next one is read; the first refusal stops the copy.
//
// The result is a string: empty when every chunk reached every
// environment, else one of "VPS list is empty.", "Cannot open file <path>
// : <error>", "Cannot read file <path> : <error>", "File uploading failed
// with error: <the agent's text>". A wrong argument count reports "invalid
// number of args <n>" and sets XPath error 12; EIDs that are no string,
// node-set or tree set XPath error 10. Neither pushes a value.
// webcpdata.cpp registers it in the panel's namespace.
#pragma once

#include <libxml/xpath.h>

extern "C" {

void xslUploadFile(xmlXPathParserContextPtr ctxt, int nargs);
}
