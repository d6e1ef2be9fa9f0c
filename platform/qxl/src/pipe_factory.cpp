// The pipe registry. The library's own classes are entered when the
// registry is made, not by static initialisers of their own units: a unit
// of a static library that nothing calls is never linked in.
#include "qxl/pipe_factory.h"
#include "qxl/socket_pipes.h"
#include "qxl/ssh_pipe.h"
#include "qxl/ssl_pipe.h"

namespace QXL {

namespace {

template <class Pipe>
boost::intrusive_ptr<QXLEventLoopPipePrototype> createPipe() {
    return new Pipe;
}

}  // namespace

QXLPipeFactory::QXLPipeFactory() {
    registerClass(QXLNamedPipePrototype::getClassName(), &createPipe<QXLNamedPipePrototype>,
                  &QXLNamedPipeListenerPrototype::createInstance, "", 0, 0);
    registerClass(QXLTcpPipePrototype::getClassName(), &createPipe<QXLTcpPipePrototype>,
                  &QXLTcpListenerPrototype::createInstance, "0.0.0.0", 0, 0);
    registerClass(QXLSslPipePrototype::getClassName(), &createPipe<QXLSslPipePrototype>,
                  &QXLSslListenerPrototype::createInstance, "0.0.0.0", 0, 0);
    registerClass(QXLSshPipePrototype::getClassName(), &createPipe<QXLSshPipePrototype>, nullptr, "", 0, 0);
}

// Made on first use and never destroyed, so that registrations from static
// initialisers and removals from exit handlers always find it.
QXLPipeFactory& getPipeFactory() {
    static QXLPipeFactory* factory = new QXLPipeFactory;
    return *factory;
}

int QXLPipeFactory::registerClass(const std::string& name, PipeCreator pipe, ListenerCreator listener,
                                  const std::string& defaultAddress, int defaultPort, int flags) {
    if (name.empty() || pipe == nullptr) return -1;
    QXLGuard guard(m_lock);
    m_classes[name] = ClassInfo{pipe, listener, defaultAddress, defaultPort, flags};
    return 0;
}

int QXLPipeFactory::unregisterClass(const std::string& name) {
    QXLGuard guard(m_lock);
    return m_classes.erase(name) ? 0 : -1;
}

boost::intrusive_ptr<QXLEventLoopPipePrototype> QXLPipeFactory::create(const std::string& name) const {
    PipeCreator creator = nullptr;
    {
        QXLGuard guard(m_lock);
        auto it = m_classes.find(name);
        if (it != m_classes.end()) creator = it->second.pipe;
    }
    return creator ? creator() : nullptr;
}

boost::intrusive_ptr<QXLGenericListenerPrototype> QXLPipeFactory::createListener(const std::string& name) const {
    ListenerCreator creator = nullptr;
    {
        QXLGuard guard(m_lock);
        auto it = m_classes.find(name);
        if (it != m_classes.end()) creator = it->second.listener;
    }
    return creator ? creator() : nullptr;
}

bool QXLPipeFactory::getClassInfo(const std::string& name, ClassInfo& info) const {
    QXLGuard guard(m_lock);
    auto it = m_classes.find(name);
    if (it == m_classes.end()) return false;
    info = it->second;
    return true;
}

std::vector<std::string> QXLPipeFactory::getClassNames() const {
    QXLGuard guard(m_lock);
    std::vector<std::string> names;
    for (auto& entry : m_classes) names.push_back(entry.first);
    return names;
}

}  // namespace QXL
