// The binary protocol's decoder on arbitrary bytes: frames from another
// process, or XML text, which parse() also takes. Whatever it accepts must
// write out as a frame that reads back to the very same frame.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace {

struct Freed {
    void operator()(char* p) const { std::free(p); }
};
typedef std::unique_ptr<char, Freed> Buffer;

Buffer frameOf(QXL::QXLMessage* m, int* length) {
    char* out = nullptr;
    if (m->serialize(&out, length, nullptr, 0) != 0) return nullptr;
    return Buffer(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return 0;
    QXL::auto_destroy<QXL::QXLMessage> first(new QXL::QXLBinary);
    if (first->parse(reinterpret_cast<const char*>(data), static_cast<int>(size), 0) != 0) return 0;
    // A frame's tree is only checked at parse and decoded on first use: what
    // the check let through must decode.
    std::unique_ptr<const QXL::QXLMessageIterator> decode(first->newIterator());
    if (decode->seekRoot() != 0) abort();

    int length1 = 0;
    Buffer frame1 = frameOf(first.get(), &length1);
    if (!frame1) abort();  // an accepted message must be writable
    QXL::auto_destroy<QXL::QXLMessage> second(new QXL::QXLBinary);
    if (second->parse(frame1.get(), length1, 0) != 0) abort();
    // Relayed without being read: the same bytes.
    int relayed = 0;
    Buffer frameRelayed = frameOf(second.get(), &relayed);
    if (!frameRelayed || relayed != length1 || std::memcmp(frame1.get(), frameRelayed.get(), static_cast<size_t>(relayed)) != 0)
        abort();
    std::unique_ptr<const QXL::QXLMessageIterator> decodeSecond(second->newIterator());
    if (decodeSecond->seekRoot() != 0) abort();
    int length2 = 0;
    Buffer frame2 = frameOf(second.get(), &length2);
    if (!frame2 || length1 != length2 || std::memcmp(frame1.get(), frame2.get(), static_cast<size_t>(length1)) != 0) {
        abort();
    }

    // The text forms walk the same tree: they must neither crash nor leak.
    Buffer text(second->toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION));
    std::unique_ptr<QXL::QXLMessageIterator> it(second->newIterator());
    if (it->firstChild() == 0) {
        Buffer node(it->serializeFromChild());
        if (node) it->deserializeToChild(node.get());
    }
    return 0;
}
