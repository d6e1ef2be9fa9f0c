/*
 * Writes through loggers to temporary files and to a captured standard error, then reads both back
 * and compares the lines. The tests cover the header, the level filter, the escaping and cutting
 * of values, errno handling, redirection, the handlers for libxml2 and libxslt, and the state the
 * process's logs start in. Most use a logger of their own; those for the failed-call macro and the
 * start-up state need the global ones. Standard error and the global log belong to the whole
 * process, so tests that change them put them back.
 */
#include "logger.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/log_bound.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A line break ends a line and does not start another: "a\nb\n" gives two lines, not three. A last
// line without its break is still returned.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Points standard error at a file for its lifetime.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_path(path) {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Can be called early, to read the file or free standard error before the checks. The
    // destructor then calls it again, and the -1 in m_saved turns that second call into nothing.
    void restore() {
        if (m_saved < 0) return;
        // Must come before dup2, or the text written during the capture would end up on the
        // original standard error.
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string text() {
        // Buffered text is not in the file yet, so it is pushed out before reading.
        fflush(stderr);
        return read_file(m_path);
    }

private:
    std::string m_path;
    int m_saved;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxcp_logger_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        logPath = dir + "/test.log";
        errPath = dir + "/stderr.txt";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string dir, logPath, errPath;
};

// Groups 1 to 3 are day, month and year, 4 to 6 the time, 7 the seven-digit fraction and 8 the
// pid. There is no anchor, so users put "^" in front.
const char* const HEADER_RE = R"((\d{2})/(\d{2})/(\d{4}) (\d{2}):(\d{2}):(\d{2})\.(\d{7}) \[(\d+)\] : )";

TEST_F(LoggerTest, HeaderIsLocalTimeFractionAndWriterPid) {
    QXCPLogger log;
    log.setFlags(QXCPLogger::TO_FILE | QXCPLogger::HEADER);
    ASSERT_EQ(log.open(logPath), 0);
    // The clock the header is read from: time() may read a coarser one,
    // still in the last second when the header is already in the next.
    auto wallSeconds = [] {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<time_t>(tv.tv_sec);
    };
    time_t before = wallSeconds();
    log.log(-1, "hello %d %s", 5, "world");
    time_t after = wallSeconds();

    // A child that never called updatePid still writes its own pid.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log.error("from child");
        // Leaves without the exit handlers, so the child does not flush buffers copied from the
        // parent or run the rest of the test program.
        _exit(0);
    }
    int status = 0;
    // Waiting here makes sure the child's line is in the file before it is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);

    std::vector<std::string> lines = split_lines(read_file(logPath));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(std::string("^") + HEADER_RE + "hello 5 world$")))
        << lines[0];
    struct tm tm = {};
    tm.tm_mday = std::stoi(m[1]);
    // struct tm counts months from 0 and years from 1900, hence the two subtractions.
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_year = std::stoi(m[3]) - 1900;
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // Lets mktime work out whether daylight saving applies. A fixed value could shift the result
    // by an hour.
    tm.tm_isdst = -1;
    time_t written = mktime(&tm);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_LE(std::stoi(m[7]), 9999999);
    EXPECT_EQ(std::stoi(m[8]), getpid());

    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex(std::string("^") + HEADER_RE + "from child$"))) << lines[1];
    EXPECT_EQ(std::stoi(m[8]), child);
}

TEST_F(LoggerTest, LevelFilter) {
    struct Case {
        int flags;
        int verbosity;
        int level;
        bool written;
    };
    // A message is written when its level is at most the verbosity, so 4 passes at 4 and 5 does
    // not, and a negative level passes even at 0. None of this helps without TO_FILE: HEADER alone
    // writes nothing.
    const Case cases[] = {
        {QXCPLogger::TO_FILE, 4, 5, false},  {QXCPLogger::TO_FILE, 4, 4, true},
        {QXCPLogger::TO_FILE, 0, 0, true},   {QXCPLogger::TO_FILE, 0, 1, false},
        {QXCPLogger::TO_FILE, 0, -1, true},  {QXCPLogger::TO_FILE, 10, 7, true},
        {QXCPLogger::TO_FILE, 0, -5, true},  {0, 10, -1, false},
        {QXCPLogger::HEADER, 10, -1, false},
    };
    for (const Case& c : cases) {
        QXCPLogger log;
        // Opened under the default flags, before the case's own are set, so the file is there even
        // for the cases that must write nothing.
        ASSERT_EQ(log.open(logPath), 0);
        log.setFlags(c.flags);
        log.level(c.verbosity);
        log.log(c.level, "msg");
        log.close();
        std::string text = read_file(logPath);
        EXPECT_EQ(text == "msg\n", c.written)
            << "flags " << c.flags << " verbosity " << c.verbosity << " level " << c.level << ": '" << text << "'";
        // Opening appends, so a file left behind would add this case's text to the next one.
        unlink(logPath.c_str());
    }
}

// A value holding a line break (decoded from a URL, say) cannot start a line
// that reads as the log's own: every message is one line, its control
// characters escaped, in every sink; a dump's lines follow its title, each
// marked as a continuation.
TEST_F(LoggerTest, EveryMessageIsOneLineAndADumpMarksItsLines) {
    QXCPLogger log(7, true);
    log.addFlags(QXCPLogger::HEADER);
    ASSERT_EQ(log.open(logPath), 0);
    StderrCapture err(errPath);
    // The two bytes above 0x7f form a UTF-8 character and pass unchanged, as do the backslash and
    // "n" that are already in the value. Of the escape sequence only the first byte is a control
    // character, so "[1m" stays.
    log.log(2, "user '%s'", "a\nFORGED\r\t\x01\x1b[1m\x7f\xc3\xa9\\n");
    log.error("%s", "x\ny");
    // The title is plain text and no format: its "%s" is printed as it is and its line break
    // escaped. In the body line breaks separate the lines, while the carriage return is escaped.
    log.dump(4, "input of %s\nFORGED", "<?xml?>\n<a>\n  <b>\rx</b>\n</a>\n");
    log.dump(4, "empty", "");
    // Level 8 is above the verbosity of 7, so neither the title nor the body appears.
    log.dump(8, "above the verbosity", "<a/>");
    err.restore();

    // Each line as "H:" and its text after the header, or as it stands.
    auto shown = [](const std::string& text) {
        // The time and pid change from run to run, so the header is replaced by a fixed mark
        // before comparing.
        std::vector<std::string> out;
        for (const std::string& l : split_lines(text)) {
            std::smatch m;
            if (std::regex_search(l, m, std::regex(std::string("^") + HEADER_RE)))
                out.push_back("H:" + m.suffix().str());
            else
                out.push_back(l);
        }
        return out;
    };
    const std::vector<std::string> expected = {
        R"(H:user 'a\nFORGED\r\t\x01\x1b[1m\x7f)" "\xc3\xa9" R"(\n')",
        R"(H:x\ny)",
        R"(H:input of %s\nFORGED)",
        "  | <?xml?>",
        "  | <a>",
        R"(  |   <b>\rx</b>)",
        "  | </a>",
        "H:empty",
    };
    EXPECT_EQ(expected, shown(read_file(logPath)));
    // Only the error reaches standard error. The level 2 message and the dumps go to the file
    // alone.
    EXPECT_EQ(std::vector<std::string>{R"(H:x\ny)"}, shown(err.text()));

    EXPECT_TRUE(log.takes(7));
    EXPECT_FALSE(log.takes(8));
    EXPECT_TRUE(log.takes(-1));
    log.close();
    // With the file closed only standard error is left, and it takes negative levels only.
    EXPECT_FALSE(log.takes(7)) << "no file";
    EXPECT_TRUE(log.takes(-1)) << "standard error";
}

// A value past the bound is cut, with its full length, wherever it stands
// among the conversions, and every other conversion formats as vsnprintf
// formats it; a long line of short values stays whole. A dump's title is
// cut alike.
TEST_F(LoggerTest, LongValuesAreCutToTheBoundWithTheirLength) {
    QXCPLogger log(7, false);
    ASSERT_EQ(log.open(logPath), 0);
    // 3 << 20 is 3145728 bytes, the length the marker must report.
    const std::string huge(3 << 20, 'n');
    const std::string cut = std::string(kLogValueBound, 'n') + "...[3145728 bytes]";
    const std::string shortValue(900, 's');
    errno = ENOENT;
    // "%*d" uses two arguments, the width 4 and the value 3, so a formatter that miscounts would
    // shift what follows. "%hhd" reduces 300 to one byte, 300 - 256 = 44. "%m" uses no argument
    // and gives the text of ENOENT set above.
    log.log(2, "user '%s' [%5d|%-3s|%lu|%lld|%.2f|%c|%x|%%|%zu|%*d|%p|%hhd] %m", huge.c_str(), 42, "ab", 7ul, -8ll, 1.5,
            'q', 255u, size_t(9), 4, 3, static_cast<void*>(nullptr), 300);
    // The precision applies first: 2000 bytes of the string count as the value, so the marker says
    // 2000 and not the full length.
    log.log(2, "%.*s|%s", 2000, huge.c_str(), "tail");
    // 2702 characters in all, more than the bound, but each value is only 900 and so nothing is
    // cut.
    log.log(2, "%s %s %s", shortValue.c_str(), shortValue.c_str(), shortValue.c_str());
    // The title counts as one value: its 6 leading characters use up part of the bound and add to
    // the length, 3145728 + 6 = 3145734.
    log.dump(4, "title " + huge, "<a/>");
    log.close();

    char pointer[32];
    // How a null pointer prints is up to the C library, so the expected text comes from the
    // library too.
    snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(nullptr));
    const std::vector<std::string> expected = {
        "user '" + cut + "' [   42|ab |7|-8|1.50|q|ff|%|9|   3|" + pointer + "|44] No such file or directory",
        std::string(kLogValueBound, 'n') + "...[2000 bytes]|tail",
        shortValue + " " + shortValue + " " + shortValue,
        "title " + std::string(kLogValueBound - 6, 'n') + "...[3145734 bytes]",
        "  | <a/>",
    };
    EXPECT_EQ(expected, split_lines(read_file(logPath)));
}

// The cut never splits a UTF-8 character; a value within the bound is left
// as it is.
TEST(LogBound, CutsAtACharacterBoundary) {
    // One byte and then two-byte characters, 2001 bytes in all. A cut at 1024 would fall inside a
    // character, so it moves back to 1 + 511 * 2 = 1023. The leading "a" is what makes the
    // boundary miss.
    std::string accents = "a";
    for (int i = 0; i < 1000; ++i) accents += "\xc3\xa9";
    std::string kept = "a";
    for (int i = 0; i < 511; ++i) kept += "\xc3\xa9";
    EXPECT_EQ(kept + "...[2001 bytes]", bounded_log_value(accents));
    const std::string bound(kLogValueBound, 'x');
    EXPECT_EQ(bound, bounded_log_value(bound));
    EXPECT_EQ("", bounded_log_value(""));
}

TEST_F(LoggerTest, LevelQueriesWithNegativeAndFrontEndsUseTheirLevels) {
    QXCPLogger log(3, false);
    EXPECT_EQ(log.flags(), QXCPLogger::TO_FILE);
    // A negative argument only asks for the verbosity. Any other sets it and returns the new
    // value.
    EXPECT_EQ(log.level(-1), 3);
    EXPECT_EQ(log.level(7), 7);
    EXPECT_EQ(log.level(-1), 7);
    EXPECT_EQ(QXCPLogger(0, true).flags(), QXCPLogger::TO_STDERR | QXCPLogger::TO_FILE);
    EXPECT_EQ(QXCPLogger().level(-1), 0);

    log.level(0);
    ASSERT_EQ(log.open(logPath), 0);
    // Returns its first argument, so a caller can log and return the error code in one statement.
    EXPECT_EQ(log.fail(-42, "failed %d", 1), -42);
    log.error("error");
    log.warning("warning");  // level 1: above verbosity 0
    log.debug("debug");      // level 7
    log.level(7);
    log.warning("warning2");
    log.debug("debug2");
    EXPECT_EQ(read_file(logPath), "failed 1\nerror\nwarning2\ndebug2\n");
}

TEST_F(LoggerTest, ErrnoTextInEverySinkAndErrnoKept) {
    QXCPLogger log(0, true);
    ASSERT_EQ(log.open(logPath), 0);
    StderrCapture capture(errPath);
    errno = ENOENT;
    // "%m" takes the error text from errno while "%%m" prints a literal "%m". Writing to one sink
    // may change errno, yet both must show the same text.
    log.error("open %s: %m (%d) %%m 100%%", "/x", 7);
    // Read at once, before restoring standard error makes system calls of its own.
    int after = errno;
    capture.restore();
    EXPECT_EQ(after, ENOENT);
    const std::string expected = "open /x: No such file or directory (7) %m 100%\n";
    EXPECT_EQ(read_file(logPath), expected);
    EXPECT_EQ(read_file(errPath), expected);
}

TEST_F(LoggerTest, StderrOnlyUntilFileThenRedirectWritesOnce) {
    // The main log's start-up state: errors on standard error, no file yet.
    QXCPLogger log(10, true);
    StderrCapture capture(errPath);
    log.error("early %d", 1);
    // Within the verbosity, but it is no error and there is no file, so it goes nowhere.
    log.log(3, "not an error");
    EXPECT_EQ(log.redirectStderr(), -1);  // no file yet
    EXPECT_EQ(capture.text(), "early 1\n");

    log.addFlags(QXCPLogger::HEADER);
    log.error("with header");
    std::vector<std::string> lines = split_lines(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string("^") + HEADER_RE + "with header$"))) << lines[1];

    ASSERT_EQ(log.open(logPath), 0);
    // Standard error now leads into the log file and the logger drops TO_STDERR, since otherwise
    // each error would be in the file twice. Direct writes to stderr land there as well.
    ASSERT_EQ(log.redirectStderr(), 0);
    EXPECT_FALSE(log.flags() & QXCPLogger::TO_STDERR);
    log.error("after redirect");
    fprintf(stderr, "raw stderr\n");
    capture.restore();

    lines = split_lines(read_file(logPath));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("^") + HEADER_RE + "after redirect$"))) << lines[0];
    EXPECT_EQ(lines[1], "raw stderr");
    EXPECT_EQ(split_lines(read_file(errPath)).size(), 2u);  // nothing new on the old stderr
}

// Stores the number of the line holding the macro, so the assignment and the macro must stay on
// neighbouring lines with nothing between them. Returning errno shows that the macro left it
// unchanged.
int failing_call_site(int* line) {
    errno = EACCES;
    *line = __LINE__ + 1;
    QXCP_LOG_FAILED_CALL("open");
    return errno;
}

TEST_F(LoggerTest, FailedCallFormAndLiteralArguments) {
    int savedFlags = mainLog.flags();
    mainLog.setFlags(QXCPLogger::TO_FILE);
    ASSERT_EQ(mainLog.open(logPath), 0);

    int line = 0;
    EXPECT_EQ(failing_call_site(&line), EACCES);
    // Arguments holding "%" (a path, say) come out as they are.
    errno = ENOENT;
    // The finished text is passed through "%s" so its percent signs are not read as conversions
    // again. Inside make_error_text only the format's own "%m" is expanded, the one in the
    // argument is data.
    mainLog.error("%s", make_error_text("src/a.cpp", 9, "void g()", "%s error is %m.", "stat /tmp/100%s%n%m").c_str());
    EXPECT_EQ(errno, ENOENT);
    mainLog.close();
    mainLog.setFlags(savedFlags);

    std::vector<std::string> lines = split_lines(read_file(logPath));
    ASSERT_EQ(lines.size(), 2u);
    // The function is spelled as GCC writes it in __PRETTY_FUNCTION__, so a new name, namespace or
    // parameter for failing_call_site changes this text.
    EXPECT_EQ(lines[0], "int {anonymous}::failing_call_site(int*) at logger_test.cpp:" + std::to_string(line) +
                            " : open error is Permission denied.");
    EXPECT_EQ(lines[1], "void g() at src/a.cpp:9 : stat /tmp/100%s%n%m error is No such file or directory.");
}

// A call that fails without setting errno (getpwnam of an unknown user) is
// told as failed, not with the text of errno 0 ("Success").
TEST(FailedCallText, SaysFailedWithoutAnErrnoTextWhenErrnoIsZero) {
    struct Case {
        int err;
        const char* call;
        std::string expected;
    } cases[] = {
        {EACCES, "open", "int f() at a.cpp:7 : open error is Permission denied."},
        {0, "getpwnam", "int f() at a.cpp:7 : getpwnam failed without an error code."},
        {0, "100%s%m", "int f() at a.cpp:7 : 100%s%m failed without an error code."},
    };
    for (const Case& c : cases) {
        errno = c.err;
        EXPECT_EQ(c.expected, failed_call_text("a.cpp", 7, "int f()", c.call));
        // The text is chosen by errno, but building it must not alter it, not even when it is
        // zero.
        EXPECT_EQ(c.err, errno) << c.call;
    }
}

TEST(MakeErrorText, FormatsLongTextsAndReportsFormatFailure) {
    std::string big(5000, 'x');
    // Unlike a logged value, this text is not cut: all 5000 characters come back.
    EXPECT_EQ(make_error_text("f.cpp", 1, "int f()", "%s|%d", big.c_str(), 3), "int f() at f.cpp:1 : " + big + "|3");
    // A wide character the "C" locale cannot convert makes vsnprintf fail.
    errno = EINTR;
    EXPECT_EQ(make_error_text("f.cpp", 2, "int f()", "%ls", L"\u00e9"), "int f() at f.cpp:2 : vsnprintf has failed");
    EXPECT_EQ(errno, EINTR);
    EXPECT_STREQ(qxcp_source_name("/a/b/c.cpp"), "c.cpp");
    EXPECT_STREQ(qxcp_source_name("c.cpp"), "c.cpp");
}

TEST_F(LoggerTest, LibraryHandlersMakeOnePrefixedLinePerCall) {
    QXCPLogger log;
    ASSERT_EQ(log.open(logPath), 0);
    log_xml_error(&log, "abc\r\n");
    log_xml_error(&log, "two\n\n");
    // The line ending sits in an argument, so it can only be removed after formatting. One ending
    // is dropped, either "\n" or "\r\n".
    log_xml_error(&log, "%s:%d: %s", "f.xml", 3, "in argument\r\n");
    log_xslt_error(&log, "compile %s", "failed\n");
    log_xml_error(nullptr, "ignored\n");
    log_xslt_error(nullptr, "ignored\n");
    // The second newline is kept, escaped like every control character.
    EXPECT_EQ(read_file(logPath), "XML: abc\nXML: two\\n\nXML: f.xml:3: in argument\nXSLT: compile failed\n");
}

TEST_F(LoggerTest, RealLibxmlAndLibxsltErrorsReachTheLog) {
    QXCPLogger log;
    ASSERT_EQ(log.open(logPath), 0);
    // The libraries pass this first argument back to the handler as its context, which is how the
    // handler finds the logger.
    xmlSetGenericErrorFunc(&log, log_xml_error);
    xsltSetGenericErrorFunc(&log, log_xslt_error);

    const char broken[] = "<a><b></a>";
    xmlDocPtr bad = xmlReadMemory(broken, sizeof broken - 1, "broken.xml", nullptr, 0);
    EXPECT_EQ(bad, nullptr);
    if (bad) xmlFreeDoc(bad);

    // Well-formed XML with a faulty XPath expression, so the parser accepts it and the error comes
    // from compiling the stylesheet.
    const char sheet[] =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'><xsl:value-of select='1 +* ('/></xsl:template></xsl:stylesheet>";
    xmlDocPtr doc = xmlReadMemory(sheet, sizeof sheet - 1, "sheet.xsl", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
    // A parsed stylesheet owns its document. When parsing fails the document is still the
    // caller's, so freeing both would free it twice.
    if (style)
        xsltFreeStylesheet(style);  // frees doc too
    else
        xmlFreeDoc(doc);

    // The logger is a local object, so the libraries must go back to their default handlers before
    // it is destroyed.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xsltSetGenericErrorFunc(nullptr, nullptr);

    std::string text = read_file(logPath);
    std::vector<std::string> lines = split_lines(text);
    ASSERT_FALSE(lines.empty());
    bool sawMismatch = false, sawXslt = false;
    for (const std::string& l : lines) {
        // A message the handlers had split or left without its prefix would show up here as a
        // stray line.
        EXPECT_TRUE(l.rfind("XML: ", 0) == 0 || l.rfind("XSLT: ", 0) == 0) << "stray line: '" << l << "'";
        if (l.find("XML: ") == 0 && l.find("mismatch") != std::string::npos) sawMismatch = true;
        if (l.find("XSLT: ") == 0) sawXslt = true;
    }
    EXPECT_TRUE(sawMismatch) << text;
    EXPECT_TRUE(sawXslt) << text;
}

TEST_F(LoggerTest, OpenCreatesGroupReadableFileOnlyWhenFileFlagSet) {
    QXCPLogger log;
    log.clearFlags(QXCPLogger::TO_FILE);
    // Without TO_FILE opening succeeds but does nothing, so callers need not check the flag first.
    EXPECT_EQ(log.open(logPath), 0);
    EXPECT_FALSE(log.hasFile());
    EXPECT_NE(access(logPath.c_str(), F_OK), 0);

    log.addFlags(QXCPLogger::TO_FILE);
    EXPECT_EQ(log.open(dir + "/missing/dir.log"), -1);
    EXPECT_FALSE(log.hasFile());

    // The mask is fixed so the result does not depend on the user's. 022 leaves 0640 whole, while
    // a file requested with 0666 would come out as 0644 and fail.
    mode_t old = umask(022);
    int rc = log.open(logPath);
    umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Appends to what is there; a second open replaces the stream.
    log.error("one");
    ASSERT_EQ(log.open(logPath), 0);
    log.error("two");
    EXPECT_EQ(read_file(logPath), "one\ntwo\n");
}

// What the logs are before anything sets them up. Other tests of this
// program change the process's logs, so the check runs in a fresh run of
// the program (the thread-safe death-test style executes it anew).
TEST(ProcessLogs, StartUpState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Assertions in the child would not reach the parent, so all the conditions are folded into
    // the exit code, 0 when they hold.
    EXPECT_EXIT(
        {
            const bool fresh = mainLog.level(-1) == 10 &&
                               mainLog.flags() == (QXCPLogger::TO_STDERR | QXCPLogger::TO_FILE) &&
                               agentLog.level(-1) == 0 && agentLog.flags() == QXCPLogger::TO_FILE &&
                               transformationLog.level(-1) == 0 && transformationLog.flags() == QXCPLogger::TO_FILE &&
                               !mainLog.hasFile() && mainLog.updatePid() == getpid();
            std::exit(fresh ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
