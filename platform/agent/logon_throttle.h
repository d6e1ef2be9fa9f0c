// The throttle of failed log-ons. A wrong password of a known user counts
// against that user and against the client address the log-on names (the
// panel names its web client's); while either has reached its limit of
// failures within the period, every log-on of that user or from that
// address is refused as a wrong password is, the right password included.
// A name no user has counts against nobody: the panel tries a name in
// several realms, and a right log-on must not count the realms it is not
// in. Settings (the fixture's "setting" elements):
//   logon_throttle_user    failed log-ons per user (10)
//   logon_throttle_client  failed log-ons per client address (30)
//   logon_throttle_period  seconds a failure counts (900)
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace qxagent {

class AgentStore;

class LogOnThrottle {
public:
    LogOnThrottle(AgentStore& store, time_t now);
    // Whether a log-on of the user (0: no known user) from the client (""
    // when none is named) is refused now.
    bool refuses(long long userId, const std::string& client);
    // Counts a wrong password of the user from the client.
    void countFailure(long long userId, const std::string& client);

private:
    AgentStore& m_store;
    time_t m_now;
    int m_perUser;
    int m_perClient;
    int m_period;
};

}  // namespace qxagent
