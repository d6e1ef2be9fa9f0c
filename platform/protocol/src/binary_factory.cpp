// The factory of the binary protocol (registered with the message class, in
// binary_message.cpp).
#include <typeinfo>

#include "binary_internal.h"
#include "protocol/binary.h"

namespace QXL {

int QXLBinaryFactory::messageLength(const char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    long n = binary::frameStatus(buffer, static_cast<size_t>(length));
    return n > 0 ? static_cast<int>(n) : 0;
}

QXLMessage* QXLBinaryFactory::createMessage() { return new QXLBinary; }

// The caller may hand a NUL-terminated string shorter than the magic: the
// bytes are compared one at a time and the first difference (at the latest
// the NUL) ends the comparison.
bool QXLBinaryFactory::isOwnFormat(const char* buffer) {
    if (buffer == nullptr) return false;
    static const char magic[4] = {'Q', 'X', 'B', '1'};
    for (char c : magic) {
        if (*buffer++ != c) return false;
    }
    return true;
}

const std::type_info& QXLBinaryFactory::getMessageType() { return typeid(QXLBinary); }


}  // namespace QXL
