// The multipart/form-data parser: fields, file parts, boundaries, header
// lines and malformed bodies, each body fed whole, in small reads and one
// byte at a time (the result must not depend on where the reads cut it).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/body_reader.h"
#include "mfd_parsers.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace qxcpmod;

namespace {

// The boundary XyZ puts --XyZ in front of each part and --XyZ-- after the last one. With the CR LF
// that ends the preceding content, the delimiter is 7 bytes long. A test body that uses this type
// must spell the same boundary, or it counts as a body with no delimiter, which parses to 0 with
// nothing recorded.
const char kType[] = "multipart/form-data; boundary=XyZ";

// Puts a CR before each LF so that bodies can be written with plain \n. It doesn't look for a CR
// that is already there: "\r\n" would come out as "\r\r\n". Text that already has CR LF, or file
// content that must stay byte for byte, is therefore joined on outside the call.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Records fields and files; file parts are written into the test's
// directory.
class RecordingSink : public MultipartSink {
public:
    explicit RecordingSink(const qxcp_test::TempDir& dir) : m_dir(dir) {}

    // Logged apart from the value, so a summary shows how far a field got: "[a]" alone means its
    // headers were accepted but the parse ended before addField, and "[a]a=1;" means the value was
    // delivered too.
    int beginField(const std::string& name) override {
        events += "[" + name + "]";
        return 0;
    }
    int addField(const std::string& name, const std::string& value) override {
        events += name + "=" + value + ";";
        return 0;
    }
    // The sink only supplies an open handle, and the parser writes the part's content through it.
    // That is why summary() has to fetch the content from disk by path.
    int openUpload(const std::string& fieldName, const std::string& fileName, const PartHeaders& headers,
                   QXL::QXLHandle* file) override {
        // The number of files opened so far makes the name unique: upload0, then upload1. Two
        // parts with the same client file name don't collide, and the client's name never becomes
        // part of a path.
        std::string path = m_dir.file("upload" + std::to_string(paths.size()));
        file->reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file->isValid()) return MFD_EINVAL;
        // Recorded after the open succeeded, so summary() doesn't try to read a file that was
        // never created.
        paths.push_back(path);
        // The lookup uses lower case although the bodies send "Content-Type". The value keeps the
        // blank after the colon, hence "( text/plain)" in the expected text; "-" stands for a part
        // without the header.
        const std::string* type = headers.find("content-type");
        events += "file " + fieldName + " " + fileName + " (" + (type ? *type : "-") + ");";
        return 0;
    }
    // "events" followed by each file's content.
    std::string summary() const {
        // Contents come after all events, in the order the files were opened, so a field that
        // follows a file in the body still appears before that file's content. Files of a failed
        // parse are included with whatever was written to them.
        std::string out = events;
        for (const std::string& p : paths) out += "{" + qxcp_test::read_file(p) + "}";
        return out;
    }

    std::string events;
    std::vector<std::string> paths;

private:
    // Held by reference: the directory must outlive the sink.
    const qxcp_test::TempDir& m_dir;
};

// What one parse left behind: the return code, the sink's record and the log lines, all copied out
// so that they remain valid after the temporary directory is gone.
struct Outcome {
    int rc;
    std::string summary;
    std::vector<std::string> log;
};

// Runs one body through the parser with a fresh directory and sink, so cases can't affect each
// other. The default formLimit is the largest size_t, which no test body can reach.
Outcome parse(const char* type, const std::string& body, size_t readSize, size_t formLimit = size_t(-1)) {
    qxcp_test::TempDir dir;
    RecordingSink sink(dir);
    BodyReader read = qxcp_test::body_reader(body, readSize);
    Outcome out;
    LogSink log = [&out](const std::string& text) { out.log.push_back(text); };
    out.rc = mfd_post_args(type, read, sink, log, formLimit);
    // Taken here because it reads the uploaded files, which needs the directory that is local to
    // this function.
    out.summary = sink.summary();
    return out;
}

struct Case {
    const char* what;
    // A plain pointer, unlike body and summary, because nullptr stands for a request without a
    // Content-Type. The other two are std::string since some cases carry NUL bytes, at which a C
    // string would end.
    const char* type;
    std::string body;
    int rc;
    std::string summary;
};

TEST(MultipartParserTest, BodiesGiveTheirFieldsAndFilesWhereverTheReadsCutThem) {
    // A complete part, already converted and ending in CR LF, so a delimiter can be appended
    // directly. It must not go through crlf() again.
    const std::string field = crlf("--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n");
    // The CR LF before a delimiter belongs to the delimiter: "line1\r\nline2" arrives without a
    // trailing line break. A value is delivered only once the rest of the delimiter line is
    // accepted, so "--XyZxx" leaves "[a]" while a complete "--XyZ" line gives "[a]a=1;" even if
    // the body then breaks off. What was delivered before an error stays recorded. Strings with
    // NUL bytes need an explicit length; the 17 covers 16 written characters and the literal's
    // closing NUL, in both body and expectation.
    const std::vector<Case> cases = {
        {"a field and a file, no preamble", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"a\"\n\nvalue one\n"
              "--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"r.txt\"\nContent-Type: text/plain\n\n"
              "line1\nline2\n--XyZ--\n"),
         0, "[a]a=value one;file f r.txt ( text/plain);{line1\r\nline2}"},
        {"preamble dropped, epilogue CR LF", kType, "junk before\r\n" + field + "--XyZ--\r\n\r\n", 0, "[a]a=1;"},
        {"quoted boundary with a space", "multipart/form-data; boundary=\"a b\"",
         crlf("--a b\nContent-Disposition: form-data; name=q\n\nv\n--a b--\n"), 0, "[q]q=v;"},
        {"unquoted boundary ends at ';'", "multipart/form-data; boundary=XyZ; charset=utf-8",
         field + "--XyZ--\r\n", 0, "[a]a=1;"},
        {"no delimiter at all", kType, "just text, no parts", 0, ""},
        {"empty body", kType, "", 0, ""},
        {"content that resembles the delimiter", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"b.bin\"\n\n") +
             std::string("a\r\n--XyY\r\n--Xy\0z", 17) + crlf("\n--XyZ--\n"),
         0, "file f b.bin (-);{" + std::string("a\r\n--XyY\r\n--Xy\0z", 17) + "}"},
        {"NUL bytes in a value", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"n\"\n\n") + std::string("x\0y", 3) + crlf("\n--XyZ--\n"),
         0, "[n]n=" + std::string("x\0y", 3) + ";"},
        {"empty file name: content dropped", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\n\nskipped\n") + field +
             "--XyZ--\r\n",
         0, "[a]a=1;"},
        {"Windows path handed on whole", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\dir\\x.txt\"\n\nX\n--XyZ--\n"), 0,
         "file f C:\\dir\\x.txt (-);{X}"},
        {"no Content-Disposition ends the parse, later parts lost", kType,
         field + crlf("--XyZ\nContent-Type: text/plain\n\nlost\n") + field + "--XyZ--\r\n", 0, "[a]a=1;"},
        {"folded header line", kType,
         crlf("--XyZ\nContent-Disposition: form-data;\n name=\"w\"\n\nv\n--XyZ--\n"), 0, "[w]w=v;"},
        {"part without a name", kType, crlf("--XyZ\nContent-Disposition: form-data; filename=\"x\"\n\nv\n--XyZ--\n"),
         MFD_BAD_REQUEST, ""},
        {"empty name: the content is read as headers", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"\"\n\nnot a header\n--XyZ--\n"), MFD_BAD_REQUEST, ""},
        {"NUL in a file name", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"a") + std::string(1, '\0') +
             crlf(".txt\"\n\nv\n--XyZ--\n"),
         MFD_BAD_REQUEST, ""},
        {"control character in a header value", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"a\x01\"\n\nv\n--XyZ--\n"), MFD_BAD_REQUEST, ""},
        {"byte above 0x7F in a header value", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"\xc3\xa4\"\n\nv\n--XyZ--\n"), MFD_BAD_REQUEST, ""},
        {"space in a header name", kType, crlf("--XyZ\nContent Disposition: form-data; name=a\n\nv\n--XyZ--\n"),
         MFD_BAD_REQUEST, ""},
        {"epilogue text is read as headers", kType, field + "--XyZ--\r\nsome epilogue text\r\n", MFD_BAD_REQUEST,
         "[a]a=1;"},
        {"delimiter followed by garbage", kType, field + "--XyZxx\r\n", MFD_BAD_REQUEST, "[a]"},
        {"close delimiter without its CR LF at the end", kType, field + "--XyZ--", MFD_BAD_REQUEST, "[a]"},
        {"body cut inside a file", kType,
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\n\nhalf a fi"), MFD_BAD_REQUEST,
         "file f x (-);{half a fi}"},
        {"body cut after a delimiter line", kType, field + "--XyZ\r\n", MFD_BAD_REQUEST, "[a]a=1;"},
        {"body cut inside a part", kType, crlf("--XyZ\nContent-Disposition: form-data; name=\"a\"\n\npartial"),
         MFD_BAD_REQUEST, "[a]"},
        {"body cut inside the part headers", kType, crlf("--XyZ\nContent-Disposition: form-da"), MFD_BAD_REQUEST, ""},
        {"no boundary", "multipart/form-data; charset=utf-8", field, MFD_BAD_REQUEST, ""},
        {"no parameters", "multipart/form-data", field, MFD_BAD_REQUEST, ""},
        {"no Content-Type", nullptr, field, MFD_EINIT, ""},
        {"header line longer than the block", kType,
         "--XyZ\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\nv\r\n--XyZ--\r\n", MFD_BAD_REQUEST, ""},
    };
    for (const Case& c : cases) {
        // Reads of 8192 can fill the parser's block in one go, reads of 7 are as long as the
        // delimiter with its CR LF, and reads of 1 cut every delimiter and header line at each
        // position. All three must give the same code and summary.
        for (size_t readSize : {size_t(8192), size_t(7), size_t(1)}) {
            Outcome out = parse(c.type, c.body, readSize);
            EXPECT_EQ(c.rc, out.rc) << c.what << " (reads of " << readSize << ")";
            EXPECT_EQ(c.summary, out.summary) << c.what << " (reads of " << readSize << ")";
        }
    }
}

TEST(MultipartParserTest, FailuresSayWhatWasWrong) {
    struct LogCase {
        std::string type, body, text;
    };
    // The first size is the 8200 characters of the boundary plus 4 for the CR LF and two dashes in
    // front, 8204, which no longer fits the block of 8192. In the second case the header line has
    // no end within a full block, so the parser can't go on reading it.
    const std::vector<LogCase> cases = {
        {"multipart/form-data; boundary=" + std::string(8200, 'b'), "", "boundary size (8204) is more then buffer size (8192)"},
        {kType, "--XyZ\r\nX-Long: " + std::string(9000, 'a'), "input block is full; X-Long: aaa"},
        {kType, "--XyZ\r\nbad name: v\r\n\r\n", "invalid field-name"},
        {kType, "--XyZ\r\nname: v\x7f\r\n\r\n", "invalid field-body"},
        {kType, "--XyZ!!\r\n", "invalid multipart-body"},
    };
    for (const LogCase& c : cases) {
        Outcome out = parse(c.type.c_str(), c.body, 8192);
        EXPECT_EQ(MFD_BAD_REQUEST, out.rc) << c.text;
        // Stops the test before log[0] is read from an empty vector.
        ASSERT_FALSE(out.log.empty()) << c.text;
        // Position 0 means the first log line starts with the text; anything may follow, such as
        // the rest of the long header. The output is cut to 80 characters because that line can be
        // very long.
        EXPECT_EQ(0u, out.log[0].find(c.text)) << out.log[0].substr(0, 80);
    }
}

// Fields are held in memory until the packet goes, file content is not:
// only the former count toward the limit.
TEST(MultipartParserTest, FormDataBeyondTheLimitIsRefusedFileContentIsNot) {
    // Larger than one block of 8192, so the count has to carry over from one block to the next
    // before it can pass the limit.
    const size_t limit = 10000;
    const std::string fileHead = crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\n\n");
    const std::string big(100000, 'F');
    std::string manyFields;
    // Grows until the parts together pass the limit: 55 to 57 bytes each, 178 parts, 10036 bytes.
    // The values add up to just 178 bytes, so the case is refused only because delimiters and part
    // headers count as well.
    for (int i = 0; manyFields.size() <= limit; ++i)
        manyFields += crlf("--XyZ\nContent-Disposition: form-data; name=\"n" + std::to_string(i) + "\"\n\nv\n");
    struct LimitCase {
        const char* what;
        std::string body;
        int rc;
    };
    // The field just under the limit has 9900 bytes of value and 62 of delimiters and header, 9962
    // in all, so the margin of 100 covers what surrounds the value. A preamble counts although it
    // is dropped, whereas the content of a file part doesn't count even when its empty file name
    // makes the parser drop it.
    const std::vector<LimitCase> cases = {
        {"a file far over the limit, and a field", fileHead + big + crlf("\n--XyZ\nContent-Disposition: form-data; "
                                                                           "name=\"a\"\n\nvalue\n--XyZ--\n"),
         0},
        {"a file whose name was not given: dropped, not counted",
         crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\n\n") + big + crlf("\n--XyZ--\n"),
         0},
        {"a field just under the limit",
         crlf("--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n") + std::string(limit - 100, 'v') +
             crlf("\n--XyZ--\n"),
         0},
        {"one field over the limit",
         crlf("--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n") + std::string(limit + 1, 'v') +
             crlf("\n--XyZ--\n"),
         MFD_TOO_LARGE},
        {"many small fields over the limit together", manyFields + "--XyZ--\r\n", MFD_TOO_LARGE},
        {"a file, then a field over the limit",
         fileHead + big + crlf("\n--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n") +
             std::string(limit + 1, 'v') + crlf("\n--XyZ--\n"),
         MFD_TOO_LARGE},
        {"a preamble over the limit", std::string(limit + 1, 'p') + "\r\n" + fileHead + "x\r\n--XyZ--\r\n",
         MFD_TOO_LARGE},
    };
    for (const LimitCase& c : cases) {
        for (size_t readSize : {size_t(8192), size_t(7)}) {
            Outcome out = parse(kType, c.body, readSize, limit);
            EXPECT_EQ(c.rc, out.rc) << c.what << " (reads of " << readSize << ")";
            if (c.rc == MFD_TOO_LARGE) {
                ASSERT_FALSE(out.log.empty()) << c.what;
                // The refusal is compared with the last log line, in full, and contains the value
                // of limit; changing the limit means changing this text.
                EXPECT_EQ("form data over the limit of 10000 bytes (file parts do not count)", out.log.back())
                    << c.what;
            }
        }
    }
    // The file arrived whole.
    Outcome file = parse(kType, cases[0].body, 8192, limit);
    // Relies on the first entry of cases being the large file followed by a field. Return codes
    // alone wouldn't show that the 100000 bytes were all written.
    EXPECT_EQ("file f big (-);[a]a=value;{" + big + "}", file.summary);
}

TEST(MultipartParserTest, LargeFileArrivesWhole) {
    std::string content;
    // Steps of 7 modulo 256 run through all byte values, CR, LF, dash and NUL among them, before
    // repeating. A CR (13) is followed by 20, so no CR LF and hence no delimiter can arise inside
    // the content. The 70000 bytes span more than eight blocks.
    for (int i = 0; i < 70000; ++i) content += static_cast<char>((i * 7) & 0xff);
    std::string body = crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\n\n") + content +
                       crlf("\n--XyZ--\n");
    // Neither 1000 nor 3 divides 8192, so reads and block ends fall at shifting places in the
    // content.
    for (size_t readSize : {size_t(8192), size_t(1000), size_t(3)}) {
        Outcome out = parse(kType, body, readSize);
        EXPECT_EQ(0, out.rc);
        EXPECT_EQ("file f big (-);{" + content + "}", out.summary) << readSize;
    }
}

TEST(MultipartParserTest, ReaderAndSinkFailuresEndTheParse) {
    qxcp_test::TempDir dir;
    RecordingSink sink(dir);
    LogSink log = [](const std::string&) {};
    // A negative count signals failure, and the code left in *error must come back from
    // mfd_post_args unchanged, here 413.
    BodyReader failing = [](char*, size_t, int* error) -> long {
        *error = 413;
        return -1;
    };
    EXPECT_EQ(413, mfd_post_args(kType, failing, sink, log));

    // A write that fails answers the negated errno.
    class FullDisk : public RecordingSink {
    public:
        using RecordingSink::RecordingSink;
        int openUpload(const std::string&, const std::string&, const PartHeaders&, QXL::QXLHandle* file) override {
            // On Linux this device opens normally but refuses every write with ENOSPC. The sink
            // therefore reports success and the failure first shows when the parser writes the
            // content.
            file->reset(::open("/dev/full", O_WRONLY | O_CLOEXEC));
            return file->isValid() ? 0 : MFD_EINVAL;
        }
    } full(dir);
    std::string body = crlf("--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\n\ndata\n--XyZ--\n");
    BodyReader read = qxcp_test::body_reader(body);
    EXPECT_EQ(-ENOSPC, mfd_post_args(kType, read, full, log));
}

TEST(MultipartParserTest, HeaderAttributes) {
    struct AttrCase {
        std::string value, name;
        int rc;
        std::string found;
    };
    // The name must match as a whole, so "name" isn't found inside "filename", but its case and
    // blanks around the equals sign don't matter. A backslash keeps a quote from ending the value
    // and stays in the result. A missing closing quote lets the value run to the end, an unquoted
    // value stops at a comma, and "name=" is found with length 0, unlike an absent attribute.
    const std::vector<AttrCase> cases = {
        {"form-data; name=\"a\"; filename=\"b.txt\"", "name", 0, "a"},
        {"form-data; name=\"a\"; filename=\"b.txt\"", "filename", 0, "b.txt"},
        {"form-data; filename=\"b.txt\"", "name", MFD_NOTFOUND, ""},
        {"form-data; NAME = plain ; x=y", "name", 0, "plain"},
        {"form-data; name=\"q\\\"uote\"", "name", 0, "q\\\"uote"},
        {"form-data; name=\"unterminated", "name", 0, "unterminated"},
        {"form-data; name=", "name", 0, ""},
        {"form-data", "name", MFD_NOTFOUND, ""},
        {"; boundary=\"a b\"", "boundary", 0, "a b"},
        {"; boundary=a,b", "boundary", 0, "a"},
    };
    for (const AttrCase& c : cases) {
        // The result is a position and length within the caller's text, not a copy. The value 99
        // lies beyond every test string, so a success that left start unset would make substr
        // throw.
        size_t start = 99, length = 99;
        int rc = get_header_attribute(c.value.data(), c.value.size(), c.name.c_str(), c.name.size(), &start, &length);
        EXPECT_EQ(c.rc, rc) << c.value << " / " << c.name;
        // On MFD_NOTFOUND the offsets hold nothing to compare, and substr with the initial 99
        // would throw.
        if (rc == 0) {
            EXPECT_EQ(c.found, c.value.substr(start, length)) << c.value;
        }
    }
}

TEST(MultipartParserTest, DelimiterSearchFindsPrefixesCutByTheBlockEnd) {
    struct IndexCase {
        std::string block, delimiter;
        long at;
    };
    // A hit may be just the beginning of a delimiter: in "abc\r\n-" the answer is 3, yet 3 plus
    // the delimiter's 5 bytes exceeds the 6 available. A caller has to check that and read more
    // before treating it as a delimiter, keeping the bytes from that position on. A false start is
    // passed over: "\r\n--A" fails at its last byte and the real match is at 5. No match, or an
    // empty block, gives -1.
    const std::vector<IndexCase> cases = {
        {"abc\r\n--B\r\n", "\r\n--B", 3}, {"abc\r\n-", "\r\n--B", 3}, {"abc", "\r\n--B", -1},
        {"\r\n--A\r\n--B", "\r\n--B", 5}, {"", "\r\n--B", -1},          {"x\r", "\r\n--B", 1},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(c.at, mfd_index(c.block.data(), c.block.size(), c.delimiter.data(), c.delimiter.size()))
            << c.block;
}

}  // namespace
