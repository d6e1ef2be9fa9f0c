/*
 * Turns the daemon's answer into plain structures and builds the messages that fetch a file from
 * the filer. find_http_response locates the element from which the head and the content are then
 * read, each through its own clone, so the caller's iterator keeps its place. For a download,
 * build_filer_request makes one message that set_filer_chunk adjusts before each chunk is asked
 * for, and read_filer_chunk decodes what comes back. Failures are mostly logged here and reported
 * as a code or a null pointer.
 */
#include "response_packet.h"

#include <cstring>

#include "protocol/element_ids.h"
#include "sdk/message_factory.h"

namespace qxcpmod {

namespace {

// Enumerators need constant expressions, so the ids are worked out at compile time and the lookups
// below pass numbers instead of strings.
enum {
    E_ERROR = QXL::elementId("error"),
    E_STATUS = QXL::elementId("status"),
    E_CODE = QXL::elementId("code"),
    E_MESSAGE = QXL::elementId("message"),
    E_BODY = QXL::elementId("body"),
    E_DOWNLOAD = QXL::elementId("download"),
    E_EID = QXL::elementId("eid"),
    E_PATH = QXL::elementId("path"),
    E_SIZE = QXL::elementId("size"),
    E_CWD = QXL::elementId("cwd"),
    E_DST = QXL::elementId("dst"),
    E_FILER = QXL::elementId("filer"),
};

}  // namespace

bool is_header_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        // The range test comes first for a reason: strchr finds the terminating NUL when asked for
        // 0, and that byte has already been refused. The unsigned type puts bytes from 0x80 up
        // above 0x7f instead of below zero.
        if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

// Refusing CR and LF keeps a value from ending its line and starting another header. An empty
// value and bytes from 0x80 up pass.
bool is_header_value(const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

IteratorPtr find_http_response(QXL::QXLMessage& answer, const LogSink& log) {
    IteratorPtr at(answer.newIterator());
    if (!at || at->seekRoot() != 0 || at->seek(E_DATA) != 0) {
        log("invalid response packet: cannot seek \"/data\"");
        return nullptr;
    }
    // Tested before the page is looked for, so that an error reply gets its own log line instead
    // of the one about a missing element.
    if (at->seekPresence(E_ERROR) == 0) {
        log("an error occured during the processing of the request. see qxcpcon.log for details");
        return nullptr;
    }
    if (at->seek(E_WEBCP) != 0) {
        log("invalid response packet: cannot seek \"/data/webcp\"");
        return nullptr;
    }
    if (at->seek(E_HTTP_RESPONSE) != 0) {
        // The daemon did answer: its page failed and so did the error page
        // for that failure, which leaves the answer without a page.
        log("invalid response packet: cannot seek \"/data/webcp/http_response\": the daemon made no page for the "
            "request, not even an error page (see the daemon's log)");
        return nullptr;
    }
    return at;
}

int read_response_head(const QXL::QXLMessageIterator& response, ResponseHead* head, const LogSink& log) {
    IteratorPtr at(const_cast<QXL::QXLMessageIterator&>(response).clone(false));
    int code = 0;
    if (!at || at->seek(E_STATUS) != 0 || at->getValue(code, E_CODE) != 0 || code < 1) {
        log("cannot get response status");
        return 500;
    }
    // Set before the range check, so after a return of 500 it may hold a number such as 700;
    // callers must go by the return value.
    head->status = code;
    // Anything else the web server cannot send as a status.
    if (code < 100 || code > 599) {
        log(format_text("cannot get response status: %d is no HTTP status", code));
        return 500;
    }
    std::string line;
    if (at->getValue(line, E_MESSAGE) == 0) {
        if (!is_header_value(line)) {
            log("invalid response status line: " + printable_text(line.data(), line.size()));
            return 500;
        }
        head->statusLine = line;
    }
    if (code == 299) return 0;
    // The iterator stands in "status" after the seek above, and "headers" is its sibling. A
    // response without headers is valid.
    at->seekParent();
    if (at->seek(std::string("headers")) != 0) return 0;
    for (int rc = at->firstChild(E_ITEM); rc == 0; rc = at->nextSibling(E_ITEM)) {
        ResponseHeader h;
        if (at->getValue(h.name, E_NAME) != 0 || h.name.empty()) {
            log("cannot get response header name");
            return 500;
        }
        // An empty value in the packet refuses the whole response, unlike one that becomes empty
        // by the trimming below.
        if (at->getValue(h.value, E_VALUE) != 0 || h.value.empty()) {
            log("cannot get response header value");
            return 500;
        }
        // "\t text/plain " becomes "text/plain ": the trailing blank stays. For a value of blanks
        // only the search gives npos, so everything is erased and the header is kept with an empty
        // value.
        h.value.erase(0, h.value.find_first_not_of(" \t"));
        if (h.value.find_first_not_of(" \t") == std::string::npos) h.value.clear();
        if (!is_header_name(h.name) || !is_header_value(h.value)) {
            log("invalid response header " + printable_text(h.name.data(), h.name.size()) + ": " +
                printable_text(h.value.data(), h.value.size()));
            return 500;
        }
        head->headers.push_back(std::move(h));
    }
    return 0;
}

int read_response_content(const QXL::QXLMessageIterator& response, ResponseContent* content, const LogSink& log) {
    IteratorPtr at(const_cast<QXL::QXLMessageIterator&>(response).clone(false));
    if (!at) return 500;
    // A body wins over a download when both are there, and one that cannot be read counts as an
    // empty page, not as a failure.
    if (at->seekPresence(E_BODY) == 0) {
        if (at->getValue(content->body, E_BODY) != 0) content->body.clear();
        content->hasBody = true;
        return 0;
    }
    if (at->seek(E_DOWNLOAD) != 0) {
        log("invalid response packet: cannot find neither body nor download section");
        return 500;
    }
    // Zero is a valid size, for an empty file, so only a missing or negative one is refused.
    long long size = -1;
    if (at->getValue(size, E_SIZE) != 0 || size < 0) {
        log("invalid response packet: there is no size of download");
        return 500;
    }
    content->size = size;
    // The path must not be empty, whereas the id only has to be present.
    if (at->getValue(content->path, E_PATH) != 0 || content->path.empty() || at->getValue(content->eid, E_EID) != 0) {
        log("download section of response packet is invalid: both path and veid tags are mandatory");
        return 500;
    }
    if (at->getValue(content->cwd, E_CWD) != 0) content->cwd.clear();
    return 0;
}

MessagePtr build_filer_request(const QXL::QXLMessageIterator& response, const ResponseContent& content,
                               const LogSink& log) {
    MessagePtr request(QXL::QXLMsgFactory::createNew());
    if (!request || request->create("packet") != 0) {
        log("QXLMsgFactory::createNew() failed");
        return nullptr;
    }
    request->setTarget("filer");
    IteratorPtr at(request->newIterator());
    if (!at) {
        log("newIterator failed");
        return nullptr;
    }
    IteratorPtr download(const_cast<QXL::QXLMessageIterator&>(response).clone(false));
    // Copied while the iterator is still at the root, so the destination lands beside "data" and
    // not inside it. A download without one is no error.
    if (download && download->seek(E_DOWNLOAD) == 0 && download->seek(E_DST) == 0) {
        if (at->copyToChild(download.get()) != 0) {
            log("newChild failed");
            return nullptr;
        }
    }
    // The order makes the nesting: newChild steps into the element it adds, putChild and the value
    // calls stay where they are. The path ends at data/filer/download/file, and the first failure
    // stops the chain. Offset and size are placeholders until set_filer_chunk fills them.
    if (at->newChild(E_DATA) != 0 || at->newChild(E_FILER) != 0 || at->newChild(E_DOWNLOAD) != 0 ||
        at->putChild(std::string("packet_mode")) != 0 ||
        (!content.cwd.empty() && at->putValueBase64(content.cwd, std::string("cwd")) != 0) ||
        at->newChild(std::string("file")) != 0 || at->putValueBase64(content.path, std::string("path")) != 0 ||
        at->putValue(0LL, std::string("offset")) != 0 || at->putValue(0LL, std::string("size")) != 0) {
        log("newChild failed");
        return nullptr;
    }
    return request;
}

int set_filer_chunk(QXL::QXLMessage& request, long long offset, long long size) {
    IteratorPtr at(request.newIterator());
    // Must match the nesting made by build_filer_request; a change there has to be repeated here.
    if (!at || at->seek(std::string("/data/filer/download/file")) != 0) return -1;
    return at->putValue(offset, std::string("offset")) == 0 && at->putValue(size, std::string("size")) == 0 ? 0 : -1;
}

int read_filer_chunk(QXL::QXLMessage& answer, std::string* bytes, const LogSink& log) {
    IteratorPtr at(answer.newIterator());
    // The answer has no "download" level, unlike the request. A chunk shorter than asked is not
    // noticed here: the caller compares the sizes.
    if (!at || at->seek(std::string("/data/filer/file")) != 0 || at->getValueBase64(*bytes, E_BODY) != 0) {
        log("file download failed");
        return -1;
    }
    return 0;
}

}  // namespace qxcpmod
