// The XML security library, set up once per process for the agent's
// signature checks (and the tests that sign with it).
#pragma once

namespace qxagent {

// Initialises the library and its OpenSSL engine on first use; true when it
// is ready. Its own error printing is switched off: callers report failures
// in their own words.
bool xmlSecReady();

}  // namespace qxagent
