/*
 * Checks how a message of either protocol is turned into a libxml2 document, and how an element's
 * children are copied into a new message of the same or the other protocol. The tests parse or
 * build a message, convert it, then read the result back through libxml2 calls or a message
 * iterator. A QXAMsgXmlDocument hands out the document it keeps, while one from
 * takeXmlDocFromQXAMsg has to be released with xmlFreeDoc. In both cases the source message must
 * stay usable afterwards.
 */
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "protocol/msg_xml_document.h"
#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"

namespace {

// Has an origin but no target, so a test that needs a target sets one itself. It is parsed with
// sizeof, which counts the terminating NUL as well.
const char kPacket[] =
    "<packet version=\"4.0.0\" id=\"42\" type=\"2\" priority=\"3\">"
    "<origin>webclient1</origin>"
    "<data><webcp><item>a &amp; b</item><n>7</n></webcp></data><tail/></packet>";

// Level 0 and format 0 add no indentation or line ends, so callers can search the result for exact
// markup. The content belongs to the buffer and must be copied before xmlBufferFree.
std::string dump_node(xmlNodePtr node) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, node->doc, node, 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)));
    xmlBufferFree(buf);
    return out;
}

std::string attr(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = v ? reinterpret_cast<char*>(v) : "<none>";
    xmlFree(v);
    return out;
}

TEST(MsgXmlDocument, BinaryMessageBecomesADocumentWithoutAddressing) {
    QXL::auto_destroy<QXL::QXLMessage> binary(new QXL::QXLBinary());
    ASSERT_EQ(binary->parse(kPacket, sizeof kPacket, 0), 0);
    // Without a target in the message, the check below that the document has no <target> would
    // pass for nothing.
    ASSERT_EQ(binary->setTarget("webcp"), 0);

    QXAMsgXmlDocument holder(binary.get());
    xmlDocPtr doc = holder.get();
    ASSERT_TRUE(doc);
    EXPECT_EQ(holder.get(), doc) << "made once and kept";
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "packet");
    EXPECT_EQ(attr(root, "version"), "4.0.0");
    EXPECT_EQ(attr(root, "id"), "42");
    EXPECT_EQ(attr(root, "type"), "2");
    EXPECT_EQ(attr(root, "priority"), "3");
    std::string text = dump_node(root);
    // The ampersand is escaped again by the dump; the text node itself holds "a & b".
    EXPECT_NE(text.find("<data><webcp><item>a &amp; b</item><n>7</n></webcp></data>"), std::string::npos) << text;
    EXPECT_NE(text.find("<tail/>"), std::string::npos) << text;
    // Origin and target are the transport's business, not the document's.
    EXPECT_EQ(text.find("webclient1"), std::string::npos) << text;
    EXPECT_EQ(text.find("<target>"), std::string::npos) << text;
    // The caller's message is untouched.
    EXPECT_EQ(binary->getTarget(), "webcp");
}

// A binary message's text reaches the document as its text form carries
// it: markup characters, line ends, tabs and non-ASCII as they are, a
// control character that XML cannot hold as the reference its text form
// writes, left unresolved.
TEST(MsgXmlDocument, BinaryTextReachesTheDocumentAsItsTextFormCarriesIt) {
    // The value is put as plain text, so "&#65; &amp;" must arrive literally and not as "A &".
    // Bytes 0x01 and 0x1f arrive as the visible characters "&#1;" and "&#31;", numbered in
    // decimal.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"a & b <c> \"d\" 'e'", "a & b <c> \"d\" 'e'"},
        {"one\r\ntwo\tthree", "one\r\ntwo\tthree"},
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
        {"&#65; &amp;", "&#65; &amp;"},
        {"x\x01y\x1f", "x&#1;y&#31;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        QXL::auto_destroy<QXL::QXLMessage> binary(new QXL::QXLBinary());
        ASSERT_EQ(binary->create("packet"), 0);
        std::unique_ptr<QXL::QXLMessageIterator> it(binary->newIterator());
        // The path creates both elements, so data is the root's first child and leaf is the first
        // child of data, which is how the nodes are reached below.
        ASSERT_EQ(it->putValue(std::string(c.value), std::string("data/leaf")), 0);
        std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(takeXmlDocFromQXAMsg(binary.get()), xmlFreeDoc);
        ASSERT_TRUE(doc);
        xmlNodePtr data = xmlDocGetRootElement(doc.get())->children;
        ASSERT_TRUE(data && data->children);
        // Returns an allocated string that must go back through xmlFree; a null result is compared
        // as empty text.
        xmlChar* text = xmlNodeGetContent(data->children);
        EXPECT_EQ(std::string(text ? reinterpret_cast<const char*>(text) : ""), c.text);
        xmlFree(text);
    }
}

TEST(MsgXmlDocument, TakenDocumentsBelongToTheCaller) {
    for (bool xml : {true, false}) {
        // The cast gives both arms of the conditional one type, the common message pointer.
        QXL::auto_destroy<QXL::QXLMessage> message(xml ? static_cast<QXL::QXLMessage*>(new QXAXML())
                                                       : new QXL::QXLBinary());
        ASSERT_EQ(message->parse(kPacket, sizeof kPacket, 0), 0);
        std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(takeXmlDocFromQXAMsg(message.get()), xmlFreeDoc);
        ASSERT_TRUE(doc) << xml;
        EXPECT_NE(dump_node(xmlDocGetRootElement(doc.get())).find("<n>7</n>"), std::string::npos);
        // The message still has its own tree.
        std::unique_ptr<QXL::QXLMessageIterator> it(message->newIterator());
        int n = 0;
        EXPECT_EQ(it->getValue(n, "/data/webcp/n"), 0);
        EXPECT_EQ(n, 7);
    }
    EXPECT_EQ(takeXmlDocFromQXAMsg(nullptr), nullptr);
}

// Runs all four pairs of source and target protocol. The indented text puts white space between
// the elements, which the copy must get past to find a, b and c.
TEST(MsgXmlDocument, MessageFromChildrenAcrossProtocols) {
    const char kIndented[] = "<packet>\n  <data>\n    <a>1</a>\n    <b><c>x</c></b>\n  </data>\n  <empty/>\n</packet>";
    for (bool fromXml : {true, false}) {
        for (bool toXml : {true, false}) {
            QXL::auto_destroy<QXL::QXLMessage> source(fromXml ? static_cast<QXL::QXLMessage*>(new QXAXML())
                                                              : new QXL::QXLBinary());
            ASSERT_EQ(source->parse(kIndented, sizeof kIndented, 0), 0);
            std::unique_ptr<QXL::QXLMessageIterator> it(source->newIterator());
            ASSERT_EQ(it->seek("/data"), 0);
            boost::intrusive_ptr<QXL::QXLMsgFactory> factory;
            // The factory stays null when source and target protocol are the same, and is looked
            // up by protocol name when they differ.
            if (toXml != fromXml) factory = QXL::getMsgVocabulary()[toXml ? "QXAXML" : "QXLBinary"];
            // Also fails if the lookup found nothing, since a null factory would turn a crossing
            // case into a same-protocol one.
            ASSERT_TRUE(!factory == (toXml == fromXml));

            QXL::auto_destroy<QXL::QXLMessage> out(message_from_children(*it, "copy", factory));
            ASSERT_TRUE(out.get()) << fromXml << toXml;
            EXPECT_EQ(it->getName(), "data") << "the iterator is back where it started";
            std::unique_ptr<QXL::QXLMessageIterator> o(out->newIterator());
            EXPECT_EQ(o->getName(), "copy");
            std::string a, c;
            // The children of data now sit directly under the new root, so the path is "a" and not
            // "data/a".
            EXPECT_EQ(o->getValue(a, "a"), 0);
            EXPECT_EQ(o->getValue(c, "b/c"), 0);
            EXPECT_EQ(a, "1");
            EXPECT_EQ(c, "x");

            // An element without children gives just the root.
            ASSERT_EQ(it->seek("/empty"), 0);
            QXL::auto_destroy<QXL::QXLMessage> bare(message_from_children(*it, "r", factory));
            ASSERT_TRUE(bare.get());
            std::unique_ptr<QXL::QXLMessageIterator> b(bare->newIterator());
            // The result -1 means that the root has no child at all, not even a text node.
            EXPECT_EQ(b->firstChild(), -1);
        }
    }
}

}  // namespace
