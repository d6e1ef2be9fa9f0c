// The multipart/form-data parser of request bodies. The body is read in one
// pass through a fixed input block of 8192 bytes; ordinary fields and file
// parts go to a sink (the request packet and the upload files), so the parser
// itself knows neither the web server nor the packet.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "module_log.h"
#include "qxl/handle.h"

namespace qxcpmod {

// Result codes of a parse. The handler passes the HTTP statuses (400, 413)
// to the client and answers 500 for every other non-zero code: what the
// client sent wrong is the client's error, what the server cannot store is
// the server's.
enum : int {
    MFD_OK = 0,
    MFD_EINIT = 70022,      // no Content-Type at all
    MFD_NOTFOUND = 70015,   // get_header_attribute: no such attribute
    MFD_EINVAL = 22,        // a field or file that cannot be stored
    MFD_BAD_REQUEST = 400,  // a malformed body, no boundary, or a part the client must not send
    MFD_TOO_LARGE = 413,    // the form data besides the file parts is over the limit
};

constexpr size_t MFD_BLOCK_SIZE = 8192;

// The header lines of one part, in the order received; lookups ignore the
// letter case of the name and take the first line of that name.
class PartHeaders {
public:
    void clear() { m_lines.clear(); }
    bool empty() const { return m_lines.empty(); }
    void add(std::string name, std::string value) { m_lines.emplace_back(std::move(name), std::move(value)); }
    // The value of the first line of that name, or null.
    const std::string* find(const char* name) const;

private:
    std::vector<std::pair<std::string, std::string> > m_lines;
};

// Where the parse puts what it finds. Each call answers 0, or the result
// code that ends the parse.
class MultipartSink {
public:
    virtual ~MultipartSink() {}
    // A part with a name and no file name starts: its value follows.
    virtual int beginField(const std::string& name) = 0;
    // The whole value of that field (any byte, NUL included).
    virtual int addField(const std::string& name, const std::string& value) = 0;
    // A part with a non-empty file name starts: *file gets the descriptor
    // of the file that receives its content.
    virtual int openUpload(const std::string& fieldName, const std::string& fileName, const PartHeaders& headers,
                           QXL::QXLHandle* file) = 0;
};

// Reads at most `room` bytes of the body into `buffer`: the count, 0 at the
// end of the body, or -1 with *error set to the code the parse answers.
using BodyReader = std::function<long(char* buffer, size_t room, int* error)>;

// Parses a body of the given Content-Type value (null: none). Everything but
// the content of file parts (fields, part headers, delimiters, preamble)
// counts toward `formLimit` bytes: file parts stream to disk, the rest is
// held in memory. 0, or a code of the table above, a negated errno for a
// failed write to an upload file, or the reader's error.
int mfd_post_args(const char* contentType, const BodyReader& read, MultipartSink& sink, const LogSink& log,
                  size_t formLimit = static_cast<size_t>(-1));

// Finds the attribute `name` (of `nameLength` bytes, letter case ignored, not
// preceded by a letter) in a header value: 0 with the position and length of
// its value (without quotes), or MFD_NOTFOUND.
int get_header_attribute(const char* value, size_t valueLength, const char* name, size_t nameLength, size_t* start,
                         size_t* length);

// The first position where the delimiter starts in the block, also as a
// prefix cut by the block's end; -1 when there is none.
long mfd_index(const char* block, size_t blockLength, const char* delimiter, size_t delimiterLength);

// Writes all of the data to the descriptor (a short write goes on with the
// rest); descriptor -1 writes nothing. 0, or the negated errno.
int mfd_brigade_write(int fd, const char* data, size_t length);

}  // namespace qxcpmod
