/*
 * Moves a session ticket out of a link's query into the browser's cookie. The caller first asks
 * whether the request qualifies, then builds the address without the ticket, and passes both to
 * the function that writes the cookie and the refreshing page. The helpers above those functions
 * each prepare text for one place: a URL, a cookie value or HTML. Nothing is kept between calls.
 */
#include "ticket_handover.h"

#include <cctype>
#include <cstring>

#include "http_request.h"
#include "request_origin.h"
#include "response_packet.h"
#include "text_escape.h"

namespace {

const char kTicketParameter[] = "LoginTicket";

// Bytes of `text` other than letters, digits and those of `kept` as "%XX".
std::string percent_encoded(const std::string& text, const char* kept) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // The zero byte needs its own test because strchr also finds the terminator of `kept`. The
        // 0x80 limit keeps isalnum to ASCII whatever the locale.
        if (byte < 0x80 && (std::isalnum(byte) || (byte != 0 && std::strchr(kept, c)))) {
            out += c;
        } else {
            out += '%';
            // High half first: byte 0x3B becomes "%3B".
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// The bytes a cookie's value may hold as they are (no quote, comma,
// semicolon, backslash, space or control character).
bool cookie_value(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    }
    return true;
}

// The single quote stays as it is, so the result fits element text and double-quoted attributes,
// not single-quoted ones.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The query's parameters but the ticket's, as the client encoded them;
// a name is compared decoded, as the web-server module reads it.
std::string query_without_ticket(const std::string& query) {
    std::string kept;
    size_t at = 0;
    // The last parameter sets `at` to size + 1, which ends the loop. "a=1&LoginTicket=x&b=2" comes
    // out as "a=1&b=2"; empty parameters, as in "a=1&&b=2", are dropped too.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string parameter = query.substr(at, end - at);
        const std::string name = parameter.substr(0, parameter.find('='));
        if (!parameter.empty() && uri_unescape(name.c_str()) != kTicketParameter) {
            if (!kept.empty()) kept += '&';
            // "%" is kept because the query is still encoded: encoding it again would turn "%20"
            // into "%2520".
            kept += percent_encoded(parameter, "-._~!$()*+,;=:@/?%");
        }
        at = end + 1;
    }
    return kept;
}

}  // namespace

bool hands_over_ticket(const HttpRequest& request) {
    return request.ticketInQuery && !request.authOnly && top_level_navigation(request) &&
           cookie_value(request.ticket);
}

std::string address_without_ticket(const HttpRequest& request) {
    // The path reaches the operator decoded: "?", "#" and "%" in it are the
    // path's own and are encoded again.
    size_t start = 0;
    while (start < request.requestUri.size() && request.requestUri[start] == '/') ++start;
    // All leading slashes were skipped and one is put back, so "//host/a" becomes "/host/a" and an
    // empty path "/".
    std::string address = "/" + percent_encoded(request.requestUri.substr(start), "-._~!$&()*+,;=:@/");
    const std::string query = query_without_ticket(request.queryString);
    if (!query.empty()) address += "?" + query;
    return address;
}

std::string session_cookie(const HttpRequest& request, const std::string& ticket) {
    std::string path = request.scriptName;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // "/panel/" has become "/panel" by now; "" and "/" both end as "/".
    if (path.empty() || path[0] != '/') path = "/" + path;
    // A semicolon in the path is encoded as "%3B", as a plain one would end the Path attribute
    // early.
    return "qxcpSession=" + ticket + "; Path=" + percent_encoded(path, "-._~/") + "; HttpOnly; SameSite=Strict" +
           (request.scheme == "https" ? "; Secure" : "");
}

int save_ticket_handover(QXL::QXLMessageIterator* reply, const HttpRequest& request, const std::string& ticket,
                         const std::string& target) {
    // The ticket goes into the Set-Cookie header unencoded, so one with a semicolon, a line break
    // or no characters is refused before anything is written.
    if (!cookie_value(ticket)) return -1;
    // The escaped form is for the page. The Refresh header below takes `target` itself, which must
    // therefore already be percent-encoded, as address_without_ticket returns it.
    const std::string link = html_escaped(target);
    const std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>" + link +
                             "</title></head><body><p><a href=\"" + link + "\">" + link + "</a></p></body></html>\n";
    return save_http_answer(reply, "200 OK",
                            {{"Content-Type", "text/html; charset=UTF-8"},
                             {"Cache-Control", "no-store"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Set-Cookie", session_cookie(request, ticket)},
                             {"Refresh", "0; url=" + target}},
                            body);
}
