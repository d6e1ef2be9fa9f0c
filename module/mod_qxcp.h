// The module's records inside the web server and the steps of one request,
// shared by the module record (mod_qxcp.cpp), the request builder and the
// response writer. Only the web-server glue includes this header.
#pragma once

#include <string>
#include <vector>

#include "httpd.h"
#include "http_config.h"

#include "module_log.h"
#include "qxa_connection.h"
#include "qxa_wrapper.h"

extern "C" module AP_MODULE_DECLARE_DATA qxcp_module;

namespace qxcpmod {

// What one web-server process keeps for one server record between requests:
// its connection to the daemon and the packet being built or last sent.
struct ProcessState {
    explicit ProcessState(const std::string& socketPath) : connection(socketPath) {}
    DaemonConnection connection;
    std::unique_ptr<RequestPacket> currentPacket;
};

}  // namespace qxcpmod

// One per server and virtual host (no merging: a virtual host starts from
// the defaults).
struct qxcp_server_config {
    const char* connectorPath;  // stored, read nowhere
    const char* xslRoot;        // null: not configured
    const char* socketPath;
    const char* uploadDir;
    // Bytes of form data held in memory for one request: a url-encoded body,
    // or a multipart body without its file content (which goes to disk).
    apr_off_t formLimit;
    qxcpmod::ProcessState* state;  // this process's, made at its first request
};

// The default of `formLimit`: room for any form a page asks for, far below
// what a request packet may carry to the daemon.
constexpr apr_off_t QXCP_DEFAULT_FORM_LIMIT = 4 * 1024 * 1024;

// One per directory or location section.
struct qxcp_dir_config {
    const char* actionType;      // null: ordinary pages
    apr_array_header_t* authTypes;  // of const char*
};

namespace qxcpmod {

// A sink writing to the web server's error log for this request.
LogSink request_log(request_rec* r);
// Wait bound for the daemon, from the server's Timeout, in milliseconds.
int daemon_timeout_ms(const request_rec* r);

// Builds the request packet into the state's current packet: 0, or the
// failing step's result (the body step may answer an HTTP status).
int build_request_packet(request_rec* r, ProcessState& state);

// Reads the answer with that id and turns it into the response: an HTTP
// status, OK or DECLINED.
int process_qxcpcon_response(request_rec* r, ProcessState& state, const std::string& id);

}  // namespace qxcpmod
