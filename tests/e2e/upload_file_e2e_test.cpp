// kp:upload-file in real transformations of the "xslt" operator, connected
// to the real stand-in agent: the local file in chunks of 16384 bytes, each
// to every environment in EID order, lying byte for byte in the
// environments' directories afterwards; the errors it answers as its
// result (no environment, a local file that cannot be opened or read, the
// agent's refusal, which stops the copy) and the argument errors that fail
// the transformation.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "agent_process.h"
#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "support/stylesheet_run.h"
#include "support/test_support.h"
#include "protocol/xml_message.h"
#include "xslt_operator.h"

namespace {

using e2e::AgentProcess;
using qxcp_test::TempDir;

// Three containers of the demo data, in EID order.
const char kFirst[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01";
const char kSecond[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c02";
const char kThird[] = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c03";

// One upload command as the agent logged it.
struct Sent {
    std::string eid;
    long long offset;
    long long size;
    bool operator==(const Sent& o) const { return eid == o.eid && offset == o.offset && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const Sent& s) {
    return out << "{" << s.eid << " " << s.offset << " " << s.size << "}";
}

class UploadFileE2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QXCP_ROOT", root.path().c_str(), 1);
        xslRegisterExtensions();
        QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
        QXCPApplication::instance().setCacheLevel(0);
        ASSERT_TRUE(agent.start({"--demo", "--log", root.file("messages.log")}))
            << agent.errors();
        mkdir(root.file("xsl").c_str(), 0700);
        const std::string text = "<qxcpcon><connection><local/></connection><paths><xsl>" + root.file("xsl") +
                                 "</xsl></paths></qxcpcon>";
        QXCPConfiguration parsed;
        ASSERT_EQ(0, QXCPConfiguration::parse(root.write("qxcpcon.conf", text), parsed));
        QXCPApplication::instance().setConfiguration(parsed);
        QXL::auto_destroy<QXAXML> conf(new QXAXML());
        ASSERT_EQ(0, conf->parse(text.data(), static_cast<int>(text.size()), 0));
        op = new XSLTOperator();
        op->setID("xslt");
        op->setConfiguration(conf.get());
        ASSERT_EQ(0, QXCPApplication::instance().connect(op)) << log.text();
    }
    void TearDown() override {
        if (op && op->getAccesser()) op->getAccesser()->terminate();
        if (op) op->initAccesser(nullptr);
        op.reset();
        unsetenv("QXCP_ROOT");
    }

    // The errors: libxslt's reports and the main log.
    typedef qxcp_test::StylesheetResult Result;

    // The value of kp:upload-file with these arguments (XPath text), `more`
    // before it in the stylesheet's template.
    Result call(const std::string& arguments, const std::string& more = "") {
        const std::string name = "t" + std::to_string(++m_sheets) + ".xsl";
        root.write("xsl/" + name,
                   "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
                   "xmlns:kp='" QXCP_XSL_NAMESPACE "'><xsl:template match='/'>" + more +
                       "<r>[<xsl:value-of select=\"kp:upload-file(" + arguments + ")\"/>]</r>"
                       "</xsl:template></xsl:stylesheet>");
        m_errors.text.clear();
        log.clear();
        Result r = qxcp_test::applyToEmptyInput(*op, name, root.file("xsl"));
        r.errors = m_errors.text + log.text();
        return r;
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    static std::string eids(const std::vector<std::string>& list) {
        std::string tree = "<xsl:variable name='eids'>";
        for (const std::string& eid : list) tree += "<eid>" + eid + "</eid>";
        return tree + "</xsl:variable>";
    }

    std::string envFile(const std::string& eid, const std::string& path) const {
        return root.path() + "/var/lib/qxagent/env/" + eid + path;
    }

    // The upload commands the agent got, in order.
    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        std::istringstream lines(qxl_test::readFile(root.file("messages.log")));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("<upload>") == std::string::npos) continue;
            out.push_back({between(line, "host"), std::strtoll(between(line, "offset").c_str(), nullptr, 10),
                           std::strtoll(between(line, "size").c_str(), nullptr, 10)});
        }
        return out;
    }

    // The text of the first element `name` of the line.
    static std::string between(const std::string& line, const std::string& name) {
        std::string::size_type start = line.find("<" + name + ">");
        if (start == std::string::npos) return "<no " + name + ">";
        start += name.size() + 2;
        return line.substr(start, line.find("</" + name + ">", start) - start);
    }

    TempDir root;
    qxcp_test::MainLogCapture log{root};
    AgentProcess agent{root.path()};
    boost::intrusive_ptr<XSLTOperator> op;
    qxcp_test::GenericErrors m_errors;
    int m_sheets = 0;
};

TEST_F(UploadFileE2E, TheFileGoesInChunksToEveryEnvironmentInEidOrder) {
    std::string content;
    for (int i = 0; i < 40000; ++i) content += static_cast<char>((i * 7919) % 251);
    const std::string local = root.write("upload.bin", content);

    Result r = call(quoted(local) + ", '/backup.tar', $eids", eids({kSecond, kFirst}));
    ASSERT_TRUE(r.ok) << r.errors;
    EXPECT_EQ("[]", r.text) << r.errors << agent.errors();
    EXPECT_EQ(content, qxl_test::readFile(envFile(kFirst, "/backup.tar")));
    EXPECT_EQ(content, qxl_test::readFile(envFile(kSecond, "/backup.tar")));
    EXPECT_FALSE(e2e::exists(envFile(kThird, "")));
    const std::vector<Sent> expected = {{kFirst, -2, 16384},    {kSecond, -2, 16384},   {kFirst, 16384, 16384},
                                        {kSecond, 16384, 16384}, {kFirst, 32768, 7232}, {kSecond, 32768, 7232}};
    EXPECT_EQ(expected, sent());
}

TEST_F(UploadFileE2E, AFileOfOneChunkAndAnEmptyFileToOneEnvironment) {
    const std::string full(16384, 'x');
    Result r = call(quoted(root.write("full.bin", full)) + ", '/full.bin', " + quoted(kThird));
    EXPECT_EQ("[]", r.text) << r.errors;
    // The empty file replaces what the environment had under that name.
    root.write("stale", "stale");
    mkdir(envFile(kThird, "/etc").c_str(), 0755);
    rename(root.file("stale").c_str(), envFile(kThird, "/etc/empty").c_str());
    r = call(quoted(root.write("empty.bin", "")) + ", 'etc/empty', " + quoted(kThird));
    EXPECT_EQ("[]", r.text) << r.errors;

    EXPECT_EQ(full, qxl_test::readFile(envFile(kThird, "/full.bin")));
    EXPECT_TRUE(e2e::exists(envFile(kThird, "/etc/empty")));
    EXPECT_EQ("", qxl_test::readFile(envFile(kThird, "/etc/empty")));
    const std::vector<Sent> expected = {{kThird, -2, 16384}, {kThird, -2, 0}};
    EXPECT_EQ(expected, sent());
}

TEST_F(UploadFileE2E, ARefusedChunkStopsTheCopyWithTheAgentsText) {
    // The second environment has a directory where the file would go.
    const std::string content(20000, 'z');
    const std::string local = root.write("upload.bin", content);
    for (const std::string& d : {envFile("", ""), envFile(kSecond, ""), envFile(kSecond, "/taken")})
        ASSERT_EQ(0, mkdir(d.c_str(), 0755)) << d;

    Result r = call(quoted(local) + ", '/taken', $eids", eids({kThird, kSecond, kFirst}));
    EXPECT_EQ("[File uploading failed with error: not a regular file: /taken]", r.text) << r.errors;
    // The first environment keeps the chunk it got; the third got nothing,
    // and no second chunk was read.
    EXPECT_EQ(content.substr(0, 16384), qxl_test::readFile(envFile(kFirst, "/taken")));
    EXPECT_FALSE(e2e::exists(envFile(kThird, "")));
    const std::vector<Sent> expected = {{kFirst, -2, 16384}, {kSecond, -2, 16384}};
    EXPECT_EQ(expected, sent());

    // The agent's refusal of a path outside the environment, and of an
    // environment it does not know.
    r = call(quoted(local) + ", '../../escape', " + quoted(kFirst));
    EXPECT_EQ("[File uploading failed with error: path outside the environment: ../../escape]", r.text);
    r = call(quoted(local) + ", '/x', '99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09'");
    EXPECT_EQ("[File uploading failed with error: no such environment 99999999-5e6f-4a1b-8c2d-3e4f5a6b7c09]", r.text);
    EXPECT_FALSE(e2e::exists(root.path() + "/var/lib/escape"));
}

TEST_F(UploadFileE2E, LocalFilesAndEnvironmentListsThatGiveNothingToSend) {
    const std::string missing = root.file("missing.bin");
    const std::string local = root.write("upload.bin", "data");
    const struct {
        std::string arguments, more, text;
    } cases[] = {
        {quoted(missing) + ", '/x', " + quoted(kFirst), "",
         "[Cannot open file " + missing + " : " + std::strerror(ENOENT) + "]"},
        {quoted(root.path()) + ", '/x', " + quoted(kFirst), "",
         "[Cannot read file " + root.path() + " : " + std::strerror(EISDIR) + "]"},
        {quoted(local) + ", '/x', 'no-guid'", "", "[VPS list is empty.]"},
        {quoted(local) + ", '/x', $eids", eids({}), "[VPS list is empty.]"},
        {quoted(local) + ", '/x', $eids", eids({"no-guid", ""}), "[VPS list is empty.]"},
        // The environments are looked at before the local file.
        {quoted(missing) + ", '/x', ''", "", "[VPS list is empty.]"},
    };
    for (const auto& c : cases) {
        Result r = call(c.arguments, c.more);
        EXPECT_TRUE(r.ok) << c.arguments << "\n" << r.errors;
        EXPECT_EQ(c.text, r.text) << c.arguments;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(UploadFileE2E, WrongArgumentsFailTheTransformation) {
    const struct {
        std::string arguments, reported;
    } cases[] = {
        {"'a', 'b'", "kp:upload-file() : invalid number of args 2"},
        {"'a', 'b', 'c', 'd'", "kp:upload-file() : invalid number of args 4"},
        {"", "kp:upload-file() : invalid number of args 0"},
        // Environments must be a string or nodes.
        {"'a', 'b', 42", ""},
    };
    for (const auto& c : cases) {
        Result r = call(c.arguments);
        EXPECT_FALSE(r.ok) << c.arguments;
        EXPECT_NE(std::string::npos, r.errors.find(c.reported)) << c.arguments << "\n" << r.errors;
    }
    EXPECT_TRUE(sent().empty());
}

}  // namespace
