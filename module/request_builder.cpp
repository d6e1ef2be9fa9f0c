// The request packet from the web server's request record: the CGI
// environment, the query, the body (url-encoded or multipart, with upload
// files that go when the request ends), the configuration section and the
// cookies.
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "mod_qxcp.h"

#include "apr_lib.h"
#include "apr_strings.h"
#include "http_log.h"
#include "http_protocol.h"
#include "util_script.h"

#include "multipart_packet.h"

#ifdef APLOG_USE_MODULE
// Ties the log calls of this file to the module, so that its own log level applies; the guard lets
// the file build where the macro does not exist.
APLOG_USE_MODULE(qxcp);
#endif

namespace qxcpmod {

namespace {

// The result of unlink is ignored, so a file moved or removed during the request does not disturb
// the pool's cleanup.
apr_status_t mfd_unlink_cleanup(void* path) {
    ::unlink(static_cast<const char*>(path));
    return APR_SUCCESS;
}

// The URI exactly as the client sent it: the request line's second word.
std::string orig_request_uri(const request_rec* r) {
    if (!r->the_request) return std::string();
    // "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; a line of one word gives an empty string, since the
    // scans stop at the NUL.
    const char* p = r->the_request;
    while (*p && !apr_isspace(*p)) ++p;
    while (*p && apr_isspace(*p)) ++p;
    const char* end = p;
    while (*end && !apr_isspace(*end)) ++end;
    return std::string(p, static_cast<size_t>(end - p));
}

int cpmsg_env_args(request_rec* r, RequestPacket& packet, const LogSink& log) {
    IteratorPtr env = packet.addSection("env");
    if (!env) return -1;
    // Has to run first: the assignments below replace some of the variables it sets, and it makes
    // the HTTP_COOKIE variable that cpmsg_cookie_args reads later.
    ap_add_common_vars(r);
    apr_table_t* e = r->subprocess_env;
    // The port the connection reached, as SERVER_ADDR is its address: the
    // server's own port follows the port the client's Host header names.
    if (r->connection->local_addr)
        apr_table_setn(e, "SERVER_PORT", apr_itoa(r->pool, r->connection->local_addr->port));
    if (!apr_table_get(e, "SCRIPT_URI")) log("mod_qxcp.c: SCRIPT_URI not defined - please configure mod_rewrite");
    const char* uri = r->uri ? r->uri : "";
    const char* pathInfo = r->path_info ? r->path_info : "";
    apr_table_setn(e, "SERVER_PROTOCOL", r->protocol ? r->protocol : "");
    apr_table_setn(e, "REQUEST_METHOD", r->method ? r->method : "");
    apr_table_setn(e, "QUERY_STRING", r->args ? r->args : "");
    // apr_table_set copies the value, which apr_table_setn does not: this temporary string is gone
    // after the statement, while the values around it are literals or belong to the request.
    apr_table_set(e, "ORIG_REQUEST_URI", orig_request_uri(r).c_str());
    apr_table_setn(e, "REQUEST_URI", uri);
    apr_table_setn(e, "SCRIPT_URL", uri);
    apr_table_setn(e, "PATH_INFO", pathInfo);
    size_t uriLength = std::strlen(uri), infoLength = std::strlen(pathInfo);
    // With the URI "/app/run/x/y" (12 characters) and the path info "/x/y" (4), the script name is
    // the first 8, "/app/run". Only lengths are compared; path info as long as the URI or longer
    // leaves the URI whole.
    if (infoLength > 0 && infoLength < uriLength)
        apr_table_setn(e, "SCRIPT_NAME", apr_pstrndup(r->pool, uri, uriLength - infoLength));
    else
        apr_table_setn(e, "SCRIPT_NAME", uri);
    // Taken after the last assignment, since adding an entry may move the table's array.
    const apr_array_header_t* entries = apr_table_elts(e);
    const apr_table_entry_t* entry = reinterpret_cast<const apr_table_entry_t*>(entries->elts);
    for (int i = 0; i < entries->nelts; ++i) {
        if (!entry[i].key || !entry[i].val || std::strcmp(entry[i].key, "PATH") == 0) continue;
        if (!is_xml_name(entry[i].key)) continue;
        put_request_parameter(env.get(), entry[i].key, entry[i].val);
    }
    return 0;
}

int cpmsg_get_args(request_rec* r, RequestPacket& packet) {
    // Without a query there is no "get" section at all; a URI that ends in a bare "?" has empty
    // arguments and still gets the section.
    if (!r->args) return 0;
    IteratorPtr get = packet.addSection("get");
    if (!get) return -1;
    add_query_items(get.get(), r->args);
    return 0;
}

// Reads the request body through the input filters, block by block.
class BodyInput {
public:
    // Keeps a reference to the log sink, so the sink has to outlive the reader.
    BodyInput(request_rec* r, const LogSink& log)
        : m_r(r), m_log(log), m_bb(apr_brigade_create(r->pool, r->connection->bucket_alloc)) {}
    ~BodyInput() { apr_brigade_destroy(m_bb); }

    // Returns the number of bytes put in the buffer, 0 at the end of the body, or -1 with *error
    // set. It loops because a brigade may hold no data bytes, and a 0 returned for it would look
    // like the end.
    long read(char* buffer, size_t room, int* error) {
        while (!m_eos) {
            apr_brigade_cleanup(m_bb);
            apr_status_t rv = ap_get_brigade(m_r->input_filters, m_bb, AP_MODE_READBYTES, APR_BLOCK_READ,
                                             static_cast<apr_off_t>(room));
            if (rv != APR_SUCCESS) {
                m_log(format_text("ap_get_brigade error, %d", rv));
                *error = ap_map_http_request_error(rv, HTTP_BAD_REQUEST);
                return -1;
            }
            // Noted before the data is copied out: the last brigade can hold both bytes and the
            // end marker. Those bytes are still returned, and the next call gives 0 without asking
            // the filters again.
            if (!APR_BRIGADE_EMPTY(m_bb) && APR_BUCKET_IS_EOS(APR_BRIGADE_LAST(m_bb))) m_eos = true;
            apr_size_t length = room;
            rv = apr_brigade_flatten(m_bb, buffer, &length);
            if (rv != APR_SUCCESS) {
                m_log(format_text("apr_brigade_flatten error, %d", rv));
                *error = rv;
                return -1;
            }
            if (length > 0) return static_cast<long>(length);
        }
        return 0;
    }

private:
    request_rec* m_r;
    const LogSink& m_log;
    apr_bucket_brigade* m_bb;
    bool m_eos = false;
};

int cpmsg_post_args(request_rec* r, RequestPacket& packet, ProcessState&, const LogSink& log) {
    const char* type = apr_table_get(r->headers_in, "Content-Type");
    auto* conf = static_cast<qxcp_server_config*>(ap_get_module_config(r->server->module_config, &qxcp_module));
    // Compares just the 19 characters of the media type, in any case, because the boundary
    // parameter follows them.
    if (type && strncasecmp(type, "multipart/form-data", 19) == 0) {
        // A body over the configured limit is refused before it is read.
        int rc = ap_setup_client_block(r, REQUEST_CHUNKED_DECHUNK);
        if (rc != OK) return rc;
        BodyInput input(r, log);
        BodyReader read = [&input](char* buffer, size_t room, int* error) { return input.read(buffer, room, error); };
        // The path is copied into the request's pool because the cleanup runs long after the
        // string is gone. The null child cleanup keeps a forked process from deleting the files
        // the request still uses.
        auto uploaded = [r](const std::string& path) {
            apr_pool_cleanup_register(r->pool, apr_pstrdup(r->pool, path.c_str()), mfd_unlink_cleanup,
                                      apr_pool_cleanup_null);
        };
        return cpmsg_mfd_post_args(packet, type, read, conf->uploadDir ? conf->uploadDir : "", uploaded, log,
                                   static_cast<size_t>(conf->formLimit));
    }
    // Added for other requests too, so one without a body carries an empty "post" section.
    IteratorPtr post = packet.addSection("post");
    if (!post) return -1;
    int rc = ap_setup_client_block(r, REQUEST_CHUNKED_ERROR);
    if (rc != OK) return rc;
    if (ap_should_client_block(r)) {
        // The whole body is held while its pairs are parsed: one over the
        // limit is refused before a byte of it is read (the length is known,
        // chunked bodies are refused above).
        auto tooLarge = [&](apr_off_t length) {
            log(format_text("form data of %" APR_OFF_T_FMT " bytes is over the limit of %" APR_OFF_T_FMT
                            " bytes (QXCPConFormLimit)",
                            length, conf->formLimit));
            return HTTP_REQUEST_ENTITY_TOO_LARGE;
        };
        if (r->remaining > conf->formLimit) return tooLarge(r->remaining);
        BodyInput input(r, log);
        std::string body;
        char block[8192 + 1];
        for (;;) {
            int error = HTTP_BAD_REQUEST;
            long n = input.read(block, sizeof block - 1, &error);
            if (n < 0) return error;
            if (n == 0) break;
            body.append(block, static_cast<size_t>(n));
            // Checked again on the bytes received, since an input filter that decompresses can
            // deliver more than the announced length. The body held thus exceeds the limit by one
            // block at most; a body of exactly the limit passes.
            if (static_cast<apr_off_t>(body.size()) > conf->formLimit) return tooLarge(body.size());
        }
        add_query_items(post.get(), body);
    }
    return 0;
}

int cpmsg_cookie_args(request_rec* r, RequestPacket& packet) {
    const char* header = apr_table_get(r->subprocess_env, "HTTP_COOKIE");
    if (!header) return 0;
    IteratorPtr cookies = packet.addSection("cookies");
    if (!cookies) return -1;
    add_cookie_items(cookies.get(), header);
    return 0;
}

int cpmsg_auth_args(request_rec* r, RequestPacket& packet) {
    auto* conf = static_cast<qxcp_server_config*>(ap_get_module_config(r->server->module_config, &qxcp_module));
    auto* dir = static_cast<qxcp_dir_config*>(ap_get_module_config(r->per_dir_config, &qxcp_module));
    std::vector<std::string> types;
    const char* actionType = nullptr;
    if (dir) {
        actionType = dir->actionType;
        const char** items = reinterpret_cast<const char**>(dir->authTypes->elts);
        // A null entry becomes an empty string, so the list keeps its length and order.
        for (int i = 0; i < dir->authTypes->nelts; ++i) types.emplace_back(items[i] ? items[i] : "");
    }
    return add_auth_args(&packet, conf->xslRoot, types, actionType);
}

}  // namespace

// Returns 0, -1 when the packet or a section cannot be made, or the HTTP status with which the
// body was refused. The first step that fails stops the later ones. The environment step comes
// before the cookies, which are read from the variables it sets.
int build_request_packet(request_rec* r, ProcessState& state) {
    LogSink log = request_log(r);
    // The previous request's packet goes now.
    state.currentPacket.reset();
    std::unique_ptr<RequestPacket> packet = RequestPacket::create(log);
    if (!packet) return -1;
    int rc = cpmsg_env_args(r, *packet, log);
    if (rc == 0) rc = cpmsg_get_args(r, *packet);
    if (rc == 0) rc = cpmsg_post_args(r, *packet, state, log);
    if (rc == 0) rc = cpmsg_auth_args(r, *packet);
    if (rc == 0) rc = cpmsg_cookie_args(r, *packet);
    // Stored after a failure as well, so the packet may be incomplete: the return code tells, not
    // the pointer.
    state.currentPacket = std::move(packet);
    return rc;
}

}  // namespace qxcpmod
