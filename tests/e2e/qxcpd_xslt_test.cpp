// The daemon's stylesheet pool "xslt" of the production build of qxcpd
// beside the real agent, driven by a client of the panel socket (a web
// client): "process" and "compile" with every error answer, the parameters a
// stylesheet gets, a restored web session, stylesheets that try to write
// files, and stylesheet text, which a web client may not send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/daemon_process.h"
#include "support/temp_dir.h"

namespace {

using agent_test::Msg;
using agent_test::b64;
using e2e::DaemonProcess;

const int kAnswerMs = 15000;
const char kAdminRealm[] = "5b7a2c1e-0d4f-4a8e-9c3b-1f2e3d4c5b6a";  // the demo data's system realm

// Leaves the stylesheet element open for sheet() to close. Only exsl is declared as an extension
// element prefix, so exsl:document runs as an instruction; kp is usable for functions and is kept
// out of the results. Without the XML declaration, expected outputs can begin with the root
// element.
const char kXslOpen[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
    "xmlns:exsl='http://exslt.org/common' xmlns:kp='http://qxcp.local/xsl/cp' extension-element-prefixes='exsl' "
    "exclude-result-prefixes='kp'>"
    "<xsl:output method='xml' omit-xml-declaration='yes'/>";

// The body goes in at the top level, after the xsl:output above, so it may bring parameters,
// templates and an xsl:output of its own that switches the method to text.
std::string sheet(const std::string& body) { return kXslOpen + body + "</xsl:stylesheet>"; }

// What the pool or the director answered.
struct Answer {
    // The starting value stays only when no message came, so a lost reply can never compare equal
    // to "ok" or to an error code.
    std::string code = "<no answer>";  // "ok" or the error code
    std::string message;
    std::string output;
    // Tells an output element that is empty from one that is missing; both leave the output text
    // empty.
    bool hasOutput = false;
};

// Turns a reply into plain values for comparison. A null message is allowed and gives the
// untouched defaults.
Answer readAnswer(const QXL::QXLMessage* m) {
    Answer a;
    if (!m) return a;
    // The pool answers under its command's element, the director (refusals)
    // under its own.
    for (const char* at : {"/data/xslt/error", "/data/qxcpd/error", "/data/error"}) {
        // The first error element found decides the answer, and the output is then not looked at.
        if (agent_test::has(m, at)) {
            a.code = agent_test::valueAt(m, std::string(at) + "/code");
            a.message = agent_test::valueAt(m, std::string(at) + "/message");
            return a;
        }
    }
    // Whatever carries no error counts as success, with or without output, because a successful
    // "compile" has none to return.
    a.code = "ok";
    a.hasOutput = agent_test::has(m, "/data/xslt/output");
    if (a.hasOutput) a.output = agent_test::base64At(m, "/data/xslt/output");
    return a;
}

// The daemon is not started with the fixture: a test first writes its stylesheets, then calls
// startDaemon() with the cache level it wants, and only then may use ask() or logOnAdmin(), which
// need the connection made there.
class QxcpdXslt : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before anything is started, since the agent, the daemon and the stylesheets are
        // placed by this path.
        ASSERT_FALSE(root.path().empty());
        ASSERT_TRUE(agent.start({"--demo"})) << agent.errors();
    }
    void startDaemon(int cacheLevel) {
        // The cache section is put in front of the default sections, so a test varies only the
        // level.
        daemon.writeConfig(daemon.configText("<cache><level>" + std::to_string(cacheLevel) + "</level></cache>" +
                                             DaemonProcess::defaultSections()));
        ASSERT_TRUE(daemon.startForeground()) << daemon.errors() << daemon.mainLog();
        web = e2e::Client::connect("NamedPipe", daemon.socketPath(), 0);
        ASSERT_EQ("webclient1", web.greeting);
    }

    // One command to "xslt"; `body` is the command element's content.
    Answer ask(const std::string& command, const std::string& body, const std::string& id = "x1") {
        // The command and the body are pasted in as markup without escaping, so a caller must pass
        // well-formed elements; free text goes in as base64 through the helpers below.
        const std::string xml = "<packet type='2' id='" + id + "'><origin>" + web.greeting +
                                "</origin><target>xslt</target><data><xslt><" + command + ">" + body + "</" +
                                command + "></xslt></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        EXPECT_TRUE(reply.get()) << "no answer to " << id << "\n" << daemon.mainLog();
        // A missing reply is already a failure by now; the test goes on with the "<no answer>"
        // code so that its own messages still appear.
        if (reply.get()) {
            std::string replyId;
            reply->getID(replyId);
            EXPECT_EQ(id, replyId);
        }
        return readAnswer(reply.get());
    }

    // A session opened in the agent for the demo's administrator: its ticket.
    std::string logOnAdmin() {
        // Sent over the same web connection as the stylesheet requests, only with another target,
        // so the ticket belongs to the agent the daemon will ask when it restores the session.
        const std::string xml = "<packet type='2' id='logon'><origin>" + web.greeting +
                                "</origin><target>sessionm</target><data><sessionm><login><name>admin</name><realm>" +
                                kAdminRealm + "</realm><password>" + b64("demo-admin") +
                                "</password></login></sessionm></data></packet>";
        Msg reply(web.ask(xml, kAnswerMs));
        EXPECT_EQ("ok", e2e::codeOf(reply.get())) << agent_test::textOf(reply.get());
        return reply.get() ? agent_test::valueAt(reply.get(), "/data/ticket") : std::string();
    }

    // Only joins the path and creates nothing; the tests use it for files that must not appear.
    std::string written(const std::string& name) const { return root.path() + "/" + name; }

    // The agent and the daemon take their path from this member when they are built, so it must
    // stay declared before them; it is also destroyed after them.
    qxcp_test::TempDir root;
    e2e::AgentProcess agent{root.path()};
    DaemonProcess daemon{root.path()};
    e2e::Client web;
};

// The name is sent as plain text, unlike the stylesheet text and the input below, so it must not
// hold characters that are special in XML.
std::string path(const std::string& name) { return "<stylesheet><path>" + name + "</path></stylesheet>"; }
std::string source(const std::string& text) { return "<stylesheet><source>" + b64(text) + "</source></stylesheet>"; }
// Base64 keeps broken content from breaking the packet: "<doc>" arrives intact and fails only when
// the pool parses the input, which is the case the test wants.
std::string input(const std::string& text) { return "<input>" + b64(text) + "</input>"; }

TEST_F(QxcpdXslt, ProcessAndCompileAnswerEveryErrorOfTheirRequests) {
    // This local text hides the fixture's member of the same name, hence the "this->" in the
    // writes below. It is needed for the case with an absolute path.
    const std::string root = this->root.path();
    // Prints the name of the input's root element, so the result shows which document was
    // transformed: "doc" for the one sent, "empty" for the one used when a request has no input.
    this->root.write("xsl/name.xsl", sheet("<xsl:template match='/'><r><xsl:value-of select='name(*)'/></r>"
                                           "</xsl:template>"));
    this->root.write("xsl/broken.xsl", "<xsl:stylesheet version='1.0'");
    // Well-formed XML, but a template with neither match nor name and an unknown instruction;
    // unlike the file above it gets through the XML parser and fails as a stylesheet.
    this->root.write("xsl/nonsense.xsl", sheet("<xsl:template><xsl:bogus/></xsl:template>"));
    // Loads without trouble and fails only while running, which is what separates code 10000 from
    // the 10001 of a stylesheet that cannot be loaded.
    this->root.write("xsl/stops.xsl",
                     sheet("<xsl:template match='/'><xsl:message terminate='yes'>no</xsl:message></xsl:template>"));
    // A successful run without a single character of output; the answer must still be "ok" with an
    // output element.
    this->root.write("xsl/nothing.xsl", sheet("<xsl:output method='text'/><xsl:template match='/'/>"));
    // A valid stylesheet one level above the stylesheet directory, so that refusing it can only be
    // due to where it lies and not to what it holds.
    this->root.write("outside.xsl", sheet("<xsl:template match='/'><outside/></xsl:template>"));
    startDaemon(2);

    // Valid as well, so the cases that send it as source fail for being source and for no other
    // reason.
    const std::string good = sheet("<xsl:template match='/'><r/></xsl:template>");
    struct Case {
        const char* what;
        const char* command;
        std::string body;
        std::string code;
        std::string message;
        std::string output;
    } cases[] = {
        {"by path", "process", path("name.xsl") + input("<doc/>"), "ok", "", "<r>doc</r>\n"},
        {"no input", "process", path("name.xsl"), "ok", "", "<r>empty</r>\n"},
        {"empty result", "process", path("nothing.xsl"), "ok", "", ""},
        {"no stylesheet", "process", input("<doc/>"), "400", "invalid request: No stylesheet section", ""},
        {"neither path nor source", "process", "<stylesheet><name>x</name></stylesheet>", "400",
         "invalid request: No stylesheet source specified", ""},
        {"input not XML", "process", path("name.xsl") + input("<doc>"), "400", "invalid request: Invalid input given",
         ""},
        {"session without ticket", "process", path("name.xsl") + "<session><ip>10.0.0.1</ip></session>", "400",
         "invalid request: Invalid input given", ""},
        {"session without address", "process", path("name.xsl") + "<session><ticket>t.1</ticket></session>", "400",
         "invalid request: Invalid input given", ""},
        {"unknown session", "process",
         path("name.xsl") + "<session><ip>10.0.0.1</ip><ticket>no.such.ticket</ticket></session>", "10002",
         "Error: Failed to restore session", ""},
        {"missing file", "process", path("none.xsl"), "10001", "Error: Can't read/parse stylesheet file", ""},
        {"file outside the directory", "process", path("../outside.xsl"), "10001",
         "Error: Can't read/parse stylesheet file", ""},
        {"absolute path outside", "process", path(root + "/outside.xsl"), "10001",
         "Error: Can't read/parse stylesheet file", ""},
        {"file not XML", "process", path("broken.xsl"), "10001", "Error: Can't read/parse stylesheet file", ""},
        {"file not a stylesheet", "process", path("nonsense.xsl"), "10001", "Error: Can't read/parse stylesheet file",
         ""},
        {"transformation stopped", "process", path("stops.xsl"), "10000", "Error: Can't process transformation", ""},
        {"compile", "compile", path("name.xsl"), "ok", "", ""},
        {"compile no stylesheet", "compile", "", "400", "invalid request: No stylesheet section", ""},
        {"compile neither", "compile", "<stylesheet/>", "400", "invalid request: No stylesheet source specified", ""},
        {"compile missing file", "compile", path("none.xsl"), "10001", "Error: Can't read/parse stylesheet file", ""},
        {"compile outside", "compile", path("../outside.xsl"), "10001", "Error: Can't read/parse stylesheet file", ""},
        {"compile broken", "compile", path("broken.xsl"), "10001", "Error: Can't read/parse stylesheet file", ""},
        // Stylesheet text from a web client never reaches the pool.
        {"process with source", "process", source(good), "400",
         "invalid request: stylesheet source is not accepted from a web-server client", ""},
        {"process with both", "process", "<stylesheet><source>" + b64(good) + "</source><path>name.xsl</path></stylesheet>", "400",
         "invalid request: stylesheet source is not accepted from a web-server client", ""},
        {"compile with source", "compile", source(good), "400",
         "invalid request: stylesheet source is not accepted from a web-server client", ""},
        {"source not a stylesheet", "process", source("<a>"), "400",
         "invalid request: stylesheet source is not accepted from a web-server client", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ids run c1, c2 and so on; ask() compares the id of each reply, so an answer that
        // belongs to an earlier case would be noticed.
        Answer a = ask(c.command, c.body, "c" + std::to_string(++n));
        EXPECT_EQ(c.code, a.code) << a.message << "\n" << daemon.mainLog();
        EXPECT_EQ(c.message, a.message);
        EXPECT_EQ(c.output, a.output);
        // An expected output of "" would also match a reply with no output element, so its
        // presence is checked separately; "compile" is left out because it returns none.
        if (std::string(c.command) == "process" && c.code == "ok") {
            EXPECT_TRUE(a.hasOutput);
        }
    }
    // The refusals name the web client in the log; the pool's own errors
    // leave their lines.
    const std::string log = daemon.mainLog();
    // The log holds details the answers leave out, such as the refused client's name. A ticket
    // appears there with only its last four characters: "no.such.ticket" becomes "***cket".
    for (const char* line : {"stylesheet source is not accepted from a web-server client (refused for webclient1)",
                             "XSLTOperator: Invalid packet received: No stylesheet section",
                             "XSLTOperator: Invalid packet received: No stylesheet source specified",
                             "XSLTOperator: Invalid packet received: Can't parse input section",
                             "XSLTOperator: request doesn't contain all the info necessary to restore session",
                             "XSLTOperator: failed to restore session for IP 10.0.0.1 and ticket ID ***cket",
                             "XSLTOperator: Can't load/parse stylesheet file", "Can't process given XSL transformation",
                             "Precompile style-sheet name.xsl"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    // The pool still serves.
    EXPECT_EQ("<r>doc</r>\n", ask("process", path("name.xsl") + input("<doc/>"), "last").output);
}

TEST_F(QxcpdXslt, StylesheetGetsTheFixedParametersItsItemsAndTheRestoredSession) {
    // The template prints the parameters in a fixed order with "|" between them, so an empty one
    // shows as two bars in a row. Parameter c has a default and is never sent, which proves that
    // an unsent parameter keeps its default, while a and b without one come out empty.
    root.write("xsl/params.xsl",
               sheet("<xsl:output method='text'/>"
                     "<xsl:param name='ClientID'/><xsl:param name='platform'/><xsl:param name='login'/>"
                     "<xsl:param name='ticket'/><xsl:param name='ticketid'/><xsl:param name='request-id'/>"
                     "<xsl:param name='super-user'/><xsl:param name='a'/><xsl:param name='b'/><xsl:param name='c' select=\"'unset'\"/>"
                     "<xsl:param name='config'/><xsl:param name='request'/>"
                     "<xsl:template match='/'><xsl:value-of select='concat($ClientID,\"|\",$platform,\"|\",$login,"
                     "\"|\",$ticket,\"|\",$ticketid,\"|\",$request-id,\"|\",$super-user,\"|\",$a,\"|\",$b,\"|\",$c)'/>"
                     // The operator's configuration (in a pool: the pool's
                     // settings), the request message (not XML here) and
                     // the session's user record.
                     "<xsl:value-of select='concat(\"|\",$config/packet/data/qxcpd/configuration/timeout_process,"
                     "\"|\",count($request),\"|\",count(kp:login()/login))'/></xsl:template>"));
    startDaemon(1);
    // Values travel as base64 and names as plain text, so a value may contain quotes or markup.
    auto item = [](const std::string& name, const std::string& value) {
        return "<item><name>" + name + "</name><value>" + b64(value) + "</value></item>";
    };
    // The value of b has both kinds of quotes, which no single XPath string literal can hold, so
    // it must reach the stylesheet as a value and not as an expression. The item without a name
    // must neither fail the request nor show up in the output.
    const std::string items = item("a", "x") + item("b", "it's \"both\" quotes") + item("", "nameless");

    Answer plain = ask("process", path("params.xsl") + items, "req-7");
    ASSERT_EQ("ok", plain.code) << plain.message << "\n" << daemon.mainLog();
    // Read from the left: the client id, the platform, then login, ticket and ticket id, all empty
    // without a session, the request id, the super-user, a, b and c. The last three are the
    // configured time-out 30, no nodes for the request and one user record, present even without a
    // session.
    EXPECT_EQ("xslt|linux||||req-7|root|x|it's \"both\" quotes|unset|30|0|1", plain.output);

    // Logged on only now, so that the first request above really ran without a session.
    const std::string ticket = logOnAdmin();
    ASSERT_FALSE(ticket.empty());
    // The agent's tickets have no ".": the ticket id is the whole ticket.
    const std::string ticketId = ticket.substr(ticket.rfind('.') + 1);
    // When the ticket has no dot, rfind() gives npos, and npos + 1 wraps round to 0, so the
    // substring above is the whole ticket; for "a.b" it would be "b". This request uses the same
    // stylesheet but sends only the item a.
    Answer restored =
        ask("process", path("params.xsl") + "<session><ip>10.0.0.9</ip><ticket>" + ticket + "</ticket></session>" +
                           item("a", "y"),
            "req-8");
    ASSERT_EQ("ok", restored.code) << restored.message << "\n" << daemon.mainLog();
    // The ticket and its id are now filled in while login stays empty. The place of b is empty
    // too: the value from the first request must not carry over into the second.
    EXPECT_EQ("xslt|linux||" + ticket + "|" + ticketId + "|req-8|root|y||unset|30|0|1", restored.output);
}

TEST_F(QxcpdXslt, StylesheetThatWritesFilesFailsAndWritesNothing) {
    const std::string target = written("escaped.txt");
    char here[4096];
    // A relative href might be resolved against the stylesheet's directory, the directory the test
    // runs in or the root directory, so the relative case watches all three. Should getcwd() fail,
    // the empty text makes the second path the same as the third.
    const std::string cwd = getcwd(here, sizeof here) ? here : "";
    // Each stylesheet also writes a normal <r/> after the forbidden instruction, so a run that
    // merely skipped the file would succeed and be caught. The last case writes out its own
    // stylesheet element because xsl:document needs version 1.1 and sheet() declares 1.0.
    struct Case {
        const char* what;
        std::string stylesheet;
        std::vector<std::string> files;  // none of them may appear
    } cases[] = {
        {"exsl:document", sheet("<xsl:template match='/'><exsl:document href='" + target +
                                "' method='text'>secret</exsl:document><r/></xsl:template>"),
         {target}},
        {"exsl:document relative", sheet("<xsl:template match='/'><exsl:document href='relative.txt' "
                                         "method='text'>secret</exsl:document><r/></xsl:template>"),
         {root.path() + "/xsl/relative.txt", cwd + "/relative.txt", "/relative.txt"}},
        {"exsl:document in a new directory", sheet("<xsl:template match='/'><exsl:document href='" +
                                                   written("newdir/f.txt") +
                                                   "' method='text'>x</exsl:document><r/></xsl:template>"),
         {written("newdir")}},
        {"xsl:document", "<xsl:stylesheet version='1.1' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                         "<xsl:template match='/'><xsl:document href='" + written("v11.txt") +
                             "' method='text'>secret</xsl:document><r/></xsl:template></xsl:stylesheet>",
         {written("v11.txt")}},
    };
    int n = 0;
    // Files are numbered in table order from 0, so the third case is writes2.xsl; the loop after
    // the start counts the same way and must stay in step.
    for (const Case& c : cases) root.write("xsl/writes" + std::to_string(n++) + ".xsl", c.stylesheet);
    startDaemon(0);
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = ask("process", path("writes" + std::to_string(n) + ".xsl"), "w" + std::to_string(n));
        ++n;
        // Code 10000 and not 10001: the stylesheet was found and loaded, and the transformation
        // itself failed.
        EXPECT_EQ("10000", a.code) << a.output << "\n" << daemon.mainLog();
        EXPECT_EQ("Error: Can't process transformation", a.message);
        // Checked after the answer has come, when the transformation is over. For the new
        // directory the directory itself is looked for, so one created without its file is caught
        // as well.
        for (const std::string& file : c.files) EXPECT_FALSE(e2e::exists(file)) << file;
    }
    EXPECT_NE(std::string::npos, daemon.mainLog().find("XSLT: ")) << "libxslt's refusal reaches the log";
}

// Pages of the pool talk to the agent through the daemon with the exchange
// functions: each answer is the one awaited (an earlier message's answer is
// never taken for it), a wait for an id nobody sent ends at its time-out
// with the time-out error, and the node's vocabularies are read.
TEST_F(QxcpdXslt, ExchangeFunctionsTalkToTheAgent) {
    // Prints the error text or the vocabulary name of one answer and then ";", so the output shows
    // how many answers each call gave and in which order.
    const std::string answer =
        "<xsl:value-of select='*/data/error/message'/><xsl:value-of select='*/data/system/vocabulary/name'/>;";
    // The variable m holds two packets with different unknown commands, a/one and a/two, so the
    // agent's error text tells which packet an answer belongs to. The receive without arguments
    // comes before the one by id on purpose: the answer to the first packet must still be there to
    // fetch afterwards.
    root.write("xsl/exchange.xsl",
               sheet("<xsl:output method='text'/><xsl:template match='/'>"
                     "<xsl:variable name='m'><packet><data><a><one/></a></data></packet>"
                     "<packet><data><a><two/></a></data></packet></xsl:variable>"
                     "<xsl:variable name='id' select='kp:send($m)'/>"
                     "<xsl:for-each select='kp:recv()'>" + answer + "</xsl:for-each>"
                     "<xsl:for-each select='kp:recv($id, 10)'>" + answer + "</xsl:for-each>"
                     "<xsl:for-each select=\"kp:xchg($m, 'same', 10)\">" + answer + "</xsl:for-each>"
                     "<xsl:for-each select=\"kp:recv('never', 1)\">" + answer + "</xsl:for-each>"
                     "<xsl:value-of select='kp:get-voc()/*/data/system/vocabulary/name'/>"
                     "</xsl:template>"));
    startDaemon(0);
    Answer a = ask("process", path("exchange.xsl"), "xchg-1");
    ASSERT_EQ("ok", a.code) << a.message << "\n" << daemon.mainLog();
    // In order: kp:recv() gives the answer to the second packet, kp:recv($id, 10) the one to the
    // first, kp:xchg() only the one to the second, and the id "never" the time-out error. The
    // vocabulary name comes last, printed without the ";".
    EXPECT_EQ("unknown command a/two;unknown command a/one;unknown command a/two;"
              "message processing was timeouted;QXABasicFunctionality",
              a.output)
        << daemon.mainLog();
}

// A page of the pool writes a translation's own text as markup, the value
// filled into it as text, and gets a whole fragment back when it adds one
// to an empty tree.
TEST_F(QxcpdXslt, TranslatedMarkupAndFragmentsAddedToAnEmptyTree) {
    // The kp:text holds escaped tags of its own and the placeholder %who, which is filled by the
    // parameter of the same name. The path /nothing selects no node in the input, so
    // kp:add-child() has no tree to add to.
    std::string text = sheet("<xsl:template match='/'><r>"
                             "<t><kp:text lang='C' disable-output-escaping='no'>x &lt;i&gt;y&lt;/i&gt; %who"
                             "<xsl:with-param name='who' select=\"'&lt;b&gt;'\"/></kp:text></t>"
                             "<xsl:variable name='three'><a/><b/><c/></xsl:variable>"
                             "<xsl:copy-of select=\"kp:add-child(/nothing, '.', $three)\"/>"
                             "</r></xsl:template>");
    // kp:text is an element here: its prefix joins the extension elements'.
    text.replace(text.find("prefixes='exsl'"), 15, "prefixes='exsl kp'");
    // The replacement above counts on the 15 characters of "prefixes='exsl'" being in the common
    // opening text; if that changes, find() gives npos and replace() throws.
    root.write("xsl/kept.xsl", text);
    startDaemon(0);
    Answer a = ask("process", path("kept.xsl") + input("<doc/>"), "kept-1");
    ASSERT_EQ("ok", a.code) << a.message << "\n" << daemon.mainLog();
    // The tags of the text come out as a real <i> element, while the "<b>" put in for %who stays
    // escaped. All three elements a, b and c are returned, not just the first.
    EXPECT_EQ("<r><t>x <i>y</i> &lt;b&gt;</t><a/><b/><c/></r>\n", a.output) << daemon.mainLog();
}

}  // namespace
