// Reading the daemon's answer to a request packet (data/webcp/http_response:
// status, headers, then a body or a download description) and the filer
// requests that fetch a download chunk by chunk. Nothing here knows the web
// server: the response writer applies what is read.
#pragma once

#include <string>
#include <vector>

#include "module_log.h"
#include "qxa_wrapper.h"

namespace qxcpmod {

// Largest chunk asked of the filer per request.
constexpr long long DOWNLOAD_CHUNK = 16384;

struct ResponseHeader {
    std::string name;
    std::string value;  // leading white space removed
};

struct ResponseHead {
    int status = 0;
    std::string statusLine;  // empty when the packet gives none
    std::vector<ResponseHeader> headers;
};

struct ResponseContent {
    bool hasBody = false;
    std::string body;
    // A download: the file's path, its environment's id, the working
    // directory (may be empty) and its size in bytes.
    std::string path, eid, cwd;
    long long size = 0;
};

// The answer's http_response element: an iterator standing on it, or null
// with 500 in *status (logged): no data, an error reply, no data/webcp, no
// http_response.
IteratorPtr find_http_response(QXL::QXLMessage& answer, const LogSink& log);

// Status and headers. 0, or 500 (logged). A status of 299 (authentication
// granted) is answered with its status line, without the headers.
int read_response_head(const QXL::QXLMessageIterator& response, ResponseHead* head, const LogSink& log);

// The body, or else the download. 0, or 500 (logged).
int read_response_content(const QXL::QXLMessageIterator& response, ResponseContent* content, const LogSink& log);

// The filer download request of a download (its first "dst" copied, or
// dst/host = eid added when it sends); null after a failure (logged).
MessagePtr build_filer_request(const QXL::QXLMessageIterator& response, const ResponseContent& content,
                               const LogSink& log);
// Sets the chunk's offset and size in a filer request. 0 or -1.
int set_filer_chunk(QXL::QXLMessage& request, long long offset, long long size);
// The chunk's bytes from the filer's answer. 0, or -1 ("file download
// failed", logged) for an answer without data/filer/file/body.
int read_filer_chunk(QXL::QXLMessage& answer, std::string* bytes, const LogSink& log);

// Whether a header name is an HTTP token, and a header value (or status
// line) free of control characters other than the tab.
bool is_header_name(const std::string& name);
bool is_header_value(const std::string& value);

}  // namespace qxcpmod
