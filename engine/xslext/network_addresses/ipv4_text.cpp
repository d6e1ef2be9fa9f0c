// The four network address functions; the text forms are the C library's
// own, so pages see the same addresses as every other tool on the host.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "extension_args.h"
#include "extension_error_stream.h"
#include "extension_results.h"
#include "network_address_functions.h"

namespace {

// Pops the one argument as a string; false when the call was refused.
bool pop_text(xmlXPathParserContextPtr ctxt, int nargs, std::string& text) {
    if (!xslGetTransformContext(ctxt)) return false;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return false;
    return args.popString(text) == 0;
}

// The address in host order; false when the text does not read (the
// all-ones address included: it is inet_addr's failure value).
bool read_address(const std::string& text, uint32_t& address) {
    const in_addr_t network = ::inet_addr(text.c_str());
    if (network == INADDR_NONE) return false;
    address = ntohl(network);
    return true;
}

void push_number_of(xmlXPathParserContextPtr ctxt, const std::string& text) {
    uint32_t address;
    if (read_address(text, address))
        xslPushString(ctxt, std::to_string(address));
    else
        xslPushEmptyNodeSet(ctxt);
}

}  // namespace

extern "C" void xslIp2Number(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (pop_text(ctxt, nargs, text)) push_number_of(ctxt, text);
}

extern "C" void xslIps2Number(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (pop_text(ctxt, nargs, text)) push_number_of(ctxt, text.substr(0, text.find_first_of(", \t")));
}

extern "C" void xslNumber2Ip(xmlXPathParserContextPtr ctxt, int nargs) {
    if (!xslGetTransformContext(ctxt)) return;
    xslArgReader args(ctxt, nargs);
    if (args.checkArgs(1) != 0) return;
    unsigned int number = 0;
    args.popNumber(number);
    in_addr address;
    address.s_addr = htonl(number);
    char dotted[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &address, dotted, sizeof dotted)) return;
    xslPushString(ctxt, dotted);
}

extern "C" void xslValidateNetmask(xmlXPathParserContextPtr ctxt, int nargs) {
    std::string text;
    if (!pop_text(ctxt, nargs, text)) return;
    uint32_t mask;
    if (!read_address(text, mask)) {
        xslLevelError << "invalid netmask format " << text << xslFlush;
        xslPushBoolean(ctxt, false);
        return;
    }
    // The one bits are contiguous from the top exactly when the mask is the
    // negation of its lowest set bit (0 counts).
    xslPushBoolean(ctxt, mask == static_cast<uint32_t>(0u - (mask & (0u - mask))));
}
