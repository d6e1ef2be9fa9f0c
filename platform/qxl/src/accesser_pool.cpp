// QXLAccesserPoolPrototype: the pool numbers and the forked workers.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "qxl/accesser_pool.h"
#include "qxl/director.h"
#include "qxl/worker_group.h"

namespace QXL {

namespace {
// 0: no cap but the machine's.
std::atomic<int> g_maxWorkers(0);
// At most this many workers of a pool start: each is a whole process with
// its own copy of the operator; more come only under load.
const int kStartCap = 8;
// Start values in the order of the setting indexes; the constructor copies all SETTING_COUNT of
// them, so each pool changes its own copy.
const int kStartSettings[QXLAccesserPoolPrototype::SETTING_COUNT] = {0, 0, 0, 300, 20, 4, 300, 360000, 30, 0};
}  // namespace

QXLAccesserPoolPrototype::QXLAccesserPoolPrototype(const QXLOperatorSP& op, const QXLOpFactorySP& factory, int n1,
                                                   int n2, int n3)
    : QXLAccesserPrototype(op, factory),
      m_n1(n1),
      m_n2(n2),
      m_n3(n3),
      m_d1(n1),
      m_d2(n2),
      m_d3(n3),
      m_state(0) {
    std::copy(kStartSettings, kStartSettings + SETTING_COUNT, m_settings);
}

QXLAccesserPoolPrototype::~QXLAccesserPoolPrototype() {}

// A negative count becomes 0, meaning no cap. The value is shared by all pools of the process and
// read when a group is created; a group already running keeps its numbers.
void QXLAccesserPoolPrototype::setMaxWorkers(int count) { g_maxWorkers = std::max(0, count); }

int QXLAccesserPoolPrototype::getMaxWorkers() { return g_maxWorkers; }

// Prefers the affinity mask: a process bound to 2 of 16 processors gets 2. If that call fails, the
// online count is used, and 1 as a last resort.
int QXLAccesserPoolPrototype::cpuCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

namespace {
// With a cap of 4, 6 becomes 4; with cap 0 it stays 6. The result is at least 1.
int capped(int count) {
    const int cap = QXLAccesserPoolPrototype::getMaxWorkers();
    return std::max(1, cap > 0 ? std::min(count, cap) : count);
}
}  // namespace

// Uncapped, an m_n1 of 20 starts 8 workers and an m_n1 of 0 starts one.
int QXLAccesserPoolPrototype::workerCount() const { return capped(std::min(std::max(1, m_n1), kStartCap)); }

// With m_n1 4, m_n2 50, 8 processors and no cap, the limit is min(50, 16) = 16. With m_n1 8, m_n2
// 8 and one processor the inner result is 2, so the outer max raises it to the 8 that start.
int QXLAccesserPoolPrototype::workerLimit() const {
    return std::max(workerCount(), capped(std::min(std::max(m_n1, m_n2), 2 * cpuCount())));
}

int QXLAccesserPoolPrototype::opStart() {
    if (!m_director) return -1;
    if (m_workers) return 0;
    m_workers.reset(new QXLWorkerGroup(*this, workerCount(), workerLimit()));
    return m_workers->start() > 0 ? 0 : -1;
}

// Unlike the single accesser, there is no fallback to the operator in this process: before
// opStart() the message is freed and false returned.
bool QXLAccesserPoolPrototype::send(QXLMessage* message, int) {
    QXLMessagePtr owned(message);
    if (!owned || !m_workers) return false;
    return m_workers->submit(std::move(owned));
}

int QXLAccesserPoolPrototype::reconfigure() {
    if (!m_workers) return QXLAccesserPrototype::reconfigure(true);
    return m_workers->configure(m_director ? m_director->getConfiguration() : nullptr);
}

void QXLAccesserPoolPrototype::terminate() {
    if (m_workers) m_workers->stop();
    m_workers.reset();
    QXLAccesserPrototype::terminate();
}

void QXLAccesserPoolPrototype::clientDisconnected(const std::string& name) {
    if (m_workers) m_workers->clientDisconnected(name);
}

void QXLAccesserPoolPrototype::closeAfterFork() {
    if (m_workers) m_workers->closeAfterFork();
}

}  // namespace QXL
