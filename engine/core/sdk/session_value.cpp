/*
 * Moves a session value between its in-memory form and a message element. copyContent does the
 * work for trees in both directions: Writer copies the private tree out to the caller's element,
 * and Reader copies the caller's element into a new message that setTree then takes over.
 */
#include "sdk/session_value.h"

namespace QXL {

namespace {

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }

typedef QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)> CopyChildren;

// Copies the element type, the text (when the element has no children) or
// the children of the element at `from` to the element at `to`.
int copyContent(const QXLMessageIterator& from, QXLMessageIterator& to) {
    std::string type = from.getType();
    if (!type.empty()) {
        // Splits at the last colon, so "a:b:c" gives "a:b" and the type "c".
        std::string::size_type colon = type.rfind(':');
        if (colon == std::string::npos) {
            to.setType(std::string(), type);
        } else {
            to.setType(type.substr(0, colon), type.substr(colon + 1));
        }
    }
    // Non-zero means there is no child to step to, so the element's text is copied; text standing
    // beside children is not.
    if (from.firstChild() != 0) {
        std::string text;
        int rc = from.getValue(text, 0);
        if (rc != 0) return rc;
        return text.empty() ? 0 : to.putValue(text, 0);
    }
    // firstChild moved the iterator down, so it must return to the parent before the children are
    // listed.
    from.seekParent();
    return CopyChildren(copyChild, QXL_READER_OPTIONAL)(from, to);
}

}  // namespace

void QXLSession::ValueData::setTree(QXLMessage* message) {
    m_text.clear();
    m_tree.reset(message, ifDestroy<QXLMessage>);
}

int QXLSession::ValueData::getText(std::string& text) const {
    if (!m_tree) {
        text = m_text;
        return 0;
    }
    std::unique_ptr<const QXLMessageIterator> it(m_tree->newIterator());
    if (!it) return -1;
    return it->getValue(text, 0);
}

int QXLSession::ValueData::Writer::operator()(QXLMessageIterator& it, const ValueData& value) const {
    if (!value.m_tree) return it.putValue(value.m_text, 0);
    std::unique_ptr<const QXLMessageIterator> from(value.m_tree->newIterator());
    if (!from) return -1;
    return copyContent(*from, it);
}

// The result is a tree even for an element that holds only text; getText then reads that text from
// the tree's root.
int QXLSession::ValueData::Reader::operator()(const QXLMessageIterator& it, ValueData& value) const {
    if (!it.getMessage()) return -1;
    auto_destroy<QXLMessage> message(it.getMessage()->newInstance());
    if (!message.get() || message->create("value") != 0) return -1;
    {
        // The inner block ends the iterator's life before the message is handed on.
        std::unique_ptr<QXLMessageIterator> to(message->newIterator());
        if (!to) return -1;
        int rc = copyContent(it, *to);
        if (rc != 0) return rc;
    }
    value.setTree(message.release());
    return 0;
}

}  // namespace QXL
