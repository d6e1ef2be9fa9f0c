/*
 * Fills an HttpRequest from the request packet the web server side sends. init descends to the
 * request element and reads the sections in a fixed order: environment, query, form, cookies, mode
 * and configuration. The order matters because the login ticket may come from several of them and
 * later steps look at what earlier ones found. read_section does the lookup for each section and
 * returns the iterator to where it was, so the sections can be read one after another from the
 * same element.
 */
#include "http_request.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <strings.h>

#include "auth_method_config.h"
#include "logger.h"
#include "protocol/base64.h"
#include "protocol/element_ids.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "text_escape.h"

namespace {

constexpr int kData = QXL::elementId("data");
constexpr int kWebcp = QXL::elementId("webcp");
constexpr int kHttpRequest = QXL::elementId("http_request");
constexpr int kConfig = QXL::elementId("config");
constexpr int kItem = QXL::elementId("item");
constexpr int kName = QXL::elementId("name");
constexpr int kValue = QXL::elementId("value");
constexpr int kAuth = QXL::elementId("auth");
constexpr int kAuthType = QXL::elementId("type");

// An item name a section is read for, and where its value goes.
struct Wanted {
    std::string_view name;
    std::string* target;
};

// Fills the targets of `wanted` from the items of the section; the first
// item of a name counts, and the items after the last one wanted are not
// read. -1 (targets untouched) without the section. The iterator ends where
// it started.
int read_section(QXL::QXLMessageIterator& it, const std::string& section, std::initializer_list<Wanted> wanted) {
    if (it.firstChild(section) != 0) return -1;
    if (it.firstChild(kItem) == 0) {
        // One name buffer for every item: its room is kept from item to item.
        std::string name;
        assert(wanted.size() <= 64);
        size_t left = wanted.size();
        uint64_t taken = 0;  // bit per wanted name already filled
        do {
            // In a do-while loop, continue jumps to the condition, so an item without a name is
            // passed over and the next sibling is tried.
            if (it.getValue(name, kName) != 0) continue;
            size_t i = 0;
            for (const Wanted& w : wanted) {
                // The bit test makes the first item of a name count: a second "LoginUser" finds
                // its bit set and is ignored. A bit is set even if the item had no readable value.
                if (!(taken & (uint64_t{1} << i)) && std::string_view(name) == w.name) {
                    it.getValue(*w.target, kValue);
                    taken |= uint64_t{1} << i;
                    --left;
                    break;
                }
                ++i;
            }
        } while (left > 0 && it.nextSibling(kItem) == 0);
        // Undoes the step into the items, and is needed only if there was one; the call after it
        // leaves the section itself.
        it.seekParent();
    }
    it.seekParent();
    return 0;
}

// The leading decimal digits of the text (0 without any).
int leading_number(const std::string& text) { return std::atoi(text.c_str()); }

// "D\U" names the user U of the domain D, "U@D" the user U of D.
void set_login(QXL::QXLAuthName& login, const std::string& text) {
    // Only the first separator splits the text: "a\b@c" gives domain "a" and name "b@c".
    const size_t at = text.find_first_of("\\@");
    if (at == std::string::npos) {
        login.name().set(text);
        return;
    }
    const std::string before = text.substr(0, at);
    const std::string after = text.substr(at + 1);
    if (text[at] == '\\') {
        login.domain().set(before);
        login.name().set(after);
    } else {
        login.name().set(before);
        login.domain().set(after);
    }
}

}  // namespace

// The initial mask 1 has only bit 0 set, the type id of "none"; init clears it before reading
// anything. A veid of -1 means that no cookie supplied one.
HttpRequest::HttpRequest()
    : serverPort(0),
      remotePort(0),
      veid(-1),
      allowedAuthTypes(1),
      authOnly(false),
      noRestore(true),
      ticketInQuery(false) {}

bool HttpRequest::isAuthTypeAllowed(int type) const {
    // The range is tested first, so an id outside the set is answered with false and never used as
    // an index.
    return type >= 0 && type < static_cast<int>(allowedAuthTypes.size()) && allowedAuthTypes.test(type);
}

// Returns 0 once the mandatory parts have been read, or -1 after logging what was wrong. On -1 the
// fields read up to that point keep their values, but no log-on type is allowed.
int HttpRequest::init(QXL::QXLMessageIterator* where) {
    assert(where);
    if (!where) return -1;
    // Until the packet's own list is read no log-on type is allowed: a
    // packet that fails before it must not be logged on as "none".
    allowedAuthTypes.reset();
    QXL::QXLMessage* message = where->getMessage();
    // A separate iterator from the message root is used, so the caller's position does not move.
    std::unique_ptr<QXL::QXLMessageIterator> it(message ? message->newIterator() : nullptr);
    if (!it || it->seek(kData) != 0 || it->seek(kWebcp) != 0 || it->seek(kHttpRequest) != 0) {
        mainLog.error("Invalid request message");
        return -1;
    }

    std::string https, serverPortText, remotePortText;
    if (read_section(*it, "env", {{"REMOTE_ADDR", &remoteAddr},
                                  {"REQUEST_METHOD", &requestMethod},
                                  {"REQUEST_URI", &requestUri},
                                  {"SERVER_ADDR", &serverAddr},
                                  {"SCRIPT_NAME", &scriptName},
                                  {"HTTP_HOST", &httpHost},
                                  {"PATH_INFO", &pathInfo},
                                  {"SCRIPT_URI", &scriptUri},
                                  {"HTTPS", &scheme},
                                  {"SERVER_PORT", &serverPortText},
                                  {"REMOTE_PORT", &remotePortText},
                                  {"HTTP_ORIGIN", &origin},
                                  {"HTTP_SEC_FETCH_SITE", &fetchSite},
                                  {"HTTP_SEC_FETCH_MODE", &fetchMode},
                                  {"HTTP_SEC_FETCH_DEST", &fetchDest},
                                  {"QUERY_STRING", &queryString}}) != 0) {
        mainLog.error("failed to parse env section of the http request");
        return -1;
    }
    // These four must be present and not empty; the other variables are optional.
    if (requestUri.empty() || serverAddr.empty() || remoteAddr.empty() || requestMethod.empty()) {
        mainLog.error("some mandatory parameters were missed from the env section of the http request");
        return -1;
    }
    if (!serverPortText.empty()) serverPort = leading_number(serverPortText);
    if (!remotePortText.empty()) remotePort = leading_number(remotePortText);
    // Until here scheme holds the raw HTTPS variable. Only the exact text "on" becomes "https"; a
    // missing variable or another value becomes "http".
    scheme = scheme == "on" ? "https" : "http";

    // The result is ignored because a request may have no query section.
    read_section(*it, "get", {{"LoginTicket", &ticket}, {"RestoreToken", &restoreToken}});
    // Has to be taken now, before the form or the cookies can fill ticket, so that it tells about
    // the query alone.
    ticketInQuery = !ticket.empty();

    if (strcasecmp(requestMethod.c_str(), "post") == 0) {
        // A form's empty ticket field must not wipe the ticket of the query.
        std::string loginText, restore, postedTicket;
        read_section(*it, "post", {{"LoginTicket", &postedTicket},
                                   {"LoginPass", &password},
                                   {"LoginUser", &loginText},
                                   {"LoginEmail", &email},
                                   {"doRestore", &restore},
                                   {"SAMLResponse", &samlToken},
                                   {"NewPassword", &newPassword},
                                   {"NewPasswordAgain", &newPasswordAgain}});
        // A ticket in the form replaces the one from the query.
        if (!postedTicket.empty()) ticket.swap(postedTicket);
        if (!loginText.empty()) set_login(login, loginText);
        if (!restore.empty()) noRestore = false;
        if (!samlToken.empty()) {
            std::string decoded;
            // From here on samlToken holds the decoded text. If decoding fails the token is
            // emptied and the request is still read to its end.
            if (QXL::Base64::decode(samlToken, &decoded) != 0) {
                mainLog.error("http request packet contains wrongly encoded SAML token");
                samlToken.clear();
            } else {
                samlToken.swap(decoded);
            }
        }
    }

    std::string veidText;
    // The session cookie is asked for only when neither form nor query gave a ticket, because
    // read_section would write it over the one already found. The order of preference is thus
    // form, query, cookie.
    if (ticket.empty())
        read_section(*it, "cookies", {{"qxcpVEID", &veidText}, {"qxcpSession", &ticket}});
    else
        read_section(*it, "cookies", {{"qxcpVEID", &veidText}});
    // Without the cookie veid stays -1; a cookie without leading digits gives 0.
    if (!veidText.empty()) veid = leading_number(veidText);

    std::string mode;
    if (it->seekPresence(std::string("mode")) == 0 && it->getValue(mode, std::string("mode")) == 0)
        authOnly = mode == "authonly";

    if (it->seek(kConfig) != 0) {
        mainLog.error("there is no config section inside http request packet");
        return -1;
    }
    read_section(*it, "paths", {{"xsl", &xslRoot}});

    allowedAuthTypes.reset();
    // A configuration without "access" or without "auth" elements is not an error: init returns 0
    // and the set stays empty, so isAuthTypeAllowed refuses each type.
    if (it->firstChild(std::string("access")) == 0) {
        if (it->firstChild(kAuth) == 0) {
            do {
                std::string name;
                if (it->getValue(name, kAuthType) != 0) continue;
                // Names are matched in lower case: "SSO" is looked up as "sso", whose id 12 then
                // selects the bit to set.
                QXCPAuthMethodCreatorSP creator = QXCPAuthMethodRegistry::instance().findByName(lowercase(name));
                if (!creator) {
                    mainLog.error("unknown auth type \"%s\"", name.c_str());
                    // An unknown name is logged and skipped, and the remaining elements still
                    // count.
                    continue;
                }
                const int type = creator->getType();
                // The registry's ids are independent of the size of the set, so an id that does
                // not fit is left out.
                if (type >= 0 && type < static_cast<int>(allowedAuthTypes.size())) allowedAuthTypes.set(type);
            } while (it->nextSibling(kAuth) == 0);
        }
    }
    return 0;
}
