// The network address functions in real transformations: the classic
// address forms, the all-ones address that reads as a failure, the first
// address of a list, numbers of every range back to addresses in the C
// library's own text, netmasks with and without gaps, unreadable masks and
// argument counts.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "family_fixture.h"

namespace {

// Checks four XPath functions by running them inside stylesheets and comparing the printed result
// or the reported error. Two groups of tests use fixed tables of calls, while two others build one
// large stylesheet beside an expected string computed with inet_addr or inet_ntop, so the
// platform's own parser and formatter set the answer. Numbers on the XPath side are in host order,
// which is why the comparisons convert with ntohl and htonl. No test depends on another.
class NetworkAddressesTest : public qxcp_test::FamilyTest {};

TEST_F(NetworkAddressesTest, AddressesToNumbers) {
    expectValues({
        {"kp:ip2number('192.168.1.1')", "3232235777"},
        {"kp:ip2number('10.0.0.1')", "167772161"},
        {"kp:ip2number('1.2.3')", "16908291"},
        {"kp:ip2number('10.1')", "167772161"},
        {"kp:ip2number('3232235777')", "3232235777"},
        {"kp:ip2number('0x7f.1')", "2130706433"},
        {"kp:ip2number('010.0.0.1')", "134217729"},
        {"kp:ip2number('0.0.0.0')", "0"},
        {"kp:ip2number('255.255.255.254')", "4294967294"},
        {"kp:ips2number('10.0.0.1,10.0.0.2')", "167772161"},
        {"kp:ips2number('10.0.0.1 10.0.0.2')", "167772161"},
        {"kp:ips2number('10.0.0.2&#9;x')", "167772162"},
        {"kp:ips2number('10.0.0.3')", "167772163"},
    });
}

TEST_F(NetworkAddressesTest, TextThatDoesNotReadIsTheEmptyNodeSet) {
    for (const char* call : {"kp:ip2number('255.255.255.255')", "kp:ip2number('abc')", "kp:ip2number('')",
                             "kp:ip2number('1.2.3.4.5')", "kp:ip2number('256.1.1.1')", "kp:ip2number('09.1.1.1')",
                             "kp:ips2number(' 10.0.0.1')", "kp:ips2number(',10.0.0.1')", "kp:ips2number('')",
                             "kp:ips2number('x,10.0.0.1')"}) {
        // Printed directly, an empty node-set and an empty string look the same; asking for the
        // type tells them apart.
        Result r = value(std::string("exsl:object-type(") + call + ")");
        EXPECT_TRUE(r.ok) << call << ": " << r.errors;
        EXPECT_EQ("node-set", r.text) << call;
    }
}

// Dotted quads are read without the C library; every text, of that form
// or near it, must read as inet_addr reads it (the empty node-set where it
// fails).
TEST_F(NetworkAddressesTest, AddressesReadAsTheCLibraryReadsThem) {
    std::vector<std::string> texts = {
        "1.2.3.4",     "0.0.0.0",     "255.255.255.255", "255.255.255.254", "256.1.1.1",   "1.2.3.256",
        "999.1.1.1",   "1.2.3.1000",  "1234.1.1.1",      "01.2.3.4",        "1.2.3.04",    "1.2.3.08",
        "00.0.0.0",    "0x1.2.3.4",   "1.2.3.0x4",       "1.2.3",           "1.2.3.4.",    "1.2.3.4.5",
        "1..2.3",      ".1.2.3",      "1.2.3.",          "1.2.3.4 ",        "1.2.3.4 x",
        "1.2.3.4x",    " 1.2.3.4",    "+1.2.3.4",        "1.-2.3.4",        "10.20.30.40", "100.200.250.255",
        "9.99.199.249"};
    // And random texts of digits, dots and the other characters the forms
    // hold, from a fixed seed.
    std::mt19937 random(20101);
    // Ten of the 22 characters are dots, so that many texts fall into several short parts. None is
    // a quote, an ampersand or an angle bracket, so the texts can go into the select attribute
    // unescaped.
    const std::string alphabet = "0123456789..........x ";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 18);
        // Plain remainders of the generator's output give the same texts on every platform, which
        // the standard distributions do not promise.
        for (int c = 0; c < length; ++c) text += alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    std::string body, expected;
    for (const std::string& text : texts) {
        // The brackets keep neighbouring results apart; without them "1" then "23" would equal
        // "12" then "3".
        body += "<xsl:value-of select=\"concat('[', kp:ip2number('" + text + "'), ']')\"/>";
        const in_addr_t network = ::inet_addr(text.c_str());
        expected += "[" + (network == INADDR_NONE ? std::string() : std::to_string(ntohl(network))) + "]";
    }
    Result r = run(body);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(expected, r.text);
}

// The fraction is dropped towards zero, then the low 32 bits are kept: -1.9 becomes -1, all ones,
// and 4294967297 becomes 1. NaN, infinity and 1e300 give 0.0.0.0.
TEST_F(NetworkAddressesTest, NumbersToAddresses) {
    expectValues({
        {"kp:number2ip(3232235777)", "192.168.1.1"},
        {"kp:number2ip(-1)", "255.255.255.255"},
        {"kp:number2ip(1.9)", "0.0.0.1"},
        {"kp:number2ip(-1.9)", "255.255.255.255"},
        {"kp:number2ip(4294967296)", "0.0.0.0"},
        {"kp:number2ip(4294967297)", "0.0.0.1"},
        {"kp:number2ip(0)", "0.0.0.0"},
        {"kp:number2ip('167772161')", "10.0.0.1"},
        {"kp:number2ip('abc')", "0.0.0.0"},
        {"kp:number2ip(1 div 0)", "0.0.0.0"},
        {"kp:number2ip(1e300)", "0.0.0.0"},
        {"kp:number2ip(kp:ip2number('172.16.254.3'))", "172.16.254.3"},
    });
}

TEST_F(NetworkAddressesTest, NumbersAreWrittenAsTheCLibraryWritesAddresses) {
    // Octets of one, two and three digits in every place.
    const uint32_t octets[] = {0, 7, 10, 99, 100, 255};
    std::string body, expected;
    for (uint32_t a : octets)
        for (uint32_t b : octets)
            for (uint32_t c : octets)
                for (uint32_t d : octets) {
                    // The octets are unsigned 32-bit values, so 255 << 24 does not overflow a
                    // signed int.
                    const uint32_t number = a << 24 | b << 16 | c << 8 | d;
                    body += "<xsl:value-of select='kp:number2ip(" + std::to_string(number) + ")'/>,";
                    in_addr address;
                    // inet_ntop expects the bytes in network order.
                    address.s_addr = htonl(number);
                    char dotted[INET_ADDRSTRLEN];
                    ASSERT_NE(nullptr, inet_ntop(AF_INET, &address, dotted, sizeof dotted));
                    expected += std::string(dotted) + ",";
                }
    Result r = run(body);
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(expected, r.text);
}

TEST_F(NetworkAddressesTest, NetmasksAreContiguousFromTheTop) {
    expectValues({
        {"kp:validate-netmask('255.255.255.0')", "true"},
        {"kp:validate-netmask('255.255.255.254')", "true"},
        {"kp:validate-netmask('128.0.0.0')", "true"},
        {"kp:validate-netmask('0.0.0.0')", "true"},
        {"kp:validate-netmask('255.255.65280')", "true"},
        {"kp:validate-netmask('255.255.128')", "false"},
        {"kp:validate-netmask('255.0.255.0')", "false"},
        {"kp:validate-netmask('0.0.0.1')", "false"},
        {"kp:validate-netmask('255.255.255.253')", "false"},
        {"kp:validate-netmask('127.0.0.0')", "false"},
    });
    // These fail while being read, before their bits are judged, so they raise an error instead of
    // returning false. The message ends with the mask as given, hence the trailing space for the
    // empty one.
    expectFailures({
        {"kp:validate-netmask('255.255.255.255')", "kp:validate-netmask() : invalid netmask format 255.255.255.255"},
        {"kp:validate-netmask('abc')", "kp:validate-netmask() : invalid netmask format abc"},
        {"kp:validate-netmask('')", "kp:validate-netmask() : invalid netmask format "},
    });
}

TEST_F(NetworkAddressesTest, ArgumentCountsAreChecked) {
    expectFailures({
        {"kp:ip2number()", "kp:ip2number() : invalid number of args 0"},
        {"kp:ips2number('a', 'b')", "kp:ips2number() : invalid number of args 2"},
        {"kp:number2ip()", "kp:number2ip() : invalid number of args 0"},
        {"kp:validate-netmask('a', 'b')", "kp:validate-netmask() : invalid number of args 2"},
    });
}

TEST_F(NetworkAddressesTest, MegabyteTextsDoNotRead) {
    const std::string big(1 << 20, '1');
    // The variable holds a tree fragment, so string() is needed to hand the functions plain text.
    Result r = run("<xsl:variable name='t'>" + big +
                   "</xsl:variable><xsl:value-of select='exsl:object-type(kp:ip2number(string($t)))'/>"
                   "<xsl:value-of select='exsl:object-type(kp:ips2number(string($t)))'/>");
    EXPECT_TRUE(r.ok) << r.errors;
    // Both results are printed with nothing between them.
    EXPECT_EQ("node-setnode-set", r.text);
}

}  // namespace
