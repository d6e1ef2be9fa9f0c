// The daemon's answer as the HTTP response: status and status line,
// headers and cookies, redirects, and the body or a download streamed chunk
// by chunk from the agent's filer.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mod_qxcp.h"

#include "apr_date.h"
#include "apr_strings.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"

#include "response_packet.h"

#ifdef APLOG_USE_MODULE
APLOG_USE_MODULE(qxcp);
#endif

namespace qxcpmod {

namespace {

// Callback for apr_table_do, which stops at the first 0 returned, hence the 1. The strings are not
// copied, as they belong to the request's own table.
int collect_cookie(void* table, const char* key, const char* value) {
    apr_table_addn(static_cast<apr_table_t*>(table), key, value);
    return 1;
}

// "Text/HTML; charset=UTF-8 " becomes "text/html; charset=UTF-8": only the part before the
// semicolon is lowered, since parameter values can depend on case. The result is copied to the
// pool because the request keeps the pointer.
void set_content_type(request_rec* r, std::string value) {
    value.erase(value.find_last_not_of(" \t") + 1);
    size_t semi = value.find(';');
    size_t end = semi == std::string::npos ? value.size() : semi;
    std::transform(value.begin(), value.begin() + static_cast<long>(end), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ap_set_content_type(r, apr_pstrdup(r->pool, value.c_str()));
}

// Ends a response whose headers and first bytes are out: the client sees the
// connection close before the announced length, never a complete-looking
// file.
void break_response(request_rec* r) {
    ap_rflush(r);
    conn_rec* c = r->connection;
    c->keepalive = AP_CONN_CLOSE;
    apr_bucket_brigade* bb = apr_brigade_create(r->pool, c->bucket_alloc);
    // This error bucket ahead of the end of the stream makes the server's chunk filter leave out
    // the closing chunk, so a chunked response is seen as cut short too.
    APR_BRIGADE_INSERT_TAIL(bb, ap_bucket_error_create(HTTP_BAD_GATEWAY, nullptr, r->pool, c->bucket_alloc));
    APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(c->bucket_alloc));
    ap_pass_brigade(r->output_filters, bb);
}

// 0 when every chunk went out; 500 when the download failed before
// anything was sent; OK after breaking a response that had begun.
int stream_download(request_rec* r, ProcessState& state, const QXL::QXLMessageIterator& response,
                    const ResponseContent& content, const LogSink& log) {
    MessagePtr request = build_filer_request(response, content, log);
    if (!request) return HTTP_INTERNAL_SERVER_ERROR;
    const int timeoutMs = daemon_timeout_ms(r);
    bool sent = false;
    // Reads `sent` at the moment of the call. Until the first chunk is out the server can still
    // replace the response with an error page; afterwards OK keeps it from adding one to the
    // file's bytes.
    auto failed = [&]() {
        if (!sent) return HTTP_INTERNAL_SERVER_ERROR;
        break_response(r);
        return OK;
    };
    long long remaining = content.size;
    while (remaining > 0) {
        // A download of 40000 bytes is asked for as 16384 at offset 0, 16384 at 16384 and 7232 at
        // 32768.
        const long long offset = content.size - remaining;
        const long long chunk = std::min(remaining, DOWNLOAD_CHUNK);
        if (set_filer_chunk(*request, offset, chunk) != 0) return failed();
        std::string id;
        // A copy is sent so that the request can be adjusted again for the next chunk; the id
        // filled in here is the one waited for below.
        if (state.connection.send(request->copy(false), id, content.eid, timeoutMs, log) != 0) return failed();
        MessagePtr answer(state.connection.waitFor(id, timeoutMs, log));
        if (!answer) return failed();
        std::string bytes;
        if (read_filer_chunk(*answer, &bytes, log) != 0) return failed();
        // A short chunk has to fail here: the write below takes `chunk` bytes from the buffer and
        // would read past its end. Of a longer answer only the first `chunk` bytes are sent.
        if (static_cast<long long>(bytes.size()) < chunk) {
            log(format_text("file download failed: %lld of %lld bytes at offset %lld",
                            static_cast<long long>(bytes.size()), chunk, offset));
            return failed();
        }
        if (ap_rwrite(bytes.data(), static_cast<int>(chunk), r) < 0 || ap_rflush(r) < 0) return OK;  // client gone
        sent = true;
        remaining -= chunk;
    }
    return OK;
}

int send_response_body(request_rec* r, ProcessState& state, const QXL::QXLMessageIterator& response,
                       const LogSink& log) {
    ResponseContent content;
    if (read_response_content(response, &content, log) != 0) return HTTP_INTERNAL_SERVER_ERROR;
    if (content.hasBody) {
        // Set before the test for a HEAD request, which gets the length but no body.
        ap_set_content_length(r, static_cast<apr_off_t>(content.body.size()));
        if (!r->header_only && !content.body.empty())
            ap_rwrite(content.body.data(), static_cast<int>(content.body.size()), r);
        return OK;
    }
    ap_set_content_length(r, static_cast<apr_off_t>(content.size));
    // For an empty file or a HEAD request the filer is not asked at all.
    if (r->header_only || content.size == 0) return OK;
    return stream_download(r, state, response, content, log);
}

int translate_response(request_rec* r, ProcessState& state, const QXL::QXLMessageIterator& response,
                       const LogSink& log) {
    ResponseHead head;
    if (read_response_head(response, &head, log) != 0) return HTTP_INTERNAL_SERVER_ERROR;
    r->status = head.status;
    // The web server knows no reason phrase of its own for 299 and would
    // send the status line of a 500 with the file: the page's line goes too.
    if (!head.statusLine.empty()) r->status_line = apr_pstrdup(r->pool, head.statusLine.c_str());
    // Authentication granted: the web server goes on with its next handler.
    if (head.status == 299) return DECLINED;
    // Makes the server's check of conditional request headers pass over this response, so it is
    // not turned into a 304.
    r->no_local_copy = 1;

    const char* location = nullptr;
    if (!head.headers.empty()) {
        apr_table_t* headers = apr_table_make(r->pool, 10);
        apr_table_t* cookies = apr_table_make(r->pool, 2);
        // The cookies already set are gathered before the merge below, which joins entries of the
        // same name with commas; cookies have to stay separate lines.
        apr_table_do(collect_cookie, cookies, r->err_headers_out, "Set-Cookie", nullptr);
        const int cookiesBefore = apr_table_elts(cookies)->nelts;
        for (const ResponseHeader& h : head.headers) {
            const char* name = h.name.c_str();
            const char* value = apr_pstrdup(r->pool, h.value.c_str());
            if (strcasecmp(name, "Content-Type") == 0) {
                set_content_type(r, h.value);
            } else if (strcasecmp(name, "Content-Length") == 0 || strcasecmp(name, "Location") == 0 ||
                       strcasecmp(name, "Transfer-Encoding") == 0) {
                // These replace an earlier value instead of adding a second one, and go to
                // headers_out, apart from the merged headers.
                apr_table_set(r->headers_out, name, value);
                if (strcasecmp(name, "Location") == 0) location = value;
            } else if (strcasecmp(name, "Set-Cookie") == 0) {
                apr_table_add(cookies, "Set-Cookie", value);
            } else if (strcasecmp(name, "Last-Modified") == 0) {
                // The header is made anew from the parsed time; a date that does not parse is
                // dropped without failing the response.
                apr_time_t t = apr_date_parse_http(value);
                if (t != APR_DATE_BAD) {
                    ap_update_mtime(r, t);
                    ap_set_last_modified(r);
                }
            } else {
                apr_table_add(headers, name, value);
            }
        }
        // err_headers_out is also sent with error responses and kept across internal redirects, so
        // the page's headers survive both returns below that send no body.
        apr_table_overlap(r->err_headers_out, headers, APR_OVERLAP_TABLES_MERGE);
        // Only when the page added cookies is the entry replaced, by the earlier cookies and the
        // new ones, one line for each.
        if (apr_table_elts(cookies)->nelts > cookiesBefore) {
            apr_table_unset(r->err_headers_out, "Set-Cookie");
            r->err_headers_out = apr_table_overlay(r->pool, r->err_headers_out, cookies);
        }
    }

    // With status 200, a location of "/login" is served by an internal redirect and a full URL
    // becomes a 302. With another status, such as 201 or 302, the header goes out as it is, along
    // with the page's body.
    if (location && r->status == HTTP_OK) {
        if (location[0] == '/') {
            // The body was read already: the target runs as a GET.
            r->method = "GET";
            // The name and the number of the method have to change together, since handlers may
            // test either. The lengths go because they describe the body already read and the page
            // that is not sent.
            r->method_number = M_GET;
            apr_table_unset(r->headers_in, "Content-Length");
            apr_table_unset(r->headers_out, "Content-Length");
            ap_internal_redirect_handler(location, r);
            return OK;
        }
        return HTTP_MOVED_TEMPORARILY;
    }
    return send_response_body(r, state, response, log);
}

}  // namespace

// Waits for the answer to the request sent under `id` and returns what the handler passes on: OK,
// an HTTP status, or DECLINED for status 299. The answer is held until the translation ends,
// because the iterator walks it.
int process_qxcpcon_response(request_rec* r, ProcessState& state, const std::string& id) {
    LogSink log = request_log(r);
    MessagePtr answer(state.connection.waitFor(id, daemon_timeout_ms(r), log));
    if (!answer) return HTTP_INTERNAL_SERVER_ERROR;
    IteratorPtr response = find_http_response(*answer, log);
    if (!response) return HTTP_INTERNAL_SERVER_ERROR;
    return translate_response(r, state, *response, log);
}

}  // namespace qxcpmod
