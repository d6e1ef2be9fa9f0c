// What a failed start says to whoever started the daemon. Once the main
// log takes standard error over, the errors of the start reach only the
// log, and a start that fails would exit non-zero without a word. This
// keeps the standard error the program was started with, collects the
// error lines logged meanwhile, and writes them there when the start fails
// (the log keeps its lines). A detached daemon holds it until it serves,
// so its errors reach the caller of the process that was started, which
// waits for the daemon's word.
#pragma once

#include <deque>
#include <string>

#include "qxl/handle.h"

class StartReport {
public:
    StartReport() = default;
    ~StartReport();
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;

    // Keeps standard error as it is now and collects the main log's error
    // lines from now on.
    void begin(const std::string& program);
    // The start failed: the lines collected go to the standard error kept,
    // each behind the program's name; then as close(). Nothing when
    // begin() did not come first.
    void failed();
    // Lets go without a word: the start succeeded, or this process was
    // forked from the daemon and reports nothing.
    void close();

private:
    QXL::QXLHandle m_stderr;
    std::string m_program;
    // The latest lines; a start that logs more keeps its last ones, where
    // the cause is, and counts the others.
    std::deque<std::string> m_lines;
    size_t m_dropped = 0;
};
