// The environment cache file as a reader maps it: any bytes are either
// refused with EBADMSG or give a list whose every record, configuration and
// lookup reads without crash, leak or read outside the file.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "qxl/env_cache.h"
#include "qxl/env_manager.h"

namespace {

const std::string& cachePath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/qxl_env_cache_fuzz_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) abort();
        return std::string(dir) + "/qxagent.cache";
    }();
    return path;
}

void touchEveryPart(const QXL::QXLEnv& env) {
    QXL::QXLOS os;
    env.getConfig().getOS(os);
    QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
    env.getConfig().getIPAddresses(addresses);
    QXL::QXLOptionalProperty<std::set<std::string> > types;
    env.getConfig().getChildTypes(types);
    QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
    env.getVEConfig().getQoSes(limits);
    QXA::QXAEnvConfig platform(env.getVEConfig());
    int veid = 0;
    platform.getVeid(veid);
    std::string area;
    platform.getVEPrivate(area);
    QXL::QXLOptionalProperty<std::string> mode;
    platform.getSLMMode(mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = cachePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) abort();
        written += static_cast<size_t>(n);
    }
    ::close(fd);

    errno = 0;
    if (QXL::initEnvCache(path, false) != 0) {
        if (errno != EBADMSG) abort();
        return 0;
    }
    boost::intrusive_ptr<QXL::QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    QXL::finiEnvCache();
    for (QXL::QXLEnvCache::EnvValuesList::const_iterator it = list->begin(); it != list->end(); ++it) {
        const QXL::QXLEnvCoreBasic core = it.core();
        touchEveryPart(**it);
        if (list->find(core.eid) != it) abort();  // the order the lookup relies on holds
    }
    return 0;
}
