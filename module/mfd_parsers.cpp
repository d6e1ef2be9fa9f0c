#include "mfd_parsers.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxcpmod {

const std::string* PartHeaders::find(const char* name) const {
    for (const auto& line : m_lines) {
        if (strcasecmp(line.first.c_str(), name) == 0) return &line.second;
    }
    return nullptr;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Step { NeedMore, Complete, Failed };

class MultipartParse {
public:
    MultipartParse(std::string delimiter, const BodyReader& read, MultipartSink& sink, const LogSink& log,
                   size_t formLimit)
        : m_delimiter(std::move(delimiter)), m_read(read), m_sink(sink), m_log(log), m_formLimit(formLimit) {}

    int run();

private:
    enum State { PREAMBLE = 1, HEADERS = 2, FIELD = 3, FILE_CONTENT = 4 };

    // Acts on the block until it needs more bytes: 0, 1 when the parse ends
    // early with success, or an error code.
    int process();
    Step untilDelimiter(const char* delimiter, size_t length, std::string* data, int* error);
    Step parseHeaders();
    Step parseHeaderLine(size_t* used);
    int startPart(bool* stop);
    // Drops n bytes from the block's start; all but file content count
    // toward the form limit.
    void consume(size_t n, bool fileContent = false) {
        std::memmove(m_block, m_block + n, m_fill - n);
        m_fill -= n;
        if (!fileContent) m_formBytes += n;
    }
    void fail(const char* text) { m_log(text); }

    std::string m_delimiter;
    const BodyReader& m_read;
    MultipartSink& m_sink;
    const LogSink& m_log;
    const size_t m_formLimit;
    size_t m_formBytes = 0;

    char m_block[MFD_BLOCK_SIZE];
    size_t m_fill = 0;
    State m_state = PREAMBLE;
    bool m_newHeaderBlock = true;
    bool m_closed = false;  // the last delimiter line was the close delimiter
    PartHeaders m_headers;
    std::string m_fieldName;
    std::string m_value;
    QXL::QXLHandle m_upload;  // the upload file being written
};

int MultipartParse::run() {
    for (;;) {
        if (m_fill == MFD_BLOCK_SIZE) {
            m_log("input block is full; " + printable_text(m_block, m_fill));
            return MFD_BAD_REQUEST;
        }
        int error = MFD_EINVAL;
        long n = m_read(m_block + m_fill, MFD_BLOCK_SIZE - m_fill, &error);
        if (n < 0) return error;
        if (n == 0) {
            // The body is complete before its first delimiter or after its
            // close delimiter. Anywhere else it was cut: a part would be
            // handed on short (or what waits in the block can never be
            // completed).
            if (m_fill == 0 && (m_state == PREAMBLE || (m_state == HEADERS && m_closed))) return MFD_OK;
            fail("invalid multipart-body: the body ends inside a part");
            return MFD_BAD_REQUEST;
        }
        m_fill += static_cast<size_t>(n);
        int rc = process();
        // Checked after every block: what is held beyond the limit is at
        // most one block.
        if (m_formBytes > m_formLimit) {
            m_log(format_text("form data over the limit of %zu bytes (file parts do not count)", m_formLimit));
            return MFD_TOO_LARGE;
        }
        if (rc == 1) return MFD_OK;
        if (rc != 0) return rc;
    }
}

int MultipartParse::process() {
    for (;;) {
        int error = 0;
        switch (m_state) {
        case PREAMBLE: {
            // The body may start with the delimiter line itself: search
            // without the leading CR LF; what comes before is dropped.
            Step s = untilDelimiter(m_delimiter.data() + 2, m_delimiter.size() - 2, nullptr, &error);
            if (s == Step::NeedMore) return 0;
            if (s == Step::Failed) return error;
            m_state = HEADERS;
            m_newHeaderBlock = true;
            break;
        }
        case HEADERS: {
            Step s = parseHeaders();
            if (s == Step::NeedMore) return 0;
            if (s == Step::Failed) return MFD_BAD_REQUEST;
            bool stop = false;
            int rc = startPart(&stop);
            if (rc != 0) return rc;
            if (stop) return 1;
            break;
        }
        case FIELD: {
            Step s = untilDelimiter(m_delimiter.data(), m_delimiter.size(), &m_value, &error);
            if (s == Step::NeedMore) return 0;
            if (s == Step::Failed) return error;
            int rc = m_sink.addField(m_fieldName, m_value);
            if (rc != 0) return rc;
            m_fieldName.clear();
            m_value.clear();
            m_state = HEADERS;
            m_newHeaderBlock = true;
            break;
        }
        case FILE_CONTENT: {
            Step s = untilDelimiter(m_delimiter.data(), m_delimiter.size(), nullptr, &error);
            if (s == Step::NeedMore) return 0;
            if (s == Step::Failed) return error;
            m_upload.reset();
            m_state = HEADERS;
            m_newHeaderBlock = true;
            break;
        }
        }
    }
}

// Hands out the block's bytes up to the delimiter: appended to *data, or in
// the file state written to the upload file, otherwise dropped.
Step MultipartParse::untilDelimiter(const char* delimiter, size_t length, std::string* data, int* error) {
    long at = mfd_index(m_block, m_fill, delimiter, length);
    size_t out = at < 0 ? m_fill : static_cast<size_t>(at);
    if (out > 0) {
        if (data) data->append(m_block, out);
        if (m_state == FILE_CONTENT) {
            int rc = mfd_brigade_write(m_upload.get(), m_block, out);
            if (rc != 0) {
                *error = rc;
                return Step::Failed;
            }
        }
        consume(out, m_state == FILE_CONTENT);
    }
    if (at < 0) return Step::NeedMore;
    if (m_fill < length + 2) return Step::NeedMore;
    size_t p = length;
    bool close = m_block[p] == '-' && m_block[p + 1] == '-';
    if (close) {
        if (m_fill < length + 4) return Step::NeedMore;
        p += 2;
    }
    if (m_block[p] != '\r' || m_block[p + 1] != '\n') {
        fail("invalid multipart-body");
        *error = MFD_BAD_REQUEST;
        return Step::Failed;
    }
    consume(p + 2);
    m_closed = close;
    return Step::Complete;
}

Step MultipartParse::parseHeaders() {
    if (m_newHeaderBlock) {
        m_headers.clear();
        m_newHeaderBlock = false;
    }
    for (;;) {
        if (m_fill < 2) return Step::NeedMore;
        if (m_block[0] == '\r' && m_block[1] == '\n') {
            consume(2);
            m_newHeaderBlock = true;
            return Step::Complete;
        }
        size_t used = 0;
        Step s = parseHeaderLine(&used);
        if (s != Step::Complete) return s;
        consume(used);
    }
}

// One header line at the start of the block; *used: its length with the CR LF.
Step MultipartParse::parseHeaderLine(size_t* used) {
    size_t colon = 0;
    for (;; ++colon) {
        if (colon == m_fill) return Step::NeedMore;
        unsigned char c = static_cast<unsigned char>(m_block[colon]);
        if (c == ':') break;
        if (c <= 0x20 || c == 0x7f) {
            fail("invalid field-name");
            return Step::Failed;
        }
    }
    if (colon == 0) {
        fail("invalid field-name");
        return Step::Failed;
    }
    size_t end = colon + 1;
    for (;; ++end) {
        if (end == m_fill) return Step::NeedMore;
        unsigned char c = static_cast<unsigned char>(m_block[end]);
        if (c == '\r') {
            // The line is complete only when the byte after its CR LF is
            // known: a space or a tab there continues it.
            if (end + 2 >= m_fill) return Step::NeedMore;
            if (m_block[end + 1] != '\n') {
                fail("invalid field-body");
                return Step::Failed;
            }
            if (m_block[end + 2] == ' ' || m_block[end + 2] == '\t') {
                end += 2;
                continue;
            }
            break;
        }
        // Control bytes other than the tab (and the line ends above) would
        // reach the packet's texts unchanged: refused like bytes above 0x7F.
        if (c > 0x7f || c == 0x7f || (c < 0x20 && c != '\t')) {
            fail("invalid field-body");
            return Step::Failed;
        }
    }
    m_headers.add(std::string(m_block, colon), std::string(m_block + colon + 1, end - colon - 1));
    *used = end + 2;
    return Step::Complete;
}

int MultipartParse::startPart(bool* stop) {
    if (m_headers.empty()) return 0;  // an empty header block: the next one follows
    const std::string* disposition = m_headers.find("Content-Disposition");
    if (!disposition) {
        *stop = true;
        return 0;
    }
    size_t start = 0, length = 0;
    if (get_header_attribute(disposition->data(), disposition->size(), "name", 4, &start, &length) != 0) {
        m_log("multipart part without a name");
        return MFD_BAD_REQUEST;
    }
    if (length == 0) return 0;  // read on as a header block
    m_fieldName.assign(*disposition, start, length);
    if (get_header_attribute(disposition->data(), disposition->size(), "filename", 8, &start, &length) != 0) {
        int rc = m_sink.beginField(m_fieldName);
        if (rc != 0) return rc;
        m_value.clear();
        m_state = FIELD;
        return 0;
    }
    m_state = FILE_CONTENT;
    m_upload.reset();
    if (length == 0) return 0;  // no file chosen: the content is dropped
    return m_sink.openUpload(m_fieldName, disposition->substr(start, length), m_headers, &m_upload);
}

}  // namespace

int get_header_attribute(const char* value, size_t n, const char* name, size_t nameLength, size_t* start,
                         size_t* length) {
    size_t pos = 0;
    while (pos < n) {
        const void* eqp = std::memchr(value + pos, '=', n - pos);
        if (!eqp) break;
        size_t eq = static_cast<size_t>(static_cast<const char*>(eqp) - value);
        size_t e = eq;
        while (e > pos && is_space(value[e - 1])) --e;
        bool candidate = e >= nameLength && strncasecmp(value + e - nameLength, name, nameLength) == 0 &&
                         (e == nameLength || !is_letter(value[e - nameLength - 1]));
        size_t v = eq + 1;
        while (v < n && is_space(value[v])) ++v;
        size_t vstart, vlen, next;
        if (v < n && value[v] == '"') {
            size_t j = ++v;
            while (j < n && value[j] != '"') j += (value[j] == '\\' && j + 1 < n) ? 2 : 1;
            vstart = v;
            vlen = j - v;
            next = j < n ? j + 1 : n;
        } else {
            size_t j = v;
            while (j < n && !is_space(value[j]) && value[j] != ',' && value[j] != ';') ++j;
            vstart = v;
            vlen = j - v;
            next = j;
        }
        if (candidate) {
            *start = vstart;
            *length = vlen;
            return 0;
        }
        pos = next > eq ? next : eq + 1;
    }
    return MFD_NOTFOUND;
}

long mfd_index(const char* block, size_t n, const char* delimiter, size_t length) {
    if (length == 0) return n > 0 ? 0 : -1;
    for (size_t i = 0; i < n; ++i) {
        const void* hit = std::memchr(block + i, delimiter[0], n - i);
        if (!hit) return -1;
        i = static_cast<size_t>(static_cast<const char*>(hit) - block);
        size_t k = n - i < length ? n - i : length;
        if (std::memcmp(block + i, delimiter, k) == 0) return static_cast<long>(i);
    }
    return -1;
}

int mfd_brigade_write(int fd, const char* data, size_t length) {
    if (fd < 0) return 0;
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int mfd_post_args(const char* contentType, const BodyReader& read, MultipartSink& sink, const LogSink& log,
                  size_t formLimit) {
    if (!contentType) return MFD_EINIT;
    const char* params = std::strchr(contentType, ';');
    size_t start = 0, length = 0;
    if (!params || get_header_attribute(params, std::strlen(params), "boundary", 8, &start, &length) != 0) {
        log("multipart body without a boundary in its Content-Type");
        return MFD_BAD_REQUEST;
    }
    std::string delimiter = "\r\n--" + std::string(params + start, length);
    if (delimiter.size() > MFD_BLOCK_SIZE) {
        log(format_text("boundary size (%u) is more then buffer size (%d)", static_cast<unsigned>(delimiter.size()),
                        static_cast<int>(MFD_BLOCK_SIZE)));
        return MFD_BAD_REQUEST;
    }
    MultipartParse parse(std::move(delimiter), read, sink, log, formLimit);
    return parse.run();
}

}  // namespace qxcpmod
