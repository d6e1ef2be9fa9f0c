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

// Runs `command` with the argument "-t" (no shell) as the leader of a
// process group of its own, with no descriptor of the caller's but the
// message on its standard input and /dev/null as its output, and gives it
// at most `timeoutSeconds` to take the message and end; at that time its
// whole process group is killed, whatever it started. 0 when it ended with
// status 0; -1 otherwise, logged.
int sendMail(const std::string& command, const std::string& message, int timeoutSeconds);

// sendMail in a process of its own, which the caller neither waits for nor
// has to reap (it is a grandchild, adopted by the system), so that the
// caller goes on at once whatever the command does. That process logs the
// outcome: `sentLine` at level 2 when the mail was taken, the failure
// otherwise. 0 when the process started; -1 (logged) when it could not.
int sendMailApart(const std::string& command, const std::string& message, int timeoutSeconds,
                  const std::string& sentLine);
