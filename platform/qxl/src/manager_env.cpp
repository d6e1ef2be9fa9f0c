// The agent's part of the environment manager's client: the records of the
// virtualization settings and the environment a connection is addressed to.
#include <memory>

#include "protocol/element_ids.h"
#include "qxl/env_manager.h"

namespace QXA {

namespace {

// Reads and writes the environment records at a message iterator, and asks which environment a
// connection belongs to. determineEnv sends the connection's addresses and ports through the link
// writer and reads the eid that comes back. The record readers first read the common session data
// and then their own optional part, which they reset beforehand so that a reused record keeps
// nothing from an earlier read.
constexpr int EID = QXL::elementId("eid");
constexpr int NAME = QXL::elementId("name");

int readServices(const QXL::QXLMessageIterator& it, std::vector<QXARedirectService>& services) {
    if (it.firstChild(std::string("service")) != 0) return 0;
    int rc = 0;
    do {
        QXARedirectService service;
        // The port is read as a signed number so that a negative one can be rejected. Converted
        // unchecked, -1 would become the largest unsigned value.
        int port = 0;
        rc = it.getValue(service.name, NAME);
        if (rc == 0) rc = it.getValue(port, std::string("port"));
        if (rc == 0 && port < 0) rc = -1;
        service.port = static_cast<unsigned int>(port);
        if (rc == 0) services.push_back(service);
    } while (rc == 0 && it.nextSibling(std::string("service")) == 0);
    // Runs after a failed service as well, so the caller gets the iterator back at the element it
    // passed in.
    it.seekParent();
    return rc;
}

}  // namespace

int QXAConnectionLinkInfo::Writer::operator()(QXL::QXLMessageIterator& it, const QXAConnectionLinkInfo& link) const {
    // Each value is written only if those before it succeeded, and the first failing code is
    // returned.
    int rc = it.putValue(link.remoteAddress, std::string("remote_address"));
    if (rc == 0) rc = it.putValue(link.remotePort, std::string("remote_port"));
    if (rc == 0) rc = it.putValue(link.serverAddress, std::string("server_address"));
    if (rc == 0) rc = it.putValue(link.serverPort, std::string("server_port"));
    return rc;
}

int QXAVtSettings::Reader::operator()(const QXL::QXLMessageIterator& it, QXAVtSettings& settings) const {
    int rc = QXL::QXLSession::ValueData::Reader()(it, settings.data);
    if (rc != 0) return rc;
    settings.redirectServices = QXL::QXLOptionalProperty<std::vector<QXARedirectService> >();
    // A missing element is no error and leaves the property unset. An element that holds no
    // services sets it to an empty list, so the two cases stay distinct.
    if (it.seek(std::string("redirect_services")) != 0) return 0;
    std::vector<QXARedirectService> services;
    rc = readServices(it, services);
    it.seekParent();
    // A list that fails partway is not stored; the property stays unset and the error is returned.
    if (rc == 0) settings.redirectServices = services;
    return rc;
}

int QXAVtInfo::Reader::operator()(const QXL::QXLMessageIterator& it, QXAVtInfo& info) const {
    int rc = QXL::QXLSession::ValueData::Reader()(it, info.data);
    if (rc != 0) return rc;
    // Marks the eid as invalid before the optional read, so that a record without one doesn't keep
    // the eid of an earlier read.
    info.eid = QXL::QXLEID::EID_INVALID;
    return QXL::QXLReaderID(QXL::QXLGUID::Reader(), EID, QXL::QXL_READER_OPTIONAL)(it, info.eid);
}

int QXAEnvMAgent::determineEnv(const QXAConnectionLinkInfo& link, QXL::QXLEID* env) {
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand("determine_env", 0, nullptr));
    if (!it || QXL::QXLWriterID(QXAConnectionLinkInfo::Writer(), std::string("link"))(*it, link) != 0)
        return QXL::dropRequest(m_request);
    QXL::QXLEID found;
    // The eid is required here, unlike in QXAVtInfo. It is read into a local, so env, which may be
    // null, changes only on success.
    int rc = endCommandWithAnswer(QXL::newQXLReaderData(found, QXL::QXLGUID::Reader(), EID, QXL::QXL_READER_REQUIRED));
    if (rc == 0 && env) *env = found;
    return rc;
}

}  // namespace QXA
