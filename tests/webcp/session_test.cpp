// Web sessions: the value paths, the stored form and what survives a save
// and a load through the agent's value records.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "logger.h"
#include "protocol/base64.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "session.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace {

// The values as the agent hands them back: each written into a message and
// read again as a tree, the way get_values answers arrive.
QXCPAgentValues throughAgent(const QXCPAgentValues& values) {
    QXCPAgentValues back;
    for (const auto& entry : values) {
        // Each value travels in a message of its own, and the reader is given the same iterator as
        // the writer. Indexing by the key makes the entry to be filled, so the keys come through
        // unchanged.
        QXL::auto_destroy<QXL::QXLMessage> message(new QXL::QXLBinary);
        EXPECT_EQ(0, message->create("value"));
        std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
        EXPECT_EQ(0, QXL::QXLSession::ValueData::Writer()(*it, entry.second)) << entry.first;
        EXPECT_EQ(0, QXL::QXLSession::ValueData::Reader()(*it, back[entry.first])) << entry.first;
    }
    return back;
}

std::string storedXml(const QXCPAgentValues& values) {
    auto it = values.find("qxcp");
    std::string encoded, xml;
    if (it == values.end() || it->second.getText(encoded) != 0 || QXL::Base64::decode(encoded, &xml) != 0)
        return "<none>";
    return xml;
}

// Carries a session into a new one by way of the agent's records alone. The id is set first
// because toAgentValues() gives nothing without one, and the saved session keeps that id
// afterwards.
std::unique_ptr<Session> reload(Session& saved, const std::string& id = "T1") {
    saved.setId(id);
    std::unique_ptr<Session> loaded(new Session);
    loaded->setId(id);
    loaded->fromAgentValues(throughAgent(saved.toAgentValues()));
    return loaded;
}

// Records are written into messages of the default protocol, as in the
// programs, which select the binary one first.
const bool kBinaryDefault = [] {
    // Runs while the constants of this file are initialised, before main starts the tests; the
    // returned true is only something to initialise kBinaryDefault with.
    QXL::QXLMsgFactory::setDefaultProtocol(typeid(QXL::QXLBinary));
    return true;
}();

// Null when the text cannot be parsed. The caller owns the document and frees it with xmlFreeDoc,
// as the test below also does with the one from getTree().
xmlDocPtr parse(const char* text) { return xmlReadMemory(text, static_cast<int>(strlen(text)), nullptr, nullptr, 0); }

TEST(SessionTest, PrivateForeignAndRecordsSurviveSaveAndLoad) {
    Session s;
    s.setAuthType(11);
    QXL::QXLAuthName login("bob", "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01");
    s.setLogin(login);
    QXL::QXLToken token;
    token.setBytes({1, 2, 3});
    token.groups.insert(QXL::QXLSID::createWellKnownSID(9));
    s.setToken(token);
    // This private value is apart from the name given to setLogin(): both are called login, yet
    // each has to come back by itself.
    s.value("login")->setString("bob");
    s.value("active_tz")->setString("Europe/Berlin");
    xmlDocPtr tree = parse("<list><item a='1'>x &amp; y</item></list>");
    s.value("prefs")->setTree(tree);
    // Freed before the save, so the stored tree must not depend on this document.
    xmlFreeDoc(tree);
    s.value("/ub:shared")->setString("AT&T <kept> &amp;");
    s.value("/plain")->setString("not read back");

    std::unique_ptr<Session> l = reload(s);
    EXPECT_EQ(11, l->getAuthType());
    EXPECT_EQ(login, l->getLogin());
    EXPECT_EQ(token, l->getToken());
    EXPECT_EQ("bob", l->value("login")->getString());
    EXPECT_EQ("Europe/Berlin", l->value("/qxcp/active_tz")->getString());
    xmlDocPtr back = l->value("prefs")->getTree();
    ASSERT_NE(nullptr, back);
    xmlNodePtr root = xmlDocGetRootElement(back);
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("list", reinterpret_cast<const char*>(root->name));
    // An element's string takes in the text below it, with entities resolved: list has no text of
    // its own but gives "x & y" from its item.
    EXPECT_EQ("x & y", SessionValue(root).getString());
    xmlFreeDoc(back);
    // Foreign text comes back literally; only "ub:" keys are read back.
    EXPECT_EQ("AT&T <kept> &amp;", l->value("/ub:shared")->getString());
    EXPECT_EQ("", l->value("/plain")->getString());
    EXPECT_FALSE(l->isModified());
}

TEST(SessionTest, WhatIsStoredAndWhenItIsSent) {
    Session s;
    EXPECT_TRUE(s.toAgentValues().empty()) << "nothing without an id";
    s.value("login")->setString("bob");
    std::unique_ptr<Session> l = reload(s);
    EXPECT_FALSE(l->isModified()) << "a loaded session left alone is not sent back";

    l->value("login")->setString("bob");
    EXPECT_TRUE(l->isModified()) << "any write counts, even of the same text";

    std::unique_ptr<Session> f = reload(s);
    // Only the first step of a foreign path is the key, so this writes "ub:note" and the rest of
    // the path is dropped.
    f->value("/ub:note/ignored")->setString("hello");
    EXPECT_TRUE(f->isModified()) << "a foreign value written alone is saved too";
    QXCPAgentValues sent = f->toAgentValues();
    ASSERT_TRUE(sent.count("ub:note"));
    std::unique_ptr<Session> g = reload(*f);
    EXPECT_EQ("hello", g->value("/ub:note")->getString());

    // The credentials value is never stored and never counts.
    Session c;
    c.setId("T2");
    c.value("/creds")->setString("secret");
    EXPECT_FALSE(c.isModified());
    // Even a session given nothing but credentials sends these four records, and "creds" is not
    // among them. The extra parentheses keep the macro from taking the commas inside the braces as
    // its own.
    EXPECT_EQ((std::set<std::string>{"auth-type", "login", "qxcp", "token"}),
              [&] {
                  std::set<std::string> keys;
                  for (const auto& e : c.toAgentValues()) keys.insert(e.first);
                  return keys;
              }());
}

TEST(SessionTest, EmptyValuesAreNotStored) {
    Session s;
    s.value("login")->setString("bob");
    s.value("active_tz")->setString("");
    s.value("/ub:gone")->setString("");
    s.setId("T1");
    const QXCPAgentValues values = s.toAgentValues();
    EXPECT_EQ(std::string::npos, storedXml(values).find("active_tz")) << storedXml(values);
    EXPECT_NE(std::string::npos, storedXml(values).find("<login>bob</login>")) << storedXml(values);
    EXPECT_EQ(0u, values.count("ub:gone"));
    std::unique_ptr<Session> l = reload(s);
    EXPECT_EQ("", l->value("active_tz")->getString());
    EXPECT_EQ("C", l->getLocale());
    l->value("active_locale")->setString("de_DE.UTF-8");
    EXPECT_EQ("de_DE.UTF-8", l->getLocale());
}

TEST(SessionTest, PathsNameTheirValues) {
    Session s;
    SessionValue* login = s.value("login");
    // Blanks around a step are dropped and a bare name stands for one under /qxcp, so these
    // spellings must give the very same object, not merely an equal value.
    for (const char* path : {" login", "login  ", "/qxcp/login", " / qxcp / login ", "/qxcp/ login"})
        EXPECT_EQ(login, s.value(path)) << path;
    SessionValue* foreign = s.foreignValue("ub:k");
    for (const char* path : {"/ub:k", "/ub:k/more", " / ub:k /x/y"}) EXPECT_EQ(foreign, s.value(path)) << path;

    SessionValue* creds = s.value("/creds");
    creds->setString("tree");
    for (const char* path : {"/", "/creds", "/qxcp", "/qxcp/", "", "   "}) {
        EXPECT_EQ(creds, s.value(path)) << path;
        EXPECT_EQ("", creds->getString()) << "every lookup empties the credentials: " << path;
        // Filled again because the lookup in this round has emptied it; otherwise the next path
        // would be tried on a value that is empty anyway.
        creds->setString("tree");
    }
    EXPECT_NE(login, foreign);
}

TEST(SessionTest, NumbersAndInvalidNames) {
    Session s;
    struct Case {
        const char* text;
        int number;
    } cases[] = {{"42", 42}, {"42abc", 42}, {"  -7", -7}, {"+3x", 3}, {"abc", 0}, {"", -1}};
    // The number is read from the front, past blanks and a sign, up to the first character that is
    // no digit, so "42abc" is 42. Text without a number gives 0, but an empty value gives -1.
    for (const Case& c : cases) {
        s.value("n")->setString(c.text);
        EXPECT_EQ(c.number, s.value("n")->getInt()) << c.text;
    }
    s.value("n")->setInt(-12);
    EXPECT_EQ("-12", s.value("n")->getString());

    // Not an XML name: usable for this request only, never stored.
    SessionValue* odd = s.value("1st value");
    // The name starts with a digit and holds a space, so no element can bear it: the write does
    // not stick, and the getters give an empty string, -1 and null.
    odd->setString("x");
    EXPECT_EQ("", odd->getString());
    EXPECT_EQ(-1, odd->getInt());
    EXPECT_EQ(nullptr, odd->getTree());
    EXPECT_TRUE(s.isModified());
    s.setId("T1");
    EXPECT_EQ(std::string::npos, storedXml(s.toAgentValues()).find("1st")) << storedXml(s.toAgentValues());
}

TEST(SessionTest, StoredXmlIsReadAsItStands) {
    qxcp_test::TempDir dir;
    qxcp_test::MainLogCapture log(dir);
    QXCPAgentValues values;
    values["qxcp"].setText(QXL::Base64::encode("<qxcp><a>first</a><a>second</a><empty/><b>x</b></qxcp>"));
    values["auth-type"].setText("not a number");
    Session s;
    s.setId("T1");
    s.fromAgentValues(throughAgent(values));
    EXPECT_EQ(13, s.getAuthType()) << "an unreadable value leaves its part as it was";
    // Of two elements with one name the first is read. Writing b changes that element alone; the
    // second a and the empty element are saved as they came.
    EXPECT_EQ("first", s.value("a")->getString());
    s.value("b")->setString("y");
    const std::string xml = storedXml(s.toAgentValues());
    EXPECT_NE(std::string::npos, xml.find("<a>first</a><a>second</a><empty/><b>y</b>")) << xml;
    EXPECT_EQ("", log.text());

    // The mismatched tags leave the session without a document: the failure is logged, a read
    // gives an empty string and a write is lost.
    values["qxcp"].setText(QXL::Base64::encode("<qxcp><a>unclosed</qxcp>"));
    Session broken;
    broken.fromAgentValues(throughAgent(values));
    EXPECT_NE(std::string::npos, log.text().find("xmlParseMemory")) << log.text();
    EXPECT_EQ("", broken.value("a")->getString());
    broken.value("a")->setString("lost");
    EXPECT_EQ("", broken.value("a")->getString()) << "without a document values have no element";
}

TEST(SessionTest, EidAndTimeZone) {
    Session s;
    EXPECT_EQ(QXL::QXLEID::EID_INVALID, s.getEid());
    QXL::QXLEID eid;
    ASSERT_EQ(0, eid.fromString("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01"));
    s.setEid(eid);
    EXPECT_EQ(eid, s.getEid());
    EXPECT_EQ("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01", s.value("eid")->getString());

    s.value("active_tz")->setString("Asia/Tokyo");
    // Sets TZ for the whole process, not for this session alone. The empty value further down
    // removes the variable again, so Tokyo's zone does not reach tests that run later.
    EXPECT_EQ(0, s.restoreTimeZone());
    ASSERT_NE(nullptr, getenv("TZ"));
    EXPECT_STREQ("Asia/Tokyo", getenv("TZ"));
    s.value("active_tz")->setString("");
    s.restoreTimeZone();
    EXPECT_EQ(nullptr, getenv("TZ"));
}

}  // namespace
