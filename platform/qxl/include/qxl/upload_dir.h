// The directory where the agent takes the files a client of a session
// uploads: "upload/<session id>" in the agent's installation directory.
#pragma once

#include <string>

namespace QXL {

// 0 with *dir set; with `create` the directory (and "upload") is made,
// owner only, when missing. -1 for a session id that is empty or holds
// anything but letters, digits, '-' and '_' (it becomes a path component),
// or when the directory cannot be made (errno set).
int getClientUploadDir(const std::string& sessionId, std::string* dir, bool create);

}  // namespace QXL
