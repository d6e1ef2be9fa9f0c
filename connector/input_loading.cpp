#include "input_loading.h"

#include <errno.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "logger.h"

namespace {

const char kStandardInput[] = "-";

// All of standard input; false when reading failed or the text cannot be
// handed to a parser (its length, with the terminating NUL, is an int).
bool read_standard_input(std::string& text) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n == 0) return text.size() < static_cast<size_t>(INT_MAX);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(chunk, static_cast<size_t>(n));
        if (text.size() >= static_cast<size_t>(INT_MAX)) return false;
    }
}

}  // namespace

bool is_standard_input(const std::string& path) { return path == kStandardInput; }

int load_connector_input(const std::string& path, QXL::QXLMessage& message) {
    if (!is_standard_input(path)) {
        int rc = message.load(path);
        if (rc != 0) mainLog.error("can't read file %s: %m", path.c_str());
        return rc;
    }
    std::string text;
    int rc = -1;
    if (read_standard_input(text)) {
        // The parser is given the text with its terminating NUL counted.
        rc = message.parse(text.c_str(), static_cast<int>(text.size()) + 1, 0);
    }
    if (rc != 0) mainLog.error("failed to parse request from %s", kStandardInput);
    return rc;
}
