// The environment manager's client: the node's virtualization information
// and settings, and the private values stored with an environment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "sdk/env_records.h"
#include "sdk/request.h"
#include "sdk/session_value.h"

namespace QXL {

// Virtualization information and settings of a node; the agent's own
// records derive from these.
class QXLVtInfo {
public:
    virtual ~QXLVtInfo() {}
};

class QXLVtSettings {
public:
    virtual ~QXLVtSettings() {}
};

class QXLEnvMBase : public QXLFunctional {
public:
    // Each replaces *out with a fresh record before asking, so that after
    // a failure the caller holds an empty record, never a stale one.
    virtual int getVtInfo(boost::shared_ptr<QXLVtInfo>* out) = 0;
    virtual int getVtSettings(boost::shared_ptr<QXLVtSettings>* out) = 0;
    // The private value `name` of the environment, Base64-decoded; *value
    // is left as it was when the answer carries none.
    virtual int getPrivate(const QXLEID& eid, const std::string& name, std::string* value) = 0;
};

class QXLEnvM : public QXLEnvMBase, public virtual QXLRequestModificatorImpl<QXLEnvM> {};

template <class TEnvM, class TConfig, const char* Target, class NSID, NSID nsid, class TVTSettings, class TVTInfo>
class QXLEnvMAgentT : public QXLRequestModificatorAgent<QXLEnvM>, public TEnvM {
public:
    typedef TConfig Config;

    QXLEnvMAgentT(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
        : QXLRequestModificatorAgent<QXLEnvM>(eid, provider) {
        setTarget(std::string(Target));
        setNamespace(std::string(nsid));
    }

    QXLEnvM& getThis() override { return *this; }

    int getVtInfo(boost::shared_ptr<QXLVtInfo>* out) override {
        if (!out) return -1;
        out->reset(new TVTInfo());
        std::unique_ptr<QXLMessageIterator> it(beginCommand(kGetVtInfo, 0, nullptr));
        if (!it) return dropRequest(this->m_request);
        TVTInfo* record = dynamic_cast<TVTInfo*>(out->get());
        return endCommandWithAnswer(
            newQXLReaderData(*record, typename TVTInfo::Reader(), kVtInfo, QXL_READER_REQUIRED));
    }

    int getVtSettings(boost::shared_ptr<QXLVtSettings>* out) override {
        if (!out) return -1;
        out->reset(new TVTSettings());
        std::unique_ptr<QXLMessageIterator> it(beginCommand(kGetVtSettings, 0, nullptr));
        if (!it) return dropRequest(this->m_request);
        TVTSettings* record = dynamic_cast<TVTSettings*>(out->get());
        return endCommandWithAnswer(
            newQXLReaderData(*record, typename TVTSettings::Reader(), kVtSettings, QXL_READER_REQUIRED));
    }

    int getPrivate(const QXLEID& eid, const std::string& name, std::string* value) override {
        if (!value) return -1;
        std::unique_ptr<QXLMessageIterator> it(beginCommand(kGetPrivate, 0, nullptr));
        if (!it || it->putObj(eid, kEid) != 0 || it->putValue(name, kName) != 0) return dropRequest(this->m_request);
        return endCommandWithAnswer(newQXLReaderData(*value, QXLReaderBase64(), kValue, QXL_READER_REQUIRED));
    }

private:
    // The commands and the elements of their requests and answers.
    static constexpr int kGetVtInfo = elementId("get_vt_info");
    static constexpr int kVtInfo = elementId("vt_info");
    static constexpr int kGetVtSettings = elementId("get_vt_settings");
    static constexpr int kVtSettings = elementId("vt_settings");
    static constexpr int kGetPrivate = elementId("get_private");
    static constexpr int kEid = elementId("eid");
    static constexpr int kName = elementId("name");
    static constexpr int kValue = elementId("value");
};

}  // namespace QXL

namespace QXA {

inline constexpr char qxaenvm[] = "qxaenvm";
inline constexpr char qxaenvmNS[] = "qxa";

// A service the node redirects to a port of its own ("qxjn", the panel).
struct QXARedirectService {
    QXARedirectService() : port(0) {}
    QXARedirectService(const std::string& name, unsigned int port) : name(name), port(port) {}
    std::string name;
    unsigned int port;
};

// The two ends of a web request's connection: what the environment manager
// needs to tell which environment the request is addressed to.
struct QXAConnectionLinkInfo {
    QXAConnectionLinkInfo() : remotePort(0), serverPort(0) {}
    QXAConnectionLinkInfo(const std::string& remoteAddress, int remotePort, const std::string& serverAddress,
                          int serverPort)
        : remoteAddress(remoteAddress), remotePort(remotePort), serverAddress(serverAddress), serverPort(serverPort) {}
    std::string remoteAddress;
    int remotePort;
    std::string serverAddress;
    int serverPort;

    // <remote_address>, <remote_port>, <server_address>, <server_port>.
    struct Writer : QXL::QXLWriterBase {
        int operator()(QXL::QXLMessageIterator& it, const QXAConnectionLinkInfo& link) const;
    };
};

// The agent's virtualization records; they keep the answer's element as
// it came, and the settings also the fields the panel reads.
class QXAVtInfo : public QXL::QXLVtInfo {
public:
    QXL::QXLSession::ValueData data;
    // The environment the panel runs in ("eid"); EID_INVALID when the
    // information names none.
    QXL::QXLEID eid;
    // The element whole, and its "eid".
    struct Reader {
        int operator()(const QXL::QXLMessageIterator& it, QXAVtInfo& info) const;
    };
};

class QXAVtSettings : public QXL::QXLVtSettings {
public:
    QXL::QXLSession::ValueData data;
    // Unspecified when the settings name no "redirect_services" list.
    QXL::QXLOptionalProperty<std::vector<QXARedirectService> > redirectServices;
    // The element whole, and the list "redirect_services" of "service"
    // elements (name, port).
    struct Reader {
        int operator()(const QXL::QXLMessageIterator& it, QXAVtSettings& settings) const;
    };
};

// The platform's view of a container's configuration: its VEID, memory
// mode and private area.
class QXAEnvConfig : public QXL::QXLEnvConfig {
public:
    QXAEnvConfig() {}
    // Shares the other configuration's element.
    explicit QXAEnvConfig(const QXL::QXLEnvConfig& config) : QXL::QXLEnvConfig(config) {}

    // Each 0 with the value, or -1 (value untouched) without a configuration
    // or without the element; a VEID that is no number fails too.
    int getVeid(int& veid) const;
    int getVEPrivate(std::string& path) const;
    // 0 also without the element: the mode is then unspecified. -1 without
    // a configuration.
    int getSLMMode(QXL::QXLOptionalProperty<std::string>& mode) const;

    static const char* const veidElement;
    static const char* const memoryModeElement;
    static const char* const privateAreaElement;
};

class QXAEnvMBase : public QXL::QXLFunctional {
public:
    // The environment a connection is addressed to; *env is set only on
    // success.
    virtual int determineEnv(const QXAConnectionLinkInfo& link, QXL::QXLEID* env) = 0;
};

class QXAEnvM : public QXAEnvMBase, public QXL::QXLEnvM {};

class QXAEnvMAgent : public QXL::QXLEnvMAgentT<QXAEnvM, QXAEnvConfig, qxaenvm, const char*, qxaenvmNS,
                                               QXAVtSettings, QXAVtInfo> {
public:
    QXAEnvMAgent(const QXL::QXLEID& eid, const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider)
        : QXLEnvMAgentT(eid, provider) {}
    int determineEnv(const QXAConnectionLinkInfo& link, QXL::QXLEID* env) override;
};

}  // namespace QXA
