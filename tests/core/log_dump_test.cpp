// Dumps of documents and agent messages: secrets masked by element, item,
// field and known value, control characters inside values escaped, the
// original left as it was.
#include "log_dump.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>

#include "message_protocols.h"
#include "protocol/log_bound.h"
#include "sdk/auto_destroy.h"

namespace {

// Its last four characters, "cdef", are what a masked ticket still shows. The strings below are
// built from it when the program starts, so it has to be defined before them.
const std::string kTicket = "0123456789abcdef";

// Lets unique_ptr release the document even when a fatal assertion leaves the test early.
struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

// The pair puts the field's name in one element and its secret in another, so masking the value
// depends on reading its sibling. Both strings go in unescaped: callers write "&amp;amp;" style
// entities themselves.
std::string item(const std::string& name, const std::string& value) {
    return "<item><name>" + name + "</name><value>" + value + "</value></item>";
}

// A request packet with secrets in every form the panel meets them, and
// values holding control characters.
const std::string kRequest =
    "<packet><data><webcp><http_request><env>" + item("HTTP_COOKIE", "qxcpVEID=7; qxcpSession=" + kTicket) +
    item("REQUEST_URI", "/cp/x?LoginTicket=" + kTicket + "&amp;q=1") + item("PATH_INFO", "/x\nFORGED") +
    item("HTTP_USER_AGENT", "a\tb&#13;c") + "</env><post>" + item("LoginPass", "pw") + item("LoginUser", "admin") +
    item("SAMLResponse", "PHNhbWw+") + item("LoginTicket", "") + "</post><cookies>" + item("qxcpSession", kTicket) +
    "</cookies></http_request></webcp></data><session><ticket>" + kTicket +
    "</ticket><ip>10.0.0.9</ip></session><p title=\"a&#10;b\" password=\"pw\">shows " + kTicket +
    "</p><!-- c\nFORGED --></packet>";

// The carriage return and the attribute's line break are character references in the request,
// because an XML parser turns the raw characters into a line feed and a space. Once parsed they
// are real control characters and appear here as a backslash and a letter. The empty LoginTicket
// has nothing to mask and is written as an empty element.
const std::string kLogged =
    "<?xml version=\"1.0\"?>\n"
    "<packet><data><webcp><http_request><env>" + item("HTTP_COOKIE", "qxcpVEID=7; qxcpSession=***cdef") +
    item("REQUEST_URI", "/cp/x?LoginTicket=***cdef&amp;q=1") + item("PATH_INFO", "/x\\nFORGED") +
    item("HTTP_USER_AGENT", "a\\tb\\rc") + "</env><post>" + item("LoginPass", "***") + item("LoginUser", "admin") +
    item("SAMLResponse", "***") + "<item><name>LoginTicket</name><value/></item></post><cookies>" +
    item("qxcpSession", "***cdef") + "</cookies></http_request></webcp></data><session><ticket>***cdef</ticket>"
    "<ip>10.0.0.9</ip></session><p title=\"a\\nb\" password=\"***\">shows ***cdef</p><!-- c\\nFORGED --></packet>\n";

TEST(XmlDumpText, MasksSecretsAndEscapesValuesOfACopy) {
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(kRequest.data(), static_cast<int>(kRequest.size()), nullptr, nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc);
    LogSecrets secrets;
    // Makes the ticket a known value, so it is also found in running text such as "shows ...",
    // where no field name stands beside it.
    secrets.addTicket(kTicket);
    EXPECT_EQ(kLogged, xml_dump_text(doc.get(), secrets));

    // The document itself is untouched.
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &text, &size);
    // The buffer belongs to libxml2 and is released with xmlFree, so its bytes are copied out
    // first.
    const std::string original(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    // The password and the raw line break are still in the document, so the masking and escaping
    // were not done in place.
    EXPECT_NE(std::string::npos, original.find("<value>pw</value>")) << original;
    EXPECT_NE(std::string::npos, original.find("/x\nFORGED")) << original;
    // A null document gives an empty text.
    EXPECT_EQ("", xml_dump_text(nullptr, secrets));
}

// The line break in "x\ny" belongs to a value and is escaped, while the text made only of white
// space around the b element keeps its real line breaks and so its indentation.
TEST(XmlDumpText, WhiteSpaceBetweenElementsStaysAsItIs) {
    const std::string text = "<a>\n  <b>x\ny</b>\n</a>";
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc);
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<a>\n  <b>x\\ny</b>\n</a>\n", xml_dump_text(doc.get(), LogSecrets()));
}

// A typed fixture: each test below runs once for each protocol in MessageProtocols.
template <class Protocol>
class MessageDumpText : public MessageTest<Protocol> {};
TYPED_TEST_SUITE(MessageDumpText, MessageProtocols);

TYPED_TEST(MessageDumpText, MasksTheSessionHeaderAndSecretElements) {
    // The base class depends on the template parameter, so its member is only found through
    // "this".
    QXL::QXLMessage& message = *this->message;
    const std::string body = "<packet><data><sessionm><login><name>adm\nin</name><password>cHc=</password>"
                             "<item><name>token</name><value>tok-secret</value></item>"
                             "<item><name>login</name><value>admin</value></item></login>"
                             "<ticket>" + kTicket + "</ticket></sessionm></data></packet>";
    ASSERT_EQ(0, message.parse(body.data(), static_cast<int>(body.size()), 0));
    // The session and target are set on the message beside the parsed body, so the dump must mask
    // the ticket there as well as in the ticket element.
    ASSERT_EQ(0, message.setSession(kTicket));
    ASSERT_EQ(0, message.setTarget("sessionm"));

    const std::string logged = message_dump_text(&message);
    for (const char* part : {"<name>adm\\nin</name>", "<password>***</password>", "<value>***</value>",
                             "<value>admin</value>", "<ticket>***cdef</ticket>", "***cdef", "sessionm"}) {
        EXPECT_NE(std::string::npos, logged.find(part)) << part << " in " << logged;
    }
    // Looks through the whole dump, so a secret left in a place the list above does not name still
    // fails the test.
    for (const std::string& secret : {kTicket, std::string("cHc="), std::string("tok-secret")})
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret << " in " << logged;
    // One line after the declaration: no line break of a value is left.
    EXPECT_EQ(logged.find('\n'), logged.find("?>") + 2) << logged;
    // Starting three characters past the "?" skips "?>" and its line break. The next one must be
    // the last character of the dump, so the whole body stands on one line.
    EXPECT_EQ(logged.size() - 1, logged.find('\n', logged.find("?>") + 3)) << logged;

    // The message itself keeps its secrets.
    std::string session;
    ASSERT_EQ(0, message.getSession(session));
    EXPECT_EQ(kTicket, session);
    EXPECT_EQ("", message_dump_text(nullptr));
}

// A page may name its session by the ticket as a session element's own
// text (beside the ticket child the daemon adds, or inside a command) and
// show the same ticket anywhere else: every copy is masked.
TYPED_TEST(MessageDumpText, MasksATicketWhereverTheMessageShowsIt) {
    // The cases differ in where the ticket becomes known: the text of a session element, its
    // ticket child, or a session attribute. Once known it is masked in the eid element and the
    // attribute too. "t-1" is too short to show a tail and becomes "***" alone.
    const struct {
        std::string body;
        const char* shown;
    } cases[] = {
        {"<packet><session>" + kTicket + "<ticket>" + kTicket + "</ticket></session><data><pager/></data></packet>",
         "<session>***cdef"},
        {"<packet><data><qxcpwatcher><get><session>" + kTicket + "</session></get></qxcpwatcher></data></packet>",
         "<get><session>***cdef</session></get>"},
        {"<packet><data><x><session>t-1</session></x></data></packet>", "<session>***</session>"},
        {"<packet><session><ticket>" + kTicket + "</ticket></session><data><x><eid>" + kTicket + "</eid><y a=\"" +
             kTicket + "\"/></x></data></packet>",
         "<eid>***cdef</eid><y a=\"***cdef\"/>"},
        {"<packet><data><x><y session=\"" + kTicket + "\"/><eid>" + kTicket + "</eid></x></data></packet>",
         "<y session=\"***cdef\"/><eid>***cdef</eid>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new message for each case, so a ticket learned from one body cannot mask the next.
        QXL::auto_destroy<QXL::QXLMessage> message(TypeParam::make());
        ASSERT_EQ(0, message->parse(c.body.data(), static_cast<int>(c.body.size()), 0));
        const std::string logged = message_dump_text(message.get());
        // Both checks are needed: the first would also pass on an empty dump, the second on a dump
        // that masked one copy and left another.
        EXPECT_EQ(std::string::npos, logged.find(kTicket)) << logged;
        EXPECT_NE(std::string::npos, logged.find(c.shown)) << logged;
    }
}

// A restore's token and new passwords are masked by their names, whatever
// their value. A value past the log's bound is cut with its length once
// masked: a ticket where the cut falls leaves no part behind.
TYPED_TEST(MessageDumpText, MasksRestoreSecretsByNameAndCutsLongValuesOnceMasked) {
    // The eid value is 1020 + 16 + 5000 = 6036 bytes, and 6027 once the ticket has shrunk to the 7
    // characters of "***cdef". The cut at 1024 bytes then keeps 1020 x and "***c". The session
    // element that tells the ticket comes after the eid showing it, so a single forward pass that
    // learned tickets on the way would miss this copy.
    const std::string body = "<packet><data><authm><restore_open><restore_token>Rt1x</restore_token></restore_open>" +
                             item("NewPassword", "Np1x") + item("NewPasswordAgain", "Np2x") +
                             item("REQUEST_URI", "/cp/set-password?RestoreToken=Rt2x&amp;a=1") + "<eid>" +
                             std::string(1020, 'x') + kTicket + std::string(5000, 'y') + "</eid><y a=\"" +
                             std::string(3000, 'z') + "\"/></authm></data><session><ticket>" + kTicket +
                             "</ticket></session></packet>";
    QXL::auto_destroy<QXL::QXLMessage> message(TypeParam::make());
    ASSERT_EQ(0, message->parse(body.data(), static_cast<int>(body.size()), 0));
    const std::string logged = message_dump_text(message.get());
    // "0123" is what a cut made before the masking would have left of the ticket.
    for (const char* secret : {"Rt1x", "Np1x", "Np2x", "Rt2x", "0123"})
        EXPECT_EQ(std::string::npos, logged.find(secret)) << secret << " in " << logged;
    const std::string marker = "...[";
    // The length in the marker is that of the masked value, not of the one in the message.
    for (const std::string& shown :
         {std::string("<restore_token>***</restore_token>"), item("NewPassword", "***"),
          item("NewPasswordAgain", "***"), std::string("RestoreToken=***&amp;a=1"),
          "<eid>" + std::string(1020, 'x') + "***c" + marker + "6027 bytes]</eid>",
          "<y a=\"" + std::string(kLogValueBound, 'z') + marker + "3000 bytes]\"/>"})
        EXPECT_NE(std::string::npos, logged.find(shown)) << shown << " in " << logged;
}

}  // namespace
