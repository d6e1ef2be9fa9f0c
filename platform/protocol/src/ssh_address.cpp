// QXLSshAddress::getCommand: the SSH command line is built by the platform
// library (the SSH pipe runs it), so it lives here rather than with the
// record's declaration.
#include "sdk/connection_info.h"

namespace QXL {

namespace {

// One word of the command line, safe to pass as one argument.
bool isPlainWord(const std::string& word) {
    if (word.empty() || word[0] == '-') return false;
    for (unsigned char c : word) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string QXLSshAddress::getCommand(const std::string& extra) const {
    if (!isPlainWord(m_host)) return std::string();
    if (!m_user.empty() && !isPlainWord(m_user)) return std::string();
    if (!m_keyFile.empty() && !isPlainWord(m_keyFile)) return std::string();

    std::string command = m_version == SSH1 ? "ssh -1" : "ssh -2";
    if (!m_user.empty()) command += " -l " + m_user;
    if (!m_keyFile.empty()) command += " -i " + m_keyFile;
    command += " " + m_host;
    if (!extra.empty()) command += " " + extra;
    return command;
}

}  // namespace QXL
