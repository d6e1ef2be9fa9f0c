// The node-sets that extension functions build (kp:split, kp:explode-dn,
// kp:re-match) used beyond the instruction that called them: bound to local
// and global variables and to parameters, walked by later instructions,
// indexed by keys, copied into other trees and returned from EXSLT
// functions, they read as they did at the call, while the calls in between
// make and drop trees of their own.
#include <string>

#include "family_fixture.h"

namespace {

// Runs a table of small stylesheet fragments through the fixture and compares the text that comes
// out. Each row supplies top-level declarations and a body; the test's loop hands both to run()
// with one shared set of namespace declarations, then checks success and output. Most bodies bind
// a node-set, make another kp: call, and only then read the first set, so a tree released or
// reused too early would show up as wrong text.
class ResultTreesTest : public qxcp_test::FamilyTest {};

struct TreeUse {
    const char* what;
    // Holds what XSLT allows only as a child of the stylesheet element: a named template, a global
    // variable, a key or a func:function. Empty when the body needs none of these.
    std::string topLevel;
    std::string body;
    // Results are written without separators, so neighbouring digits can come from different
    // instructions. In the keys row, "2|10" is two tokens 'a' in the first tree, then one 'a' and
    // no 'b' in the second.
    std::string expected;
};

TEST_F(ResultTreesTest, NodesOutliveTheCallingInstruction) {
    // In the first row, "2[a][b][c]..split3" reads as two tokens from the intervening split, the
    // three kept tokens, a dot for each of two name parts, the name of the parent of $v[2], and
    // the count of $v. The parent step shows that the whole tree survives, not just the selected
    // nodes. In the last row, '12' split at '1' gives an empty piece and '2', hence 2, and the
    // last match node is '2', hence "22;".
    const TreeUse uses[] = {
        {"a local variable read after other calls",
         "",
         "<xsl:variable name='v' select=\"kp:split('a,b,c', ',')\"/>"
         "<xsl:value-of select=\"count(kp:split('x,y', ','))\"/>"
         "<xsl:for-each select='$v'>[<xsl:value-of select='.'/>]</xsl:for-each>"
         "<xsl:for-each select=\"kp:explode-dn('cn=q,o=r')\">.</xsl:for-each>"
         "<xsl:value-of select='name($v[2]/..)'/><xsl:value-of select='count($v)'/>",
         "2[a][b][c]..split3"},
        {"a distinguished name walked after other calls",
         "",
         "<xsl:variable name='d' select=\"kp:explode-dn('cn=a+uid=b,o=c')\"/>"
         "<xsl:value-of select=\"count(kp:re-match('k=v', '(\\w)=(\\w)'))\"/>|"
         "<xsl:for-each select='$d'>[<xsl:for-each select='attribute'><xsl:value-of select='type'/>="
         "<xsl:value-of select='value'/>;</xsl:for-each>]</xsl:for-each><xsl:value-of select='name($d[1]/..)'/>",
         "3|[cn=a;uid=b;][o=c;]root"},
        {"a parameter read after the called template made trees",
         "<xsl:template name='show'><xsl:param name='m'/>"
         "<xsl:value-of select=\"count(kp:split('1,2,3,4', ','))\"/>:"
         "<xsl:for-each select='$m'>[<xsl:value-of select='.'/>]</xsl:for-each></xsl:template>",
         "<xsl:call-template name='show'><xsl:with-param name='m' "
         "select=\"kp:re-match('key=value', '(\\w+)=(\\w+)')\"/></xsl:call-template>",
         "4:[key=value][key][value]"},
        {"a global variable",
         "<xsl:variable name='g' select=\"kp:split('p;q', ';')\"/>",
         "<xsl:value-of select=\"count(kp:split('1,2,3', ','))\"/>"
         "<xsl:for-each select='$g'>[<xsl:value-of select='.'/>]</xsl:for-each><xsl:value-of select='$g[2]'/>",
         "3[p][q]q"},
        {"keys over one tree, then over a later one",
         "<xsl:key name='k' match='token' use='.'/>",
         "<xsl:for-each select=\"kp:split('a,b,a', ',')[1]\"><xsl:value-of select=\"count(key('k', 'a'))\"/>"
         "</xsl:for-each>|<xsl:for-each select=\"kp:split('a,c', ',')[2]\">"
         "<xsl:value-of select=\"count(key('k', 'a'))\"/><xsl:value-of select=\"count(key('k', 'b'))\"/>"
         "</xsl:for-each>",
         "2|10"},
        {"copies into a variable's tree",
         "",
         "<xsl:variable name='c'><xsl:copy-of select=\"kp:explode-dn('cn=a,o=b')\"/>"
         "<xsl:copy-of select=\"kp:split('x', ',')\"/></xsl:variable>"
         "<xsl:value-of select=\"count(kp:split('1,2', ','))\"/>:"
         "<xsl:for-each select='exsl:node-set($c)/*'>[<xsl:value-of select='name()'/>:<xsl:value-of "
         "select='.'/>]</xsl:for-each>",
         "2:[rdn:cna][rdn:ob][token:x]"},
        {"copies into the result, sorted",
         "",
         "<xsl:for-each select=\"kp:split('c,a,b', ',')\"><xsl:sort select='.'/><xsl:copy-of select='.'/>"
         "</xsl:for-each>",
         "abc"},
        {"an EXSLT function's result",
         "<func:function name='my:parts'><func:result select=\"kp:split('u,v,w', ',')\"/></func:function>",
         "<xsl:variable name='p' select='my:parts()'/><xsl:value-of select=\"count(kp:split('1', ','))\"/>:"
         "<xsl:for-each select='$p'>[<xsl:value-of select='.'/>]</xsl:for-each>"
         "<xsl:value-of select='count(my:parts())'/>",
         "1:[u][v][w]3"},
        {"one variable per row of a loop",
         "",
         "<xsl:for-each select=\"kp:split('12,3,45', ',')\"><xsl:variable name='m' "
         "select=\"kp:re-match(., '(\\d)(\\d)?')\"/><xsl:value-of select=\"count(kp:split(., '1'))\"/>"
         "<xsl:value-of select='$m[last()]'/>;</xsl:for-each>",
         "22;13;15;"},
    };
    // Needed by the row that defines my:parts; the other rows carry these declarations unused.
    const std::string namespaces =
        "xmlns:func='http://exslt.org/functions' xmlns:my='urn:my' extension-element-prefixes='func'";
    for (const TreeUse& use : uses) {
        // The argument order differs from the field order: body comes first, topLevel last. Both
        // are strings, so swapping them would still compile.
        Result r = run(use.body, namespaces, use.topLevel);
        EXPECT_TRUE(r.ok) << use.what << ": " << r.errors;
        // Copied token elements count only by their string value here, which is why the sorted
        // copies read "abc".
        EXPECT_EQ(use.expected, r.text) << use.what;
    }
}

}  // namespace
