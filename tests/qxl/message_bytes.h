// Binary messages for tests: a new packet, and a message's wire frame and
// its XML text as strings, for tests that compare what messages look like.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "protocol/binary.h"
#include "sdk/message.h"

namespace qxl_test {

// A new binary message with the root element `root`.
inline QXL::QXLMessage* newPacket(const char* root = "packet") {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    EXPECT_EQ(0, m->create(root));
    return m;
}

struct FreedText {
    void operator()(char* p) const { std::free(p); }
};

// The serialized frame; empty when the message cannot be serialized.
inline std::string frameOf(QXL::QXLMessage* m) {
    char* out = nullptr;
    int length = 0;
    if (m->serialize(&out, &length, nullptr, 0) != 0) return std::string();
    std::unique_ptr<char, FreedText> hold(out);
    return std::string(out, static_cast<size_t>(length));
}

// The XML text; "<null>" when the message has none.
inline std::string textOf(const QXL::QXLMessage* m) {
    std::unique_ptr<char, FreedText> text(m->toText(nullptr, "", QXL::QXL_PROTOCOL_VERSION));
    return text ? std::string(text.get()) : std::string("<null>");
}

}  // namespace qxl_test
