// The module record of mod_qxcp: its directives, its configuration
// records, the start-up hook and the content handler "qxcp-handler", which
// builds a request packet, sends it to the daemon and turns the answer into
// the HTTP response. No C++ exception leaves these functions: the web
// server calls them as C.
#include "mod_qxcp.h"

#include <cstring>
#include <memory>
#include <new>

#include "ap_mpm.h"
#include "apr_strings.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"

#include "protocol/binary.h"
#include "qxl/root_path.h"
#include "sdk/message_factory.h"
#include "upload_files.h"

#ifdef APLOG_USE_MODULE
APLOG_USE_MODULE(qxcp);
#endif

using namespace qxcpmod;

namespace {

const char kHandlerName[] = "qxcp-handler";

// The process-wide states, freed when the process ends.
std::vector<std::unique_ptr<ProcessState> >& process_states() {
    static std::vector<std::unique_ptr<ProcessState> > states;
    return states;
}

// Creates the state on the first request that needs it, so the connection belongs to the process
// serving the request and not to its parent. The list holds pointers, so conf->state stays valid
// when the list grows.
ProcessState& state_of(qxcp_server_config* conf) {
    if (!conf->state) {
        process_states().emplace_back(new ProcessState(conf->socketPath));
        conf->state = process_states().back().get();
    }
    return *conf->state;
}

// Sends the current packet with a new id each time; the packet stays for a
// resend. 0 with *id set, or -1.
int write_packet(ProcessState& state, const request_rec* r, std::string* id, const LogSink& log) {
    if (!state.currentPacket) {
        log("request packet wasn't created");
        return -1;
    }
    id->clear();
    QXL::QXLMessage* shared = state.currentPacket->sharedMessage();
    if (state.connection.send(shared, *id, std::string(), daemon_timeout_ms(r), log) != 0) {
        log("fail to write message to qxcpcon");
        return -1;
    }
    return 0;
}

// Connects, builds the packet, sends it and hands the id of that send to the response reader. The
// packet is built once and kept in the state, so a second send does not need the request body
// again.
int handle_request(request_rec* r) {
    if (r->method_number == M_OPTIONS) {
        // Declining after filling in the allowed methods leaves the answer to OPTIONS to the web
        // server itself.
        r->allowed |= (AP_METHOD_BIT << M_GET) | (AP_METHOD_BIT << M_POST);
        return DECLINED;
    }
    auto* conf = static_cast<qxcp_server_config*>(ap_get_module_config(r->server->module_config, &qxcp_module));
    ProcessState& state = state_of(conf);
    LogSink log = request_log(r);
    const int timeoutMs = daemon_timeout_ms(r);
    // Comes before the packet is built: without a daemon the request ends here, before any work on
    // its body.
    if (state.connection.connect(timeoutMs, log) != 0) return HTTP_INTERNAL_SERVER_ERROR;

    int rc = build_request_packet(r, state);
    if (rc != 0) {
        log("Can't create XML packet");
        // The web server's input filters have already answered the client.
        if (rc == AP_FILTER_ERROR) return rc;
        // Only codes in the HTTP error range reach the client: 413 passes through, while 22 or a
        // negated errno becomes 500. AP_FILTER_ERROR is negative and would become 500 too, hence
        // the earlier test.
        return rc >= 400 && rc <= 510 ? rc : HTTP_INTERNAL_SERVER_ERROR;
    }

    std::string id;
    if (write_packet(state, r, &id, log) != 0) {
        // The daemon may have restarted since the last request: once more
        // on a new connection.
        state.connection.close();
        if (state.connection.connect(timeoutMs, log) != 0) return HTTP_INTERNAL_SERVER_ERROR;
        if (write_packet(state, r, &id, log) != 0) {
            log("Can't send request data to qxcpcon");
            state.connection.close();
            return HTTP_INTERNAL_SERVER_ERROR;
        }
    }

    rc = process_qxcpcon_response(r, state, id);
    // A 500 also drops the connection, so that the rest of a half-read answer cannot be taken for
    // the answer to the next request.
    if (rc == HTTP_INTERNAL_SERVER_ERROR) {
        log("Cannot read response from qxcpcon");
        state.connection.close();
    }
    return rc;
}

// Every content handler is offered each request, so one meant for another handler, or for none, is
// declined before any state is touched.
int qxcp_handler(request_rec* r) {
    if (!r->handler || std::strcmp(r->handler, kHandlerName) != 0) return DECLINED;
    try {
        return handle_request(r);
    } catch (const std::exception& e) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "%s", log_line_text(e.what()).c_str());
    } catch (...) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "unexpected failure in the panel handler");
    }
    return HTTP_INTERNAL_SERVER_ERROR;
}

int qxcp_post_config(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec* s) {
    try {
        // One connection per process, used without locks: a process must
        // serve one request at a time.
        int threads = 1;
        // When the query fails, threads keeps its 1 and the start goes on; any result but OK from
        // this hook stops the server.
        if (ap_mpm_query(AP_MPMQ_MAX_THREADS, &threads) == APR_SUCCESS && threads > 1) {
            ap_log_error(APLOG_MARK, APLOG_CRIT, 0, s,
                         "mod_qxcp keeps one daemon connection per process and needs one request per process at "
                         "a time: use the prefork MPM (this one runs %d threads per process)",
                         threads);
            return HTTP_INTERNAL_SERVER_ERROR;
        }
        // Set in the parent before requests are served, so that the serving processes inherit it.
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        auto* conf = static_cast<qxcp_server_config*>(ap_get_module_config(s->module_config, &qxcp_module));
        if (conf && conf->uploadDir) remove_upload_files(conf->uploadDir);
        return OK;
    } catch (...) {
        ap_log_error(APLOG_MARK, APLOG_CRIT, 0, s, "mod_qxcp cannot start");
        return HTTP_INTERNAL_SERVER_ERROR;
    }
}

// Fills in the defaults that the directives later overwrite. The module record has no merge
// function, so a virtual host with a server directive of its own starts from these defaults, not
// from the main server's values.
void* qxcp_create_server_config(apr_pool_t* p, server_rec*) {
    auto* conf = static_cast<qxcp_server_config*>(apr_pcalloc(p, sizeof(qxcp_server_config)));
    conf->connectorPath = "/usr/libexec/qxcp/qxcpcon";
    conf->xslRoot = nullptr;
    // The system's fixed paths, under the run-time root when one is set.
    try {
        // Building the paths can throw, and the caller is C. The fallback sets both paths again,
        // so they never mix a rooted and a plain one.
        conf->socketPath = apr_pstrdup(p, QXL::rootPath("/var/qxcp/ipc/qxcpipe.sock").c_str());
        conf->uploadDir = apr_pstrdup(p, QXL::rootPath("/var/qxcp/upload").c_str());
    } catch (...) {
        conf->socketPath = "/var/qxcp/ipc/qxcpipe.sock";
        conf->uploadDir = "/var/qxcp/upload";
    }
    conf->formLimit = QXCP_DEFAULT_FORM_LIMIT;
    conf->state = nullptr;
    return conf;
}

// There is no merge function here either: a section that uses one of the per-directory directives
// replaces the outer section's record whole, auth types included. The 5 is only the initial room;
// the array grows.
void* qxcp_create_dir_config(apr_pool_t* p, char*) {
    auto* conf = static_cast<qxcp_dir_config*>(apr_pcalloc(p, sizeof(qxcp_dir_config)));
    conf->actionType = nullptr;
    conf->authTypes = apr_array_make(p, 5, sizeof(const char*));
    return conf;
}

qxcp_server_config* server_conf(cmd_parms* cmd) {
    return static_cast<qxcp_server_config*>(ap_get_module_config(cmd->server->module_config, &qxcp_module));
}

// Keeps the pointer without a copy: the web server takes directive words from the configuration
// pool, which lives as long as this record.
const char* set_connector_path(cmd_parms* cmd, void*, const char* arg) {
    server_conf(cmd)->connectorPath = arg;
    return nullptr;
}

const char* set_xsl_root(cmd_parms* cmd, void*, const char* arg) {
    server_conf(cmd)->xslRoot = arg;
    return nullptr;
}

// Appends, so a repeated directive adds a type where the other directives replace their value.
const char* add_auth_type(cmd_parms*, void* dir, const char* arg) {
    *static_cast<const char**>(apr_array_push(static_cast<qxcp_dir_config*>(dir)->authTypes)) = arg;
    return nullptr;
}

const char* set_action_type(cmd_parms* cmd, void* dir, const char* arg) {
    static_cast<qxcp_dir_config*>(dir)->actionType = apr_pstrdup(cmd->pool, arg);
    return nullptr;
}

const char* set_upload_dir(cmd_parms* cmd, void*, const char* arg) {
    server_conf(cmd)->uploadDir = arg;
    return nullptr;
}

const char* set_socket_path(cmd_parms* cmd, void*, const char* arg) {
    server_conf(cmd)->socketPath = arg;
    return nullptr;
}

const char* set_form_limit(cmd_parms* cmd, void*, const char* arg) {
    apr_off_t limit = 0;
    char* end = nullptr;
    // The whole word must be a number: "10M" leaves *end at 'M' and is refused, an empty word
    // gives 0 and fails the last test, and an overflow comes back as an error status.
    if (apr_strtoff(&limit, arg, &end, 10) != APR_SUCCESS || !end || *end || limit <= 0)
        return "QXCPConFormLimit takes a number of bytes greater than 0";
    server_conf(cmd)->formLimit = limit;
    return nullptr;
}

// The command table keeps every directive function in one pointer type; the
// web server calls each with the arguments of its kind (TAKE1).
cmd_func take1(const char* (*f)(cmd_parms*, void*, const char*)) {
    // The step through void (*)() is the usual neutral form for casting between unlike function
    // types; the function must be called with its real three arguments again.
    return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(f));
}

// RSRC_CONF keeps a directive out of directory sections, ACCESS_CONF keeps it inside them, and
// OR_OPTIONS also admits it in .htaccess files where Options may be overridden. The row with the
// null name ends the table.
const command_rec qxcp_cmds[] = {
    AP_INIT_TAKE1("QXCPConBinary", take1(set_connector_path), nullptr, RSRC_CONF, "Path to qxcpcon binary"),
    AP_INIT_TAKE1("QXCPConXSLPath", take1(set_xsl_root), nullptr, RSRC_CONF, "Path to qxcp xsl files root"),
    AP_INIT_TAKE1("QXCPConAuthType", take1(add_auth_type), nullptr, OR_OPTIONS, "Auth type"),
    AP_INIT_TAKE1("QXCPConActionType", take1(set_action_type), nullptr, ACCESS_CONF,
                  "Action type: XSL(default) or AuthOnly"),
    AP_INIT_TAKE1("QXCPConUpload", take1(set_upload_dir), nullptr, RSRC_CONF, "Path to qxcp upload directory"),
    AP_INIT_TAKE1("QXCPConSocket", take1(set_socket_path), nullptr, RSRC_CONF, "Path to qxcpcon socket"),
    AP_INIT_TAKE1("QXCPConFormLimit", take1(set_form_limit), nullptr, RSRC_CONF,
                  "Bytes of form data a request may carry besides its upload files"),
    {nullptr, {nullptr}, nullptr, 0, RAW_ARGS, nullptr},
};

void qxcp_register_hooks(apr_pool_t*) {
    ap_hook_post_config(qxcp_post_config, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_handler(qxcp_handler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace

extern "C" {
// The slots are positional: the two null entries are the directory and server merge functions. C
// linkage keeps the symbol name plain, as the web server looks the module up by it.
module AP_MODULE_DECLARE_DATA qxcp_module = {
    STANDARD20_MODULE_STUFF,
    qxcp_create_dir_config,
    nullptr,
    qxcp_create_server_config,
    nullptr,
    qxcp_cmds,
    qxcp_register_hooks,
#if defined(AP_MODULE_FLAG_NONE)
    AP_MODULE_FLAG_NONE,
#endif
};
}

namespace qxcpmod {

// The sink holds the bare request pointer, so it must not outlive the request. The text goes
// through "%s", so a percent sign in it is not read as a format.
LogSink request_log(request_rec* r) {
    return [r](const std::string& text) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "%s", log_line_text(text).c_str());
    };
}

// The server's timeout is in microseconds: 60 seconds is 60000000 and gives 60000 ms. The result
// is held between one second and one day; a day is 86400000 ms, which still fits an int.
int daemon_timeout_ms(const request_rec* r) {
    apr_interval_time_t t = r->server->timeout;
    long long ms = t / 1000;
    if (ms < 1000) ms = 1000;
    if (ms > 24LL * 3600 * 1000) ms = 24LL * 3600 * 1000;
    return static_cast<int>(ms);
}

}  // namespace qxcpmod
