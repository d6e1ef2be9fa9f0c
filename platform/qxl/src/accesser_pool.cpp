// QXLAccesserPoolPrototype: the pool numbers and the forked workers.
#include <algorithm>
#include <atomic>

#include "qxl/accesser_pool.h"
#include "qxl/director.h"
#include "qxl/worker_group.h"

namespace QXL {

namespace {
std::atomic<int> g_maxWorkers(8);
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

void QXLAccesserPoolPrototype::setMaxWorkers(int count) { g_maxWorkers = std::max(1, count); }

int QXLAccesserPoolPrototype::getMaxWorkers() { return g_maxWorkers; }

int QXLAccesserPoolPrototype::workerCount() const { return std::min(std::max(1, m_n1), getMaxWorkers()); }

int QXLAccesserPoolPrototype::opStart() {
    if (!m_director) return -1;
    if (m_workers) return 0;
    m_workers.reset(new QXLWorkerGroup(*this, workerCount()));
    return m_workers->start() > 0 ? 0 : -1;
}

bool QXLAccesserPoolPrototype::send(QXLMessage* message, int) {
    if (!message) return false;
    if (!m_workers) {
        message->destroy();
        return false;
    }
    return m_workers->submit(message);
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
