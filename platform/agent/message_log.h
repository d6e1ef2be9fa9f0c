// The log of every message the agent receives (--log FILE): one line per
// message, the time, the connection and the message's XML text, with
// passwords, tickets, tokens and security ids masked. Tests read it to see
// what the panel sent.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sdk/message.h"

namespace qxagent {

// The message's XML text on one line, its secrets replaced by "***".
std::string maskedText(const QXL::QXLMessage& message);

class MessageLog {
public:
    // Opens the file for appending, created with mode 0640; -1 with *error.
    int open(const std::string& path, std::string* error);
    bool isOpen() const { return static_cast<bool>(m_file); }
    void record(const std::string& connectionId, const QXL::QXLMessage& message);

private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> m_file;
};

}  // namespace qxagent
