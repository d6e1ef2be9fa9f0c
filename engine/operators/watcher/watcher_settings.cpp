/*
 * Reads the watcher's section in two stages: the transformer map, which must be there, then the
 * two numbers, which fall back to defaults. Only the first stage can make the read fail.
 */
#include "watcher_settings.h"

#include <memory>

#include "logger.h"
#include "sdk/message_iterator.h"

namespace {

const int kTrace = 7;

// A positive number from the child `name` of the iterator's node, or the
// fallback: a child that does not read keeps it with `unreadable` logged; a
// number below 1 keeps it with `notPositive` logged.
int readPositive(const QXL::QXLMessageIterator& watcher, const std::string& name, int fallback,
                 const char* unreadable, const char* notPositive) {
    // An absent child is a normal case and takes the fallback without a log line.
    if (watcher.seekPresence(name) != 0) return fallback;
    int value = 0;
    if (watcher.getValue(value, name) != 0) {
        mainLog.log(kTrace, unreadable, fallback);
        return fallback;
    }
    if (value < 1) {
        // This format gets two numbers, the rejected value and the fallback, while `unreadable`
        // gets the fallback alone; the callers' texts must match. A period of 0 logs 0 and 60 and
        // returns 60.
        mainLog.error(notPositive, value, fallback);
        return fallback;
    }
    return value;
}

}  // namespace

// Both failures return before anything is stored, so the caller's settings are then unchanged.
int readWatcherSettings(const QXL::QXLMessage& configuration, QXCPWatcherSettings& settings) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(configuration.newIterator());
    if (!it || it->seek(std::string("/watcher")) != 0) {
        mainLog.error("QXCPWatcher::init: 'watcher' section not found in QXCP config file");
        return -1;
    }
    // A second iterator walks the transformers, so that `it` stays at "/watcher", where the
    // numbers are looked up afterwards.
    std::unique_ptr<QXL::QXLMessageIterator> node(const_cast<QXL::QXLMessageIterator&>(*it).clone(false));
    if (!node || node->seek(std::string("transformers")) != 0 || node->firstChild() != 0) {
        mainLog.error("QXCPWatcher::init: 'watcher/transformers' section not found or empty in QXCP config file");
        return -1;
    }
    do {
        std::string text;
        // A child whose text does not read is skipped silently; of two with the same name, the
        // later one wins.
        if (node->getValue(text, 0) == 0) settings.transformers[node->getName()] = text;
    } while (node->nextSibling() == 0);

    settings.period = readPositive(*it, "period", QXCPWatcherSettings::DEFAULT_PERIOD,
                                   "QXCPWatcher::init: failed to get cleanup period from config file, use default %d sec.",
                                   "QXCPWatcher::init: cleanup period %d is not positive, use default %d sec.");
    settings.queueLimit = readPositive(*it, "queue_limit", QXCPWatcherSettings::DEFAULT_QUEUE_LIMIT,
                                       "QXCPWatcher::init: failed to get queue limit from config file, use default %d",
                                       "QXCPWatcher::init: queue limit %d is not positive, use default %d");
    return 0;
}
