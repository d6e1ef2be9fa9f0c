// QXAXML: deferred parsing of the payload, serialisation, header attributes,
// the protocol factory, sharing and safe parsing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "protocol/time_text.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_factory.h"
#include "protocol/xml_message.h"
#include "protocol/xml_message_iterator.h"

namespace {

typedef QXL::auto_destroy<QXAXML> Msg;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

int parseText(QXAXML* m, const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return m->parse(buf.data());
}

std::string serialized(QXAXML* m, int* lengthOut = nullptr) {
    char* out = nullptr;
    int length = 0;
    if (m->serialize(&out, &length, nullptr, 0) != 0) return "<failed>";
    std::unique_ptr<char, FreeDeleter> hold(out);
    if (lengthOut) *lengthOut = length;
    return std::string(out);
}

// Names of the root element's child elements in the tree as it stands.
std::vector<std::string> rootChildren(const QXAXML* m) {
    std::vector<std::string> names;
    xmlNodePtr root = xmlDocGetRootElement(m->m_doc);
    for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) names.push_back(reinterpret_cast<const char*>(c->name));
    }
    return names;
}

TEST(XmlMessageDeferral, OnlyAPlainDataElementThatClosesIsDeferred) {
    struct Case {
        const char* what;
        const char* text;
        bool deferred;
        std::vector<std::string> headerChildren;
    };
    const std::vector<Case> cases = {
        {"no payload", "<packet id=\"1\"><src/></packet>", false, {"src"}},
        {"nested data and a sibling", "<packet><data><data><x/></data><data/></data><sib/></packet>", true, {"sib"}},
        {"sibling before the payload", "<packet><src><target>a</target></src><data><q/></data></packet>", true, {"src"}},
        {"element named ...data", "<packet><data><metadata>1</metadata></data></packet>", false, {"data"}},
        {"data> after other text", "<packet><data>see data> here</data></packet>", false, {"data"}},
        {"short form", "<packet><data/><x/></packet>", false, {"data", "x"}},
        {"attributes", "<packet><data a=\"1\"><x/></data></packet>", false, {"data"}},
        {"after the declaration", "<?xml version=\"1.0\"?><packet><data><x/></data></packet>", true, {}},
        // Tags inside a comment are no tags: cutting there would show a
        // header the whole message does not have.
        {"tags in a comment", "<packet><data><!--</data><src/><data>--></data></packet>", false, {"data"}},
        {"comment before", "<packet><!-- c --><data><x/></data></packet>", false, {"data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Msg m(new QXAXML);
        ASSERT_EQ(0, parseText(m.get(), c.text));
        EXPECT_EQ(!c.deferred, m->isParsed());
        EXPECT_EQ(c.headerChildren, rootChildren(m.get()));
        // Whatever was deferred, the whole message is there once completed.
        ASSERT_EQ(0, m->parseDeferred());
        EXPECT_TRUE(m->isParsed());
    }
}

TEST(XmlMessageDeferral, UnclosedDataFailsAsAWhole) {
    Msg m(new QXAXML);
    EXPECT_EQ(-1, parseText(m.get(), "<packet><data><x/></packet>"));
    EXPECT_EQ(nullptr, m->m_doc);
    EXPECT_TRUE(m->isParsed());
}

TEST(XmlMessageDeferral, BrokenPayloadFailsWhenCompletedAndLeavesNoTree) {
    Msg m(new QXAXML);
    ASSERT_EQ(0, parseText(m.get(), "<packet id=\"7\"><data><a></data></packet>"));
    EXPECT_FALSE(m->isParsed());
    std::string id;
    EXPECT_EQ(0, m->getID(id));
    EXPECT_EQ("7", id);

    std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
    EXPECT_EQ(-1, it->seek("data/a"));
    EXPECT_EQ(nullptr, m->m_doc);
    EXPECT_TRUE(m->isParsed());
    // The iterator is left without a node, not on the freed tree.
    EXPECT_EQ(-2, it->seek("x"));
    EXPECT_EQ(-2, it->firstChild());
    std::string v;
    EXPECT_EQ(-2, it->getValue(v, ""));
}

TEST(XmlMessageSerialize, DeferredGivesTheExactTextParsedGivesDeclarationAndTree) {
    const std::string text = "<packet  version='4.0.0'>\n <data><x a='1'>v</x></data>\n</packet>";
    Msg m(new QXAXML);
    ASSERT_EQ(0, parseText(m.get(), text));
    int length = 0;
    EXPECT_EQ(text, serialized(m.get(), &length));
    EXPECT_EQ(static_cast<int>(text.size()) + 1, length);

    ASSERT_EQ(0, m->parseDeferred());
    std::string dump = serialized(m.get(), &length);
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet version=\"4.0.0\">\n <data><x a=\"1\">v</x></data>\n</packet>\n", dump);
    EXPECT_EQ(static_cast<int>(dump.size()) + 1, length);
}

TEST(XmlMessageSerialize, CreateMakesAnEmptyRootAndTheBufferFormIsRefused) {
    Msg m(new QXAXML);
    ASSERT_EQ(0, m->create("packet"));
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet/>\n", serialized(m.get()));
    char buf[64];
    unsigned size = sizeof buf;
    EXPECT_EQ(-1, static_cast<const QXAXML*>(m.get())->serialize(buf, &size, nullptr));

    Msg empty(new QXAXML);
    char* out = nullptr;
    int length = 0;
    EXPECT_EQ(-1, empty->serialize(&out, &length, nullptr, 0));
    EXPECT_EQ(0, empty->prepare());
    EXPECT_EQ(0, empty->validate());
    EXPECT_STREQ("QXAXML", empty->getProtocolName());
}

TEST(XmlMessageParse, LengthFormStopsAtANulAndReplacesADeferredText) {
    Msg m(new QXAXML);
    ASSERT_EQ(0, parseText(m.get(), "<packet><data><old/></data></packet>"));
    ASSERT_FALSE(m->isParsed());
    const char text[] = "<packet><new/></packet>";
    ASSERT_EQ(0, m->parse(text, sizeof text, 0));  // the NUL counted in the length
    EXPECT_TRUE(m->isParsed());
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet><new/></packet>\n", serialized(m.get()));

    EXPECT_EQ(-1, m->parse("<packet>", 8, 0));
    EXPECT_EQ(nullptr, m->m_doc);
}

TEST(XmlMessageParse, OutsideTextNeverPullsInFilesOrEntities) {
    char path[] = "/tmp/qxaxml_secret_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(6, write(fd, "SECRET", 6));
    close(fd);
    const std::string doctype = std::string("<!DOCTYPE packet [<!ENTITY x SYSTEM \"file://") + path + "\">]>";

    Msg parsed(new QXAXML);
    ASSERT_EQ(0, parseText(parsed.get(), doctype + "<packet><v>&x;</v></packet>"));
    EXPECT_EQ(std::string::npos, serialized(parsed.get()).find("SECRET"));

    // The system's own files are read without external entities too, but
    // with CDATA merged into text.
    const std::string file = std::string(path) + ".xml";
    {
        std::ofstream f(file);
        f << doctype << "<packet><v>&x;</v><c><![CDATA[a<b]]></c></packet>";
    }
    Msg loaded(new QXAXML);
    ASSERT_EQ(0, loaded->load(file));
    EXPECT_EQ(std::string::npos, serialized(loaded.get()).find("SECRET"));
    std::unique_ptr<QXL::QXLMessageIterator> it(loaded->newIterator());
    std::string v;
    EXPECT_EQ(0, it->getValue(v, "c"));
    EXPECT_EQ("a<b", v);

    EXPECT_EQ(-1, loaded->load(file + ".missing"));
    EXPECT_EQ(nullptr, loaded->m_doc);
    std::remove(file.c_str());
    std::remove(path);
}

TEST(XmlMessageHeader, VersionTextAndNumber) {
    struct Case {
        const char* text;
        int number;
    };
    const std::vector<Case> reads = {{"4.0.0", 40000}, {"4.1", 401}, {"", 0}, {"4.1.2", 40102}, {"12", 12}};
    for (const Case& c : reads) {
        SCOPED_TRACE(c.text);
        Msg m(new QXAXML);
        ASSERT_EQ(0, parseText(m.get(), std::string("<packet version=\"") + c.text + "\"/>"));
        int v = -7;
        EXPECT_EQ(0, m->getVersion(v));
        EXPECT_EQ(c.number, v);
    }
    Msg m(new QXAXML);
    ASSERT_EQ(0, m->create("packet"));
    int v = 0;
    EXPECT_EQ(-1, m->getVersion(v));
    ASSERT_EQ(0, m->setVersion(40102));
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet version=\"4.1.2\"/>\n", serialized(m.get()));
    ASSERT_EQ(0, m->setVersion(40000));
    EXPECT_EQ(0, m->getVersion(v));
    EXPECT_EQ(40000, v);
}

TEST(XmlMessageHeader, ProgressAndLogReadOnlyOnAndOff) {
    struct Case {
        const char* text;
        int result;
        int value;
    };
    const std::vector<Case> cases = {{"on", 0, 1}, {"off", 0, 0}, {"yes", -1, 99}, {"", -1, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Msg m(new QXAXML);
        ASSERT_EQ(0, parseText(m.get(), std::string("<packet progress=\"") + c.text + "\" log=\"" + c.text + "\"/>"));
        int progress = 99, log = 99;
        EXPECT_EQ(c.result, m->getProgress(progress));
        EXPECT_EQ(c.value, progress);
        EXPECT_EQ(c.result, m->getLog(log));
        EXPECT_EQ(c.value, log);
    }
}

TEST(XmlMessageHeader, FieldsAreRootAttributesInFirstSetOrderReplacedInPlace) {
    Msg m(new QXAXML);
    ASSERT_EQ(0, m->create("packet"));
    const time_t when = 1204898709;
    ASSERT_EQ(0, m->setID("abc"));
    ASSERT_EQ(0, m->setType(2));
    ASSERT_EQ(0, m->setVersion(40000));
    ASSERT_EQ(0, m->setProgress(5));
    ASSERT_EQ(0, m->setLog(0));
    ASSERT_EQ(0, m->setPriority(-3));
    ASSERT_EQ(0, m->setUID("u1"));
    ASSERT_EQ(0, m->setTimeout(30));
    ASSERT_EQ(0, m->setTimeoutLimit(60));
    ASSERT_EQ(0, m->setTime(when));
    ASSERT_EQ(0, m->setType(0x402));
    ASSERT_EQ(0, m->setID("xyz"));
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet id=\"xyz\" type=\"1026\" version=\"4.0.0\" progress=\"on\" "
              "log=\"off\" priority=\"-3\" uid=\"u1\" timeout=\"30\" timeout_limit=\"60\" time=\"" +
                  QXL::time2str(when) + "\"/>\n",
              serialized(m.get()));

    int i = 0;
    std::string s;
    time_t t = 0;
    EXPECT_EQ(0, m->getType(i));
    EXPECT_EQ(0x402, i);
    EXPECT_EQ(0, m->getPriority(i));
    EXPECT_EQ(-3, i);
    EXPECT_EQ(0, m->getTimeout(i));
    EXPECT_EQ(30, i);
    EXPECT_EQ(0, m->getTimeoutLimit(i));
    EXPECT_EQ(60, i);
    EXPECT_EQ(0, m->getUID(s));
    EXPECT_EQ("u1", s);
    EXPECT_EQ(0, m->getTime(t));
    EXPECT_EQ(when, t);

    Msg bad(new QXAXML);
    ASSERT_EQ(0, parseText(bad.get(), "<packet time=\"yesterday\"/>"));
    EXPECT_EQ(-1, bad->getTime(t));
    EXPECT_EQ(-1, bad->getID(s));
}

TEST(XmlMessageHeader, WritingAHeaderFieldCompletesADeferredMessage) {
    Msg m(new QXAXML);
    ASSERT_EQ(0, parseText(m.get(), "<packet id=\"1\"><data><x>v</x></data></packet>"));
    int version = 0;
    EXPECT_EQ(-1, m->getVersion(version));
    EXPECT_FALSE(m->isParsed());
    ASSERT_EQ(0, m->setVersion(40000));
    EXPECT_TRUE(m->isParsed());
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<packet id=\"1\" version=\"4.0.0\"><data><x>v</x></data></packet>\n",
              serialized(m.get()));
}

TEST(XmlMessageFactory, RegisteredUnderItsNameAndMeasuresNulTerminatedText) {
    auto& vocabulary = QXL::getMsgVocabulary();
    auto it = vocabulary.find("QXAXML");
    ASSERT_NE(vocabulary.end(), it);
    QXL::QXLMsgFactory* factory = it->second.get();
    EXPECT_EQ("QXAXML", factory->getName());
    EXPECT_TRUE(factory->getMessageType() == typeid(QXAXML));

    struct Case {
        std::string bytes;
        int length;
        int expected;
    };
    const std::vector<Case> cases = {
        {std::string("<abc\0xyz\0", 9), 9, 5},
        {std::string("<abc\0", 5), 4, 0},  // the NUL lies beyond the length
        {"<abcdef", 7, 0},
        {std::string("xabc\0", 5), 5, 0},
        {std::string("<\0", 2), 2, 2},
        {"<", 0, 0},
        {"<", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.expected, factory->messageLength(c.bytes.data(), c.length));
    }
    EXPECT_TRUE(factory->isOwnFormat("<packet/>"));
    EXPECT_FALSE(factory->isOwnFormat("QXB1"));

    QXL::auto_destroy<QXL::QXLMessage> made(factory->createMessage());
    EXPECT_STREQ("QXAXML", made->getProtocolName());
    const char text[] = "<packet id=\"9\"/>";
    QXL::auto_destroy<QXL::QXLMessage> parsed(factory->newMessage(text, sizeof text));
    ASSERT_NE(nullptr, parsed.get());
    std::string id;
    EXPECT_EQ(0, parsed->getID(id));
    EXPECT_EQ("9", id);
    EXPECT_EQ(factory, parsed->getFactory().get());
}

TEST(XmlMessageSharing, AttachSharesDetachCopiesAndNothingIsFreedTwice) {
    Msg owner(new QXAXML);
    ASSERT_EQ(0, parseText(owner.get(), "<packet><data><x>1</x></data></packet>"));
    {
        Msg view(new QXAXML);
        view->attach(owner.get());
        EXPECT_EQ(owner->m_doc, view->m_doc);
        EXPECT_FALSE(view->isParsed());
    }  // the view frees nothing it shares
    EXPECT_FALSE(owner->isParsed());

    Msg copy(new QXAXML);
    copy->attach(owner.get());
    ASSERT_EQ(0, copy->detach());
    EXPECT_TRUE(copy->isParsed());
    EXPECT_NE(owner->m_doc, copy->m_doc);
    std::unique_ptr<QXL::QXLMessageIterator> it(copy->newIterator());
    ASSERT_EQ(0, it->putValue("2", "data/x"));
    EXPECT_EQ("<packet><data><x>1</x></data></packet>", serialized(owner.get()));

    Msg released(new QXAXML);
    released->attach(copy.get());
    EXPECT_EQ(released.get(), released->release());
    EXPECT_EQ(nullptr, released->m_doc);
}

TEST(XmlMessageSharing, CopyAndNewInstance) {
    const std::string text = "<packet id=\"1\"><data><x>1</x></data></packet>";
    Msg deferred(new QXAXML);
    ASSERT_EQ(0, parseText(deferred.get(), text));
    Msg parsed(new QXAXML);
    ASSERT_EQ(0, parseText(parsed.get(), text));
    ASSERT_EQ(0, parsed->parseDeferred());
    Msg owner(new QXAXML);
    ASSERT_EQ(0, parseText(owner.get(), text));
    Msg view(new QXAXML);
    view->attach(owner.get());

    for (QXAXML* source : {deferred.get(), parsed.get(), view.get()}) {
        const std::string before = serialized(source);
        QXL::auto_destroy<QXL::QXLMessage> copy(source->copy(false));
        ASSERT_NE(nullptr, copy.get());
        EXPECT_EQ(source->isParsed(), copy->isParsed());
        EXPECT_EQ(before, serialized(static_cast<QXAXML*>(copy.get())));
        std::string id;
        EXPECT_EQ(0, copy->getID(id));
        EXPECT_EQ("1", id);
        // The copy is a tree of its own: writing it changes nothing in the
        // source, which may go first.
        std::unique_ptr<QXL::QXLMessageIterator> it(copy->newIterator());
        std::string v;
        EXPECT_EQ(0, it->getValue(v, "data/x"));
        EXPECT_EQ("1", v);
        ASSERT_EQ(0, it->putValue("2", "data/x"));
        EXPECT_EQ(before, serialized(source));
        QXL::auto_destroy<QXL::QXLMessage> hard(copy->hardcopy());
        it.reset();
        copy.reset();
        ASSERT_NE(nullptr, hard.get());
        std::unique_ptr<QXL::QXLMessageIterator> again(hard->newIterator());
        EXPECT_EQ(0, again->getValue(v, "data/x"));
        EXPECT_EQ("2", v);
    }
    Msg empty(new QXAXML);
    EXPECT_EQ(nullptr, empty->copy(false));

    QXL::auto_destroy<QXL::QXLMessage> fresh(deferred->newInstance());
    EXPECT_STREQ("QXAXML", fresh->getProtocolName());
    EXPECT_EQ(0, fresh->create("packet"));
}

}  // namespace
