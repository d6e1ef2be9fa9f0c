// QXCPFileUploadAgent: the agent client that hands one chunk of a file to
// the file operator ("filer") of one environment, as the upload command.
#pragma once

#include "protocol/element_ids.h"
#include "sdk/file_records.h"
#include "sdk/request.h"

class QXCPFileUploadAgent : public QXL::QXLRequestModificatorAgent<QXCPFileUploadAgent> {
public:
    // The command element, and the file record's element under it.
    enum { UPLOAD_COMMAND = QXL::elementId("upload"), UPLOAD_RECORD = QXL::elementId("file") };

    // A client of the file operator of the environment `eid`.
    QXCPFileUploadAgent(const QXL::QXLEID& eid, const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider);
    QXCPFileUploadAgent& getThis() override { return *this; }

    // Sends the chunk and waits for the answer: 0 when the agent answered
    // "ok"; otherwise non-zero, and QXL::getLastErrorData() tells why.
    int send(const QXL::QXLFileUploadInfo& chunk);
};
