// The log-on fields the session and authentication managers share.
#pragma once

#include <string>

#include "sdk/message_iterator.h"
#include "sdk/security_records.h"

namespace QXL {

// Writes the log-on name and the password at the command; the password
// travels Base64-encoded, as the agent expects, and is written nowhere else.
int putLogOn(QXLMessageIterator& at, const QXLAuthName& name, const std::string& password);

}  // namespace QXL
