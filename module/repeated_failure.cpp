/*
 * Limits how often a repeating failure is logged: both methods share one count of unreported
 * failures, and whichever of them logs resets it.
 */
#include "repeated_failure.h"

namespace qxcpmod {

void RepeatedFailure::failed(const std::string& text, long long nowMs, const LogSink& log) {
    ++m_unlogged;
    // With an interval of 60000 ms, a failure 59999 ms after the last report is only counted, one
    // at 60000 is logged.
    if (m_logged && nowMs - m_lastMs < m_intervalMs) return;
    log(text + format_text(" (%lu failure%s since the last report; reported at most every %lld s)", m_unlogged,
                           m_unlogged == 1 ? "" : "s", m_intervalMs / 1000));
    m_logged = true;
    m_lastMs = nowMs;
    m_unlogged = 0;
    m_recoveryLogged = false;
}

void RepeatedFailure::recovered(const std::string& text, const LogSink& log) {
    if (m_unlogged == 0 || m_recoveryLogged) return;
    log(text + format_text(" after %lu more failure%s since the last report", m_unlogged, m_unlogged == 1 ? "" : "s"));
    m_unlogged = 0;
    m_recoveryLogged = true;
}

}  // namespace qxcpmod
