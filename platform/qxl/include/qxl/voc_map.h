// Vocabularies of the agent as the panel reads them.
//
// A vocabulary map is a message whose root holds "vocabulary" elements;
// each has its "name" and items ("item") of an "id", a "category" and a
// value ("data"), the item "vocversion" of category
// "vocabulary" giving its version. QXLVocMap owns such a message and reads
// it through two iterators, both message iterators standing on the
// message's elements:
//   QXLVocMapIterator  steps over the vocabularies (firstVocabulary,
//                      nextVocabulary; getVocID names the current one);
//   QXLVocIterator     steps over the items of one category, or of one
//                      parameter id, across the vocabularies
//                      (firstParameter, nextParameter).
// A map may be limited to vocabulary names (the id filter, by name only); an
// empty filter shows every vocabulary. Stepping operations answer 0, or -1
// when there is nothing (more); a failed step leaves the iterator where it
// stood.
//
// QXLVocPrototype is one vocabulary taken out of a message, kept as a copy
// of its element (reference counted).
#pragma once

#include <set>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "qxl/forwarding_iterator.h"
#include "sdk/message.h"
#include "sdk/reader_writer.h"
#include "sdk/ref_counter.h"
#include "sdk/voc_id.h"

namespace QXL {

class QXLVocPrototype : public virtual QXLRefCounter {
public:
    // Takes `message` over (root holding one vocabulary element); null
    // makes an empty vocabulary, to be filled by Reader.
    explicit QXLVocPrototype(QXLMessage* message);
    ~QXLVocPrototype() override;

    // Reads the vocabulary element the iterator stands on into the object
    // (a copy; the iterator does not move). -1, object unchanged, when the
    // iterator stands on no vocabulary or the vocabulary has no name.
    struct Reader {
        int operator()(const QXLMessageIterator& at, QXLVocPrototype& vocabulary) const;
    };

    bool isEmpty() const { return m_message == nullptr; }
    // Its name and declared version.
    const QXLVocID& getID() const { return m_id; }
    // The value of the item with that category and id; -1 when there is none.
    int getValue(const std::string& category, const std::string& id, std::string& value) const;
    // Appends a copy of the vocabulary element under the iterator's node.
    int copyTo(QXLMessageIterator& at) const;
    // The message: its root holds the vocabulary element. Null when empty.
    const QXLMessage* getMessage() const { return m_message; }

private:
    void replace(QXLMessage* message, const QXLVocID& id);

    QXLMessage* m_message;
    QXLVocID m_id;
};

typedef boost::intrusive_ptr<QXLVocPrototype> QXLVocPrototypeSP;

class QXLVocMapIterator;
class QXLVocIterator;

class QXLVocMap {
public:
    // Orders ids by name alone: a set of them keeps one id per name.
    struct QXLVocIDSortUniqueName {
        bool operator()(const QXLVocID& a, const QXLVocID& b) const { return a.getName().compare(b.getName()) < 0; }
    };
    typedef std::set<QXLVocID, QXLVocIDSortUniqueName> IDSet;

    // Takes `message` over (null: a map without a message, to be filled by
    // an agent client).
    QXLVocMap(QXLMessage* message, const IDSet& filter);
    ~QXLVocMap();
    QXLVocMap(const QXLVocMap&) = delete;
    QXLVocMap& operator=(const QXLVocMap&) = delete;

    // New iterators (the caller owns them); null without a message.
    QXLVocMapIterator* read() const;
    QXLVocIterator* readCategory(const std::string& name) const;
    QXLVocIterator* readParameter(const std::string& id) const;

    // Adds a copy of the vocabulary under the root of a vocabulary map
    // message. 0, or -1 (nothing added) for an empty vocabulary or a message
    // without a root.
    static int insert(QXLMessage* message, const QXLVocID& id, const QXLVocPrototypeSP& vocabulary);

    // Replaces the map's message by `message` (taken over).
    void setMessage(QXLMessage* message);
    const QXLMessage* getMessage() const { return m_message; }
    const IDSet& getFilter() const { return m_filter; }

private:
    QXLMessage* m_message;
    IDSet m_filter;
};

class QXLVocMapIterator : public QXLForwardingIterator {
public:
    // Over `inner` (taken over), showing the vocabularies the filter lets
    // through.
    QXLVocMapIterator(QXLMessageIterator* inner, const QXLVocMap::IDSet& filter);

    int firstVocabulary();
    int nextVocabulary();
    // The current vocabulary's name and version.
    QXLVocID getVocID() const;

private:
    bool shown() const;

    QXLVocMap::IDSet m_filter;
};

class QXLVocIterator : public QXLForwardingIterator {
public:
    // Over `inner` (taken over): the items whose child `field` ("category"
    // or "id") has the text `value`, in the vocabularies the filter
    // lets through.
    QXLVocIterator(QXLMessageIterator* inner, const QXLVocMap::IDSet& filter, int field, const std::string& value);

    int firstParameter();
    int nextParameter();
    // The current parameter's "id".
    int getID(std::string& id) const;

private:
    // Moves to the n-th matching item (from 0); -1, at the root, when there
    // are fewer.
    int seekMatch(int n);
    bool matches() const;
    bool shown() const;
    // From the current item (or, when `enter`, from the first item of the
    // current vocabulary) to the next matching item, over the following
    // vocabularies.
    int advance(bool enter);

    QXLVocMap::IDSet m_filter;
    int m_field;
    std::string m_value;
    int m_index;
};

}  // namespace QXL
