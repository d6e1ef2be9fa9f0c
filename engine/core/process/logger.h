// QXCPLogger: a printf-style log with an optional file, a verbosity and flag
// bits choosing the sinks. The process-wide logs are mainLog, agentLog and
// transformationLog.
//
// Levels: -1 error; 1 notices; 2..7 growing detail. A message reaches the
// file when its level is negative or at most the verbosity; a negative level
// also goes to standard error while flag 1 is set. Logging never changes
// errno, and "%m" stands for errno's text at the time of the call.
//
// Every message is one line: control characters in it (a line feed decoded
// from a URL, say) are written escaped, so no logged value can start a line
// that reads as the log's own. A dump (a document, a message) keeps its own
// line breaks: its lines follow the title line, each marked as a
// continuation, and the dump's maker escapes the line breaks inside values.
//
// A "%s" value (and a dump's title) longer than the log's bound is cut to it
// with the marker of its full length (protocol/log_bound.h): one request
// cannot grow a log by much more than the bound, whatever it sends. A
// dump's maker cuts the values inside the dump.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include "time_of_day.h"

class QXCPLogger {
public:
    enum Flags {
        TO_STDERR = 1,  // errors also to standard error
        TO_FILE = 2,    // write the file (and allow opening one)
        TO_SYSLOG = 4,  // every message also to syslog
        HEADER = 8,     // each line starts with the time and pid header
    };

    QXCPLogger();
    QXCPLogger(int verbosity, bool errorsToStderr);
    ~QXCPLogger();
    QXCPLogger(const QXCPLogger&) = delete;
    QXCPLogger& operator=(const QXCPLogger&) = delete;

    int open(const std::string& path);
    void close();
    int redirectStderr();
    // Sets the verbosity when `level` >= 0; answers the verbosity.
    int level(int level);
    int updatePid();
    void addFlags(int flags);
    void clearFlags(int flags);
    void setFlags(int flags);
    int flags() const { return m_flags; }
    bool hasFile() const { return m_file != nullptr; }
    // While set, each error line (escaped, without the header) is also
    // handed to `observer`, whatever the sinks: a program that is starting
    // keeps what went wrong to tell whoever started it. Empty: none.
    void observeErrors(std::function<void(const std::string&)> observer);

    void vlog(int level, const char* format, va_list args);
    int fail(int result, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The title line, then each line of `body` behind kContinuation. The
    // title is taken literally, never as a format.
    void dump(int level, const std::string& title, const std::string& body);
    // Whether a message of that level reaches any sink: dumps are built only
    // when it does.
    bool takes(int level) const;

    // What starts each line of a dump after its title.
    static const char kContinuation[];

private:
    // Writes the finished text (escaped, several lines only for a dump) to
    // every sink that takes the level.
    void write(int level, const std::string& text);
    // The file and standard error each take a level of their own (syslog
    // takes every level).
    bool toFile(int level) const;
    bool toStderr(int level) const;

    FILE* m_file;
    int m_verbosity;
    int m_flags;
    int m_pid;
    std::function<void(const std::string&)> m_errorObserver;
};

extern QXCPLogger mainLog;
extern QXCPLogger agentLog;
extern QXCPLogger transformationLog;

// `text` with each control character written as an escape: "\n", "\r",
// "\t", "\xHH" for the others (DEL included).
std::string log_escaped(const std::string& text);

// "<signature> at <file>:<line> : <formatted text>".
std::string make_error_text(const char* file, int line, const char* signature, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The text of a failed system, library or SDK call: "<signature> at
// <file>:<line> : <call> error is <errno text>.", or "... : <call> failed
// without an error code." when errno is 0 (many calls fail without setting
// it, and "Success" would tell a false cause).
std::string failed_call_text(const char* file, int line, const char* signature, const char* call);

// The failure-logging convention: failed_call_text on mainLog at error
// level. The call name is written literally, never as a format.
#define QXCP_LOG_FAILED_CALL(call) \
    mainLog.error("%s", failed_call_text(qxcp_source_name(__FILE__), __LINE__, __PRETTY_FUNCTION__, (call)).c_str())

// The located form of an error text: "<signature> at <file>:<line> : <text>"
// on mainLog at error level; the text is written literally.
#define QXCP_LOG_LOCATED(text)                                                                        \
    mainLog.error("%s", make_error_text(qxcp_source_name(__FILE__), __LINE__, __PRETTY_FUNCTION__, "%s", \
                                        (text)).c_str())

// The base name of a source path, as the log lines show it.
const char* qxcp_source_name(const char* path);

// libxml2's and libxslt's generic error callbacks; the context is the log.
extern "C" void log_xml_error(void* ctx, const char* msg, ...);
extern "C" void log_xslt_error(void* ctx, const char* msg, ...);
