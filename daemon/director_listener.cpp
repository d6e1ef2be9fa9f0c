// QXCPDirectorPrototype: the panel socket, and the bounds of its
// connections.
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QXCPCONDirector.h"
#include "logger.h"
#include "qxl/listener.h"
#include "qxl/root_path.h"
#include "qxl/socket_pipes.h"

namespace {

const char kPanelSocket[] = "/var/qxcp/ipc/qxcpipe.sock";

// Only root and the web server's user may reach the daemon.
int restrict_access(const std::string& path) {
    // The mode is narrowed to the owner before the ownership changes, so the web server's user
    // gains a socket that group and others already cannot open. Root needs no permission bit to
    // connect.
    if (chmod(path.c_str(), 0600) != 0) {
        QXCP_LOG_FAILED_CALL("chmod");
        return -1;
    }
    // An unprivileged process cannot give a file away, so the socket stays with the user the
    // daemon runs as, and that counts as success.
    if (getuid() != 0) return 0;
    const std::string user = web_server_user();
    // getpwnam returns null both for an unknown user and for a failed lookup. Only a cleared errno
    // tells the two apart afterwards.
    errno = 0;
    const struct passwd* pw = getpwnam(user.c_str());
    if (!pw) {
        // No such user sets no errno: the name says what is wrong.
        if (errno != 0) QXCP_LOG_FAILED_CALL("getpwnam");
        mainLog.error("Cannot give %s to the web server's user %s: no such user", path.c_str(), user.c_str());
        return -1;
    }
    if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        QXCP_LOG_FAILED_CALL("fchown");
        return -1;
    }
    return 0;
}

}  // namespace

std::string web_server_user() {
    const char* user = std::getenv("QXCP_WEB_USER");
    // An empty variable counts as unset, so QXCP_WEB_USER="" also yields "apache".
    return user && *user ? std::string(user) : std::string("apache");
}

std::string panel_socket_path() { return QXL::rootPath(kPanelSocket); }

QXL::QXLListenerSP open_panel_socket() {
    const std::string path = panel_socket_path();
    QXL::QXLConnectivityInfo endpoint(QXL::QXLNamedPipePrototype::getClassName(), path, 0);
    boost::intrusive_ptr<QXL::QXLNamedPipeListenerPrototype> listener(new QXL::QXLNamedPipeListenerPrototype());
    if (listener->open(endpoint) != 0) {
        mainLog.error("Cannot listen to %s: %m", path.c_str());
        return nullptr;
    }
    // This has to follow open(), because chmod and chown need the socket file to exist. If either
    // fails, the listener is closed rather than left with the wrong access.
    if (restrict_access(path) != 0) {
        listener->close();
        return nullptr;
    }
    return listener;
}

void QXCPDirectorPrototype::adoptPanelSocket(const QXL::QXLListenerSP& listener) {
    // A null listener leaves m_listeners as it was, so initListeners still opens a socket itself
    // if the map is empty.
    if (!listener) return;
    listener_t entry;
    entry.listener = listener;
    entry.endpoint = listener->getEndpoint();
    m_listeners[QXL::QXLNamedPipePrototype::getClassName()] = entry;
}

int QXCPDirectorPrototype::initListeners() {
    // A socket adopted earlier fills the map, and then no second one is opened on the same path.
    if (m_listeners.empty()) {
        QXL::QXLListenerSP listener = open_panel_socket();
        if (!listener) return -1;
        adoptPanelSocket(listener);
    }
    for (auto& entry : m_listeners) {
        QXL::QXLListenerSP listener = entry.second.listener;
        // A listener that already has an event loop is skipped, so a repeated call does not
        // register it twice.
        if (!listener || listener->getEventLoop()) continue;
        listener->advice(newClientDelegate());
        const std::string path = listener->getEndpoint().getAddress();
        // The path is captured by value because the callback can run long after this function has
        // returned.
        listener->onAcceptFailure([path](int error) {
            mainLog.error("Cannot accept connections on %s: %s; trying again every second", path.c_str(),
                          strerror(error));
        });
        if (listener->listen(entry.second.endpoint, getEventLoop()) != 0) {
            mainLog.error("Cannot listen to %s: %m", path.c_str());
            return -1;
        }
    }
    return 0;
}
