// qxagent: the stand-in management agent. It sets up its state (database,
// fixture, faults, message log) and serves connections: always on its local
// socket, on TCP and TLS when asked, or one connection over stdin and
// stdout for the SSH command. With --check it reports what it loaded and
// exits instead.
#include <fcntl.h>
#include <getopt.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>

#include "agent_server.h"
#include "agent_service.h"
#include "agent_store.h"
#include "env_cache_writer.h"
#include "faults.h"
#include "fixture.h"
#include "message_log.h"
#include "protocol/binary.h"
#include "qxl/handle.h"
#include "qxl/root_path.h"
#include "sdk/message_factory.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: qxagent [--db FILE] [--fixture FILE | --demo] [--faults FILE] [--log FILE]\n"
                 "               [--tcp HOST:PORT] [--ssl HOST:PORT] [--stdio] [--pidfile FILE] [--check]\n"
                 "  --db FILE       the state database (default: qxagent.db in the agent's directory)\n"
                 "  --fixture FILE  start from the data of a fixture file (the database is made anew)\n"
                 "  --demo          start from the demo data\n"
                 "  --faults FILE   fault statements for tests (also QXAGENT_FAULTS)\n"
                 "  --log FILE      log every received message, secrets masked\n"
                 "  --tcp HOST:PORT also listen on TCP (port 0: any free port, printed as \"tcp port N\")\n"
                 "  --ssl HOST:PORT also listen with TLS, certificate and key from QXCP_TLS_CERT and\n"
                 "                  QXCP_TLS_KEY (the port printed as \"ssl port N\")\n"
                 "  --stdio         serve one connection over stdin and stdout (the SSH command), and\n"
                 "                  nothing else; the agent ends with it\n"
                 "  --pidfile FILE  write the process id there while serving\n"
                 "  --check         set everything up, report and exit\n"
                 "Without --stdio the agent listens on its local socket (qxlnpipe.sock in its\n"
                 "directory) until SIGTERM or SIGINT.\n");
}

int fail(const std::string& text) {
    std::fprintf(stderr, "qxagent: %s\n", text.c_str());
    return 1;
}

// The pid file, written whole (a reader never sees half a number) and
// removed when the agent ends.
class PidFile {
public:
    ~PidFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    int write(const std::string& path, std::string* error) {
        std::string temp = path + ".XXXXXX";
        QXL::QXLHandle file(mkostemp(&temp[0], O_CLOEXEC));
        if (!file.isValid()) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            return -1;
        }
        std::string text = std::to_string(getpid()) + "\n";
        bool ok = fchmod(file.get(), 0644) == 0 &&
                  ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ok = file.close() == 0 && ok;
        if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
            *error = "cannot write " + path + ": " + std::strerror(errno);
            unlink(temp.c_str());
            return -1;
        }
        m_path = path;
        return 0;
    }

private:
    std::string m_path;
};

}  // namespace

int main(int argc, char** argv) {
    static const option options[] = {{"db", required_argument, nullptr, 'b'},
                                     {"fixture", required_argument, nullptr, 'f'},
                                     {"demo", no_argument, nullptr, 'D'},
                                     {"faults", required_argument, nullptr, 'F'},
                                     {"log", required_argument, nullptr, 'l'},
                                     {"tcp", required_argument, nullptr, 't'},
                                     {"ssl", required_argument, nullptr, 's'},
                                     {"stdio", no_argument, nullptr, 'S'},
                                     {"pidfile", required_argument, nullptr, 'p'},
                                     {"check", no_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    std::string dbPath = QXL::getAgentInstallPath("qxagent.db", true);
    std::string fixture, faultsFile, logFile, tcp, ssl, pidFile;
    bool check = false, stdio = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
        case 'b':
            dbPath = optarg;
            break;
        case 'f':
            fixture = optarg;
            break;
        case 'D':
            fixture = QXAGENT_DEMO_FIXTURE;
            break;
        case 'F':
            faultsFile = optarg;
            break;
        case 'l':
            logFile = optarg;
            break;
        case 't':
            tcp = optarg;
            break;
        case 's':
            ssl = optarg;
            break;
        case 'S':
            stdio = true;
            break;
        case 'p':
            pidFile = optarg;
            break;
        case 'c':
            check = true;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 1;
        }
    }
    if (optind != argc) {
        usage(stderr);
        return 1;
    }
    // Over stdio, stdout is the connection: nothing else may be printed there.
    if (stdio && (!tcp.empty() || !ssl.empty())) return fail("--stdio serves one connection: no --tcp or --ssl with it");
    std::string tcpHost, sslHost, error;
    int tcpPort = 0, sslPort = 0;
    if (!tcp.empty() && qxagent::parseHostPort(tcp, &tcpHost, &tcpPort, &error) != 0) return fail("--tcp " + error);
    if (!ssl.empty() && qxagent::parseHostPort(ssl, &sslHost, &sslPort, &error) != 0) return fail("--ssl " + error);
    QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
    // Nobody asks SQLite how much memory it holds: without that count, its
    // allocations no longer take a process-wide mutex each. It must come
    // before SQLite's first use.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

    // The socket first: an agent that finds another one serving its root
    // ends before it touches the state (a fixture would replace it).
    qxagent::AgentServer server;
    if (!check) server.stopOnSignals();
    std::string socketPath = QXL::getAgentInstallPath("qxlnpipe.sock", true);
    if (!check && !stdio && server.listenLocal(socketPath, &error) != 0) return fail(error);

    // A fixture describes the whole state: it never mixes with an older one.
    if (!fixture.empty() && dbPath != ":memory:") {
        for (const std::string& file : {dbPath, dbPath + "-journal"})
            if (unlink(file.c_str()) != 0 && errno != ENOENT)
                return fail("cannot remove " + file + ": " + std::strerror(errno));
    }
    std::unique_ptr<qxagent::AgentStore> store = qxagent::AgentStore::open(dbPath, &error);
    if (!store) return fail(error);
    if (!fixture.empty() && qxagent::loadFixtureFile(*store, fixture, &error) != 0) return fail(error);

    qxagent::Faults faults;
    if (!faultsFile.empty() && faults.loadFile(faultsFile, &error) != 0) return fail(error);
    if (faults.loadEnvironment(&error) != 0) return fail(error);
    qxagent::MessageLog log;
    if (!logFile.empty() && log.open(logFile, &error) != 0) return fail(error);
    qxagent::AgentService service(*store, faults, &log);

    if (check) {
        std::printf("qxagent: %s ready: %zu environments, %zu realms\n", dbPath.c_str(), store->nodes().size(),
                    store->realms().size());
        return 0;
    }

    // The agent that holds the local socket owns the environment cache and
    // rewrites it when a command starts or stops an environment; an agent
    // serving stdio only may share the root with it and leaves it be.
    if (!stdio) {
        const std::string cache = QXL::getAgentInstallPathHard("qxagent.cache", true);
        if (qxagent::writeEnvCache(*store, cache, &error) != 0) return fail(error);
        service.setEnvCachePath(cache);
    }

    server.setService(service);
    // The pid file is in place before the ports are announced: whoever
    // waits for the announcement may read it at once.
    PidFile pid;
    if (!pidFile.empty() && pid.write(pidFile, &error) != 0) return fail(error);
    if (stdio) {
        if (server.serveStdio(&error) != 0) return fail(error);
    } else {
        // Whoever reads the ports (a test, ./run.sh) reads them as they come.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::printf("local socket %s\n", socketPath.c_str());
        int port = 0;
        if (!tcp.empty()) {
            if (server.listenRemote(tcpHost, tcpPort, false, &port, &error) != 0) return fail(error);
            std::printf("tcp port %d\n", port);
        }
        if (!ssl.empty()) {
            if (server.listenRemote(sslHost, sslPort, true, &port, &error) != 0) return fail(error);
            std::printf("ssl port %d\n", port);
        }
    }
    if (server.run() != 0) return fail(std::string("serving failed: ") + std::strerror(errno));
    return 0;
}
