/*
 * Starts from the struct's default limits and overwrites a field only when its key in the section
 * holds a positive integer. A null configuration, a missing section or an unusable value is no
 * error and leaves the default in force.
 */
#include "panel_socket_limits.h"

#include <memory>
#include <string>

#include "sdk/message_iterator.h"

namespace {

// A positive integer value of the key under the iterator's element.
void read_positive(const QXL::QXLMessageIterator& section, const char* key, int& value) {
    int read = 0;
    if (section.getValue(read, std::string(key)) == 0 && read > 0) value = read;
}

}  // namespace

PanelSocketLimits PanelSocketLimits::fromConfiguration(const QXL::QXLMessage* configuration) {
    PanelSocketLimits limits;
    std::unique_ptr<const QXL::QXLMessageIterator> it(configuration ? configuration->newIterator() : nullptr);
    if (!it || it->seek(std::string("/panel_socket")) != 0) return limits;
    read_positive(*it, "max_connections", limits.maxConnections);
    read_positive(*it, "idle_timeout", limits.idleTimeout);
    read_positive(*it, "stall_timeout", limits.stallTimeout);
    read_positive(*it, "message_timeout", limits.messageTimeout);
    // The byte limits are size_t but read_positive() fills an int, so each goes through a local
    // that stays 0 when nothing usable was read.
    int maxMessage = 0;
    read_positive(*it, "max_message", maxMessage);
    if (maxMessage > 0) limits.maxMessage = static_cast<size_t>(maxMessage);
    int maxUnfinished = 0;
    read_positive(*it, "max_unfinished", maxUnfinished);
    if (maxUnfinished > 0) limits.maxUnfinished = static_cast<size_t>(maxUnfinished);
    return limits;
}
