#include "upload_file_function.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "extension_args.h"
#include "extension_context.h"
#include "extension_results.h"
#include "file_upload_agent.h"
#include "qxl/handle.h"
#include "transformation_manager.h"

namespace {

const size_t kChunkSize = 16384;

std::string systemError(const char* what, const std::string& path, int error) {
    return std::string(what) + path + " : " + std::strerror(error);
}

// Hands the chunk to every environment in turn; "" when all took it, else
// the error of the first that did not (the rest get nothing).
std::string sendToAll(const std::set<QXL::QXLEID>& eids, const QXL::QXLFileUploadInfo& chunk,
                      const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider) {
    for (const QXL::QXLEID& eid : eids) {
        QXCPFileUploadAgent agent(eid, provider);
        if (agent.send(chunk) != 0)
            return "File uploading failed with error: " + QXL::getLastErrorData().message;
    }
    return std::string();
}

std::string upload(const std::string& local, const std::string& destination, const std::set<QXL::QXLEID>& eids) {
    if (eids.empty()) return "VPS list is empty.";
    // Not blocking: a FIFO named as the local file must not hold the
    // transformation (it reads as empty, or fails).
    QXL::QXLHandle file(open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) return systemError("Cannot open file ", local, errno);

    TransformationManager* op = xslTransformationManager.get();
    boost::intrusive_ptr<QXL::QXLAccessProviderPrototype> provider;
    if (op) provider = op->getAccess();

    std::string buffer(kChunkSize, '\0');
    long long offset = 0;
    for (;;) {
        ssize_t n = read(file.get(), &buffer[0], buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("Cannot read file ", local, errno);
        // An empty file still makes its copies: one chunk of no bytes.
        if (n == 0 && offset != 0) break;
        QXL::QXLFileUploadInfo chunk(std::string(), destination,
                                     offset == 0 ? QXL::QXLFileInfo::FIRST_CHUNK : offset,
                                     buffer.substr(0, static_cast<size_t>(n)));
        std::string error = sendToAll(eids, chunk, provider);
        if (!error.empty()) return error;
        if (n == 0) break;
        offset += n;
    }
    return std::string();
}

}  // namespace

extern "C" void xslUploadFile(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(3) != 0) return;
    std::set<QXL::QXLEID> eids;
    if (args.popEIDs(eids) != 0) return;
    std::string destination, local;
    args.popString(destination);
    args.popString(local);
    xslPushString(ctxt, upload(local, destination, eids));
}
