// QXCPDirectorPrototype: the panel socket.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "QXCPCONDirector.h"
#include "logger.h"
#include "qxl/listener.h"
#include "qxl/root_path.h"
#include "qxl/socket_pipes.h"

namespace {
const char kPanelSocket[] = "/var/qxcp/ipc/qxcpipe.sock";
}  // namespace

std::string web_server_user() {
    const char* user = std::getenv("QXCP_WEB_USER");
    return user && *user ? std::string(user) : std::string("apache");
}

int QXCPDirectorPrototype::initListeners() {
    if (!m_listeners.empty()) return 0;
    const std::string path = QXL::rootPath(kPanelSocket);
    QXL::QXLConnectivityInfo endpoint(QXL::QXLNamedPipePrototype::getClassName(), path, 0);
    QXL::QXLListenerSP listener(new QXL::QXLNamedPipeListenerPrototype());
    listener->advice(newClientDelegate());
    if (listener->listen(endpoint, getEventLoop()) != 0) {
        mainLog.error("Cannot listen to %s: %m", path.c_str());
        return -1;
    }
    listener_t entry;
    entry.listener = listener;
    entry.endpoint = endpoint;
    m_listeners[QXL::QXLNamedPipePrototype::getClassName()] = entry;

    // Only root and the web server's user may reach the daemon.
    if (chmod(path.c_str(), 0600) != 0) {
        QXCP_LOG_FAILED_CALL("chmod");
        return -1;
    }
    if (getuid() != 0) return 0;
    const std::string user = web_server_user();
    const struct passwd* pw = getpwnam(user.c_str());
    if (!pw) {
        QXCP_LOG_FAILED_CALL("getpwnam");
        return -1;
    }
    if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        QXCP_LOG_FAILED_CALL("fchown");
        return -1;
    }
    return 0;
}
