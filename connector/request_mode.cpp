// Request mode: one request packet answered by the web request operator, as
// the daemon would have it answered, and the page's body printed.
#include <unistd.h>

#include <memory>
#include <thread>

#include "connector_modes.h"
#include "input_loading.h"
#include "logger.h"
#include "output_file.h"
#include "reply_hold.h"
#include "reply_packet.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "sdk/message_iterator.h"
#include "webcp.h"

namespace {

// The operator reads the request where the daemon hands it over: at the
// packet's http_request element, from which its copy for the stylesheets is
// made. A packet without that element is read from its root (the operator
// then finds it invalid).
std::unique_ptr<QXL::QXLMessageIterator> open_request(QXL::QXLMessage& request) {
    std::unique_ptr<QXL::QXLMessageIterator> root(request.newIterator());
    if (!root) return root;
    std::unique_ptr<QXL::QXLMessageIterator> at(root->clone(false));
    if (at && at->seek(std::string("/data/webcp/http_request")) == 0) return at;
    return root;
}

}  // namespace

int run_request_mode(WebCP& op, const std::string& requestPath) {
    QXL::auto_destroy<QXL::QXLMessage> request(QXL::QXLMsgFactory::createNew());
    ConnectorReply reply;
    if (!request.get() || !reply.isValid()) return -1;

    int rc = load_connector_input(requestPath, *request);
    if (rc != 0) {
        mainLog.error("can't read file %s: %m", requestPath.c_str());
        return rc;
    }

    std::unique_ptr<QXL::QXLMessageIterator> in = open_request(*request);
    if (!in) return -1;
    op.preProcess(in.get(), reply.answer());
    op.handleHttpRequest(*in, *reply.answer());
    op.postProcess(in.get(), reply.answer());

    // No daemon holds a paced answer here: the connector waits for its time.
    ReplyHoldClock::time_point until;
    if (reply.message() && takeReplyHold(*reply.message(), &until)) std::this_thread::sleep_until(until);

    std::string body;
    if (!reply.body(body)) {
        mainLog.error("Request processing failed");
        return 1;
    }
    return write_result(STDOUT_FILENO, body + "\n", "standard output");
}
