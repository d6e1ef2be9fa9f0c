// The watcher's configuration section "/watcher":
//
//   <watcher>
//     <transformers>
//       <qxaevents>events/agent-events.xsl</qxaevents>
//       <qxaprogress>events/progress.xsl</qxaprogress>
//     </transformers>
//     <period>60</period>            cleanup period = cursor time-out, seconds
//     <queue_limit>200</queue_limit> most items queued
//   </watcher>
//
// Transformers are keyed by subscription name; their files are relative to
// the configuration's path "xsl". A period or limit that is not positive
// would make the timer spin or the queue refuse (or take) everything: it
// falls back to the default, with a log line.
#pragma once

#include <map>
#include <string>

#include "sdk/message.h"

struct QXCPWatcherSettings {
    enum {
        DEFAULT_PERIOD = 60,
        DEFAULT_QUEUE_LIMIT = 200,
    };
    std::map<std::string, std::string> transformers;
    int period = DEFAULT_PERIOD;
    int queueLimit = DEFAULT_QUEUE_LIMIT;
};

// Reads the section from the whole configuration document. 0, or -1 (logged
// at error level) when the section or its transformers are missing: the
// watcher then starts nothing.
int readWatcherSettings(const QXL::QXLMessage& configuration, QXCPWatcherSettings& settings);
