// The value parts of records: fixed-capacity strings, optional properties,
// record constructors and the SSH command line.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sdk/connection_info.h"
#include "sdk/env_records.h"
#include "sdk/info_records.h"
#include "sdk/limited_length_string.h"
#include "sdk/property.h"

using namespace QXL;

// The capacity includes the terminating zero, so a Short of 16 holds at most 15 characters; the
// cut in the last row of the table below follows from that.
typedef limited_length_string<16> Short;

TEST(LimitedLengthStringTest, States) {
    struct Case {
        const char* what;
        const char* text;  // null: assign a null pointer
        bool specifyFalse;
        bool specified;
        const char* content;
    };
    const Case cases[] = {
        {"null", nullptr, false, false, ""},
        {"empty text", "", false, true, ""},
        {"empty text, then specify(false)", "", true, false, ""},
        {"text", "abc", false, true, "abc"},
        {"text, then specify(false)", "abc", true, true, "abc"},
        {"fifteen characters fit", "123456789012345", false, true, "123456789012345"},
        {"sixteen are cut to fifteen", "1234567890123456", false, true, "123456789012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a string that already holds text, so an assignment that left old
        // characters or the old flag behind would show up. A null pointer clears both the text and
        // the flag, while "" clears the text and counts as specified.
        Short s("previous text");
        s = c.text;
        // Withdrawing the flag leaves the characters alone: "abc" still reads "abc" afterwards.
        if (c.specifyFalse) s.specify(false);
        EXPECT_EQ(c.specified, s.isSpecified());
        EXPECT_STREQ(c.content, s.c_str());
    }
    EXPECT_EQ(15u, std::strlen(Short(std::string(40, 'x')).c_str()));
    Short unspecified;
    EXPECT_FALSE(unspecified.isSpecified());
    Short emptyFromString(std::string(""));
    EXPECT_TRUE(emptyFromString.isSpecified());
}

TEST(LimitedLengthStringTest, Compare) {
    Short unspecified, empty(""), a("a"), b("b");
    limited_length_string<256> longB("b"), longAb("ab");
    // An unspecified string sorts before an empty one, and two unspecified ones are equal. Without
    // that rule an ordering could not tell "not given" from "given as empty".
    EXPECT_EQ(-1, unspecified.compare(empty));
    EXPECT_EQ(1, empty.compare(unspecified));
    EXPECT_EQ(0, unspecified.compare(Short()));
    EXPECT_LT(empty.compare(a), 0);
    EXPECT_LT(a.compare(b), 0);
    EXPECT_EQ(0, b.compare(longB));  // any capacity
    EXPECT_GT(b.compare(longAb), 0);
    // "a" is a prefix of "ab", and the shorter text sorts first.
    EXPECT_LT(a.compare(longAb), 0);
    EXPECT_TRUE(unspecified < empty);
    EXPECT_FALSE(b < longB);
}

TEST(PropertyTest, OptionalPropertyCopyKeepsTheFlag) {
    QXLOptionalProperty<std::string> p;
    EXPECT_FALSE(p.isSpecified());
    p = std::string("v");
    QXLOptionalProperty<std::string> copy(p);
    EXPECT_TRUE(copy.isSpecified());
    EXPECT_EQ("v", copy.get());
    copy.specify(false);  // the value stays
    EXPECT_EQ("v", copy.get());
    // Assignment takes over the flag as well as the value: p was specified before and ends
    // unspecified, still holding "v".
    p = copy;
    EXPECT_FALSE(p.isSpecified());
    EXPECT_EQ("v", p.get());

    QXLProperty<long long> plain;
    EXPECT_EQ(0, plain.get());
    plain.set(5);
    QXLProperty<long long> plainCopy = plain;
    EXPECT_EQ(5, static_cast<const long long&>(plainCopy));
}

TEST(RecordValuesTest, OSLeavesNullArgumentsUnspecified) {
    // A null among the constructor arguments leaves its own property unspecified and does not
    // shift the others: the fourth argument still lands in version.
    QXLOS os("linux", nullptr, nullptr, "5.10");
    EXPECT_TRUE(os.platform.isSpecified());
    EXPECT_EQ("linux", os.platform.get());
    EXPECT_FALSE(os.name.isSpecified());
    EXPECT_FALSE(os.kernel.isSpecified());
    EXPECT_EQ("5.10", os.version.get());
}

TEST(RecordValuesTest, InfoTextOperations) {
    QXLInfo info("Operation", "op", true);
    // Added so that the assignment below has a parameter to drop; without it the check for an
    // empty list would prove nothing.
    info.addParameter("p", QXLInfo("x"));
    info.addToMessage(" xslt.backup");
    EXPECT_EQ("Operation xslt.backup", info.getMessage());
    info = std::string("Restarted");  // drops the parameters, keeps name and flag
    EXPECT_EQ("Restarted", info.getMessage());
    EXPECT_TRUE(info.getParameters().empty());
    EXPECT_EQ("op", info.getName());
    EXPECT_TRUE(info.getFlag());
}

TEST(ConnectionInfoTest, FreshDescriptionLogsOnAsTheAgentUser) {
    QXLConnectionInfo info;
    EXPECT_EQ("", info.getType());
    EXPECT_EQ("", info.getAddress());
    EXPECT_EQ(0, info.getPort());
    EXPECT_EQ("", info.getPassword());
    EXPECT_TRUE(info.getUser().name().isSpecified());
    EXPECT_EQ("qxagent0", info.getUser().name().get());
    EXPECT_FALSE(info.getUser().domain().isSpecified());
    EXPECT_TRUE(info.getUser().realm().isEmpty());
}

TEST(SshAddressTest, CommandLine) {
    struct Case {
        const char* what;
        int version;
        const char* host;
        const char* user;
        const char* keyFile;
        const char* extra;
        const char* command;  // "" = refused
    };
    // A host or user that starts with a dash would be taken by ssh as an option, and a space or
    // newline would split a word, so such input gives an empty command. The extra text is appended
    // after the host as it is, spaces included.
    const Case cases[] = {
        {"key file", QXLSshAddress::SSH2, "node1", "qxagent0", "/root/.ssh/id", "",
         "ssh -2 -l qxagent0 -i /root/.ssh/id node1"},
        {"ssh1, no key", QXLSshAddress::SSH1, "10.0.0.1", "root", "", "", "ssh -1 -l root 10.0.0.1"},
        {"no user", QXLSshAddress::SSH2, "node1", "", "", "", "ssh -2 node1"},
        {"extra words", QXLSshAddress::SSH2, "node1", "u", "", "qxagent --stdio", "ssh -2 -l u node1 qxagent --stdio"},
        {"empty host", QXLSshAddress::SSH2, "", "u", "", "", ""},
        {"host as an option", QXLSshAddress::SSH2, "-oProxyCommand=sh", "u", "", "", ""},
        {"host with a space", QXLSshAddress::SSH2, "node1 rm", "u", "", "", ""},
        {"user with a space", QXLSshAddress::SSH2, "node1", "u -o x", "", "", ""},
        {"user as an option", QXLSshAddress::SSH2, "node1", "-x", "", "", ""},
        {"key file with a newline", QXLSshAddress::SSH2, "node1", "u", "/k\nx", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXLSshAddress a;
        a.setVersion(c.version);
        a.setHost(c.host);
        a.setUser(c.user);
        a.setKeyFile(c.keyFile);
        // The password is set in every case, refused ones too, because ssh has no option for it
        // and a command line can be seen in the process list; the find below checks that it stays
        // out.
        a.setPassword("s3cret");
        std::string command = a.getCommand(c.extra);
        EXPECT_EQ(c.command, command);
        EXPECT_EQ(std::string::npos, command.find("s3cret"));
    }
}
