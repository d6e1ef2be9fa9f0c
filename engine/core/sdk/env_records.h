// Environment records: OS descriptions, resource limits and environment
// configurations.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "sdk/property.h"
#include "sdk/reader_writer.h"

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

    bool operator==(const QXLOS& o) const {
        return platform == o.platform && name == o.name && kernel == o.kernel && version == o.version;
    }

    // <platform>, <name>, <kernel>, <version> at the current node, each only
    // when specified.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLOS& os) const;
    };
    // A missing element reads as unspecified.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLOS& os) const;
    };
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
    bool operator==(const QXLQoS& o) const {
        return name == o.name && soft == o.soft && enforced == o.enforced && hard == o.hard;
    }

    // <name>, <soft>, <hard> (decimal; `unlimited` as the word "unlimited")
    // and <enforced> (0 or 1) at the current node.
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const QXLQoS& qos) const;
    };
    // The name is required; a missing value reads as 0 (not enforced), one
    // that is no number fails the record.
    struct Reader {
        int operator()(const QXLMessageIterator& it, QXLQoS& qos) const;
    };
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
    // The environment's OS (child "os"). -1 without a configuration or
    // without "os" (the record untouched); otherwise 0.
    int getOS(QXLOS& os) const;
    // The environment's IP addresses in their configured order, each as its
    // text (list "ip_addresses" of "ip_address"). -1 without a
    // configuration; otherwise 0, unspecified and empty without the list.
    int getIPAddresses(QXLOptionalProperty<std::vector<std::string> >& addresses) const;

    // Element names of the configuration, for the writers that build one.
    static const char* const osElement;
    static const char* const addressListElement;
    static const char* const addressElement;

protected:
    // The text of the child `name`: 0, -1 when it is missing or there is no
    // configuration.
    int getText(const char* name, std::string& value) const;

private:
    void attachIterator();

    boost::shared_ptr<QXLMessage> m_message;
    boost::shared_ptr<const QXLMessageIterator> m_iterator;
    int m_type;
};

// The configuration of a container: beside what every environment has, its
// resource limits.
class QXLVEnvConfig : public QXLEnvConfig {
public:
    QXLVEnvConfig() {}
    explicit QXLVEnvConfig(const QXLMessageIterator* at, int type = 0) : QXLEnvConfig(at, type) {}
    // Shares the other configuration's element.
    explicit QXLVEnvConfig(const QXLEnvConfig& config) : QXLEnvConfig(config) {}

    // The resource limits (list "qos" of "limit"), ordered by name. -1
    // without a configuration or when a limit does not read (the set is then
    // unspecified and empty); otherwise 0, unspecified and empty without the
    // list.
    int getQoSes(QXLOptionalProperty<std::set<QXLQoS> >& limits) const;

    static const char* const qosListElement;
    static const char* const qosElement;
};

}  // namespace QXL
