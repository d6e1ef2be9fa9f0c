#include "sdk/env_records.h"

#include <climits>
#include <memory>

#include "sdk/auto_destroy.h"
#include "sdk/reader_writer.h"

namespace QXL {

const long long QXLQoS::unlimited = LLONG_MAX;

namespace {

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }

}  // namespace

QXLEnvConfig::QXLEnvConfig(const QXLMessageIterator* at, int type) : m_type(type) {
    if (!at || !at->getMessage()) return;
    auto_destroy<QXLMessage> message(at->getMessage()->newInstance());
    if (!message.get() || message->create(at->getName().c_str()) != 0) return;
    std::unique_ptr<QXLMessageIterator> to(message->newIterator());
    if (!to) return;
    QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)> copy(copyChild, QXL_READER_OPTIONAL);
    if (copy(*at, *to) != 0) return;
    to.reset();
    m_message.reset(message.release(), ifDestroy<QXLMessage>);
    attachIterator();
}

QXLEnvConfig::QXLEnvConfig(const QXLEnvConfig& other) : m_message(other.m_message), m_type(other.m_type) {
    attachIterator();
}

QXLEnvConfig& QXLEnvConfig::operator=(const QXLEnvConfig& other) {
    if (this != &other) {
        m_iterator.reset();
        m_message = other.m_message;
        m_type = other.m_type;
        attachIterator();
    }
    return *this;
}

QXLEnvConfig::~QXLEnvConfig() { m_iterator.reset(); }

// Each copy walks the shared message with an iterator of its own.
void QXLEnvConfig::attachIterator() {
    m_iterator.reset();
    if (m_message) m_iterator.reset(static_cast<const QXLMessage&>(*m_message).newIterator());
}

int QXLEnvConfig::getStringListAttr(QXLOptionalProperty<std::set<std::string> >& attr, int id) const {
    if (!m_iterator) return -1;
    attr.get().clear();
    attr.specify(false);
    QXLReaderListT<int, QXLReaderSetDataT<QXLReaderString> > list(QXLReaderSetDataT<QXLReaderString>(), id,
                                                                 QXL_READER_REQUIRED);
    bool present = list(*m_iterator, attr.get()) == 0 || m_iterator->seekPresence(id) == 0;
    if (present) {
        if (attr.get().size() == 1 && attr.get().begin()->empty()) attr.get().clear();
        attr.specify(true);
    }
    return 0;
}

}  // namespace QXL
