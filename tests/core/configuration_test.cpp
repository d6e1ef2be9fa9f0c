/*
 * Feeds small configuration files to QXCPConfiguration::parse() and checks the values it yields or
 * the error it logs. Most tests run a table: each case is written to a temporary directory, parsed
 * into a new object and compared through its getters. parse() returns only 0 or -1, so the reason
 * for a refusal is looked up in the captured main log. The last test works on an already parsed
 * document, to reach the checks that take a message instead of a file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "configuration.h"
#include "support/test_support.h"

namespace {

using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

// The shortest connection the parser accepts; a file without any is refused, so tests of other
// settings start from this one.
const char kLocal[] = "<connection><local/></connection>";

// Supplies the root element. Its name is not significant to the parser: the application tests use
// a root called c.
std::string conf(const std::string& body) { return "<config>" + body + "</config>"; }

// The error is matched as a substring, because some messages go on with the file path or a system
// error.
struct BadCase {
    const char* name;
    std::string text;
    const char* error;  // the logged text
};

TEST(Configuration, RejectedFilesLogTheirError) {
    // An empty file counts as a read failure, while an unclosed element is a syntax error.
    // Protocol names are case-sensitive, so "ssh2" is unknown although SSH2 is accepted.
    const BadCase cases[] = {
        {"empty file", "", "Fail to read config file "},
        {"not xml", "<config><cache>", "Invalid syntax in config file "},
        {"no connection", conf("<cache><level>1</level></cache>"), "Failed to determine connection method"},
        {"remote without address", conf("<connection><remote><protocol>TCP</protocol></remote></connection>"),
         "unspecified remote connection protocol or address"},
        {"remote without protocol", conf("<connection><remote><address>h</address></remote></connection>"),
         "unspecified remote connection protocol or address"},
        {"lower-case protocol",
         conf("<connection><remote><protocol>ssh2</protocol><address>h</address></remote></connection>"),
         "Unknown remote connection protocol was specified 'ssh2'"},
        {"ssh without password or key",
         conf("<connection><remote><protocol>SSH2</protocol><address>h</address></remote></connection>"),
         "Either password or key_file must be not empty for remote SSH connection."},
    };
    TempDir dir;
    MainLogCapture log(dir);
    for (const BadCase& c : cases) {
        // Cleared for each case, so a message left by the case before can't satisfy the search
        // below.
        log.clear();
        std::string path = dir.write("qxcpcon.conf", c.text);
        QXCPConfiguration parsed;
        EXPECT_EQ(QXCPConfiguration::parse(path, parsed), -1) << c.name;
        EXPECT_NE(log.text().find(c.error), std::string::npos) << c.name << ": " << log.text();
        // A refused file must leave the object without a document, which callers can use to tell
        // that nothing was loaded.
        EXPECT_FALSE(parsed.getMessage()) << c.name;
    }

    log.clear();
    QXCPConfiguration parsed;
    EXPECT_EQ(QXCPConfiguration::parse(dir.file("missing.conf"), parsed), -1);
    EXPECT_NE(log.text().find("Fail to read config file " + dir.file("missing.conf") + ": No such file or directory"),
              std::string::npos);
}

TEST(Configuration, UnreadableFileIsRefused) {
    // Permission bits don't stop root from reading, so the refusal can't be provoked there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir dir;
    MainLogCapture log(dir);
    std::string path = dir.write("qxcpcon.conf", conf(kLocal));
    chmod(path.c_str(), 0);
    QXCPConfiguration parsed;
    EXPECT_EQ(QXCPConfiguration::parse(path, parsed), -1);
    EXPECT_NE(log.text().find("Permission denied"), std::string::npos);
}

TEST(Configuration, DefaultsAndFullFile) {
    TempDir dir;
    MainLogCapture log(dir);

    // An object that was never parsed has cache level 0, whereas a parsed file without a level
    // gives -1, as the minimal file below shows. The log level is -1 in both.
    QXCPConfiguration fresh;
    EXPECT_EQ(fresh.getLogLevel(), -1);
    EXPECT_EQ(fresh.getCacheLevel(), 0);

    QXCPConfiguration minimal;
    ASSERT_EQ(QXCPConfiguration::parse(dir.write("a.conf", conf(kLocal)), minimal), 0) << log.text();
    EXPECT_EQ(minimal.getLogLevel(), -1);
    EXPECT_EQ(minimal.getCacheLevel(), -1);
    EXPECT_FALSE(minimal.getProfile());
    EXPECT_EQ(minimal.getConnectionInfo().getType(), "NamedPipe");
    EXPECT_TRUE(minimal.getMainLogName().empty());
    ASSERT_TRUE(minimal.getMessage());

    // The line breaks inside paths put text between the elements, which must not be taken for
    // entries.
    const std::string full = conf(std::string(kLocal) +
                                  "<cache><level>2</level><preload>a.xsl</preload></cache>"
                                  "<profile><time>true</time></profile>"
                                  "<paths>\n  <xsl>/srv/xsl</xsl>\n  <etc></etc><etc>/srv/etc</etc><tmp/>"
                                  "<xsl>/srv/xsl2</xsl></paths>"
                                  "<logging><level>5</level><main>/var/log/m.log</main>"
                                  "<qxagent>/var/log/a.log</qxagent><transformation>/var/log/t.log</transformation>"
                                  "</logging>");
    QXCPConfiguration parsed;
    ASSERT_EQ(QXCPConfiguration::parse(dir.write("b.conf", full), parsed), 0) << log.text();
    EXPECT_EQ(parsed.getCacheLevel(), 2);
    EXPECT_TRUE(parsed.getProfile());
    EXPECT_EQ(parsed.getLogLevel(), 5);
    EXPECT_EQ(parsed.getMainLogName(), "/var/log/m.log");
    EXPECT_EQ(parsed.getAgentLogName(), "/var/log/a.log");
    EXPECT_EQ(parsed.getTransformationLogName(), "/var/log/t.log");
    // Empty values are ignored and a later child of the same name wins.
    EXPECT_EQ(parsed.getPath("xsl"), "/srv/xsl2");
    EXPECT_EQ(parsed.getPath("etc"), "/srv/etc");
    EXPECT_EQ(parsed.getPath("tmp"), "");
    // Only xsl and etc count: the repeated xsl takes one entry and the empty tmp is not stored at
    // all.
    EXPECT_EQ(parsed.getPaths().size(), 2u);

    // Copies share the document.
    QXCPConfiguration copy(parsed);
    EXPECT_EQ(copy.getMessage().get(), parsed.getMessage().get());
}

TEST(Configuration, ValueEdgeCases) {
    // A missing level and an unreadable one differ: no level gives -1, but the text "x" gives 0.
    // Profiling needs the exact text "true", so "TRUE" leaves it off.
    struct Case {
        const char* body;
        int cache;
        bool profile;
        int logLevel;
    } cases[] = {
        {"<cache/>", -1, false, -1},
        {"<cache><level>x</level></cache>", 0, false, -1},
        {"<profile><time>TRUE</time></profile>", -1, false, -1},
        {"<profile><time>true</time></profile>", -1, true, -1},
        {"<logging><main>m</main></logging>", -1, false, -1},
    };
    TempDir dir;
    MainLogCapture log(dir);
    for (const Case& c : cases) {
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(dir.write("c.conf", conf(std::string(kLocal) + c.body)), parsed), 0)
            << c.body;
        EXPECT_EQ(parsed.getCacheLevel(), c.cache) << c.body;
        EXPECT_EQ(parsed.getProfile(), c.profile) << c.body;
        EXPECT_EQ(parsed.getLogLevel(), c.logLevel) << c.body;
    }
}

TEST(Configuration, ConnectionDescriptions) {
    // Expected descriptions for each kind of connection. Without a user element the name is
    // qxagent0, and a remote element wins when local is present too. Both SSH versions give the
    // type QXCPSSH, and their port is reported as 0 even where the file says 22.
    struct Case {
        const char* name;
        const char* connection;
        const char* type;
        const char* address;  // null: only check that it is not empty
        int port;
        const char* user;
        const char* password;
    } cases[] = {
        {"local", "<local/>", "NamedPipe", "", 0, "qxagent0", ""},
        {"tcp", "<remote><protocol>TCP</protocol><address>10.1.2.3</address><port>4433</port></remote>", "TCP",
         "10.1.2.3", 4433, "qxagent0", ""},
        {"ssl defaults", "<remote><protocol>SSL</protocol><address>agent.example</address></remote>", "SSL",
         "agent.example", 0, "qxagent0", ""},
        {"remote wins over local",
         "<local/><remote><protocol>SSL</protocol><address>h</address><user>admin</user>"
         "<password>pw</password></remote>",
         "SSL", "h", 0, "admin", "pw"},
        {"ssh with key only",
         "<remote><protocol>SSH2</protocol><address>host1</address><user>u</user><key_file>/k</key_file>"
         "<port>22</port></remote>",
         "QXCPSSH", nullptr, 0, "u", ""},
        {"ssh1 with password", "<remote><protocol>SSH1</protocol><address>host1</address><password>p</password>"
                               "</remote>",
         "QXCPSSH", nullptr, 0, "qxagent0", "p"},
    };
    TempDir dir;
    MainLogCapture log(dir);
    for (const Case& c : cases) {
        QXCPConfiguration parsed;
        std::string text = conf(std::string("<connection>") + c.connection + "</connection>");
        ASSERT_EQ(QXCPConfiguration::parse(dir.write("d.conf", text), parsed), 0) << c.name << log.text();
        const QXL::QXLConnectionInfo& info = parsed.getConnectionInfo();
        EXPECT_EQ(info.getType(), c.type) << c.name;
        // For SSH the address is a command line and not a bare host, so those cases only check
        // that the host name occurs in it.
        if (c.address)
            EXPECT_EQ(info.getAddress(), c.address) << c.name;
        else
            EXPECT_NE(info.getAddress().find("host1"), std::string::npos) << c.name << ": " << info.getAddress();
        EXPECT_EQ(info.getPort(), c.port) << c.name;
        ASSERT_TRUE(info.getUser().name().isSpecified()) << c.name;
        EXPECT_EQ(info.getUser().name().get(), c.user) << c.name;
        // The user element fills only the name; the domain must stay unspecified, not become an
        // empty text.
        EXPECT_FALSE(info.getUser().domain().isSpecified()) << c.name;
        EXPECT_EQ(info.getPassword(), c.password) << c.name;
        // The SSH password never appears on the command line.
        if (*c.password) {
            // Cases without a password skip this, since searching for an empty string always
            // matches at position 0.
            EXPECT_EQ(info.getAddress().find(c.password), std::string::npos) << c.name;
        }
    }
}

TEST(Configuration, ParsePeerLeavesTheDescriptionOnFailure) {
    TempDir dir;
    MainLogCapture log(dir);
    QXCPConfiguration good;
    ASSERT_EQ(QXCPConfiguration::parse(
                  dir.write("e.conf", conf("<connection><remote><protocol>TCP</protocol><address>a</address>"
                                           "<port>1</port></remote></connection>")),
                  good),
              0);
    // A filled copy that serves as the marker: after the failed call its type and address must
    // still be those of the TCP connection.
    QXL::QXLConnectionInfo info = good.getConnectionInfo();

    QXCPConfiguration bad;
    ASSERT_EQ(QXCPConfiguration::parse(dir.write("f.conf", conf(kLocal)), bad), 0);
    // A file without a connection would be refused by parse(), so the element is removed from a
    // document that has already been accepted. The path starts below the root element, hence
    // "/connection" and not "/config/connection".
    std::unique_ptr<QXL::QXLMessageIterator> it(bad.getMessage()->newIterator());
    ASSERT_EQ(it->seek("/connection"), 0);
    ASSERT_EQ(it->remove(), 0);
    // parse_peer() returns -1 and must not leave a half-written description, so a caller can keep
    // using the one it had.
    EXPECT_EQ(parse_peer(*bad.getMessage(), info), -1);
    EXPECT_EQ(info.getType(), "TCP");
    EXPECT_EQ(info.getAddress(), "a");

    // The document form refuses the same document as a whole.
    QXCPConfiguration again;
    // This overload takes a message and applies the same connection check as the file form, so the
    // altered document is refused here too.
    EXPECT_EQ(QXCPConfiguration::parse(*bad.getMessage(), again), -1);
}

}  // namespace
