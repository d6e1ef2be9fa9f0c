// Test helper: a fresh message of each protocol, so that record tests run
// over the XML protocol and the binary protocol alike.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "protocol/binary.h"
#include "sdk/auto_destroy.h"
#include "sdk/message.h"
#include "sdk/message_iterator.h"
#include "protocol/xml_message.h"

struct XmlProtocol {
    static QXL::QXLMessage* make() { return new QXAXML(); }
};
struct BinaryProtocol {
    static QXL::QXLMessage* make() { return new QXL::QXLBinary(); }
};

typedef ::testing::Types<XmlProtocol, BinaryProtocol> MessageProtocols;

// A message of the protocol with an empty root "packet" and an iterator on
// the root.
template <class Protocol>
class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        message.reset(Protocol::make());
        ASSERT_EQ(0, message->create("packet"));
        it.reset(message->newIterator());
        ASSERT_TRUE(it);
    }
    void TearDown() override { it.reset(); }

    // Names of the current element's child elements, in order (the text
    // nodes of an XML message, named "text", left out).
    std::string childNames() {
        std::string names;
        if (it->firstChild() != 0) return names;
        do {
            if (it->getName() == "text") continue;
            if (!names.empty()) names += ",";
            names += it->getName();
        } while (it->nextSibling() == 0);
        it->seekParent();
        return names;
    }

    QXL::auto_destroy<QXL::QXLMessage> message;
    std::unique_ptr<QXL::QXLMessageIterator> it;
};
