/*
 * Walks the vocabularies of a message, and the items in them, behind a filter of names. The map
 * owns the message and gives each read a fresh iterator, so walks do not disturb one another. One
 * iterator steps from vocabulary to vocabulary; the other crosses vocabulary borders in search of
 * items whose chosen field equals a given value. A walk begins with its "first" call.
 */
#include <memory>

#include "qxl/voc_map.h"
#include "sdk/auto_destroy.h"
#include "voc_layout.h"

namespace QXL {

namespace {
// The lookup key carries the vocabulary's name but not its declared version. Under a filter, a
// vocabulary without a name stays hidden.
bool passes(const QXLVocMap::IDSet& filter, const QXLMessageIterator& at) {
    if (filter.empty()) return true;
    std::string name;
    if (at.getValue(name, voclayout::NAME) != 0) return false;
    return filter.count(QXLVocID(name.c_str(), std::string())) != 0;
}
}  // namespace

QXLVocMap::QXLVocMap(QXLMessage* message, const IDSet& filter) : m_message(message), m_filter(filter) {}

QXLVocMap::~QXLVocMap() { ifDestroy(m_message); }

void QXLVocMap::setMessage(QXLMessage* message) {
    // Setting the message already held must not destroy it.
    if (message == m_message) return;
    ifDestroy(m_message);
    m_message = message;
}

QXLVocMapIterator* QXLVocMap::read() const {
    QXLMessageIterator* inner = m_message ? m_message->newIterator() : nullptr;
    return inner ? new QXLVocMapIterator(inner, m_filter) : nullptr;
}

QXLVocIterator* QXLVocMap::readCategory(const std::string& name) const {
    QXLMessageIterator* inner = m_message ? m_message->newIterator() : nullptr;
    return inner ? new QXLVocIterator(inner, m_filter, voclayout::CATEGORY, name) : nullptr;
}

QXLVocIterator* QXLVocMap::readParameter(const std::string& id) const {
    QXLMessageIterator* inner = m_message ? m_message->newIterator() : nullptr;
    return inner ? new QXLVocIterator(inner, m_filter, voclayout::PARAM_ID, id) : nullptr;
}

int QXLVocMap::insert(QXLMessage* message, const QXLVocID&, const QXLVocPrototypeSP& vocabulary) {
    if (!message || !vocabulary || vocabulary->isEmpty()) return -1;
    std::unique_ptr<QXLMessageIterator> it(message->newIterator());
    if (!it || it->seekRoot() != 0) return -1;
    return vocabulary->copyTo(*it);
}

QXLVocMapIterator::QXLVocMapIterator(QXLMessageIterator* inner, const QXLVocMap::IDSet& filter)
    : QXLForwardingIterator(inner), m_filter(filter) {}

bool QXLVocMapIterator::shown() const { return passes(m_filter, *this); }

int QXLVocMapIterator::firstVocabulary() {
    if (seekRoot() != 0 || firstChild(voclayout::VOCABULARY) != 0) return -1;
    if (shown()) return 0;
    if (nextVocabulary() == 0) return 0;
    // Vocabularies exist but none passes: the iterator must not stay on a hidden one.
    seekRoot();
    return -1;
}

int QXLVocMapIterator::nextVocabulary() {
    // A probe looks ahead, so that a failed step leaves this iterator where
    // it stood.
    std::unique_ptr<QXLMessageIterator> probe(clone(false));
    if (!probe) return -1;
    int steps = 0;
    while (probe->nextSibling(voclayout::VOCABULARY) == 0) {
        ++steps;
        if (passes(m_filter, *probe)) {
            // The probe counted hidden siblings too, so the same number of steps lands on its
            // vocabulary: from A over hidden B to C, steps is 2.
            for (; steps > 0; --steps) nextSibling(voclayout::VOCABULARY);
            return 0;
        }
    }
    return -1;
}

QXLVocID QXLVocMapIterator::getVocID() const { return voclayout::vocabularyID(*this); }

QXLVocIterator::QXLVocIterator(QXLMessageIterator* inner, const QXLVocMap::IDSet& filter, int field,
                               const std::string& value)
    : QXLForwardingIterator(inner), m_filter(filter), m_field(field), m_value(value), m_index(-1) {}

bool QXLVocIterator::matches() const {
    std::string text;
    return getValue(text, m_field) == 0 && text == m_value;
}

bool QXLVocIterator::shown() const { return passes(m_filter, *this); }

// Finds the next match in document order. With enter true the iterator stands on a vocabulary
// still to be searched; with false it stands on an item to be left behind. After -1 it no longer
// stands on a match, so both callers reposition it.
int QXLVocIterator::advance(bool enter) {
    bool inItem = !enter;
    for (;;) {
        if (inItem) {
            if (nextSibling(voclayout::ITEM) != 0) {
                seekParent();
                inItem = false;
                if (nextSibling(voclayout::VOCABULARY) != 0) return -1;
            } else if (matches()) {
                return 0;
            }
            continue;
        }
        // A hidden vocabulary, or one without items, is passed over.
        if (shown() && firstChild(voclayout::ITEM) == 0) {
            inItem = true;
            if (matches()) return 0;
            continue;
        }
        if (nextSibling(voclayout::VOCABULARY) != 0) return -1;
    }
}

// Counts matches from 0 across all shown vocabularies: n = 2 finds the first match, then advances
// twice. m_index stays -1 unless match n is reached.
int QXLVocIterator::seekMatch(int n) {
    m_index = -1;
    if (seekRoot() != 0 || firstChild(voclayout::VOCABULARY) != 0 || advance(true) != 0) {
        seekRoot();
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (advance(false) != 0) {
            seekRoot();
            return -1;
        }
    }
    m_index = n;
    return 0;
}

int QXLVocIterator::firstParameter() { return seekMatch(0); }

int QXLVocIterator::nextParameter() {
    // There is no current match to continue from.
    if (m_index < 0) return -1;
    if (advance(false) == 0) {
        ++m_index;
        return 0;
    }
    // The walk ran past the last match: back to where it stood.
    seekMatch(m_index);
    return -1;
}

int QXLVocIterator::getID(std::string& id) const { return getValue(id, voclayout::PARAM_ID); }

}  // namespace QXL
