// Answer readers of agent calls: an agent request takes one over and runs
// it on the answer's "data" element when the answer arrives.
#pragma once

#include "protocol/element_ids.h"
#include "sdk/reader_writer.h"

namespace QXL {

class QXLMsgReader {
public:
    virtual int read(const QXLMessageIterator& answer) = 0;
    virtual ~QXLMsgReader() {}
};

// Fills an object the caller keeps (it must outlive the call) with a keyed
// reader.
template <class T, class Reader>
class QXLMsgReaderData : public QXLMsgReader {
public:
    QXLMsgReaderData(T* object, const QXLReaderIDT<int, Reader>& reader) : m_object(object), m_reader(reader) {}
    int read(const QXLMessageIterator& answer) override { return m_reader(answer, *m_object); }

private:
    T* m_object;
    QXLReaderIDT<int, Reader> m_reader;
};

// Success-only answers: -1 without the element "ok"; otherwise 0, or
// 1001 when built with true. The iterator stays on "ok".
class QXLOKReader : public QXLMsgReader {
public:
    enum { OK_ELEMENT = elementId("ok"), OK_FLAGGED = 1001 };
    explicit QXLOKReader(bool flagged = false) : m_flagged(flagged) {}
    int read(const QXLMessageIterator& answer) override {
        if (answer.seek(OK_ELEMENT) != 0) return -1;
        return m_flagged ? OK_FLAGGED : 0;
    }

private:
    bool m_flagged;
};

// A new answer reader (owned by the caller, normally handed to a request)
// that reads `object` from the answer's child `id`.
template <class T, class Reader>
QXLMsgReader* newQXLReaderData(T& object, const Reader& reader, int id, QXLReaderFlags flags) {
    return new QXLMsgReaderData<T, Reader>(&object, QXLReaderID(reader, id, flags));
}

}  // namespace QXL
