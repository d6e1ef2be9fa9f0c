#include "logger.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "log_format.h"
#include "protocol/log_bound.h"
#include "qxl/handle.h"
#include "qxl/process_id.h"

// All three logs live in this one translation unit, so their construction
// order is fixed and nothing logs through an unconstructed object.
QXCPLogger mainLog(10, true);
QXCPLogger agentLog(0, false);
QXCPLogger transformationLog(0, false);

namespace {

// Restores errno on every way out, so logging never disturbs the caller's
// error state.
class ErrnoKeeper {
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }
    int saved() const { return m_saved; }

private:
    int m_saved;
};

// The format with every "%m" replaced by the error text; "%%" pairs are
// copied as they are, so "%%m" stays a literal "%m". The text is escaped,
// since the result is used as a format.
std::string expand_errno(const char* format, int err) {
    char buffer[256];
    const char* text = strerror_r(err, buffer, sizeof buffer);
    std::string escaped;
    for (const char* p = text; *p; ++p) {
        if (*p == '%') escaped += '%';
        escaped += *p;
    }
    std::string result;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            result += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            result += escaped;
            ++p;
        } else {
            result += *p;
        }
    }
    return result;
}

// `value` in `width` decimal digits, zero-padded, at `out`.
char* put_digits(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "dd/mm/yyyy hh:mm:ss.fffffff [pid] : " in local time; false when the
// local time cannot be had, and the line then goes without a header. The
// digits are put by hand: every line pays for its header.
bool append_header(std::string& line) {
    QXCPTimeOfDay now = QXCPTimeOfDay::now();
    time_t seconds = now.seconds();
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
    const int fraction = now.fraction();
    char header[96];
    // Four-digit years by hand; any other goes through snprintf.
    if (year < 1000 || year > 9999 || fraction < 0 || fraction > 9999999) {
        int n = snprintf(header, sizeof header, "%02d/%02d/%d %02d:%02d:%02d.%07d [%d] : ", local.tm_mday,
                         local.tm_mon + 1, year, local.tm_hour, local.tm_min, local.tm_sec, fraction,
                         static_cast<int>(QXL::currentPid()));
        if (n < 0 || static_cast<size_t>(n) >= sizeof header) return false;
        line += header;
        return true;
    }
    char* p = header;
    p = put_digits(p, static_cast<unsigned>(local.tm_mday), 2);
    *p++ = '/';
    p = put_digits(p, static_cast<unsigned>(local.tm_mon + 1), 2);
    *p++ = '/';
    p = put_digits(p, static_cast<unsigned>(year), 4);
    *p++ = ' ';
    p = put_digits(p, static_cast<unsigned>(local.tm_hour), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<unsigned>(local.tm_min), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<unsigned>(local.tm_sec), 2);
    *p++ = '.';
    p = put_digits(p, static_cast<unsigned>(fraction), 7);
    line.append(header, static_cast<size_t>(p - header));
    line += " [";
    line += std::to_string(static_cast<int>(QXL::currentPid()));
    line += "] : ";
    return true;
}

// One whole line per write and a flush after it, so lines of processes that
// append to the same file do not interleave.
void write_line(FILE* stream, bool header, const std::string& text) {
    std::string line;
    line.reserve(text.size() + 64);
    if (header) append_header(line);
    line += text;
    line += '\n';
    fwrite(line.data(), 1, line.size(), stream);
    fflush(stream);
}

int syslog_priority(int level) {
    if (level == -1) return LOG_ERR;
    if (level == 1) return LOG_WARNING;
    return LOG_DEBUG;
}

void log_library_error(void* ctx, const char* prefix, const char* msg, va_list args) {
    if (ctx == nullptr || msg == nullptr) return;
    QXCPLogger* log = static_cast<QXCPLogger*>(ctx);
    ErrnoKeeper keeper;
    try {
        // The library often puts its newline in an argument ("%s" with a
        // text ending in "\n"), so the text is formatted first and the line
        // end stripped from the result: each call makes exactly one line.
        std::string text;
        if (!format_log_text(text, keeper.saved(), msg, args)) return;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        log->log(-1, "%s%s", prefix, text.c_str());
    } catch (...) {
        // Called from C: nothing may escape.
    }
}

}  // namespace

const char QXCPLogger::kContinuation[] = "  | ";

namespace {

bool is_control(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Most lines hold no control character and are written as they are.
bool needs_escape(const std::string& text) {
    for (char c : text)
        if (is_control(c)) return true;
    return false;
}

}  // namespace

std::string log_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!is_control(c)) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

QXCPLogger::QXCPLogger() : m_file(nullptr), m_verbosity(0), m_flags(TO_FILE), m_pid(getpid()) {}

QXCPLogger::QXCPLogger(int verbosity, bool errorsToStderr)
    : m_file(nullptr),
      m_verbosity(verbosity),
      m_flags(errorsToStderr ? (TO_STDERR | TO_FILE) : TO_FILE),
      m_pid(getpid()) {}

QXCPLogger::~QXCPLogger() {
    close();
    if (m_flags & TO_SYSLOG) closelog();
}

int QXCPLogger::open(const std::string& path) {
    if (!(m_flags & TO_FILE)) return 0;
    close();
    QXL::QXLHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_LARGEFILE, 0640));
    if (!fd.isValid()) return -1;
    FILE* file = fdopen(fd.get(), "a");
    if (file == nullptr) return -1;
    fd.release();  // the stream's now
    m_file = file;
    return 0;
}

void QXCPLogger::close() {
    if (m_file != nullptr) {
        fclose(m_file);
        m_file = nullptr;
    }
}

int QXCPLogger::redirectStderr() {
    if (m_file == nullptr) return -1;
    fflush(stderr);
    if (dup2(fileno(m_file), STDERR_FILENO) < 0) return -1;
    clearFlags(TO_STDERR);
    return 0;
}

int QXCPLogger::level(int level) {
    if (level >= 0) m_verbosity = level;
    return m_verbosity;
}

int QXCPLogger::updatePid() {
    m_pid = getpid();
    return m_pid;
}

void QXCPLogger::addFlags(int flags) { m_flags |= flags; }
void QXCPLogger::clearFlags(int flags) { m_flags &= ~flags; }
void QXCPLogger::setFlags(int flags) { m_flags = flags; }

bool QXCPLogger::toFile(int level) const {
    return (m_flags & TO_FILE) && m_file != nullptr && (level < 0 || level <= m_verbosity);
}

bool QXCPLogger::toStderr(int level) const { return (m_flags & TO_STDERR) && level < 0; }

bool QXCPLogger::takes(int level) const {
    return (m_flags & TO_SYSLOG) || toFile(level) || toStderr(level) || (level < 0 && m_errorObserver);
}

void QXCPLogger::observeErrors(std::function<void(const std::string&)> observer) {
    m_errorObserver = std::move(observer);
}

void QXCPLogger::vlog(int level, const char* format, va_list args) {
    if (m_flags == 0 || format == nullptr) return;
    ErrnoKeeper keeper;
    if (!takes(level)) return;
    try {
        std::string text;
        va_list copy;
        va_copy(copy, args);
        // Only a format that may hold "%m" is rewritten: the error's text
        // is looked up for nothing otherwise.
        const bool formatted =
            strstr(format, "%m") != nullptr
                ? format_log_text(text, keeper.saved(), expand_errno(format, keeper.saved()).c_str(), copy)
                : format_log_text(text, keeper.saved(), format, copy);
        va_end(copy);
        if (!formatted) return;
        if (needs_escape(text)) text = log_escaped(text);
        write(level, text);
    } catch (...) {
        // A log reports nothing about its own failures; logging is also
        // reached from C callbacks, where nothing may escape.
    }
}

void QXCPLogger::dump(int level, const std::string& title, const std::string& body) {
    if (m_flags == 0) return;
    ErrnoKeeper keeper;
    if (!takes(level)) return;
    try {
        std::string text = log_escaped(bounded_log_value(title));
        size_t start = 0;
        while (start < body.size()) {
            size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            text += '\n';
            text += kContinuation;
            text += log_escaped(body.substr(start, end - start));
            start = end + 1;
        }
        write(level, text);
    } catch (...) {
        // As in vlog: nothing escapes a log.
    }
}

void QXCPLogger::write(int level, const std::string& text) {
    const bool header = (m_flags & HEADER) != 0;
    if (m_flags & TO_SYSLOG) syslog(syslog_priority(level), "%s", text.c_str());
    if (toFile(level)) write_line(m_file, header, text);
    if (toStderr(level)) write_line(stderr, header, text);
    if (level < 0 && m_errorObserver) m_errorObserver(text);
}

int QXCPLogger::fail(int result, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(-1, format, args);
    va_end(args);
    return result;
}

void QXCPLogger::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(-1, format, args);
    va_end(args);
}

void QXCPLogger::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(1, format, args);
    va_end(args);
}

void QXCPLogger::debug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(7, format, args);
    va_end(args);
}

void QXCPLogger::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

std::string make_error_text(const char* file, int line, const char* signature, const char* format, ...) {
    ErrnoKeeper keeper;
    std::string text = signature ? signature : "";
    text += " at ";
    text += file ? file : "";
    text += ":";
    text += std::to_string(line);
    text += " : ";
    va_list args;
    va_start(args, format);
    std::string formatted;
    bool ok = format != nullptr && format_text(formatted, keeper.saved(), format, args);
    va_end(args);
    text += ok ? formatted : std::string("vsnprintf has failed");
    return text;
}

std::string failed_call_text(const char* file, int line, const char* signature, const char* call) {
    ErrnoKeeper keeper;
    if (keeper.saved() == 0) return make_error_text(file, line, signature, "%s failed without an error code.", call);
    return make_error_text(file, line, signature, "%s error is %m.", call);
}

const char* qxcp_source_name(const char* path) {
    if (path == nullptr) return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

extern "C" void log_xml_error(void* ctx, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    log_library_error(ctx, "XML: ", msg, args);
    va_end(args);
}

extern "C" void log_xslt_error(void* ctx, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    log_library_error(ctx, "XSLT: ", msg, args);
    va_end(args);
}
