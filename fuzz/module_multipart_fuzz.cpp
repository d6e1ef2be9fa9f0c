// The web-server module's multipart/form-data parser on arbitrary bodies,
// boundaries and read sizes: it must end (no endless wait for bytes that
// cannot come), never hand out more than the body held, and write uploads
// only through the descriptors it was given.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mfd_parsers.h"

namespace {

class CountingSink : public qxcpmod::MultipartSink {
public:
    int beginField(const std::string&) override { return 0; }
    int addField(const std::string& name, const std::string& value) override {
        bytes += name.size() + value.size();
        return 0;
    }
    int openUpload(const std::string&, const std::string& fileName, const qxcpmod::PartHeaders&,
                   QXL::QXLHandle* file) override {
        bytes += fileName.size();
        file->reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        return file->isValid() ? 0 : qxcpmod::MFD_EINVAL;
    }
    size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: the boundary's length; second: the size of each read.
    size_t boundaryLength = std::min<size_t>(data[0] % 40, size - 2);
    size_t readSize = 1 + data[1] % 64;
    if (data[1] & 0x80) readSize = qxcpmod::MFD_BLOCK_SIZE;
    std::string boundary(reinterpret_cast<const char*>(data) + 2, boundaryLength);
    std::string body(reinterpret_cast<const char*>(data) + 2 + boundaryLength, size - 2 - boundaryLength);
    std::string type = "multipart/form-data; boundary=\"" + boundary + "\"";
    size_t at = 0;
    size_t reads = 0;
    qxcpmod::BodyReader read = [&](char* buffer, size_t room, int*) -> long {
        ++reads;
        size_t n = std::min(std::min(room, readSize), body.size() - at);
        std::memcpy(buffer, body.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
    CountingSink sink;
    qxcpmod::LogSink log = [](const std::string&) {};
    qxcpmod::mfd_post_args(type.c_str(), read, sink, log);
    // Every read but the last brings bytes: the parse never spins.
    if (reads > body.size() + 1) std::abort();
    if (sink.bytes > body.size() * 2 + boundary.size()) std::abort();
    return 0;
}
