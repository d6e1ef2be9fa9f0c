// Flattened stylesheet copies: the copy of a stylesheet with an import tree
// must choose the same template for every node as the compiled stylesheet,
// own its match records, and give merged imports extras slots of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <libxslt/imports.h>

#include "flattened_stylesheet.h"
#include "libxslt_match_layout.h"
#include "support/temp_dir.h"
#include "xslt/xslt_run.h"

using qxcp_test::RunResult;
using qxcp_test::run_stylesheet;

namespace {

const std::string kDir = std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/xslt/flatten/";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Compiled {
    explicit Compiled(const std::string& path) : style(xsltParseStylesheetFile(BAD_CAST path.c_str())) {}
    ~Compiled() {
        if (style) xsltFreeStylesheet(style);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    xsltStylesheetPtr style;
};

struct Flat {
    explicit Flat(xsltStylesheetPtr style) : style(build_fake_style(style)) {}
    ~Flat() { free_fake_style(style); }
    Flat(const Flat&) = delete;
    Flat& operator=(const Flat&) = delete;
    xsltStylesheetPtr style;
};

std::vector<std::string> matches_of(xsltCompMatchPtr list) {
    std::vector<std::string> out;
    for (; list; list = list->next) out.push_back(reinterpret_cast<const char*>(list->templ->match));
    return out;
}

xsltCompMatchPtr hash_list(xsltStylesheetPtr s, const char* name, const char* mode = nullptr) {
    if (!s->templatesHash) return nullptr;
    return static_cast<xsltCompMatchPtr>(xmlHashLookup3(s->templatesHash, BAD_CAST name, BAD_CAST mode, nullptr));
}

xsltCompMatchPtr xsltStylesheet::*const kLists[] = {
    &xsltStylesheet::rootMatch, &xsltStylesheet::keyMatch,    &xsltStylesheet::elemMatch,
    &xsltStylesheet::attrMatch, &xsltStylesheet::parentMatch, &xsltStylesheet::textMatch,
    &xsltStylesheet::piMatch,   &xsltStylesheet::commentMatch,
};

// Every match record of a stylesheet's own lists.
void collect_records(xsltStylesheetPtr s, std::vector<xsltCompMatchPtr>& out) {
    for (auto list : kLists)
        for (xsltCompMatchPtr c = s->*list; c; c = c->next) out.push_back(c);
    if (s->templatesHash)
        xmlHashScanFull(
            s->templatesHash,
            [](void* payload, void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
                for (auto c = static_cast<xsltCompMatchPtr>(payload); c; c = c->next)
                    static_cast<std::vector<xsltCompMatchPtr>*>(data)->push_back(c);
            },
            &out);
}

TEST(FlattenedStylesheet, ImportTreeMatchesTheSameNodesFlattenedAsUnflattened) {
    // The expected page was made by the compiled stylesheet: templates of
    // the importing stylesheet beat those of its imports whatever their
    // priorities, named patterns and generic ones compete across the tree,
    // positional predicates and xsl:apply-imports are involved.
    const std::string input = read_file(kDir + "input.xml");
    const std::string expected = read_file(kDir + "expected.xml");
    Compiled compiled(kDir + "main.xsl");
    ASSERT_NE(compiled.style, nullptr);
    RunResult plain = run_stylesheet(compiled.style, input);
    EXPECT_EQ(plain.output, expected);

    Flat flat(compiled.style);
    ASSERT_NE(flat.style, nullptr);
    RunResult flattened = run_stylesheet(flat.style, input, nullptr, compiled.style);
    EXPECT_EQ(flattened.output, expected);
    EXPECT_EQ(flattened.errors, "");

    // Everything but the match structures is the compiled stylesheet's.
    EXPECT_EQ(flat.style->imports, compiled.style->imports);
    EXPECT_EQ(flat.style->doc, compiled.style->doc);
    EXPECT_EQ(flat.style->templates, compiled.style->templates);
}

TEST(FlattenedStylesheet, ListsKeepTheirOrderAndImportsFollow) {
    Compiled compiled(kDir + "main.xsl");
    ASSERT_NE(compiled.style, nullptr);
    Flat flat(compiled.style);
    ASSERT_NE(flat.style, nullptr);

    // libxslt keeps a list best first; the copy must not turn it round.
    EXPECT_EQ(matches_of(hash_list(flat.style, "foo")), (std::vector<std::string>{"foo[@a]", "foo", "foo[@b]"}));
    EXPECT_EQ(matches_of(hash_list(compiled.style, "foo")), (std::vector<std::string>{"foo[@a]", "foo"}));
    // Imports in libxslt's order of precedence: extra.xsl, base.xsl, deep.xsl.
    EXPECT_EQ(matches_of(hash_list(flat.style, "baz")), (std::vector<std::string>{"baz", "baz"}));
    EXPECT_EQ(matches_of(flat.style->elemMatch), (std::vector<std::string>{"*", "*[@c]", "*"}));
    EXPECT_EQ(matches_of(hash_list(flat.style, "qux", "m")), (std::vector<std::string>{"qux"}));

    // Priorities fall along every list, so that the first match is the one
    // the import walk would pick.
    std::vector<xsltCompMatchPtr> records;
    collect_records(flat.style, records);
    for (auto list : {flat.style->elemMatch, hash_list(flat.style, "foo"), hash_list(flat.style, "item")})
        for (xsltCompMatchPtr c = list; c && c->next; c = c->next) EXPECT_GE(c->priority, c->next->priority);

    // The copy owns its records; the compiled stylesheet's are untouched.
    std::vector<xsltCompMatchPtr> originals;
    for (xsltStylesheetPtr s = compiled.style; s; s = xsltNextImport(s)) collect_records(s, originals);
    EXPECT_EQ(records.size(), originals.size());
    std::set<void*> own(originals.begin(), originals.end());
    for (xsltCompMatchPtr c : records) {
        EXPECT_EQ(own.count(c), 0u);
        for (xsltCompMatchPtr o : originals) EXPECT_NE(c->steps, o->steps);
    }
}

TEST(FlattenedStylesheet, MergedImportsGetExtrasSlotsOfTheirOwn) {
    Compiled compiled(kDir + "main.xsl");
    ASSERT_NE(compiled.style, nullptr);
    Flat flat(compiled.style);
    ASSERT_NE(flat.style, nullptr);
    std::vector<xsltCompMatchPtr> own;
    collect_records(compiled.style, own);
    std::set<void*> ownTemplates;
    for (xsltCompMatchPtr c : own) ownTemplates.insert(c->templ);

    std::vector<xsltCompMatchPtr> records;
    collect_records(flat.style, records);
    std::set<int> importSlots;
    int importSteps = 0;
    for (xsltCompMatchPtr c : records) {
        const bool fromImport = ownTemplates.count(c->templ) == 0;
        for (int i = 0; i < c->nbStep; ++i) {
            int slots[] = {c->steps[i].previousExtra, c->steps[i].indexExtra, c->steps[i].lenExtra};
            for (int s : slots) {
                EXPECT_GE(s, 0);
                EXPECT_LT(s, flat.style->extrasNr);
                if (fromImport) {
                    EXPECT_GE(s, compiled.style->extrasNr);
                    EXPECT_TRUE(importSlots.insert(s).second) << "slot " << s << " shared";
                }
            }
            if (fromImport) ++importSteps;
        }
    }
    EXPECT_GT(importSteps, 0);
    EXPECT_EQ(flat.style->extrasNr, compiled.style->extrasNr + 3 * importSteps);
}

TEST(FlattenedStylesheet, StylesheetWithoutNamedPatternsGetsTheImportsTable) {
    qxcp_test::TempDir dir;
    std::string path = dir.write("generic.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:import href='" + kDir + "deep.xsl'/><xsl:output method='text'/>"
        "<xsl:template match='/'><xsl:apply-templates select='doc/*'/></xsl:template>"
        "<xsl:template match='*[@c]'>top </xsl:template></xsl:stylesheet>");
    Compiled compiled(path);
    ASSERT_NE(compiled.style, nullptr);
    ASSERT_EQ(hash_list(compiled.style, "zap"), nullptr);
    Flat flat(compiled.style);
    ASSERT_NE(flat.style, nullptr);
    EXPECT_EQ(matches_of(hash_list(flat.style, "zap")), (std::vector<std::string>{"zap"}));
    const char input[] = "<doc><zap/><zap c='1'/><baz/><other/></doc>";
    RunResult plain = run_stylesheet(compiled.style, input);
    EXPECT_EQ(plain.output, "deep:zap top deep:baz ");
    EXPECT_EQ(run_stylesheet(flat.style, input, nullptr, compiled.style).output, plain.output);
}

TEST(FlattenedStylesheet, ImportAddedWithoutRenumberingStillMatchesByPosition) {
    // An include pulls a stylesheet in as an import that libxslt did not
    // renumber: its positional patterns reuse the including stylesheet's
    // extras slots until the flattened copy gives them their own.
    qxcp_test::TempDir dir;
    std::string top = dir.write("top.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='text'/>"
        "<xsl:template match='/'><xsl:apply-templates select='doc/*'/></xsl:template>"
        "<xsl:template match='a[2]'>top:a2 </xsl:template></xsl:stylesheet>");
    std::string inc = dir.write("inc.xsl",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='b[1]'>inc:b1 </xsl:template>"
        "<xsl:template match='*'>inc:* </xsl:template></xsl:stylesheet>");
    Compiled compiled(top);
    ASSERT_NE(compiled.style, nullptr);
    xmlDocPtr incDoc = xmlReadFile(inc.c_str(), nullptr, 0);
    ASSERT_NE(incDoc, nullptr);
    xsltStylesheetPtr imported = xsltParseStylesheetImportedDoc(incDoc, compiled.style);
    ASSERT_NE(imported, nullptr);
    imported->next = compiled.style->imports;
    compiled.style->imports = imported;

    Flat flat(compiled.style);
    ASSERT_NE(flat.style, nullptr);
    const char input[] = "<doc><b/><a/><a/><b/><a/></doc>";
    EXPECT_EQ(run_stylesheet(flat.style, input, nullptr, compiled.style).output,
              "inc:b1 inc:* top:a2 inc:* inc:* ");
}

}  // namespace
