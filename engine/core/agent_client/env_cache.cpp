#include "env_cache.h"

#include <signal.h>

#include "logger.h"
#include "qxl/root_path.h"

namespace {

// Blocks every signal for its lifetime and restores the previous mask on
// every way out, so no handler runs while the list is taken from the
// shared mapping.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &m_previous);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t m_previous;
};

}  // namespace

boost::intrusive_ptr<QXL::QXLEnvCache>& QXCPEnvCache::attached() {
    static boost::intrusive_ptr<QXL::QXLEnvCache> cache;
    return cache;
}

std::string QXCPEnvCache::cachePath() { return QXL::getAgentInstallPathHard("qxagent.cache", true); }

int QXCPEnvCache::attach() {
    if (attached() && attached()->isAccessible()) return 0;
    int result = QXL::initEnvCache(cachePath(), false);
    if (result != 0) {
        QXCP_LOG_FAILED_CALL("initEnvCache");
        return result;
    }
    attached() = QXL::envCache();
    return 0;
}

int QXCPEnvCache::detach() {
    QXL::finiEnvCache();
    attached().reset();
    return 0;
}

boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> QXCPEnvCache::getEnvList() {
    SignalBlock block;
    if (!attached()) return boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList>();
    // The agent replaces the file when an environment changes (a container
    // started or stopped): an attached process maps the new one, or keeps
    // the old when it cannot.
    if (!attached()->isAccessible()) attach();
    return attached()->getEnvList();
}
