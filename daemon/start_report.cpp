/*
 * begin() duplicates standard error and has the main log pass its error lines here; failed()
 * prints them to the duplicate, and close() ends the collecting. A valid duplicate is the sign
 * that a report is under way.
 */
#include "start_report.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "logger.h"

namespace {

const size_t kMostLines = 32;

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

StartReport::~StartReport() { close(); }

void StartReport::begin(const std::string& program) {
    close();
    // The duplicate gets a number of at least 3, clear of the standard descriptors, and does not
    // survive an exec.
    m_stderr.reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!m_stderr.isValid()) return;
    m_program = program;
    // The observer captures this object, so close(), which the destructor also calls, must remove
    // it.
    mainLog.observeErrors([this](const std::string& line) {
        m_lines.push_back(line);
        // With 33 lines logged, the first is dropped and counted.
        if (m_lines.size() > kMostLines) {
            m_lines.pop_front();
            ++m_dropped;
        }
    });
}

void StartReport::failed() {
    if (m_stderr.isValid()) {
        std::string text;
        if (m_dropped > 0)
            text += m_program + ": (" + std::to_string(m_dropped) + " earlier error lines are in the log)\n";
        for (const std::string& line : m_lines) text += m_program + ": " + line + "\n";
        write_all(m_stderr.get(), text);
    }
    close();
}

void StartReport::close() {
    if (m_stderr.isValid()) mainLog.observeErrors(nullptr);
    m_stderr.close();
    m_lines.clear();
    m_dropped = 0;
}
