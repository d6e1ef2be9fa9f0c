// The log of every message the agent receives (--log FILE): one line per
// message, the time, the connection and the message's XML text, with
// passwords, tickets, tokens and security ids masked and values past the
// log's bound cut. Tests read it to see what the panel sent.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sdk/message.h"

namespace qxagent {

// The message's XML text on one line, its secrets replaced by "***".
std::string maskedText(const QXL::QXLMessage& message);
// The same of a message nobody reads any more: its secrets are replaced
// in the message itself, which spares copying and decoding it again.
std::string maskInPlace(QXL::QXLMessage& message);

class MessageLog {
public:
    // Opens the file for appending, created with mode 0640; -1 with *error.
    int open(const std::string& path, std::string* error);
    bool isOpen() const { return static_cast<bool>(m_file); }
    // Records a request that was served: the message is masked where it
    // stands (maskInPlace), so nothing may read it afterwards.
    void recordServed(const std::string& connectionId, QXL::QXLMessage& message);

private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> m_file;
};

}  // namespace qxagent
