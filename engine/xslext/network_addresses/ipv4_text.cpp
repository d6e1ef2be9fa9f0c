// The four network address functions; the text forms are the C library's
// own, so pages see the same addresses as every other tool on the host.
#include <arpa/inet.h>
#include <netinet/in.h>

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

// The form pages hold addresses in, four decimal octets of at most three
// digits without leading zeros and nothing after them, read here: inet_addr
// reads every part through strtoul, which cost a page reading an address
// per row half of the call. false for any other text, which may still be
// an address in one of the other forms inet_addr reads (octal, hex, fewer
// parts, trailing blanks).
bool read_dotted_quad(const char* text, uint32_t& address) {
    uint32_t value = 0;
#pragma GCC unroll 1
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        unsigned octet = static_cast<unsigned char>(*text) - '0';
        if (octet > 9) return false;
        ++text;
        // A leading 0 is octal to inet_addr; "0" alone is the same in both.
        for (int more = 0; octet != 0 && more < 2; ++more) {
            const unsigned digit = static_cast<unsigned char>(*text) - '0';
            if (digit > 9) break;
            octet = octet * 10 + digit;
            ++text;
        }
        if (octet > 255) return false;
        value = value << 8 | octet;
    }
    if (*text != '\0') return false;
    address = value;
    return true;
}

// The address in host order; false when the text does not read (the
// all-ones address included: it is inet_addr's failure value).
bool read_address(const char* text, uint32_t& address) {
    if (read_dotted_quad(text, address)) return address != INADDR_NONE;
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
    // Written from the last digit back: a short loop rather than the
    // general integer writer, which is several times its size.
    char digits[10];
    char* const end = digits + sizeof digits;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + address % 10);
        address /= 10;
    } while (address != 0);
    xslPushString(ctxt, at, static_cast<std::size_t>(end - at));
}

// Writes the address (host order) at `out` (room for INET_ADDRSTRLEN) the
// way inet_ntop does, four decimal octets without leading zeros; the
// length. The C library's writer formats through printf, which cost a page
// writing an address per row more than the rest of the call.
std::size_t write_dotted(uint32_t address, char* out) {
    char* at = out;
    // One octet's code four times over would cost more to fetch than the
    // loop costs to run.
#pragma GCC unroll 1
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned octet = (address >> shift) & 0xffu;
        if (octet >= 100) *at++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10) *at++ = static_cast<char>('0' + octet / 10 % 10);
        *at++ = static_cast<char>('0' + octet % 10);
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
