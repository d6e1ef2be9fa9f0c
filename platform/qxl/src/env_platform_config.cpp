// The platform's fields of a container's configuration.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qxl/env_manager.h"

namespace QXA {

// Reads a container's id, private area and memory mode by element name through getText; only the
// id is parsed, and only the mode may be unreadable without an error.
const char* const QXAEnvConfig::veidElement = "veid";
const char* const QXAEnvConfig::memoryModeElement = "slm_mode";
const char* const QXAEnvConfig::privateAreaElement = "ve_private";

int QXAEnvConfig::getVeid(int& veid) const {
    std::string text;
    if (getText(veidElement, text) != 0 || text.empty()) return -1;
    // strtol sets errno on overflow but never clears it, so an old value would fail a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // "101x" fails at *end; veid stays untouched on failure.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) return -1;
    veid = static_cast<int>(value);
    return 0;
}

int QXAEnvConfig::getVEPrivate(std::string& path) const { return getText(privateAreaElement, path); }

int QXAEnvConfig::getSLMMode(QXL::QXLOptionalProperty<std::string>& mode) const {
    if (!getIterator()) return -1;
    std::string text;
    if (getText(memoryModeElement, text) != 0) {
        // A failed read yields a default-constructed property and success, replacing any earlier
        // value.
        mode = QXL::QXLOptionalProperty<std::string>();
        return 0;
    }
    mode = text;
    return 0;
}

}  // namespace QXA
