// Arbitrary bytes as the Host, Origin and fetch metadata headers of a
// request: deciding whether another origin's page made it must never crash
// or overflow, and never refuses a request that changes nothing, that
// carries neither Origin nor Sec-Fetch-Site, or a GET that opens a page
// as a whole (where a ticket in the query is handed over).
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_request.h"
#include "request_origin.h"

namespace {

// The next line of `text` from `at` on; `at` moves past it.
std::string next_line(const std::string& text, size_t& at) {
    if (at >= text.size()) return std::string();
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the method, the scheme and a ticket in the
    // query; the lines after it are Host, Origin, Sec-Fetch-Site,
    // Sec-Fetch-Mode and Sec-Fetch-Dest.
    const uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest request;
    const bool post = (choice & 1) != 0;
    request.requestMethod = post ? "POST" : "GET";
    request.scheme = (choice & 2) ? "https" : "http";
    request.ticketInQuery = (choice & 4) != 0;
    size_t at = 0;
    request.httpHost = next_line(text, at);
    request.origin = next_line(text, at);
    request.fetchSite = next_line(text, at);
    request.fetchMode = next_line(text, at);
    request.fetchDest = next_line(text, at);
    const std::string refusal = foreign_origin_refusal(request);
    const bool navigation = top_level_navigation(request);
    if (navigation && post) __builtin_trap();
    const bool opensPage = !post && request.fetchMode == "navigate" && request.fetchDest == "document";
    if (opensPage && !navigation) __builtin_trap();
    const bool changes = post || (request.ticketInQuery && !navigation);
    if (!refusal.empty() && (!changes || (request.origin.empty() && request.fetchSite.empty()))) __builtin_trap();
    return 0;
}
