/*
 * Checks how file names become paths: plain normalization, resolution inside a stylesheet
 * directory, the exceptions for directories named on a command line, and the scope that swaps the
 * stylesheet root for a while. The resolution tests build small directory trees and compare the
 * resulting path, or the refusal, for each name. Some of them first install a parsed configuration
 * in the process-wide application object, since resolve_xsl_path takes its default root from
 * there. The last test covers file times, temporary files and paths that depend on QXCP_ROOT.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "application.h"
#include "configuration.h"
#include "file_paths.h"
#include "support/test_support.h"

namespace {

using qxcp_test::MainLogCapture;
using qxcp_test::TempDir;

// The work is on text alone, no file needs to exist. A ".." at the root is dropped, so "/../a"
// gives "/a", but a relative path keeps the ones it cannot cancel: in "a/../../b" the first
// cancels "a" and the second stays, giving "../b". A path with nothing left becomes ".".
TEST(FilePaths, NormalizePath) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/../a", "/a"},   {"a/../../b", "../b"},
        {"/", "/"},            {"", "."},                {"./x/.", "x"},   {"/a/b/..", "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(FilePaths, StylesheetPathsStayInsideTheirDirectory) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and the capture ends while the directory still
    // exists.
    MainLogCapture log(dir);
    mkdir(dir.file("xsl").c_str(), 0700);
    mkdir(dir.file("xsl/screens").c_str(), 0700);
    const std::string xsl = dir.file("xsl");
    const std::string existing = dir.write("xsl/screens/index.xsl", "<x/>");
    dir.write("xsl/with space.xsl", "<x/>");
    dir.write("outside.xsl", "<x/>");

    // A relative name that climbs out is refused, while an absolute name outside is appended to
    // the directory. In "screens/../../outside.xsl" one step down and two up end one level above,
    // so it fails. "%2e%2e" fails too, which shows that escapes are decoded before the check. A
    // missing file is no error: "screens/../screens/new.xsl" resolves although nothing created it.
    struct Case {
        std::string name;
        int rc;
        std::string path;
    } cases[] = {
        {"screens/index.xsl", 0, xsl + "/screens/index.xsl"},
        {existing, 0, existing},
        {"screens/../screens/new.xsl", 0, xsl + "/screens/new.xsl"},
        {xsl + "/with%20space.xsl", 0, xsl + "/with space.xsl"},
        {"file://" + existing, 0, existing},
        {"../outside.xsl", -1, ""},
        // A missing file named by its absolute path inside the directory.
        {xsl + "/screens/missing.xsl", 0, xsl + "/screens/missing.xsl"},
        {xsl + "/screens/../gone.xsl", 0, xsl + "/gone.xsl"},
        // An absolute name outside the directory is taken below it.
        {dir.file("outside.xsl"), 0, xsl + dir.file("outside.xsl")},
        {"/etc/passwd", 0, xsl + "/etc/passwd"},
        {"screens/../../outside.xsl", -1, ""},
        {"%2e%2e/outside.xsl", -1, ""},
    };
    for (const Case& c : cases) {
        std::string path;
        // A marker value: resolving must leave errno alone both when it succeeds and when it
        // refuses.
        errno = EINTR;
        EXPECT_EQ(resolve_path_in(xsl, c.name.c_str(), path), c.rc) << c.name;
        EXPECT_EQ(errno, EINTR) << c.name;
        // On a refusal only the return code is checked, the content of path is not part of what is
        // tested.
        if (c.rc == 0) {
            EXPECT_EQ(path, c.path) << c.name;
        }
    }
    EXPECT_NE(log.text().find("leaves the stylesheet directory"), std::string::npos);
}

// The loader's resolution: files outside the stylesheet directory are taken
// below it, except the existing files of a directory a command line named.
TEST(FilePaths, NamedFileDirectoriesLoadAsNamed) {
    TempDir dir;
    MainLogCapture log(dir);
    for (const char* sub : {"xsl", "named", "other"}) mkdir(dir.file(sub).c_str(), 0700);
    const std::string xsl = dir.file("xsl");
    QXCPConfiguration conf;
    ASSERT_EQ(0, QXCPConfiguration::parse(
                     dir.write("panel.conf", "<config><connection><local/></connection><paths><xsl>" + xsl +
                                                     "</xsl></paths></config>"), conf));
    QXCPApplication::instance().setConfiguration(conf);
    const std::string named = dir.write("named/input.xml", "<x/>");
    const std::string other = dir.write("other/input.xml", "<x/>");
    const std::string outside = dir.write("outside.xml", "<x/>");

    std::string path;
    ASSERT_EQ(0, resolve_xsl_path(named.c_str(), path));
    // The name starts with a slash, so plain concatenation gives the expected path below the
    // stylesheet directory.
    EXPECT_EQ(xsl + named, path);

    // Comes after the first lookup on purpose: the same name resolved below the stylesheet
    // directory a moment ago and must resolve to itself from here on.
    add_named_file_directory(dir.file("named"));
    // The exception needs an existing file inside the named directory. "named/missing.xml" does
    // not exist and "named/../outside.xml" normalizes to a file beside the directory, so both
    // still land below the stylesheet directory.
    struct Case {
        std::string name;
        std::string path;
    } cases[] = {
        {named, named},
        {"file://" + named, named},
        {other, xsl + other},
        {dir.file("named/missing.xml"), xsl + dir.file("named/missing.xml")},
        {dir.file("named/../outside.xml"), xsl + outside},
        {"screens/index.xsl", xsl + "/screens/index.xsl"},
    };
    for (const Case& c : cases) {
        path.clear();
        EXPECT_EQ(0, resolve_xsl_path(c.name.c_str(), path)) << c.name;
        EXPECT_EQ(c.path, path) << c.name;
    }
}

// A request's own stylesheet root replaces the configuration's while its
// scope lives: names resolve inside it, by the same rules, and the
// configuration's root is as out of reach as any other directory.
TEST(FilePaths, AStylesheetRootScopeResolvesInsideItsRoot) {
    TempDir dir;
    MainLogCapture log(dir);
    for (const char* sub : {"one", "two"}) mkdir(dir.file(sub).c_str(), 0700);
    const std::string one = dir.file("one"), two = dir.file("two");
    const std::string inOne = dir.write("one/lib.xsl", "<x/>");
    const std::string inTwo = dir.write("two/lib.xsl", "<x/>");
    QXCPConfiguration conf;
    ASSERT_EQ(0, QXCPConfiguration::parse(
                     dir.write("panel.conf", "<config><connection><local/></connection><paths><xsl>" + one +
                                                     "</xsl></paths></config>"), conf));
    QXCPApplication::instance().setConfiguration(conf);

    // Folds the return code into the string, so one comparison covers both a path and a refusal.
    auto resolved = [](const std::string& name) {
        std::string path;
        return resolve_xsl_path(name.c_str(), path) == 0 ? path : std::string("<refused>");
    };
    EXPECT_EQ(one, current_stylesheet_root());
    EXPECT_EQ(inOne, resolved(inOne));
    {
        QXCPStylesheetRootScope root(two);
        EXPECT_EQ(two, current_stylesheet_root());
        EXPECT_EQ(inTwo, resolved(inTwo));
        EXPECT_EQ(two + "/screens/index.xsl", resolved("screens/index.xsl"));
        EXPECT_EQ(two + inOne, resolved(inOne));
        // The same target gets two answers depending on its form: the relative name climbs out of
        // the root and is refused, while the absolute one is normalized to the file in "one" and
        // then appended below "two".
        EXPECT_EQ("<refused>", resolved("../one/lib.xsl"));
        EXPECT_EQ(two + inOne, resolved(two + "/../one/lib.xsl"));
        {
            // Scopes nest. When the inner one ends, the root goes back to "two" and not to the
            // configuration's, as the lookup after the block shows.
            QXCPStylesheetRootScope inner(one);
            EXPECT_EQ(inOne, resolved(inOne));
        }
        EXPECT_EQ(two + inOne, resolved(inOne));
    }
    EXPECT_EQ(one, current_stylesheet_root());
    EXPECT_EQ(inOne, resolved(inOne));
}

TEST(FilePaths, MtimeTmpFileAndFixedValues) {
    TempDir dir;
    MainLogCapture log(dir);
    std::string file = dir.write("f", "x");
    EXPECT_GT(get_file_mtime(file), 0);

    // A value stat would not leave for a missing file, so the later comparison proves that errno
    // was put back after the failure was logged.
    errno = EAGAIN;
    EXPECT_EQ(get_file_mtime(dir.file("missing")), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_NE(log.text().find("fail to stat('" + dir.file("missing") + "'): No such file or directory"),
              std::string::npos);

    std::string path;
    int fd = open_tmp_file(dir.file("qxcp.XXXXXX"), path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Only the part before the X characters can be predicted, so the test compares that prefix and
    // then checks that the file exists.
    EXPECT_EQ(path.compare(0, dir.file("qxcp.").size(), dir.file("qxcp.")), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(open_tmp_file(dir.file("no/such/qxcp.XXXXXX"), path), -1);
    EXPECT_NE(log.text().find("mkstemp error is No such file or directory."), std::string::npos);

    std::string user;
    EXPECT_EQ(get_super_user(user), 0);
    EXPECT_EQ(user, "root");
    // The variable is read at each call and not remembered: the same function answers with the
    // prefix here and without it once the variable is unset.
    setenv("QXCP_ROOT", "/tmp/root", 1);
    EXPECT_EQ(get_voc_cache_path(), "/tmp/root/var/qxcp/ipc/qxcp.voc.cache");
    unsetenv("QXCP_ROOT");
    EXPECT_EQ(get_voc_cache_path(), "/var/qxcp/ipc/qxcp.voc.cache");
}

}  // namespace
