// The directory manager's search filters: what the text form selects, and
// that malformed or hostile text is refused rather than read some other way.
#include <gtest/gtest.h>

#include <string>

#include "dir_filter.h"

namespace {

using qxagent::DirAttributes;
using qxagent::DirFilter;

TEST(DirFilter, SelectsByEqualityPresenceAndCombinations) {
    const DirAttributes jdoe = {{"userLogin", "jdoe"}, {"mail", "JDoe@Example.com"}, {"cn", "a*b"}, {"sn", "x)(y"}};
    const struct {
        const char* filter;
        bool matches;
    } cases[] = {
        {"(userLogin=jdoe)", true},
        {"(USERLOGIN=JDOE)", true},  // names and values without regard to case
        {"(&(userLogin=jdoe)(mail=jdoe@example.com))", true},
        {"(&(userLogin=jdoe)(mail=other@example.com))", false},
        {"(|(userLogin=nobody)(mail=jdoe@example.com))", true},
        {"(!(userLogin=jdoe))", false},
        {"(userRealm=*)", false},
        {"(mail=*)", true},
        {"(cn=a\\2ab)", true},  // an escaped "*" is the character itself
        {"(userLogin=\\2a)", false},
        {"(sn=x\\29\\28y)", true},
        {"(userLogin=)", false},
    };
    for (const auto& c : cases) {
        DirFilter filter;
        std::string why;
        ASSERT_EQ(0, DirFilter::parse(c.filter, &filter, &why)) << c.filter << ": " << why;
        EXPECT_EQ(c.matches, filter.matches(jdoe)) << c.filter;
    }
}

TEST(DirFilter, RefusesMalformedAndHostileText) {
    // Nesting far deeper than any real filter: refused, not recursed into.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "(!";
    deep += "(a=b)" + std::string(1000, ')');
    const std::string cases[] = {
        "",
        "userLogin=jdoe",
        "(userLogin=jdoe",
        "(userLogin=jdoe))",
        "(userLogin=j*e)",  // substring filters are not supported
        "(userLogin=\\)",
        "(userLogin=\\2)",
        "(userLogin=\\zz)",
        "(&)",
        "(=jdoe)",
        "(userLogin~=jdoe)",
        std::string("(userLogin=jd\0oe)", 17),
        deep,
        "(userLogin=" + std::string(70000, 'a') + ")",
    };
    for (const std::string& text : cases) {
        DirFilter filter;
        std::string why;
        EXPECT_EQ(-1, DirFilter::parse(text, &filter, &why)) << text.substr(0, 80);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(filter.matches({{"userLogin", "jdoe"}}));
    }
}

}  // namespace
