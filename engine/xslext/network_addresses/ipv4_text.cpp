// The four network address functions; the text forms are the C library's
// own, so pages see the same addresses as every other tool on the host.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "network_address_functions.h"

namespace {

// Pops the one argument's text; false when the call was refused.
bool pop_text(xmlXPathParserContextPtr ctxt, int nargs, xslArgText& text) {
    if (!xslGetTransformContext(ctxt)) return false;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return false;
    return args.popText(text) == 0;
}

// The address in host order; false when the text does not read (the
// all-ones address included: it is inet_addr's failure value).
bool read_address(const char* text, uint32_t& address) {
    const in_addr_t network = ::inet_addr(text);
    if (network == INADDR_NONE) return false;
    address = ntohl(network);
    return true;
}

void push_number_of(xmlXPathParserContextPtr ctxt, const char* text) {
    uint32_t address;
    if (!read_address(text, address)) {
        xslPushEmptyNodeSet(ctxt);
        return;
    }
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, address);
    xslPushString(ctxt, digits, static_cast<std::size_t>(written.ptr - digits));
}

// Writes the address (host order) at `out` (room for INET_ADDRSTRLEN) the
// way inet_ntop does, four decimal octets without leading zeros; the
// length. The C library's writer formats through printf, which cost a page
// writing an address per row more than the rest of the call.
std::size_t write_dotted(uint32_t address, char* out) {
    char* at = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        at = std::to_chars(at, at + 3, (address >> shift) & 0xffu).ptr;
        if (shift > 0) *at++ = '.';
    }
    return static_cast<std::size_t>(at - out);
}

}  // namespace

extern "C" void xslIp2Number(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (pop_text(ctxt, nargs, text)) push_number_of(ctxt, text.c_str());
}

extern "C" void xslIps2Number(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_text(ctxt, nargs, text)) return;
    const std::string_view list = text.view();
    const std::size_t end = list.find_first_of(", \t");
    if (end == std::string_view::npos) {
        push_number_of(ctxt, text.c_str());
        return;
    }
    // inet_addr reads up to a NUL: the first address gets one.
    push_number_of(ctxt, std::string(list.substr(0, end)).c_str());
}

extern "C" void xslNumber2Ip(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    unsigned int number = 0;
    args.popNumber(number);
    char dotted[INET_ADDRSTRLEN];
    xslPushString(ctxt, dotted, write_dotted(number, dotted));
}

extern "C" void xslValidateNetmask(xmlXPathParserContextPtr ctxt, int nargs) {
    xslArgText text;
    if (!pop_text(ctxt, nargs, text)) return;
    uint32_t mask;
    if (!read_address(text.c_str(), mask)) {
        xslLevelError << "invalid netmask format " << text.view() << xslFlush;
        xslPushBoolean(ctxt, false);
        return;
    }
    // The one bits are contiguous from the top exactly when the mask is the
    // negation of its lowest set bit (0 counts).
    xslPushBoolean(ctxt, mask == static_cast<uint32_t>(0u - (mask & (0u - mask))));
}
