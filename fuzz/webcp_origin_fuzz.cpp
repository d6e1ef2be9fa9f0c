// Arbitrary bytes as the Host, Origin and Sec-Fetch-Site headers of a
// request: deciding whether another origin's page made it must never crash
// or overflow, and never refuses a request that changes nothing or that
// carries neither header.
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
    // query; the lines after it are Host, Origin and Sec-Fetch-Site.
    const uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest request;
    request.requestMethod = (choice & 1) ? "POST" : "GET";
    request.scheme = (choice & 2) ? "https" : "http";
    request.ticketInQuery = (choice & 4) != 0;
    size_t at = 0;
    request.httpHost = next_line(text, at);
    request.origin = next_line(text, at);
    request.fetchSite = next_line(text, at);
    const std::string refusal = foreign_origin_refusal(request);
    const bool changes = (choice & 1) || (choice & 4);
    if (!refusal.empty() && (!changes || (request.origin.empty() && request.fetchSite.empty()))) __builtin_trap();
    return 0;
}
