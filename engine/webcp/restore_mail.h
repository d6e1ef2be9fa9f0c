// The mail of a password restore: the message that carries the link, and
// the system's mail command that sends it ("COMMAND -t": the recipients
// come from the message's own headers). The command runs without a shell
// and the message's header values never hold a line break, so that no
// part of a profile or a request can add a recipient or a header.
#pragma once

#include <string>

// Whether `address` is one plain mail address (local@domain, printable
// ASCII without blanks, quotes, brackets, commas or semicolons), fit for a
// header of its own.
bool isPlainMailAddress(const std::string& address);

// The message to `address` (a plain address) that names the user and
// holds the link; "" when the address is not plain.
std::string restoreMailMessage(const std::string& address, const std::string& user, const std::string& link,
                               int lifetimeMinutes);

// Runs `command` with the argument "-t" (no shell), writes `message` to its
// standard input and waits at most `timeoutSeconds` for it to end (then it
// is killed). 0 when it ended with status 0; -1 otherwise, logged.
int sendMail(const std::string& command, const std::string& message, int timeoutSeconds);
