/*
 * Checks that PostParameterWriter puts name and value pairs into an XML message as literal text. A
 * helper writes a list of pairs with putObject and returns the serialised message, where markup
 * inside a value has to appear escaped. A second message is read back through its own iterator,
 * which has to return the value unchanged. A binary message is refused.
 */
#include "post_parameters.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/reader_writer.h"
#include "protocol/xml_message.h"

using namespace QXL;

namespace {

constexpr int kData = QXL::elementId("data");

typedef std::vector<std::pair<std::string, std::string> > Parameters;

// The text of a message built by the writer, as XML.
std::string writeParameters(const Parameters& params) {
    // The iterator below is declared after the message it walks, so it is destroyed first.
    auto_destroy<QXLMessage> message(new QXAXML());
    EXPECT_EQ(0, message->create("packet"));
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    EXPECT_EQ(0, it->putObject(params, QXLWriterList(PostParameterWriter(), std::string("parameter")), kData));
    // The serialised text is a C buffer released with std::free; a null one becomes an empty
    // string, on which the searches of the caller fail.
    std::unique_ptr<char, void (*)(void*)> text(it->serializeFromChild(), std::free);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

TEST(PostParameterWriterTest, ValuesStayPlainText) {
    std::string xml = writeParameters({{"user", "alice"}, {"q", "a&amp;b <c> &#65;"}});
    EXPECT_NE(std::string::npos,
              xml.find("<parameter><name>user</name><value>alice</value></parameter>"));
    // The value is text as given: the reference is escaped, not resolved.
    EXPECT_NE(std::string::npos, xml.find("<value>a&amp;amp;b &lt;c&gt; &amp;#65;</value>"));

    auto_destroy<QXLMessage> message(new QXAXML());
    ASSERT_EQ(0, message->create("packet"));
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    ASSERT_EQ(0, it->putObject(Parameters{{"q", "x&#65;"}}, QXLWriterList(PostParameterWriter(), std::string("parameter")),
                               kData));
    ASSERT_EQ(0, it->seek(std::string("data/parameter")));
    std::string value;
    ASSERT_EQ(0, it->getValue(value, std::string("value")));
    // Had the reference been resolved while writing or reading, this would be "xA".
    EXPECT_EQ("x&#65;", value);
    EXPECT_EQ("parameter", it->getName());
}

TEST(PostParameterWriterTest, OnlyXmlIterators) {
    auto_destroy<QXLMessage> message(new QXLBinary());
    ASSERT_EQ(0, message->create("packet"));
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    // The writer itself reports -1, but putObject turns the refusal into 1, so a caller has to
    // test for nonzero and not for a negative result.
    EXPECT_EQ(-1, PostParameterWriter()(*it, std::make_pair(std::string("a"), std::string("b"))));
    EXPECT_EQ(1, it->putObject(Parameters{{"a", "b"}}, QXLWriterList(PostParameterWriter(), std::string("parameter")),
                               kData));
}
