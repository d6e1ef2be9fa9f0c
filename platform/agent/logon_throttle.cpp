/*
 * Turns stored log-on failures into a yes or no, using one key for the user and one for the
 * client. Limits and the current time are fixed at construction, so a long-lived object would keep
 * judging by an old clock. What countFailure adds, later refuses calls count until the period has
 * passed.
 */
#include "logon_throttle.h"

#include <cstdlib>

#include "agent_store.h"

namespace qxagent {

namespace {

const int kDefaultPerUser = 10;
const int kDefaultPerClient = 30;
const int kDefaultPeriod = 900;
const int kMaxPeriod = 86400;

int positiveSetting(const AgentStore& store, const char* name, int fallback, int most) {
    const std::string text = store.setting(name);
    // Nine digits at most keep atoi within int; a sign or space also gives the fallback.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    const int value = std::atoi(text.c_str());
    // For the period, "0" gives 900 and "90000" gives 86400.
    return value < 1 ? fallback : value > most ? most : value;
}

// The prefixes keep user 7 and a client named "7" apart in the shared table.
std::string userKey(long long userId) { return "user " + std::to_string(userId); }
std::string clientKey(const std::string& client) { return "client " + client; }

}  // namespace

LogOnThrottle::LogOnThrottle(AgentStore& store, time_t now)
    : m_store(store),
      m_now(now),
      m_perUser(positiveSetting(store, "logon_throttle_user", kDefaultPerUser, 1000000)),
      m_perClient(positiveSetting(store, "logon_throttle_client", kDefaultPerClient, 1000000)),
      m_period(positiveSetting(store, "logon_throttle_period", kDefaultPeriod, kMaxPeriod)) {}

bool LogOnThrottle::refuses(long long userId, const std::string& client) {
    int failures = 0;
    // A count that cannot be read refuses: the store is failing anyway.
    if (userId != 0 &&
        (m_store.failedLogOns(userKey(userId), m_period, m_now, &failures) != 0 || failures >= m_perUser))
        return true;
    return !client.empty() &&
           (m_store.failedLogOns(clientKey(client), m_period, m_now, &failures) != 0 || failures >= m_perClient);
}

void LogOnThrottle::countFailure(long long userId, const std::string& client) {
    if (userId == 0) return;
    std::vector<std::string> keys{userKey(userId)};
    if (!client.empty()) keys.push_back(clientKey(client));
    m_store.addFailedLogOn(keys, m_now);
}

}  // namespace qxagent
