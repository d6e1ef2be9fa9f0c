// Web request packets as the web-server module writes them, and the
// http_response elements of the operator's replies read back.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace webcp_test {

// Turns plain test data into a binary request message and turns the answer back into plain
// structs. A test adjusts the defaults of a Packet, build() writes them under
// data/webcp/http_request, and responsesOf() walks data/webcp of the reply and yields Response
// values. Both directions share one representation, an ordered list of name and value pairs, so
// order and repeated names survive. The writing and reading code steers one message iterator up
// and down the tree, so a descent has to be matched by a seekParent() before the next sibling is
// touched.
typedef std::vector<std::pair<std::string, std::string>> Items;

const char kFixtureDir[] = QXCP_SOURCE_DIR "/tests/fixtures/webcp/xsl";
const char kOrigin[] = "tester";

// The "xsl" section naming every page role of the fixtures.
const char kXslSection[] =
    "<xsl><login>login.xsl</login><postlogin>postlogin.xsl</postlogin><layouter>layouter.xsl</layouter>"
    "<http403>http403.xsl</http403><http404>http404.xsl</http404><http500>http500.xsl</http500></xsl>";

// One request packet as the web-server module writes it.
struct Packet {
    std::string origin = kOrigin;
    Items env = {{"REQUEST_METHOD", "GET"},  {"REQUEST_URI", "/cp/"},        {"SCRIPT_NAME", "/cp"},
                 {"REMOTE_ADDR", "10.0.0.9"}, {"SERVER_ADDR", "10.0.0.1"},   {"SERVER_PORT", "443"},
                 {"REMOTE_PORT", "50123"},    {"HTTP_HOST", "panel.example"}, {"SCRIPT_URI", "https://panel.example/cp/"},
                 {"HTTPS", "on"}};
    Items get;
    // Presence is kept apart from content: pairs put into get stay unwritten until this is set,
    // while an untouched packet does carry an empty post section.
    bool hasGet = false;
    Items post;
    bool hasPost = true;
    Items cookies;
    // Without it the whole config element is left out, and then xslRoot, access and hasAccess have
    // no effect.
    bool hasConfig = true;
    std::string xslRoot = kFixtureDir;
    // Each entry becomes one auth element with its type. An empty list with hasAccess still set
    // gives an access element without children, which differs from no access element at all.
    std::vector<std::string> access = {"none"};
    bool hasAccess = true;
    std::string mode;
    int type = QXL::QXL_TYPE_WANT_REPLY;

    // Overwrites the first pair of that name and appends only when there is none, so uri("/cp/x")
    // changes the default REQUEST_URI in place instead of adding a second one. To send a repeated
    // name, append to the list directly.
    void set(Items& items, const std::string& name, const std::string& value) {
        for (auto& item : items)
            if (item.first == name) {
                item.second = value;
                return;
            }
        items.emplace_back(name, value);
    }
    void uri(const std::string& requestUri) { set(env, "REQUEST_URI", requestUri); }

    // Expects the iterator on the parent of the new section and leaves it there again, which lets
    // build() call it several times in a row. An empty list still writes the section element.
    static void putItems(QXL::QXLMessageIterator& it, const std::string& section, const Items& items) {
        constexpr int kItem = QXL::elementId("item");
        constexpr int kName = QXL::elementId("name");
        constexpr int kValue = QXL::elementId("value");
        it.newChild(section);
        for (const auto& item : items) {
            it.newChild(kItem);
            it.putValue(item.first, kName);
            // The length is passed along, so the end of the value does not depend on a terminating
            // zero.
            it.putValue(item.second.data(), static_cast<int>(item.second.size()), kValue);
            it.seekParent();
        }
        it.seekParent();
    }

    // A new binary packet (the caller's).
    QXL::QXLMessage* build(const std::string& id = "req-1") const {
        constexpr int kData = QXL::elementId("data");
        constexpr int kWebcp = QXL::elementId("webcp");
        constexpr int kHttpRequest = QXL::elementId("http_request");
        constexpr int kConfig = QXL::elementId("config");
        constexpr int kAuth = QXL::elementId("auth");
        constexpr int kType = QXL::elementId("type");
        QXL::QXLBinary* m = new QXL::QXLBinary();
        m->create("packet");
        m->setTarget("webcp");
        m->setOrigin(origin);
        m->setID(id);
        m->setType(type);
        // Only the iterator is released on return; the message itself goes to the caller as a raw
        // pointer.
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        it->newChild(kData);
        it->newChild(kWebcp);
        it->newChild(kHttpRequest);
        putItems(*it, "env", env);
        if (hasGet) putItems(*it, "get", get);
        if (hasPost) putItems(*it, "post", post);
        if (hasConfig) {
            it->newChild(kConfig);
            // An empty xslRoot drops the paths section as a whole instead of writing an empty
            // directory.
            if (!xslRoot.empty()) putItems(*it, "paths", {{"xsl", xslRoot}});
            if (hasAccess) {
                it->newChild(std::string("access"));
                for (const std::string& a : access) {
                    it->newChild(kAuth);
                    it->putValue(a, kType);
                    it->seekParent();
                }
                it->seekParent();
            }
            // Back to http_request, so that mode and cookies become siblings of config and not its
            // children.
            it->seekParent();
        }
        if (!mode.empty()) it->putValue(mode, std::string("mode"));
        // Cookies have no presence flag: an empty list means no section.
        if (!cookies.empty()) putItems(*it, "cookies", cookies);
        return m;
    }
};

// One http_response of a reply.
struct Response {
    // Stays 0 when the response has no status; hasStatus tells that apart from a code that was
    // read.
    int code = 0;
    std::string message;
    bool hasStatus = false;
    Items headers;
    bool hasBody = false;
    std::string body;
    bool hasDownload = false;
    std::string eid, path, size, cwd;
    // One list per dst element, pairing the name of each child element with its text.
    std::vector<Items> dsts;

    bool bodyHas(const std::string& text) const { return body.find(text) != std::string::npos; }
};

// Every http_response under data/webcp, in order.
inline std::vector<Response> responsesOf(const QXL::QXLMessage* reply) {
    constexpr int kHttpResponse = QXL::elementId("http_response");
    constexpr int kStatus = QXL::elementId("status");
    constexpr int kCode = QXL::elementId("code");
    constexpr int kMessage = QXL::elementId("message");
    constexpr int kItem = QXL::elementId("item");
    constexpr int kName = QXL::elementId("name");
    constexpr int kValue = QXL::elementId("value");
    constexpr int kBody = QXL::elementId("body");
    constexpr int kDownload = QXL::elementId("download");
    constexpr int kEid = QXL::elementId("eid");
    constexpr int kPath = QXL::elementId("path");
    constexpr int kSize = QXL::elementId("size");
    constexpr int kCwd = QXL::elementId("cwd");
    constexpr int kDst = QXL::elementId("dst");
    std::vector<Response> out;
    if (!reply) return out;
    std::unique_ptr<const QXL::QXLMessageIterator> it(reply->newIterator());
    // A reply without data/webcp or without any http_response gives the same empty list as a null
    // reply.
    if (it->seek(std::string("/data/webcp")) != 0 || it->firstChild(kHttpResponse) != 0) return out;
    do {
        Response r;
        // Looks for the child without moving the iterator; the reads that follow start from the
        // same http_response.
        r.hasStatus = it->seekPresence(kStatus) == 0;
        if (r.hasStatus) {
            it->seek(kStatus);
            it->getValue(r.code, kCode);
            it->getValue(r.message, kMessage);
            it->seekParent();
        }
        // A successful firstChild() descends and needs its own seekParent(); a failed one leaves
        // the iterator where it was, hence the nested conditions.
        if (it->firstChild(std::string("headers")) == 0) {
            if (it->firstChild(kItem) == 0) {
                do {
                    std::string name, value;
                    it->getValue(name, kName);
                    it->getValue(value, kValue);
                    r.headers.emplace_back(name, value);
                } while (it->nextSibling(kItem) == 0);
                it->seekParent();
            }
            it->seekParent();
        }
        // Separates an empty body from a missing one, as both leave the string empty.
        r.hasBody = it->seekPresence(kBody) == 0;
        if (r.hasBody) it->getValue(r.body, kBody);
        r.hasDownload = it->seekPresence(kDownload) == 0;
        if (r.hasDownload) {
            it->seek(kDownload);
            it->getValue(r.eid, kEid);
            it->getValue(r.path, kPath);
            it->getValue(r.size, kSize);
            it->getValue(r.cwd, kCwd);
            if (it->firstChild(kDst) == 0) {
                do {
                    Items dst;
                    if (it->firstChild() == 0) {
                        do {
                            std::string value;
                            // Id 0 reads the value of the element the iterator stands on, not of a
                            // child.
                            it->getValue(value, 0);
                            dst.emplace_back(it->getName(), value);
                        } while (it->nextSibling() == 0);
                        it->seekParent();
                    }
                    r.dsts.push_back(dst);
                } while (it->nextSibling(kDst) == 0);
                it->seekParent();
            }
            it->seekParent();
        }
        // The iterator must be back on this http_response here, or nextSibling() would search on
        // the wrong level.
        out.push_back(r);
    } while (it->nextSibling(kHttpResponse) == 0);
    return out;
}

}  // namespace webcp_test
