// The network address functions: IPv4 addresses and masks between their
// dotted form and the 32-bit number in host order, for pages that compare,
// sort and validate them. network_addresses.cpp registers them in the
// panel's namespace ("kp:").
//
// Addresses are read by the classic rules of inet_addr: one to four parts
// separated by ".", each decimal, octal (leading 0) or hexadecimal (leading
// 0x), the last part filling the remaining low-order bytes. Its failure
// value is the all-ones address, so 255.255.255.255 reads as a failure.
//
// Each needs a running transformation (without one: the empty node-set)
// and takes exactly one argument; a wrong count reports "invalid number of
// args <n>", sets XPath error 12 and pushes nothing.
#pragma once

#include <libxml/xpath.h>

extern "C" {

// kp:ip2number(address): the address as an unsigned decimal number in a
// string ("10.0.0.1" gives "167772161"); the empty node-set when it does
// not read.
void xslIp2Number(xmlXPathParserContextPtr ctxt, int nargs);
// kp:ips2number(list): kp:ip2number of the text before the first ",",
// space or TAB.
void xslIps2Number(xmlXPathParserContextPtr ctxt, int nargs);
// kp:number2ip(number): the dotted address of the number's low 32 bits
// after truncation toward zero (-1 gives "255.255.255.255").
void xslNumber2Ip(xmlXPathParserContextPtr ctxt, int nargs);
// kp:validate-netmask(mask): true when the mask's one bits run without a
// gap from the most significant bit down (0.0.0.0 included). A mask that
// does not read reports "invalid netmask format <mask>" as an error and
// gives false.
void xslValidateNetmask(xmlXPathParserContextPtr ctxt, int nargs);
}
