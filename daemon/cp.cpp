// qxcpd: the panel's daemon. It initialises the engine from the
// configuration file, becomes a background service guarded by a locked pid
// file, and runs the director, which forks the operator pools, listens on
// the panel socket and links to the agent, until SIGTERM.
//
// Signals: SIGTERM in the daemon stops the director's event loop; the main
// thread then signals and reaps the daemon's other processes and releases
// the shared stylesheet cache. In a forked operator process SIGTERM takes
// its default action. SIGHUP re-reads the configuration file, on the event
// loop's thread. The handlers themselves only record and wake.
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "QXCPCONDirector.h"
#include "agent_link_attempt.h"
#include "application.h"
#include "configuration.h"
#include "detached_start.h"
#include "env_cache.h"
#include "file_paths.h"
#include "logger.h"
#include "millisecond_timer.h"
#include "pid_file.h"
#include "process_stat.h"
#include "protocol/binary.h"
#include "qxl/cache_files.h"
#include "qxl/handle.h"
#include "qxl/process_globals.h"
#include "qxl/root_path.h"
#include "sdk/message_factory.h"
#include "signal_relay.h"
#include "start_report.h"

namespace {

const char kProgram[] = "qxcpd";
const char kDefaultConfig[] = "/etc/qxcp/qxcpcon.conf";

boost::intrusive_ptr<QXCPDirectorPrototype> g_director;
// What the SIGTERM handler may touch: the director's loop (stopLoop is
// async-signal-safe), the daemon's own pid and the stop request.
QXL::QXLEventLoopPrototype* volatile g_loop = nullptr;
volatile pid_t g_mainPid = 0;
volatile sig_atomic_t g_terminating = 0;
// The locked pid file; a forked process must not keep the lock alive.
int g_pidFd = -1;
bool g_foreground = false;
// The panel socket, opened before the daemon detaches and handed to the
// director; a forked process closes its copy.
QXL::QXLListenerSP g_panelSocket;
// The report of a detached start; a forked process lets go of its copy.
DetachedStart g_detachedStart;
// Why a start failed, for whoever started it; likewise.
StartReport g_startReport;

int print_usage() {
    fputs("qxcpd [<options>]\n"
          "\t-f,--config <file>\tread config from <file>\n"
          "\t-d,--debug <level>\tspecify debug level\n"
          "\t-c,--cache 0|1|2\tspecify cache level\n"
          "\t-F,--foreground\t\trun in foreground, do not demonize\n"
          "\t-h,--help\tthis help\n",
          stderr);
    return -1;
}

int set_unlimited_resource(int resource) {
    struct rlimit limit;
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(resource, &limit) != 0) {
        QXCP_LOG_FAILED_CALL("setrlimit");
        return -1;
    }
    return 0;
}

int unlimit_resources() {
    if (set_unlimited_resource(RLIMIT_CORE) != 0) return -1;
    return set_unlimited_resource(RLIMIT_FSIZE);
}

// After daemon() the working directory is "/": a relative run-time root or
// configuration path would then name something else (the configuration is
// read again on SIGHUP).
std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return path;
    return std::string(cwd) + "/" + path;
}

void absolutize_root() {
    const char* root = getenv("QXCP_ROOT");
    if (root && *root && *root != '/') setenv("QXCP_ROOT", absolute(root).c_str(), 1);
}

struct Options {
    std::string config;
    int debugLevel = -1;
    int cacheLevel = -1;
};

int parse_options(int argc, char** argv, Options& options) {
    std::string& config = options.config;
    int& debugLevel = options.debugLevel;
    int& cacheLevel = options.cacheLevel;
    config = QXL::rootPath(kDefaultConfig);

    static const struct option longOptions[] = {
        {"config", required_argument, nullptr, 'f'},
        {"debug", optional_argument, nullptr, 'd'},
        {"cache", optional_argument, nullptr, 'c'},
        {"foreground", no_argument, nullptr, 'F'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // the usage text says what is wrong
    while (optind < argc) {
        int option = getopt_long(argc, argv, "f:d:c:F", longOptions, nullptr);
        if (option == -1) break;
        switch (option) {
        case 'f':
            config = absolute(optarg);
            break;
        case 'd':
            debugLevel = optarg ? atoi(optarg) : 1;
            break;
        case 'c':
            if (optarg) cacheLevel = atoi(optarg);
            break;
        case 'F':
            g_foreground = true;
            break;
        default:
            return print_usage();
        }
    }
    return 0;
}

// The process-wide set-up once the options are known and this is the one
// instance: the vocabulary cache file starts afresh, the engine reads the
// configuration (its errors still reach the terminal), then the log takes
// standard error over (a failed start still says why there: StartReport).
int init_from_options(const Options& options) {
    if (unlimit_resources() != 0) return -1;
    const std::string vocCache = get_voc_cache_path();
    QXL::removeFile(vocCache);
    int rc = QXCPApplication::instance().init(options.config, options.debugLevel, options.cacheLevel);
    if (rc != 0) {
        QXL::removeLockedCacheFile(vocCache, rc);
        return -1;
    }
    mainLog.clearFlags(QXCPLogger::TO_SYSLOG);
    g_startReport.begin(kProgram);
    mainLog.redirectStderr();
    mainLog.log(1, "%s started", kProgram);
    return 0;
}

void background_sig_handler(int signo) {
    if (getpid() != g_mainPid) {
        // A forked operator process: end at once.
        signal(signo, SIG_DFL);
        raise(signo);
        return;
    }
    g_terminating = 1;
    if (QXL::QXLEventLoopPrototype* loop = g_loop) loop->stopLoop();
}

void reload_sig_handler(int signo) {
    if (g_loop) SignalRelay::post(signo);
}

// The reload that SIGHUP asks for, on the event loop's thread.
void reload_configuration() {
    if (!g_director) return;
    QXCPApplication& app = QXCPApplication::instance();
    QXCPConfiguration conf;
    if (QXCPConfiguration::parse(app.getConfigPath(), conf) != 0) {
        mainLog.error("invalid configuration file format %s", app.getConfigPath().c_str());
        return;
    }
    g_director->setConfiguration(conf.getMessage().get());
    g_director->reconfigure();
    app.setConfiguration(conf);
}

void child_atfork() {
    // The child does not own the director: forget the reference without
    // releasing it (releasing would shut the parent's pools down from here).
    g_loop = nullptr;
    g_director.detach();
    SignalRelay::closeInChild();
    MillisecondTimer::closeAllAfterFork();
    AgentLinkAttempt::closeAllAfterFork();
    if (g_pidFd >= 0) close(g_pidFd);
    g_pidFd = -1;
    g_detachedStart.close();
    g_startReport.close();
    if (g_panelSocket) {
        if (QXL::QXLHandleSP handle = g_panelSocket->getHandle()) handle->close();
        g_panelSocket.detach();
    }
    QXCPEnvCache::detach();
    QXCPEnvCache::attach();
    agentLog.updatePid();
    transformationLog.updatePid();
    mainLog.updatePid();
    if (signal(SIGHUP, SIG_IGN) == SIG_ERR) QXCP_LOG_FAILED_CALL("signal");
}

// After SIGTERM stopped the loop: every other process of the daemon gets
// the signal and is waited for (the shared cache goes after them).
void finish_processes() {
    const pid_t self = getpid();
    const pid_t session = getsid(0);
    const bool leader = self == session;
    signal_processes(SIGTERM, [&](const ProcStat& p) {
        // A daemon that is not a session leader (run in the foreground from
        // a shell) shares its session with the shell: it signals only its
        // own children then.
        return leader ? (p.pid != p.session && p.session == session) : p.ppid == self;
    });
    reap_all_children(10);
}

int worker_thread(void*) {
    mainLog.error("worker intialization starts.");
    if (!SignalRelay::open() || signal(SIGTERM, background_sig_handler) == SIG_ERR ||
        signal(SIGHUP, reload_sig_handler) == SIG_ERR) {
        QXCP_LOG_FAILED_CALL("signal");
        mainLog.error("worker intialization failed.");
        return 1;
    }
    g_director = new QXCPDirectorPrototype();
    g_director->setForkHook(child_atfork);
    g_director->adoptPanelSocket(g_panelSocket);
    g_panelSocket.reset();
    SignalRelay::watch(g_director->getEventLoop(), [](int signo) {
        if (signo == SIGHUP) reload_configuration();
    });
    g_loop = g_director->getEventLoop().get();
    mainLog.error("worker intialization completed successfully.");

    int rc = -1;
    if (QXCPApplication::ConfigurationSP conf = QXCPApplication::instance().getConfiguration())
        rc = g_director->start(conf->getMessage().get());
    if (rc == 0) {
        g_detachedStart.started();
        g_startReport.close();
        g_director->getEventLoop()->loop();
    }

    g_loop = nullptr;
    boost::intrusive_ptr<QXCPDirectorPrototype> director;
    director.swap(g_director);
    // The director ends and waits for its own workers first (it knows
    // them, and no pid of theirs can have been reused yet); the scan then
    // ends whatever else of the daemon's is left.
    director->shutdown();
    if (g_terminating) finish_processes();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    QXL::debug_level = 0;
    QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
    QXL::set_original_argv0(argv[0]);
    g_mainPid = getpid();
    absolutize_root();

    // A start that fails exits non-zero, detached too: what can fail is
    // done before the daemon detaches where it can be (the pid file, the
    // configuration, the panel socket), and the process that was started
    // waits for the detached daemon's word on the rest (DetachedStart).
    // The pid file is locked first: a second instance must not touch what
    // the running one uses (its vocabulary cache file, its shared
    // stylesheet cache, its socket). The lock stays with the detached
    // process.
    int status = 1;
    QXL::QXLHandle pidFile;
    bool initialised = false;
    do {
        Options options;
        if (parse_options(argc, argv, options) != 0) {
            mainLog.error("%s initialization failed.", kProgram);
            break;
        }
        pidFile.reset(lock_pid_file());
        if (!pidFile.isValid()) break;
        const int fd = pidFile.get();
        g_pidFd = fd;
        if (init_from_options(options) != 0) {
            mainLog.error("%s initialization failed.", kProgram);
            break;
        }
        initialised = true;
        if (!(g_panelSocket = open_panel_socket())) break;
        if (!g_foreground) {
            // A start that fails from here on empties the pid file in the
            // starter too: the daemon may have died without doing it.
            if (g_detachedStart.detach([fd] { forget_pid(fd); }) != 0) break;
            g_mainPid = getpid();
            // daemon() pointed standard error at /dev/null again.
            mainLog.redirectStderr();
        }
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            QXCP_LOG_FAILED_CALL("signal");
            break;
        }
        if (write_pid(fd) != 0) break;
        if (worker_thread(nullptr) == 0) status = 0;
    } while (false);
    // Said before the starter of a detached daemon hears of the failure and
    // exits: its caller reads the reason first.
    g_startReport.failed();
    g_detachedStart.close();
    if (g_panelSocket) g_panelSocket->close();
    g_panelSocket.reset();
    // This instance set the shared stylesheet cache up; its other processes
    // have ended by now.
    if (initialised) QXCPApplication::releaseSharedCache();
    if (pidFile.isValid()) {
        // No pid file names a daemon that never served.
        if (status != 0) forget_pid(pidFile.get());
        unlock_pid_file(pidFile.release());
    }

    mainLog.log(1, "%s finished", kProgram);
    return status;
}
