// The kept trees of session values: what get_values copies into its answers
// must be what parsing the stored text there would make.
#include "value_trees.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "protocol/binary.h"

namespace {

struct Freed {
    void operator()(char* p) const { std::free(p); }
};

// The text of an answer that holds one item named "v" whose value `append`
// writes, as get_values writes it; "" when `append` fails (its result in *rc).
std::string answerWith(const std::function<int(QXL::QXLMessageIterator&)>& append, int* rc) {
    std::unique_ptr<QXL::QXLMessage, void (*)(QXL::QXLMessage*)> answer(new QXL::QXLBinary,
                                                                         [](QXL::QXLMessage* m) { m->destroy(); });
    EXPECT_EQ(0, answer->create("packet"));
    std::unique_ptr<QXL::QXLMessageIterator> at(answer->newIterator());
    EXPECT_EQ(0, at->newChild(std::string("item")));
    EXPECT_EQ(0, at->putValue(std::string("v"), std::string("name")));
    *rc = append(*at);
    if (*rc != 0) return std::string();
    EXPECT_EQ(0, at->seekParent());
    at.reset();
    std::unique_ptr<char, Freed> text(answer->toText(nullptr, std::string(), QXL::QXL_PROTOCOL_VERSION));
    return text ? std::string(text.get()) : std::string();
}

std::string parsedInto(const std::string& text, int* rc) {
    return answerWith([&](QXL::QXLMessageIterator& at) { return at.deserializeToChild(text.c_str()); }, rc);
}

std::string copiedInto(qxagent::ValueTrees& trees, const std::string& text, int* rc) {
    return answerWith([&](QXL::QXLMessageIterator& at) { return trees.appendTo(at, text); }, rc);
}

TEST(ValueTrees, CopiesAreWhatParsingMakesEveryTime) {
    const std::string texts[] = {
        "<value>admin</value>",
        "<value/>",
        "<value><sid>AAEC</sid><list><a>1</a><a>2</a></list></value>",
        "<value kind=\"x\" other='y'>text<b>bold</b> tail &amp; more<i/>end</value>",
        "<value xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"qxa\""
        " xsi:type=\"ns1:id_scope\"><eid>e</eid><kind>0</kind></value>",
        "<value>&lt;profile/&gt; \xc3\xa9t\xc3\xa9</value>",
        // Read up to the first NUL, as the text is everywhere else.
        std::string("<value>cut</value>\0<value>rest</value>", 38),
    };
    qxagent::ValueTrees trees;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        int rc = -1;
        const std::string parsed = parsedInto(text, &rc);
        ASSERT_EQ(0, rc);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(parsed, copiedInto(trees, text, &rc));
            EXPECT_EQ(0, rc);
        }
    }
    EXPECT_EQ(6u, trees.size());
}

TEST(ValueTrees, TextThatDoesNotParseFailsAsParsingDoesAndIsNotKept) {
    qxagent::ValueTrees trees;
    for (const std::string text : {"", "<value>", "not markup", "<value></other>"}) {
        SCOPED_TRACE(text);
        int parsedRc = 0, copiedRc = 0;
        parsedInto(text, &parsedRc);
        copiedInto(trees, text, &copiedRc);
        EXPECT_NE(0, parsedRc);
        EXPECT_EQ(-1, copiedRc);
    }
    EXPECT_EQ(0u, trees.size());
}

// Large values: one above the bound is parsed every time, and many below it
// never hold more than the bound of bytes all together.
TEST(ValueTrees, KeepsNoMoreThanItsBounds) {
    qxagent::ValueTrees trees;
    const std::string huge = "<value>" + std::string(qxagent::ValueTrees::kMaxText, 'h') + "</value>";
    int rc = -1;
    EXPECT_EQ(parsedInto(huge, &rc), copiedInto(trees, huge, &rc));
    EXPECT_EQ(0u, trees.size());
    const size_t each = qxagent::ValueTrees::kMaxText - 100;
    const size_t count = qxagent::ValueTrees::kMaxBytes / each + 5;
    for (size_t i = 0; i < count; ++i) {
        const std::string text = "<value n='" + std::to_string(i) + "'>" + std::string(each - 40, 'x') + "</value>";
        copiedInto(trees, text, &rc);
        ASSERT_EQ(0, rc);
        EXPECT_LE(trees.size() * (each - 40), qxagent::ValueTrees::kMaxBytes);
    }
    EXPECT_GT(trees.size(), 0u);
    EXPECT_LT(trees.size(), count);
}

}  // namespace
