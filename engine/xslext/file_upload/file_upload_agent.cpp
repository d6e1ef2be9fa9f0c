#include "file_upload_agent.h"

#include <memory>

#include "qxl/manager_clients.h"

namespace {
// The filer options every upload carries.
const int kUploadOptions = 1;
}  // namespace

QXCPFileUploadAgent::QXCPFileUploadAgent(const QXL::QXLEID& eid,
                                         const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider)
    : QXL::QXLRequestModificatorAgent<QXCPFileUploadAgent>(eid, provider) {
    setTarget("filer");
}

int QXCPFileUploadAgent::send(const QXL::QXLFileUploadInfo& chunk) {
    // The error text of an earlier request must not stand for this one: an
    // answer without "ok" sets none of its own.
    QXL::setLastErrorData(0, std::string());
    std::unique_ptr<QXL::QXLMessageIterator> it(beginCommand(UPLOAD_COMMAND, 0, nullptr));
    bool written = it && it->putObj(QXL::QXLFilerOptions(kUploadOptions), 0) == 0 &&
                   it->putObject(chunk, QXL::QXLFileUploadInfo::Writer(), UPLOAD_RECORD) == 0;
    it.reset();
    if (!written) {
        QXL::dropRequest(m_request);
        QXL::setLastErrorData(-1, "the upload command cannot be written");
        return -1;
    }
    int rc = endCommandWithAnswer(new QXL::QXLOKReader());
    if (rc != 0 && QXL::getLastErrorData().message.empty())
        QXL::setLastErrorData(rc, "the agent's answer to the upload holds no \"ok\"");
    return rc;
}
