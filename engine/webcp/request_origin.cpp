/*
 * Decides whether a request that changes state may go on, by comparing what the browser says about
 * its sender with the address it was sent to. foreign_origin_refusal first passes requests that
 * change nothing or carry neither header, then brings Host and Origin to one normal form and
 * compares them, and last looks at Sec-Fetch-Site. single_sign_on_post answers a separate
 * question, whether a foreign post may still log on. Nothing here keeps state between requests.
 */
#include "request_origin.h"

#include <strings.h>

#include <cctype>

#include "auth_method_registry.h"
#include "http_request.h"
#include "text_escape.h"

namespace {

// A serialised origin: scheme, host and port, the port filled in when the
// scheme's default is left out.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;

    // Comparing plain text works because parse_authority has lowercased the host and filled in the
    // port: for https, "panel" and "PANEL:443" are equal.
    bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
    std::string text() const { return scheme + "://" + host + ":" + port; }
};

const char* default_port(const std::string& scheme) {
    if (scheme == "https") return "443";
    if (scheme == "http") return "80";
    return nullptr;
}

bool all_digits(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port" of a URL of `scheme`; false
// for anything else (a path, user information, a second colon).
bool parse_authority(const std::string& scheme, const std::string& authority, Origin& out) {
    std::string host = authority;
    std::string port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // The brackets stay part of the host: "[::1]:8443" gives "[::1]" and "8443".
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    // Catches a path or user information in the host. A second colon lands in the port instead and
    // fails all_digits below.
    if (host.empty() || host.find_first_of("/?#@\\ ") != std::string::npos) return false;
    const char* fallback = default_port(scheme);
    if (port.empty()) {
        // A scheme without a known default must name its port, or there would be nothing to
        // compare.
        if (!fallback) return false;
        port = fallback;
    } else if (!all_digits(port)) {
        return false;
    }
    out.scheme = scheme;
    out.host = lowercase(host);
    out.port = port;
    return true;
}

// The origin the request was addressed to: its scheme and its Host.
bool own_origin(const HttpRequest& request, Origin& out) {
    return !request.httpHost.empty() && parse_authority(request.scheme, request.httpHost, out);
}

// An Origin header's value; false for "null" and anything not an origin.
bool parse_origin(const std::string& text, Origin& out) {
    const size_t separator = text.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    return parse_authority(lowercase(text.substr(0, separator)), text.substr(separator + 3), out);
}

bool changes_state(const HttpRequest& request) {
    const char* method = request.requestMethod.c_str();
    // An empty or unknown method counts as changing. So does a HEAD with a ticket in its query,
    // since only a GET can be a top-level navigation.
    return (request.ticketInQuery && !top_level_navigation(request)) ||
           (strcasecmp(method, "GET") != 0 && strcasecmp(method, "HEAD") != 0);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool top_level_navigation(const HttpRequest& request) {
    if (strcasecmp(request.requestMethod.c_str(), "GET") != 0) return false;
    // A browser sends Origin with a GET only for a script's request.
    if (request.fetchSite.empty() && request.fetchMode.empty() && request.fetchDest.empty())
        return request.origin.empty();
    // Once any fetch metadata is present both values must match, so a frame, whose destination is
    // not "document", fails.
    return strcasecmp(request.fetchMode.c_str(), "navigate") == 0 &&
           strcasecmp(request.fetchDest.c_str(), "document") == 0;
}

std::string foreign_origin_refusal(const HttpRequest& request) {
    if (!changes_state(request) || (request.origin.empty() && request.fetchSite.empty())) return std::string();
    Origin own;
    const bool known = own_origin(request, own);
    const std::string panel = known ? "the panel's origin is " + own.text() : "the request names no host of the panel";
    if (!request.origin.empty()) {
        Origin sender;
        // The order matters: without a known own origin the test stops before `sender` and `own`
        // are compared. An Origin of "null" does not parse and is refused.
        if (!known || !parse_origin(request.origin, sender) || !(sender == own))
            return "Origin " + quoted(request.origin) + ", " + panel;
    }
    // Checked even when Origin matched. "same-site" is refused like "cross-site", as another host
    // of the same site is not the panel.
    if (!request.fetchSite.empty() && strcasecmp(request.fetchSite.c_str(), "same-origin") != 0 &&
        strcasecmp(request.fetchSite.c_str(), "none") != 0)
        return "Sec-Fetch-Site " + quoted(request.fetchSite) + ", " + panel;
    return std::string();
}

bool single_sign_on_post(const HttpRequest& request) {
    if (request.authOnly || request.samlToken.empty() || strcasecmp(request.requestMethod.c_str(), "POST") != 0)
        return false;
    // The result is null when no method of that name is registered; the post is then not accepted
    // for single sign-on.
    QXCPAuthMethodCreatorSP sso = QXCPAuthMethodRegistry::instance().findByName("sso");
    return sso && request.isAuthTypeAllowed(sso->getType());
}
