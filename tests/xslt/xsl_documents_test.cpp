#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <libxslt/xsltutils.h>

#include "application.h"
#include "configuration.h"
#include "extension_registration.h"
#include "shared_cache_fixture.h"
#include "xsl_documents.h"
#include "xslt_run.h"

namespace {

using qxcp_test::SharedCacheTest;

// A stylesheet in the panel's namespace: `top` at the top level (after any
// xsl:import), and a template for "/" unless `root` is empty.
std::string sheet(const std::string& top, const std::string& root = "") {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
           "xmlns:kp='" QXCP_XSL_NAMESPACE "'>" +
           top + "<xsl:output method='text'/>" + (root.empty() ? "" : "<xsl:template match='/'>" + root + "</xsl:template>") + "</xsl:stylesheet>";
}

std::string include(const std::string& href) { return "<kp:include kp:href='" + href + "'/>"; }

// A stylesheet defining the named template `name` that writes `text`.
std::string named(const std::string& name, const std::string& text, const std::string& top = "") {
    return sheet(top + "<xsl:template name='" + name + "'>" + text + "</xsl:template>");
}

void set_mtime(const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}

// The file names of the stylesheets of an import list, in list order.
std::vector<std::string> import_names(xsltStylesheetPtr style) {
    std::vector<std::string> names;
    for (xsltStylesheetPtr s = style ? style->imports : nullptr; s; s = s->next) {
        std::string url = xslDocumentTraits::url(s);
        names.push_back(url.substr(url.rfind('/') + 1));
    }
    return names;
}

class XslDocumentsTest : public SharedCacheTest {
protected:
    void SetUp() override {
        SharedCacheTest::SetUp();
        xslRegisterExtensions();
        xsltSetGenericErrorFunc(&mainLog, log_xslt_error);
        xmlSetGenericErrorFunc(&mainLog, log_xml_error);
        xsl = dir.path() + "/xsl";
        ::mkdir(xsl.c_str(), 0700);
        std::string conf = dir.write("qxcpcon.conf", "<c><connection><local/></connection><paths><xsl>" + xsl +
                                                         "</xsl></paths></c>");
        QXCPConfiguration parsed;
        ASSERT_EQ(QXCPConfiguration::parse(conf, parsed), 0);
        QXCPApplication::instance().setConfiguration(parsed);
        old = time(nullptr) - 1000;
    }
    void TearDown() override {
        QXCPApplication::instance().setCacheLevel(0);
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
        SharedCacheTest::TearDown();
    }
    // Writes a stylesheet file with a modification time well in the past, so
    // that a rewrite reads as newer.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = xsl + "/" + name;
        qxcp_test::write_file(path, text);
        set_mtime(path, old);
        return path;
    }
    QXCPXSLDocumentCacheSP cache(int level) {
        QXCPApplication::instance().setCacheLevel(level);
        return QXCPApplication::createXSLDocumentCache(xsl);
    }
    std::string run(const QXCPXSLDocumentSP& handle) {
        if (!handle || !handle->get()) return "<no stylesheet>";
        qxcp_test::RunResult r = qxcp_test::run_stylesheet(handle->get(), "<in/>");
        return r.output + r.errors;
    }
    // main.xsl transforms `input` into `expected` at every level, and in a
    // second process that takes the compiled stylesheet from the shared
    // cache at level 2.
    void expect_main_everywhere(const std::string& input, const std::string& expected) {
        auto transform = [&](const QXCPXSLDocumentSP& h) {
            if (!h || !h->get()) return std::string("<no stylesheet>");
            qxcp_test::RunResult r = qxcp_test::run_stylesheet(h->get(), input);
            return r.output + r.errors;
        };
        for (int level : {0, 1, 2})
            EXPECT_EQ(transform(cache(level)->get("main.xsl")), expected) << "level " << level;
        QXCPApplication::instance().setCacheLevel(2);
        int rc = qxcp_test::run_in_child([&] {
            return transform(QXCPApplication::createXSLDocumentCache(xsl)->get("main.xsl")) == expected ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << log->text();
    }
    // Lines of the main log holding `text`.
    int log_count(const std::string& text) {
        std::string all = log->text();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::string xsl;
    time_t old = 0;
};

TEST_F(XslDocumentsTest, EveryLevelCompilesAndRunsAStylesheetWithItsIncludes) {
    write("a.xsl", named("a", "A"));
    write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>!"));
    for (int level : {0, 1, 2}) {
        QXCPXSLDocumentCacheSP c = cache(level);
        EXPECT_EQ(c->keepsDocuments(), level != 0);
        EXPECT_TRUE(c->exists("main.xsl"));
        EXPECT_EQ(run(c->get("main.xsl")), "A!") << "level " << level << "\n" << log->text();
    }
}

// Levels 0 and 1 compile each include into the stylesheet's own import
// tree, prepending: the last include comes first, all before xsl:import.
// Level 2 attaches the shared imports in include order, before xsl:import;
// an included file's own includes come last first under its record.
TEST_F(XslDocumentsTest, IncludedStylesheetsTakeTheirPlaceInTheImportList) {
    write("imp.xsl", named("imp", "I"));
    write("e.xsl", named("e", "E"));
    write("f.xsl", named("f", "F"));
    write("a.xsl", named("a", "A", include("e.xsl") + include("f.xsl")));
    write("b.xsl", named("b", "B"));
    write("main.xsl", sheet("<xsl:import href='imp.xsl'/>" + include("a.xsl") + include("b.xsl"),
                            "<xsl:call-template name='a'/><xsl:call-template name='b'/>"
                            "<xsl:call-template name='e'/><xsl:call-template name='f'/>"
                            "<xsl:call-template name='imp'/>"));
    struct {
        int level;
        std::vector<std::string> top, underA;
    } cases[] = {{0, {"b.xsl", "a.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}},
                 {1, {"b.xsl", "a.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}},
                 {2, {"a.xsl", "b.xsl", "imp.xsl"}, {"f.xsl", "e.xsl"}}};
    for (const auto& c : cases) {
        QXCPXSLDocumentCacheSP cc = cache(c.level);
        QXCPXSLDocumentSP h = cc->get("main.xsl");
        ASSERT_TRUE(h && h->get()) << log->text();
        // The flattened copy shares the compiled stylesheet's import list.
        xsltStylesheetPtr style = h->get();
        EXPECT_EQ(import_names(style), c.top) << "level " << c.level;
        xsltStylesheetPtr a = style->imports;
        while (a && xslDocumentTraits::url(a).find("/a.xsl") == std::string::npos) a = a->next;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(import_names(a), c.underA) << "level " << c.level;
        EXPECT_EQ(run(h), "ABEFI") << "level " << c.level;
    }
}

// Each failing kp:include reports its own line and the stylesheet does not
// compile; a cycle of includes ends instead of loading forever.
TEST_F(XslDocumentsTest, FailingIncludesAreReportedAndEndTheLoad) {
    const std::string self = write("self.xsl", sheet(include("self.xsl")));
    const std::string a = write("a.xsl", sheet(include("b.xsl")));
    write("b.xsl", sheet(include("a.xsl")));
    write("nohref.xsl", sheet("<kp:include/>"));
    write("outside.xsl", sheet(include("../escape.xsl")));
    write("../escape.xsl", named("x", "X"));
    write("absent.xsl", sheet(include("none.xsl")));
    struct {
        const char* name;
        std::string line;
    } cases[] = {{"nohref.xsl", "XSLT: kp:include : missing href attribute"},
                 {"self.xsl", "XSLT: kp:include : recursion detected on imported URL " + self},
                 {"a.xsl", "XSLT: kp:include : recursion detected on imported URL " + a},
                 // A name that is not an existing file inside the directory
                 // is taken below the directory: an href leaving it
                 // reaches nothing outside.
                 {"outside.xsl", "XSLT: kp:include : unable to load " + xsl + dir.path() + "/escape.xsl"},
                 {"absent.xsl", "XSLT: kp:include : unable to load " + xsl + "/none.xsl"}};
    for (int level : {0, 1, 2}) {
        for (const auto& c : cases) {
            log->clear();
            QXCPXSLDocumentCacheSP cc = cache(level);
            EXPECT_FALSE(cc->get(c.name)) << c.name << " level " << level;
            EXPECT_GE(log_count(c.line), 1) << c.name << " level " << level << "\n" << log->text();
            EXPECT_EQ(log_count("failed to parse '" + xsl + "/" + c.name + "'"), 1) << c.name << " level " << level;
            if (level > 0) {
                EXPECT_EQ(QXCPSharedIndex::acquire(xsl + "/" + c.name), nullptr) << c.name;
            }
        }
    }
}

// A file included twice in one load is compiled once; a plainly loaded
// stylesheet keeps its kp:include elements without effect.
TEST_F(XslDocumentsTest, DuplicateIncludesCompileOnceAndPlainLoadsIgnoreThem) {
    write("e.xsl", named("e", "E"));
    write("b.xsl", named("b", "B", include("e.xsl") + include("e.xsl")));
    const std::string main =
        write("main.xsl", sheet(include("b.xsl") + include("e.xsl"), "<xsl:call-template name='b'/>"));
    for (int level : {0, 1, 2}) {
        log->clear();
        QXCPXSLDocumentSP h = cache(level)->get("main.xsl");
        EXPECT_EQ(run(h), "B") << level;
        if (level != 2) {
            // E is compiled once, under B, where it was first included.
            EXPECT_EQ(import_names(h->get()), (std::vector<std::string>{"b.xsl"}));
            EXPECT_EQ(import_names(h->get()->imports), (std::vector<std::string>{"e.xsl"}));
        } else {
            // Level 2 attaches a file once, at its first place in the tree.
            EXPECT_EQ(import_names(h->get()), (std::vector<std::string>{"b.xsl", "e.xsl"}));
        }
    }
    log->clear();
    xsltStylesheetPtr plain = xslDocumentTraits::load(main);
    ASSERT_NE(plain, nullptr) << log->text();
    EXPECT_EQ(plain->imports, nullptr);
    EXPECT_EQ(log_count("kp:include"), 0);
    xslDocumentTraits::free(plain);
}

// Level 1 reads a stylesheet again once the file is newer; level 2 keeps
// the compiled one.
TEST_F(XslDocumentsTest, OnlyLevelOneReloadsATouchedStylesheet) {
    const std::string path = write("main.xsl", sheet("", "one"));
    for (int level : {1, 2}) {
        QXCPXSLDocumentCacheSP cc = cache(level);
        write("main.xsl", sheet("", "one"));
        QXCPXSLDocumentSP first = cc->get("main.xsl");
        EXPECT_EQ(run(first), "one");
        qxcp_test::write_file(path, sheet("", "two"));
        set_mtime(path, old + 100);
        first.reset();
        EXPECT_EQ(run(cc->get("main.xsl")), level == 1 ? "two" : "one") << "level " << level;
    }
}

// Stylesheets that do not compile, files that are not there and names
// leaving the directory give an empty handle and leave nothing indexed.
TEST_F(XslDocumentsTest, BadStylesheetsLeaveNoEntry) {
    write("broken.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>");
    write("invalid.xsl", sheet("<xsl:template match='/'><xsl:value-of/></xsl:template>"));
    write("../outside.xsl", sheet("", "outside"));
    struct {
        const char* name;
        const char* line;
    } cases[] = {{"broken.xsl", "failed to load '"},
                 {"invalid.xsl", "failed to parse '"},
                 {"missing.xsl", "failed to load '"},
                 {"../outside.xsl", "leaves the directory"},
                 {"sub/../../outside.xsl", "leaves the directory"}};
    for (int level : {0, 1, 2}) {
        QXCPXSLDocumentCacheSP cc = cache(level);
        for (const auto& c : cases) {
            log->clear();
            QXCPXSLDocumentSP h = cc->get(c.name);
            EXPECT_TRUE(!h || !h->get()) << c.name << " level " << level;
            if (level > 0 || std::string(c.name) != "missing.xsl") {
                EXPECT_EQ(log_count(c.line), 1) << c.name << " level " << level << "\n" << log->text();
            }
            EXPECT_EQ(QXCPSharedIndex::acquire(full_path(c.name, xsl)), nullptr) << c.name;
            EXPECT_EQ(QXCPSharedIndex::acquire(normalize_path(full_path(c.name, xsl))), nullptr) << c.name;
        }
        // The same cache still serves a good stylesheet afterwards.
        write("good.xsl", sheet("", "good"));
        EXPECT_EQ(run(cc->get("good.xsl")), "good") << level;
    }
}

// At level 2 a second process takes the compiled stylesheet and its import
// entries from shared memory: it reads none of the files.
TEST_F(XslDocumentsTest, LevelTwoProcessesShareOneCompiledStylesheet) {
    write("a.xsl", named("a", "A"));
    write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>"));
    QXCPXSLDocumentCacheSP cc = cache(2);
    QXCPXSLDocumentSP h = cc->get("main.xsl");
    ASSERT_EQ(run(h), "A");
    log->clear();
    int rc = qxcp_test::run_in_child([&] {
        QXCPXSLDocumentCacheSP other = QXCPApplication::createXSLDocumentCache(xsl);
        QXCPXSLDocumentSP mine = other->get("main.xsl");
        if (run(mine) != "A") return 2;
        return log_count("was successful") == 0 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << log->text();
    // Another stylesheet including the same file uses the same import entry.
    write("second.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>2"));
    log->clear();
    EXPECT_EQ(run(cc->get("second.xsl")), "A2");
    EXPECT_EQ(log_count("was successful"), 1) << log->text();
}

// Level 2 flattens a compiled stylesheet once per process: later handles
// share the copy. Once the shared entry is withdrawn (by another process)
// and replaced, the next handle gets a copy of the new stylesheet, and a
// handle taken before answers none (never a copy of what was let go).
TEST_F(XslDocumentsTest, LevelTwoFlattensOncePerProcessUntilTheEntryIsReplaced) {
    write("a.xsl", named("a", "A"));
    const std::string main = write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>1"));
    QXCPXSLDocumentCacheSP c = cache(2);
    QXCPXSLDocumentSP first = c->get("main.xsl");
    ASSERT_TRUE(first && first->get()) << log->text();
    QXCPXSLDocumentSP second = c->get("main.xsl");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->get(), first->get()) << "one copy for both handles";
    EXPECT_EQ(run(second), "A1");
    second.reset();
    EXPECT_EQ(c->get("main.xsl")->get(), first->get()) << "kept while the cache lives";

    write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>2"));
    EXPECT_EQ(run(c->get("main.xsl")), "A1") << "level 2 does not look at the file again";
    QXCPSharedCacheEntry* entry = QXCPSharedIndex::acquire(main);
    ASSERT_NE(entry, nullptr);
    entry->setStamp(-1);
    QXCPSharedIndex::release(main, entry, false);
    QXCPXSLDocumentSP replaced = c->get("main.xsl");
    ASSERT_TRUE(replaced && replaced->get()) << log->text();
    EXPECT_NE(replaced->get(), first->get());
    EXPECT_EQ(run(replaced), "A2");
    EXPECT_EQ(first->get(), nullptr) << "an earlier handle lets go of the withdrawn stylesheet";
    EXPECT_EQ(c->get("main.xsl")->get(), replaced->get());
}

// Two processes compiling the same stylesheet at once end with one entry,
// and each serves it.
TEST_F(XslDocumentsTest, ConcurrentCompilesEndWithOneEntry) {
    write("a.xsl", named("a", "A"));
    const std::string main = write("main.xsl", sheet(include("a.xsl"), "<xsl:call-template name='a'/>"));
    QXCPApplication::instance().setCacheLevel(2);
    std::vector<pid_t> children;
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    for (int i = 0; i < 2; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(pipes[1]);
            char go;
            // Both start together once the parent closes the pipe.
            if (read(pipes[0], &go, 1) < 0) _exit(4);
            QXCPXSLDocumentCacheSP c = QXCPApplication::createXSLDocumentCache(xsl);
            QXCPXSLDocumentSP h = c->get("main.xsl");
            _exit(run(h) == "A" ? 0 : 2);
        }
        children.push_back(pid);
    }
    close(pipes[0]);
    close(pipes[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log->text();
    }
    // One entry, held by both children (they exit without letting go).
    QXCPSharedCacheEntry* entry = QXCPSharedIndex::acquire(main);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->refCount(), 3);
    EXPECT_EQ(QXCPSharedIndex::release(main, entry, false), 2);
    // The import entry was published once and is shared; it is the entry
    // of the file under the stylesheet root it was compiled in.
    const std::string importKey = rooted_key(xsl + "/a.xsl", xsl);
    QXCPSharedCacheEntry* imported = QXCPSharedIndex::acquire(importKey);
    ASSERT_NE(imported, nullptr);
    QXCPSharedIndex::release(importKey, imported, false);
}

// A stylesheet root inside another: a file of both roots is compiled under
// each root for itself, so an include the outer root allows and the inner
// one refuses never reaches the inner root's pages through a shared entry,
// neither the page's own nor that of a file it includes.
// The panel's extension elements keep settings of their own in the
// compiled stylesheet. A worker that was already running when another
// compiled the stylesheet into the shared cache reads them as the compiler
// does (its own heap holds something else at the compiler's addresses).
TEST_F(XslDocumentsTest, ExtensionElementSettingsServeWorkersThatDidNotCompile) {
    const std::string main = write("main.xsl",
          "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' xmlns:kp='" QXCP_XSL_NAMESPACE
          "' extension-element-prefixes='kp'><xsl:output method='text'/><xsl:template match='/'>"
          "<kp:text lang='C'>A text long enough to be kept out of the string object itself</kp:text>|"
          "<kp:text lang='C' select='string(/in/@word)'/>|"
          "<kp:text-plural lang='C'><xsl:with-param name='num' select='2'/><kp:text-single>one item</kp:text-single>"
          "<kp:text-multiple>%num items, a form long enough to need a block of its own</kp:text-multiple></kp:text-plural>"
          "</xsl:template></xsl:stylesheet>");
    const std::string expected = "A text long enough to be kept out of the string object itself|word|"
                                 "2 items, a form long enough to need a block of its own";
    auto transform = [](const QXCPXSLDocumentSP& h) {
        if (!h || !h->get()) return std::string("<no stylesheet>");
        qxcp_test::RunResult r = qxcp_test::run_stylesheet(h->get(), "<in word='word'/>");
        return r.output + r.errors;
    };
    for (int level : {1, 2}) {
        QXCPXSLDocumentCacheSP c = cache(level);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) != 1) _exit(3);
            // The heap fills up with other things, as a serving worker's does.
            std::vector<std::string> other;
            for (int i = 0; i < 4000; ++i) other.push_back(std::string(40 + i % 200, '\xff'));
            QXCPXSLDocumentCacheSP own = QXCPApplication::createXSLDocumentCache(xsl);
            for (int n = 0; n < 20; ++n)
                if (transform(own->get("main.xsl")) != expected) _exit(2);
            _exit(0);
        }
        close(go[0]);
        EXPECT_EQ(transform(c->get("main.xsl")), expected) << "level " << level << "\n" << log->text();
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "level " << level << ": " << status;
        // The next level compiles anew.
        QXCPSharedCacheEntry* entry = QXCPSharedIndex::acquire(main);
        ASSERT_NE(entry, nullptr);
        entry->setStamp(-1);
        QXCPSharedIndex::release(main, entry, false);
    }
}

TEST_F(XslDocumentsTest, NestedStylesheetRootsShareNoEntry) {
    ::mkdir((xsl + "/inner").c_str(), 0700);
    const std::string inner = xsl + "/inner";
    write("up.xsl", named("up", "UP"));
    write("inner/page.xsl", sheet(include("../up.xsl"), "<xsl:call-template name='up'/>"));
    write("inner/lib.xsl", sheet(include("../up.xsl")));
    write("inner/viaLib.xsl", sheet(include("lib.xsl"), "<xsl:call-template name='up'/>"));
    for (int level : {1, 2}) {
        QXCPApplication::instance().setCacheLevel(level);
        QXCPXSLDocumentCacheSP outer = QXCPApplication::createXSLDocumentCache(xsl, xsl);
        QXCPXSLDocumentCacheSP own = QXCPApplication::createXSLDocumentCache(inner, inner);
        for (const char* page : {"page.xsl", "viaLib.xsl"}) {
            EXPECT_EQ("UP", run(outer->get(std::string("inner/") + page))) << "level " << level << " " << page;
            EXPECT_NE("UP", run(own->get(page))) << "level " << level << " " << page;
        }
    }
    EXPECT_GT(log_count("kp:include"), 0);
}

// The cached copies transform like the stylesheet compiled plainly, with
// imports competing by precedence, priority and mode.
TEST_F(XslDocumentsTest, CachedCopiesTransformLikeThePlainStylesheet) {
    const std::string fixtures = std::string(QXCP_SOURCE_DIR) + "/tests/fixtures/xslt/flatten/";
    const std::string input = qxcp_test::read_file(fixtures + "input.xml");
    for (const char* name : {"main.xsl", "base.xsl", "extra.xsl", "deep.xsl"})
        write(name, qxcp_test::read_file(fixtures + name));
    xsltStylesheetPtr plain = xslDocumentTraits::load(xsl + "/main.xsl");
    ASSERT_NE(plain, nullptr) << log->text();
    const std::string expected = qxcp_test::run_stylesheet(plain, input).output;
    ASSERT_FALSE(expected.empty());
    for (int level : {0, 1, 2}) {
        QXCPXSLDocumentSP h = cache(level)->get("main.xsl");
        ASSERT_TRUE(h && h->get()) << log->text();
        EXPECT_NE(h->get(), plain);
        EXPECT_EQ(qxcp_test::run_stylesheet(h->get(), input).output, expected) << "level " << level;
    }
    xslDocumentTraits::free(plain);
}


// Included files are compiled on their own at level 2 (each import entry
// has its own string dictionary), while libxslt matches modes and binds
// parameters by comparing interned strings. A stylesheet and its includes
// must still reach each other's moded templates, in both directions, and
// pass parameters across files, at every level and in a second process.
TEST_F(XslDocumentsTest, ModesAndParametersReachAcrossIncludedFiles) {
    write("deep.xsl", sheet("<xsl:template match='item' mode='deep'>d<xsl:value-of select='@n'/></xsl:template>"
                            "<xsl:template match='*' mode='wild'>w</xsl:template>"));
    write("part.xsl",
          sheet(include("deep.xsl") +
                "<xsl:template match='item' mode='m'>m<xsl:value-of select='@n'/></xsl:template>"
                "<xsl:template match='*' mode='g'>g</xsl:template>"
                "<xsl:template match='item[@n=2]' mode='p'>p2</xsl:template>"
                "<xsl:template match='text()' mode='t'>T</xsl:template>"
                "<xsl:template name='own'><xsl:apply-templates select='/in/item' mode='local'/>"
                "<xsl:apply-templates select='/in/item[1]' mode='back'/></xsl:template>"
                "<xsl:template match='item' mode='local'>l</xsl:template>"
                "<xsl:template name='takes'><xsl:param name='v' select=\"'default'\"/>[<xsl:value-of select='$v'/>]"
                "</xsl:template>"
                "<xsl:template match='item' mode='param'><xsl:param name='v' select=\"'default'\"/>"
                "(<xsl:value-of select='$v'/>)</xsl:template>"));
    write("main.xsl",
          sheet(include("part.xsl"),
                "<xsl:apply-templates select='in/item' mode='m'/>|"
                "<xsl:apply-templates select='in/item' mode='g'/>|"
                "<xsl:apply-templates select='in/item' mode='p'/>|"
                "<xsl:apply-templates select='in/item/text()' mode='t'/>|"
                "<xsl:apply-templates select='in/item' mode='deep'/>|"
                "<xsl:apply-templates select='in/item' mode='wild'/>|"
                "<xsl:call-template name='own'/>|"
                "<xsl:call-template name='takes'><xsl:with-param name='v' select=\"'given'\"/></xsl:call-template>|"
                "<xsl:apply-templates select='in/item[1]' mode='param'><xsl:with-param name='v' select=\"'passed'\"/>"
                "</xsl:apply-templates>"));
    // The main stylesheet's own moded template, applied from part.xsl.
    std::string text = qxcp_test::read_file(xsl + "/main.xsl");
    text.insert(text.rfind("</xsl:stylesheet>"), "<xsl:template match='item' mode='back'>b</xsl:template>");
    write("main.xsl", text);
    const std::string input = "<in><item n='1'>x</item><item n='2'>y</item></in>";
    const std::string expected = "m1m2|gg|xp2|TT|d1d2|ww|llb|[given]|(passed)";
    expect_main_everywhere(input, expected);
}

// xsl:apply-imports in a moded template goes on in the same mode with the
// stylesheets below the template's own one: from the main stylesheet into
// what it included, from an included file into its own include, past a
// file without a template for the mode, and to the built-in rule at the
// bottom. Positional patterns below keep their own places, so that they
// count their siblings right whichever file the search reached them from.
TEST_F(XslDocumentsTest, ApplyImportsInModedTemplatesReachesIntoIncludedFiles) {
    write("deep.xsl", sheet("<xsl:template match='item' mode='m'>D<xsl:value-of select='@n'/></xsl:template>"
                            "<xsl:template match='item' mode='n'>d<xsl:value-of select='@n'/></xsl:template>"
                            "<xsl:template match='item[2]' mode='q'>second</xsl:template>"
                            "<xsl:template match='item' mode='q'>other</xsl:template>"));
    write("part.xsl",
          sheet(include("deep.xsl") +
                "<xsl:template match='item' mode='m'>P(<xsl:apply-imports/>)</xsl:template>"
                "<xsl:template match='item[1]' mode='q'>first:<xsl:apply-imports/></xsl:template>"));
    write("main.xsl",
          sheet(include("part.xsl") +
                    "<xsl:template match='item' mode='m'>M(<xsl:apply-imports/>)</xsl:template>"
                    "<xsl:template match='item' mode='n'>N(<xsl:apply-imports/>)</xsl:template>"
                    "<xsl:template match='item' mode='none'>[<xsl:apply-imports/>]</xsl:template>"
                    "<xsl:template match='item' mode='q'>Q(<xsl:apply-imports/>)</xsl:template>",
                "<xsl:apply-templates select='in/item' mode='m'/>|"
                "<xsl:apply-templates select='in/item' mode='n'/>|"
                "<xsl:apply-templates select='in/item' mode='none'/>|"
                "<xsl:apply-templates select='in/item' mode='q'/>"));
    const std::string input = "<in><item n='1'>x</item><item n='2'>y</item></in>";
    const std::string expected = "M(P(D1))M(P(D2))|N(d1)N(d2)|[x][y]|Q(first:other)Q(second)";
    expect_main_everywhere(input, expected);
}

}  // namespace

// Every transformation takes and drops a reference to the cached
// stylesheet's dictionary in its own process, and libxml2 counts them under
// a lock of that process only: processes transforming at once lose changes
// of the count. Lost references must never free the dictionary under the
// other processes. A child drops more references than the stylesheet holds
// (what lost increments amount to), then transforms; other children
// transform at the same time; afterwards every child succeeded and the
// stylesheet still runs here.
TEST_F(XslDocumentsTest, LostDictionaryReferencesDoNotFreeACachedStylesheet) {
    write("a.xsl", named("a", "A"));
    for (int level : {1, 2}) {
        // A stylesheet of its own per level: a path is cached at one level.
        const std::string name = "main" + std::to_string(level) + ".xsl";
        write(name, sheet(include("a.xsl"), "<xsl:call-template name='a'/><xsl:value-of select='name(*)'/>"));
        QXCPXSLDocumentCacheSP parent = cache(level);
        ASSERT_EQ(run(parent->get(name)), "Ain") << "level " << level << log->text();
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                QXCPXSLDocumentCacheSP c = QXCPApplication::createXSLDocumentCache(xsl);
                QXCPXSLDocumentSP h = c->get(name);
                if (!h || !h->get()) _exit(3);
                if (i == 0)
                    for (int lost = 0; lost < 4; ++lost) xmlDictFree(h->get()->dict);
                for (int n = 0; n < 500; ++n)
                    if (run(c->get(name)) != "Ain") _exit(2);
                _exit(0);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "level " << level << ": " << status;
        }
        EXPECT_EQ(run(parent->get(name)), "Ain") << "level " << level;
    }
}
