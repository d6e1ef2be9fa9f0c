// Environment records: OS descriptions, resource limits and environment
// configurations.
#pragma once

#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "qxl/element_ids.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "sdk/property.h"

namespace QXL {

// An environment's OS: platform, distribution name, kernel and version;
// each may be absent.
class QXLOS {
public:
    QXLOS(const char* platform = nullptr, const char* name = nullptr, const char* kernel = nullptr,
          const char* version = nullptr) {
        if (platform) this->platform = platform;
        if (name) this->name = name;
        if (kernel) this->kernel = kernel;
        if (version) this->version = version;
    }

    QXLOptionalProperty<std::string> platform;
    QXLOptionalProperty<std::string> name;
    QXLOptionalProperty<std::string> kernel;
    QXLOptionalProperty<std::string> version;
};

// One resource limit: its name, the soft and hard limits (`unlimited`
// stands for none) and whether the limit is enforced.
struct QXLQoS {
    static const long long unlimited;

    QXLQoS() : soft(0), enforced(false), hard(0) {}

    std::string name;
    long long soft;
    bool enforced;
    long long hard;

    bool operator<(const QXLQoS& o) const { return name < o.name; }
};

// The configuration of an environment: its own copy of the configuration
// element (the root of a private message, shared by copies, never changed)
// and the configuration type. Made from no element it is empty.
class QXLEnvConfig {
public:
    QXLEnvConfig() : m_type(0) {}
    // Copies the element at `at` (null: none).
    explicit QXLEnvConfig(const QXLMessageIterator* at, int type = 0);
    QXLEnvConfig(const QXLEnvConfig& other);
    QXLEnvConfig& operator=(const QXLEnvConfig& other);
    virtual ~QXLEnvConfig();

    int getType() const { return m_type; }
    // At the configuration element; null when there is none.
    const QXLMessageIterator* getIterator() const { return m_iterator.get(); }

    // Reads the children `id` of the configuration element as a set of
    // strings. -1 (attribute untouched) without a configuration; otherwise
    // 0, the attribute specified when such children exist (a list of one
    // empty item is an empty set) and unspecified and empty when not.
    int getStringListAttr(QXLOptionalProperty<std::set<std::string> >& attr, int id) const;
    // The child environment types.
    int getChildTypes(QXLOptionalProperty<std::set<std::string> >& types) const {
        constexpr int CHILD_TYPES = elementId("child_types");
        return getStringListAttr(types, CHILD_TYPES);
    }

private:
    void attachIterator();

    boost::shared_ptr<QXLMessage> m_message;
    boost::shared_ptr<const QXLMessageIterator> m_iterator;
    int m_type;
};

// The configuration of a container.
class QXLVEnvConfig : public QXLEnvConfig {
public:
    QXLVEnvConfig() {}
    explicit QXLVEnvConfig(const QXLMessageIterator* at, int type = 0) : QXLEnvConfig(at, type) {}
};

}  // namespace QXL
