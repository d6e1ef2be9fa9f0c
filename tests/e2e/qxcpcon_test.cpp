// qxcpcon end to end: the real program (QXCPCON_PATH) under a temporary
// root, beside the real qxagent where it needs one. Its command line and exit
// statuses, request packets answered by the web request operator, the
// transformation mode on files and on standard input, the write-back into
// the input file (atomic, attributes kept, nothing changed or left behind on
// failure), and the redirection ports from the agent.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/agent_process.h"
#include "support/temp_dir.h"

namespace {

using e2e::AgentProcess;
using qxcp_test::TempDir;

const char kUsage[] =
    "qxcpcon [<options>]\n"
    "\t-f,--config <file>\tread config from <file>\n"
    "\t-r,--request <file>\tspecify input request\n"
    "\t-d,--debug <level>\tspecify debug level\n"
    "\t-c,--cache 0|1|2\tspecify cache level\n"
    "\t-p,--getport\tget QXCP redirection port(s) number\n"
    "\t-x,--xsltproc <xsl> <xml>\tprocess transformation like xsltproc utility\n"
    "\t-i,--inplace\twrite result of transformation to input file (used only with -x)\n"
    "\t-n,--noconnect\tdo not connect to qxagent on start\n"
    "\t-h,--help\tthis help\n";

const char kAgentUsers[] =
    "<agent>"
    "<realm guid='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' name='System' type='0' builtin='true' base_dn='dc=n'/>"
    "<realm guid='8e1f4d2c-3b5a-4c7e-a1d9-6f0b2e4c8a13' name='Containers' type='1000'/>"
    "<user name='admin' realm='5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a' password='pw-admin' roles='administrator'/>"
    "<node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'/>"
    "</agent>";
const char kPorts[] = "controlpanel_port=\"4643\";tolvar_port=\"8443\";\n";
const char kAgentFixture[] =
    "<agent><redirect name='qxjn' port='4643'/><redirect name='qxjn-tolvar' port='8443'/>"
    "</agent>";

std::string fixture(const std::string& name) {
    return std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/qxcpcon/" + name;
}

// How one run of the program ended.
struct Outcome {
    int status = -1;  // the exit status; 1000 + signal when it was killed
    std::string out;
    std::string err;
};

// The names in a directory, sorted.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (struct dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class QxcpconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.path().empty());
        for (const char* dir : {"/etc", "/etc/qxcp", "/xsl", "/work"}) mkdir(root.file(dir).c_str(), 0755);
        writeConfig(root.file("xsl"), "<login>login.xsl</login>");
    }

    // The configuration at the fixed path: the local agent of the root, the
    // stylesheet directory and names, and the operators' section.
    void writeConfig(const std::string& xslDirectory, const std::string& xslNames) {
        root.write("etc/qxcp/qxcpcon.conf",
                   "<qxcpcon>\n"
                   "  <connection><local/></connection>\n"
                   "  <paths><xsl>" + xslDirectory + "</xsl></paths>\n"
                   "  <xsl>" + xslNames + "</xsl>\n"
                   "  <operators><default_pool><timeout_process>30</timeout_process></default_pool></operators>\n"
                   "</qxcpcon>\n");
    }

    // Runs qxcpcon with the arguments, `input` on standard input, in `cwd`
    // (the root when empty); killed after a minute.
    Outcome run(const std::vector<std::string>& args, const std::string& input = std::string(),
            const std::string& cwd = std::string()) {
        Outcome r;
        const std::string in = root.write("stdin.txt", input);
        const std::string out = root.file("stdout.txt"), err = root.file("stderr.txt");
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const std::string dir = cwd.empty() ? root.path() : cwd;

        pid_t pid = fork();
        if (pid == 0) {
            setenv("QXCP_ROOT", root.path().c_str(), 1);
            int i = open(in.c_str(), O_RDONLY);
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid < 0) return r;
        int status = 0;
        const long long end = qxl_test::nowMs() + 60000;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (qxl_test::nowMs() >= end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(5000);
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        r.out = qxl_test::readFile(out);
        r.err = qxl_test::readFile(err);
        return r;
    }

    bool startAgent(const std::vector<std::string>& env = {}, const char* data = kAgentFixture) {
        agent.reset(new AgentProcess(root.path()));
        return agent->start({"--fixture", root.write("agent.xml", data)}, env);
    }

    // A copy of doc.xml in the work directory, with the mode given.
    std::string workInput(mode_t mode) {
        const std::string path = root.write("work/data.xml", qxl_test::readFile(fixture("doc.xml")));
        chmod(path.c_str(), mode);
        return path;
    }

    TempDir root;
    std::unique_ptr<AgentProcess> agent;
    std::string program = QXCPCON_PATH;
};

// The modes that run stylesheets.
class QxcpconStylesheetTest : public QxcpconTest {};

// Option rules and the statuses they give, without any agent (-n) unless a
// case says otherwise.
TEST_F(QxcpconTest, OptionsUsageAndStatuses) {
    const std::string style = fixture("greeting.xsl"), doc = fixture("doc.xml");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        bool usage;       // stderr is exactly the usage text
        std::string err;  // else: a text stderr must hold ("" for none)
    };
    const Case cases[] = {
        {"help", {"-h"}, 255, true, ""},
        {"long help", {"--help"}, 255, true, ""},
        {"help wins over a mode", {"-n", "-x", style, doc, "-h"}, 255, true, ""},
        {"unknown option", {"-n", "-z"}, 255, true, ""},
        {"unknown long option", {"--bogus"}, 255, true, ""},
        {"missing value", {"-n", "-f"}, 255, true, ""},
        {"-i alone", {"-n", "-i"}, 255, true, ""},
        {"-i with -x but no input", {"-n", "-i", "-x", style}, 255, true, ""},
        {"-x without input", {"-n", "-x", style}, 255, true, ""},
        {"no mode", {"-n"}, 0, false, ""},
        {"-d takes -r as its level", {"-n", "-d", "-r", "missing.xml"}, 0, false, ""},
        {"--debug without value leaves -r", {"-n", "--debug", "-r", "missing.xml"}, 255, false,
         "can't read file missing.xml"},
        {"--debug=N", {"-n", "--debug=3", "-r", "missing.xml"}, 255, false, "can't read file missing.xml"},
        {"-c with a value", {"-n", "-c", "2"}, 0, false, ""},
        {"--cache without value", {"-n", "--cache"}, 0, false, ""},
        {"-r before -x", {"-n", "-x", style, doc, "-r", "missing.xml"}, 255, false, "can't read file missing.xml"},
        {"configuration that cannot be read", {"-n", "-f", root.file("none.conf")}, 255, false, ""},
        {"no agent to connect to", {}, 255, false, "Failed to connect to QXAgent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(c.args);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_EQ("", r.out);
        if (c.usage) {
            EXPECT_EQ(kUsage, r.err);
        } else {
            EXPECT_EQ(std::string::npos, r.err.find("qxcpcon [<options>]")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        }
    }
}

// -c is accepted and changes nothing: the connector's stylesheets are never
// shared, whatever level is asked for.
TEST_F(QxcpconStylesheetTest, CacheLevelHasNoEffect) {
    // Where the daemon keeps its shared stylesheet cache.
    for (const char* dir : {"/var", "/var/qxcp", "/var/qxcp/ipc"}) mkdir(root.file(dir).c_str(), 0755);
    const std::vector<std::string> plain{"-n", "-x", fixture("greeting.xsl"), fixture("doc.xml")};
    Outcome expected = run(plain);
    ASSERT_EQ(0, expected.status) << expected.err;
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-c", "2"},
                                                  std::vector<std::string>{"--cache=1"}}) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), plain.begin(), plain.end());
        Outcome r = run(args);
        EXPECT_EQ(expected.status, r.status) << r.err;
        EXPECT_EQ(expected.out, r.out);
    }
    EXPECT_EQ(std::vector<std::string>{}, listDir(root.file("var/qxcp/ipc")));
}

TEST_F(QxcpconStylesheetTest, TransformsFileAndStandardInput) {
    Outcome file = run({"-n", "-x", fixture("greeting.xsl"), fixture("doc.xml")});
    EXPECT_EQ(0, file.status) << file.err;
    EXPECT_EQ("hello world", file.out);

    // Relative paths name files of the working directory.
    Outcome relative = run({"-n", "-x", "greeting.xsl", "doc.xml"}, std::string(), fixture(""));
    EXPECT_EQ(0, relative.status) << relative.err;
    EXPECT_EQ("hello world", relative.out);

    Outcome input = run({"-n", "-x", fixture("greeting.xsl"), "-"}, "<doc><name>stdin</name></doc>");
    EXPECT_EQ(0, input.status) << input.err;
    EXPECT_EQ("hello stdin", input.out);

    // Standard input has no file to write back: -i is ignored.
    const std::vector<std::string> before = listDir(root.path());
    Outcome inPlace = run({"-n", "-i", "-x", fixture("greeting.xsl"), "-"}, "<doc><name>again</name></doc>");
    EXPECT_EQ(0, inPlace.status) << inPlace.err;
    EXPECT_EQ("hello again", inPlace.out);
    EXPECT_EQ(before, listDir(root.path()));
}

// kp:die ends the run as a failed transformation (status 500, low byte 244)
// with its message on the log (which writes its line break as "\n"); a
// kp:die whose test is false changes nothing.
TEST_F(QxcpconStylesheetTest, DieEndsTheRunWithItsMessage) {
    Outcome r = run({"-n", "-x", fixture("dies.xsl"), fixture("doc.xml")});
    EXPECT_EQ(500 & 0xff, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("kp:die : XSL transformation stops")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("kp:die : message:\\ngiven up on world")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("no document")) << r.err;
}

// A page that writes nothing is an empty result: nothing on standard
// output, an empty file in place of the input.
TEST_F(QxcpconStylesheetTest, AnEmptyResultWritesNothing) {
    Outcome out = run({"-n", "-x", fixture("empty.xsl"), fixture("doc.xml")});
    EXPECT_EQ(0, out.status) << out.err;
    EXPECT_EQ(0u, out.out.size());
    const std::string input = workInput(0640);
    Outcome inPlace = run({"-n", "-i", "-x", fixture("empty.xsl"), input});
    EXPECT_EQ(0, inPlace.status) << inPlace.err;
    EXPECT_EQ(0u, qxl_test::readFile(input).size());
}

// A stylesheet that reads but does not compile is reported as such, with
// libxslt's own reason before it, never with an errno text that belongs to
// nothing.
TEST_F(QxcpconStylesheetTest, ARefusedStylesheetIsReportedWithItsReason) {
    Outcome r = run({"-n", "-x", fixture("refused.xsl"), fixture("doc.xml")});
    EXPECT_NE(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("refused.xsl': compilation failed")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("value-of")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Success")) << r.err;
}

TEST_F(QxcpconStylesheetTest, UnreadableInputEndsTheRun) {
    Outcome missing = run({"-n", "-x", fixture("greeting.xsl"), root.file("missing.xml")});
    EXPECT_EQ(255, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("can't read file " + root.file("missing.xml"))) << missing.err;
    EXPECT_EQ("", missing.out);

    for (const char* text : {"", "not xml", "<doc>"}) {
        SCOPED_TRACE(text);
        Outcome bad = run({"-n", "-x", fixture("greeting.xsl"), "-"}, text);
        EXPECT_EQ(255, bad.status);
        EXPECT_NE(std::string::npos, bad.err.find("failed to parse request from -")) << bad.err;
        EXPECT_EQ("", bad.out);
    }
}

// The result replaces the input file in one rename; the temporary file is
// made beside the input, not in the working directory, which here cannot
// hold files at all.
TEST_F(QxcpconStylesheetTest, InPlaceReplacesTheInputKeepingItsAttributes) {
    const std::string input = workInput(0604);
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(0, chown(input.c_str(), 4321, 4322));
    }

    Outcome r = run({"-n", "-i", "-x", fixture("greeting.xsl"), input}, std::string(), "/proc");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("hello world", qxl_test::readFile(input));
    struct stat st;
    ASSERT_EQ(0, stat(input.c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777);
    if (asRoot) {
        EXPECT_EQ(4321u, st.st_uid);
        EXPECT_EQ(4322u, st.st_gid);
    }
    EXPECT_EQ(std::vector<std::string>{"data.xml"}, listDir(root.file("work")));

    // A relative input path names the file in the working directory.
    root.write("work/data.xml", "<doc><name>relative</name></doc>");
    Outcome relative = run({"-n", "-i", "-x", fixture("greeting.xsl"), "data.xml"}, std::string(), root.file("work"));
    ASSERT_EQ(0, relative.status) << relative.err;
    EXPECT_EQ("hello relative", qxl_test::readFile(input));
    EXPECT_EQ(std::vector<std::string>{"data.xml"}, listDir(root.file("work")));
}

// A failing run leaves the input as it was and no temporary file behind.
TEST_F(QxcpconStylesheetTest, InPlaceFailureLeavesTheInputUntouched) {
    struct Case {
        const char* what;
        std::string style;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"missing stylesheet (404)", fixture("missing.xsl"), 404 & 0xff, "Failed to handle request"},
        {"failing transformation (500)", fixture("stops.xsl"), 500 & 0xff, "Failed to handle request"},
        {"answer that cannot be written", fixture("unknown-tag.xsl"), 255, "Failed to handle request"},
        {"answer without body", fixture("xsl/screens/download.xsl"), 1, "Request processing failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = workInput(0640);
        const std::string original = qxl_test::readFile(input);
        Outcome r = run({"-n", "-i", "-x", c.style, input});
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_EQ("", r.out);
        EXPECT_EQ(original, qxl_test::readFile(input));
        struct stat st;
        ASSERT_EQ(0, stat(input.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 07777);
        EXPECT_EQ(std::vector<std::string>{"data.xml"}, listDir(root.file("work")));
    }
    // The same failures without -i: the status is the same, nothing printed.
    Outcome plain = run({"-n", "-x", fixture("xsl/screens/download.xsl"), fixture("doc.xml")});
    EXPECT_EQ(1, plain.status);
    EXPECT_EQ("", plain.out);
}

// Request packets answered as the daemon's "webcp" pool answers them, with
// the pages of tests/fixtures/qxcpcon/xsl and the agent's sessions.
class QxcpconRequestTest : public QxcpconStylesheetTest {
protected:
    void SetUp() override {
        QxcpconStylesheetTest::SetUp();
        writeConfig(fixture("xsl"),
                    "<login>login.xsl</login><http403>http403.xsl</http403><http500>http500.xsl</http500>");
    }

    // A session of the agent's administrator: its ticket.
    std::string logOn() {
        e2e::Client client = e2e::Client::local(*agent);
        if (!client.pipe) return std::string();
        e2e::Msg reply(client.ask(agent_test::request(agent_test::logOn("sessionm", "login", "admin", "pw-admin",
                                                                              "<item><name>auth-type</name><value>0</value></item>"))));
        return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
    }

    // The packet fixture with the ticket put in for "@TICKET@"; its text.
    std::string packetText(const std::string& name, const std::string& ticket) {
        static const std::string kPlaceholder = "@TICKET@";
        std::string text = qxl_test::readFile(fixture("requests/" + name));
        for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at))
            text.replace(at, kPlaceholder.size(), ticket);
        return text;
    }
    std::string packet(const std::string& name, const std::string& ticket) {
        return root.write(name, packetText(name, ticket));
    }
};

TEST_F(QxcpconRequestTest, AnswersRequestPackets) {
    ASSERT_TRUE(startAgent({}, kAgentUsers)) << agent->errors();
    const std::string ticket = logOn();
    ASSERT_FALSE(ticket.empty());
    struct Case {
        const char* what;
        std::string packet;
        std::string ticket;
        int status;
        std::string out;  // a text the output holds ("" for none)
        const char* err;  // a text stderr holds
    };
    const Case cases[] = {
        {"a page with its agent exchange", "realms.xml", ticket, 0, "<li>Containers</li>", ""},
        {"an unknown ticket: the login page", "realms.xml", "gone", 0, "<p>login 1</p>", ""},
        {"authentication only: no body", "authonly.xml", ticket, 1, "", "Request processing failed"},
        {"authentication refused: 403", "authonly.xml", "gone", 0, "<p>error 403</p>", ""},
        {"a download: no body", "download.xml", ticket, 1, "", "Request processing failed"},
        {"an invalid packet: nothing to render", "no-config.xml", ticket, 1, "", "Request processing failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run({"-r", packet(c.packet, c.ticket)});
        EXPECT_EQ(c.status, r.status) << r.err;
        if (c.out.empty()) {
            EXPECT_EQ("", r.out);
        } else {
            EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out << r.err;
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ('\n', r.out.back());
        }
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }

    // The packet from standard input, and with a cache level and a debug
    // level given: the same answer.
    Outcome file = run({"-r", packet("realms.xml", ticket)});
    ASSERT_EQ(0, file.status) << file.err;
    Outcome input = run({"-r", "-"}, packetText("realms.xml", ticket));
    EXPECT_EQ(0, input.status) << input.err;
    EXPECT_EQ(file.out, input.out);
    Outcome levels = run({"-c", "2", "--debug", "-r", packet("realms.xml", ticket)});
    EXPECT_EQ(0, levels.status) << levels.err;
    EXPECT_EQ(file.out, levels.out);

    Outcome garbage = run({"-r", "-"}, "not a packet");
    EXPECT_EQ(255, garbage.status);
    EXPECT_NE(std::string::npos, garbage.err.find("failed to parse request from -")) << garbage.err;
    EXPECT_EQ("", garbage.out);
}

// A ticket that cannot be checked is a fatal log-on: the error page 500.
TEST_F(QxcpconRequestTest, UncheckableTicketAnswersTheErrorPage) {
    ASSERT_TRUE(startAgent({"QXAGENT_FAULTS=error sessionm/get_values 500 store unavailable"}, kAgentUsers))
        << agent->errors();
    const std::string ticket = logOn();
    ASSERT_FALSE(ticket.empty());
    Outcome r = run({"-r", packet("realms.xml", ticket)});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("<p>error 500</p>")) << r.out;

    // Without the agent connection (-n) no ticket can be checked either.
    Outcome unconnected = run({"-n", "-r", packet("realms.xml", ticket)});
    EXPECT_EQ(0, unconnected.status) << unconnected.err;
    EXPECT_NE(std::string::npos, unconnected.out.find("<p>error 500</p>")) << unconnected.out;
}

TEST_F(QxcpconTest, PortModePrintsTheRedirectionPorts) {
    ASSERT_TRUE(startAgent()) << agent->errors();
    Outcome r = run({"-p"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(kPorts, r.out);
    EXPECT_EQ("", r.err);

    // -p wins over -r and -x: neither runs.
    Outcome all = run({"-p", "-r", root.file("missing.xml"), "-x", fixture("greeting.xsl"), fixture("doc.xml")});
    EXPECT_EQ(0, all.status) << all.err;
    EXPECT_EQ(kPorts, all.out);
    EXPECT_EQ("", all.err);
}

TEST_F(QxcpconTest, PortModeFailureGivesTheAgentsCode) {
    ASSERT_TRUE(startAgent({"QXAGENT_FAULTS=error qxaenvm/get_vt_settings 3000 settings unavailable"}))
        << agent->errors();
    Outcome r = run({"-p"});
    EXPECT_EQ(3000 & 0xff, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("Failed to get control panel port(s)")) << r.err;

    // Without the agent connection the call fails at once.
    Outcome unconnected = run({"-n", "-p"});
    EXPECT_NE(0, unconnected.status);
    EXPECT_EQ("", unconnected.out);
    EXPECT_NE(std::string::npos, unconnected.err.find("Failed to get control panel port(s)")) << unconnected.err;
}

}  // namespace

namespace {

const char kExchangeAgent[] =
    "<agent><node eid='0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b' name='node1' status='6'>"
    "<vocabulary name='Basic' version='4.0.0'/></node></agent>";

// The latest entry of each operation in the agent's log, as
// "operation|status|progress|message|id", by operation.
std::vector<std::string> latestOperations(const AgentProcess& agent) {
    std::vector<std::string> rows;
    e2e::Client client = e2e::Client::local(agent);
    if (!client.pipe) return rows;
    e2e::Msg reply(client.ask(agent_test::request(
        "<pager><select><field>pager.op_log.op</field><field>pager.op_log.status</field>"
        "<field>pager.op_log.progress</field><field>pager.op_log.message</field><field>pager.op_log.id</field>"
        "<where>" + agent_test::b64("pager.op_log.latest = true") +
        "</where><sort><field>pager.op_log.op</field></sort></select></pager>")));
    if (!reply.get()) return rows;
    std::unique_ptr<QXL::QXLMessageIterator> row(reply->newIterator());
    if (row->seek(std::string("/data/pager/row_set")) != 0 || row->firstChild(std::string("row")) != 0) return rows;
    do {
        std::unique_ptr<QXL::QXLMessageIterator> cell(row->clone(false));
        std::string text, value;
        if (cell->firstChild(std::string("param")) == 0) {
            do {
                cell->getValueBase64(value, std::string("value"));
                text += (text.empty() ? "" : "|") + value;
            } while (cell->nextSibling(std::string("param")) == 0);
        }
        rows.push_back(text);
    } while (row->nextSibling(std::string("row")) == 0);
    return rows;
}

// A stylesheet run outside any request reports two tasks: each becomes an
// operation of the agent's log under an id of its own, its second report
// updating its entry.
TEST_F(QxcpconStylesheetTest, ProgressReportsReachTheOperationLog) {
    ASSERT_TRUE(startAgent({}, kAgentUsers)) << agent->errors();
    const std::string style = root.write(
        "progress.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:kp='http://qxcp.local/xsl/cp'><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:value-of select=\"count(kp:report-progress('Copying', 0, 1, 'backup') | "
        "kp:report-progress('Restoring', 0, 1, 'restore') | kp:report-progress('Done', 100, 4, 'backup'))\"/>"
        "</xsl:template></xsl:stylesheet>");
    Outcome r = run({"-x", style, fixture("doc.xml")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("0", r.out);
    EXPECT_EQ(std::string::npos, r.err.find("putOps")) << r.err;
    const std::vector<std::string> rows = latestOperations(*agent);
    ASSERT_EQ(2u, rows.size()) << agent->errors();
    const std::string backup = "xslt.backup|4|100|Done|", restore = "xslt.restore|1|0|Restoring|";
    EXPECT_EQ(backup, rows[0].substr(0, backup.size()));
    EXPECT_EQ(restore, rows[1].substr(0, restore.size()));
    const std::string backupId = rows[0].substr(backup.size()), restoreId = rows[1].substr(restore.size());
    EXPECT_EQ(32u, backupId.size()) << rows[0];
    EXPECT_EQ(32u, restoreId.size()) << rows[1];
    EXPECT_NE(backupId, restoreId);
}

// Pages talking to the real agent through the exchange functions: the
// order of the answers, the awaited answer only, and a wait for an answer
// that never comes ending at its time-out. The page's messages are XML
// messages; they reach the agent as binary frames.
TEST_F(QxcpconStylesheetTest, ExchangeFunctionsTalkToTheAgent) {
    ASSERT_TRUE(startAgent({}, kExchangeAgent)) << agent->errors();
    const std::string answer =
        "<xsl:value-of select='*/data/error/message'/><xsl:value-of select='*/data/system/vocabulary/name'/>;";
    const std::string style = root.write(
        "exchange.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
        "xmlns:kp='http://qxcp.local/xsl/cp'><xsl:output method='text'/><xsl:template match='/'>"
        "<xsl:variable name='m'><packet><data><a><one/></a></data></packet>"
        "<packet><data><a><two/></a></data></packet></xsl:variable>"
        "<xsl:variable name='id' select='kp:send($m)'/>"
        "<xsl:for-each select='kp:recv()'>" + answer + "</xsl:for-each>"
        "<xsl:for-each select='kp:recv($id, 10)'>" + answer + "</xsl:for-each>"
        "<xsl:for-each select=\"kp:xchg($m, 'same', 10)\">" + answer + "</xsl:for-each>"
        "<xsl:for-each select=\"kp:recv('never', 1)\">" + answer + "</xsl:for-each>"
        "<xsl:for-each select='kp:get-voc()'>" + answer + "</xsl:for-each>"
        "</xsl:template></xsl:stylesheet>");
    Outcome r = run({"-x", style, fixture("doc.xml")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("unknown command a/two;unknown command a/one;unknown command a/two;"
              "message processing was timeouted;Basic;",
              r.out)
        << r.err << agent->errors();
}

}  // namespace
