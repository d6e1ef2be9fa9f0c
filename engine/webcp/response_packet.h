// The webcp response packet: data/webcp/http_response with the status
// ("status": "code", "message"), the headers ("item"s with "name" and
// "value"), and either the "body" or a "download" ("eid", "path", "size",
// "cwd", "dst" ...).
//
// A page asks for them with top-level elements of the namespace
// QXCP_XSL_NAMESPACE_HTTP in its result:
//   http:header    name/value; the first "status" is the status
//   http:download  path, size, eid, cwd (Base64), dst...
//   http:image     width and height attributes, an SVG document inside,
//                  rendered as the PNG body
// No status or header is implied: every page states its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "extension_registration.h"

#define QXCP_XSL_NAMESPACE_HTTP QXCP_XSL_NAMESPACE "/http"

namespace QXL {
class QXLMessageIterator;
}

// Each takes the iterator at http_response and an http: element, writes
// what the element asks for and leaves the iterator at http_response. 0 on
// success or when the element is ignored (a download after a body, an image
// after a download), -1 on failure (logged).
int storeHttpHeader(QXL::QXLMessageIterator* response, xmlNodePtr node);
int storeHttpDownload(QXL::QXLMessageIterator* response, xmlNodePtr node);
int storeHttpImage(QXL::QXLMessageIterator* response, xmlNodePtr node);

// The authentication-only answer under data/webcp: status 299
// "299 TicketAuthOK" and nothing else. 0 or -1.
int save_299_auth_status(QXL::QXLMessageIterator* reply);

// An answer the operator writes without a stylesheet, under data/webcp:
// the status (its line, e.g. "200 OK", whose leading number is the code),
// the headers in order and the body. 0 or -1.
typedef std::vector<std::pair<std::string, std::string>> HttpHeaderList;
int save_http_answer(QXL::QXLMessageIterator* reply, const std::string& status, const HttpHeaderList& headers,
                     const std::string& body);

// Renders an SVG document into PNG bytes of the given size: 0 or -1. The
// extension library's renderer installs itself here; without one every
// image fails to render. setSvgRenderer answers the renderer it replaces.
typedef int (*QXCPSvgRenderer)(const std::string& svg, int width, int height, std::string& png);
QXCPSvgRenderer setSvgRenderer(QXCPSvgRenderer renderer);
int renderSvgToPng(const std::string& svg, int width, int height, std::string& png);
