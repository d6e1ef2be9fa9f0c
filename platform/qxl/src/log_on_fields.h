// The log-on fields the session, authentication and system managers share:
// the log-on a command carries and the records (token, log-on name) an
// answer gives back.
#pragma once

#include <string>

#include "sdk/message_iterator.h"
#include "sdk/msg_reader.h"
#include "sdk/security_records.h"

namespace QXL {

// Writes the log-on name and the password at the command; the password
// travels Base64-encoded, as the agent expects, and is written nowhere else.
int putLogOn(QXLMessageIterator& at, const QXLAuthName& name, const std::string& password);

// Reads the answer's child `name` (a token, a log-on name) with the
// record's reader; the caller's record (may be null) is replaced only when
// the child reads.
template <class T>
class AnswerRecordReader : public QXLMsgReader {
public:
    AnswerRecordReader(T* out, const char* name) : m_out(out), m_name(name) {}
    int read(const QXLMessageIterator& answer) override {
        T record;
        int rc = QXLReaderID(typename T::Reader(), std::string(m_name), QXL_READER_REQUIRED)(answer, record);
        if (rc == 0 && m_out) *m_out = record;
        return rc;
    }

private:
    T* m_out;
    const char* m_name;
};

}  // namespace QXL
