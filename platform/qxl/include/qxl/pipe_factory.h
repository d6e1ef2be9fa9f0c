// The pipe registry: pipe classes by name, each with a creator of its pipes
// and of its listeners. The library's own classes ("NamedPipe", "TCP",
// "SSL", "SSH") are there from the registry's first use; programs add their
// own (the panel's "QXCPSSH") during static initialisation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "qxl/io_pipe.h"
#include "qxl/listener.h"
#include "sdk/lock.h"

namespace QXL {

class QXLPipeFactory {
public:
    typedef boost::intrusive_ptr<QXLEventLoopPipePrototype> (*PipeCreator)();
    typedef boost::intrusive_ptr<QXLGenericListenerPrototype> (*ListenerCreator)();

    struct ClassInfo {
        PipeCreator pipe;
        ListenerCreator listener;   // may be null: the class has no listener
        std::string defaultAddress;
        int defaultPort;
        int flags;                  // the registrant's own; the registry keeps it
    };

    // Adds (or replaces) a class; 0, or -1 for an empty name or no creator.
    int registerClass(const std::string& name, PipeCreator pipe, ListenerCreator listener,
                      const std::string& defaultAddress, int defaultPort, int flags);
    // 0 when the class was registered, -1 otherwise.
    int unregisterClass(const std::string& name);

    // A new, unconnected pipe of the class; null for an unknown class.
    boost::intrusive_ptr<QXLEventLoopPipePrototype> create(const std::string& name) const;
    // A new listener of the class; null when unknown or without listener.
    boost::intrusive_ptr<QXLGenericListenerPrototype> createListener(const std::string& name) const;
    // The class's registration; false when unknown.
    bool getClassInfo(const std::string& name, ClassInfo& info) const;
    std::vector<std::string> getClassNames() const;

private:
    friend QXLPipeFactory& getPipeFactory();
    QXLPipeFactory();

    mutable QXLLock m_lock;
    std::map<std::string, ClassInfo> m_classes;
};

QXLPipeFactory& getPipeFactory();

}  // namespace QXL
