// The "soap" input callbacks: the prepared request goes out when the parser
// opens the name, and the answer, taken whole, is read from memory.
#include <algorithm>
#include <cstring>
#include <string>

#include <libxml/xmlIO.h>

#include "extension_error_stream.h"
#include "http_exchange.h"
#include "logger.h"
#include "remote_document_functions.h"
#include "remote_limits.h"
#include "soap_request.h"

namespace {

const char kScheme[] = "soap://";

struct OpenAnswer {
    std::string body;
    std::size_t read = 0;
};

void* open(const char* name) {
    SoapRequest& slot = soapRequestSlot();
    // Taken out first: whatever happens next, the request is sent once.
    SoapRequest request = slot;
    slot.url.clear();
    if (request.url.empty()) {
        xslLevelError << "unsupported kind of call with " << name << " inside soapOpen" << xslFlush;
        return nullptr;
    }
    HttpAnswer answer = sendHttpRequest(request, remoteDocumentLimits());
    if (!answer.ok) {
        mainLog.error("remote document %s: %s", request.url.c_str(), answer.failure.c_str());
        xslLevelError << "failed to open connection to URL " << request.url << " inside soapOpen" << xslFlush;
        return nullptr;
    }
    OpenAnswer* opened = new OpenAnswer;
    opened->body.swap(answer.body);
    return opened;
}

}  // namespace

extern "C" int soapMatch(const char* name) {
    return name && std::strncmp(name, kScheme, sizeof kScheme - 1) == 0 ? 1 : 0;
}

// libxml2 calls from C: nothing may escape.
extern "C" void* soapOpen(const char* name) {
    try {
        return open(name ? name : "");
    } catch (...) {
        return nullptr;
    }
}

extern "C" int soapRead(void* handle, char* buffer, int length) {
    OpenAnswer* opened = static_cast<OpenAnswer*>(handle);
    if (!opened || !buffer || length < 0) return -1;
    const std::size_t count = std::min(static_cast<std::size_t>(length), opened->body.size() - opened->read);
    std::memcpy(buffer, opened->body.data() + opened->read, count);
    opened->read += count;
    return static_cast<int>(count);
}

extern "C" int soapClose(void* handle) {
    delete static_cast<OpenAnswer*>(handle);
    return 0;
}

int soapRegisterInputCallbacks() {
    initHttpClient();
    return xmlRegisterInputCallbacks(soapMatch, soapOpen, soapRead, soapClose) < 0 ? -1 : 0;
}
