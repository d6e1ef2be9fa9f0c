// Arbitrary bytes as the text of an XML message: parsing (with the payload
// deferred), the header, a walk over the tree, completion of the payload,
// writes, copies and the text forms must never crash, leak or hang.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sdk/auto_destroy.h"
#include "protocol/xml_message.h"
#include "protocol/xml_message_iterator.h"

namespace {

void quiet(void*, const char*, ...) {}

void discard(char* text) { std::free(text); }

void serializeAndDiscard(QXAXML* m) {
    char* out = nullptr;
    int length = 0;
    if (m->serialize(&out, &length, nullptr, 0) == 0) discard(out);
}

void readHeader(const QXAXML* m) {
    int i = 0;
    time_t t = 0;
    std::string s;
    m->getVersion(i);
    m->getTime(t);
    m->getProgress(i);
    m->getLog(i);
    m->getType(i);
    m->getID(s);
    m->getPriority(i);
    m->getUID(s);
    m->getTimeout(i);
    m->getTimeoutLimit(i);
}

// Depth first over every node, reading what each offers; bounded so that a
// large tree costs no more than a small one.
void walk(QXAXMLIterator* it) {
    int depth = 0;
    for (int steps = 0; steps < 2000; ++steps) {
        std::string s;
        long long ll = 0;
        double d = 0;
        time_t t = 0;
        it->getName();
        it->getType();
        it->getValue(s, "");
        it->getValue(ll, "");
        it->getValue(d, "");
        it->getValue(t, "");
        it->getValueBase64(s, "");
        it->getAttribute(s, "id");
        discard(it->serializeFromChild());
        if (it->firstChild() == 0) {
            ++depth;
            continue;
        }
        while (it->nextSibling() != 0) {
            if (depth == 0 || it->seekParent() != 0) return;
            --depth;
        }
        if (depth == 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = [] {
        xmlSetGenericErrorFunc(nullptr, quiet);
        return true;
    }();
    (void)silenced;

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    QXL::auto_destroy<QXAXML> m(new QXAXML);
    if (m->parse(text.data()) != 0) return 0;

    readHeader(m.get());
    serializeAndDiscard(m.get());
    {
        std::unique_ptr<QXAXMLIterator> it(static_cast<QXAXMLIterator*>(m->newIterator()));
        std::string s;
        it->getValue(s, "src/target");
        it->seek("dst");
        // Completes a deferred payload; may leave the message without a tree.
        if (it->seek("data") == -1 && m->m_doc == nullptr) return 0;
    }
    if (m->parseDeferred() != 0 || m->m_doc == nullptr) return 0;

    std::unique_ptr<QXAXMLIterator> it(static_cast<QXAXMLIterator*>(m->newIterator()));
    walk(it.get());

    it->seekRoot();
    QXL::auto_destroy<QXAXML> other(new QXAXML);
    if (other->create("packet") == 0) {
        std::unique_ptr<QXAXMLIterator> to(static_cast<QXAXMLIterator*>(other->newIterator()));
        to->copyToChild(it.get());
        serializeAndDiscard(other.get());
    }
    std::unique_ptr<QXL::QXLMessageIterator> copy(it->clone(true));
    if (copy) {
        QXL::auto_destroy<QXL::QXLMessage> copied(copy->getMessage());
        copy->putValue(std::string("&#65; & more"), "data/fuzz");
        copy.reset();
    }
    it->setType("urn:fuzz", "t");
    it->setAttribute(std::string("1"), "data/fuzz/a");
    it->putValue(std::string("x"), "data/fuzz");
    m->setVersion(QXL::QXL_PROTOCOL_VERSION);
    serializeAndDiscard(m.get());
    return 0;
}
