// Helpers of the transport tests: small binary messages, a handler that
// records what reaches it, descriptor and zombie counts, and a loop runner
// with a deadline.
#pragma once

#include "support/temp_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "qxl/event_loop.h"
#include "qxl/handlers.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace qxl_test {

inline long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A message "packet" with target, id and the text `value` at data/<command>.
inline QXL::QXLMessage* makeMessage(const std::string& target, const std::string& command, const std::string& value,
                                    const std::string& id = std::string()) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    m->create("packet");
    if (!target.empty()) m->setTarget(target);
    if (!id.empty()) m->setID(id);
    std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
    it->putValue(value, "data/" + command);
    return m;
}

// The first child of "data": its name and text.
inline std::string commandOf(const QXL::QXLMessage* m) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    if (it->seek(std::string("/data")) != 0 || it->firstChild() != 0) return std::string();
    return it->getName();
}

inline std::string valueOf(const QXL::QXLMessage* m) {
    std::unique_ptr<const QXL::QXLMessageIterator> it(m->newIterator());
    std::string value;
    if (it->seek(std::string("/data")) != 0 || it->firstChild() != 0) return std::string();
    it->getValue(value, std::string());
    return value;
}

inline std::string idOf(const QXL::QXLMessage* m) {
    std::string id;
    m->getID(id);
    return id;
}

// One message as it reached a handler.
struct Seen {
    std::string id;
    std::string command;
    std::string value;
};

// Records messages and losses; optionally runs a callback on each message
// (before the message is freed).
class Recorder : public QXL::QXLTaskHandlerPrototype {
public:
    std::vector<Seen> messages;
    std::vector<int> losses;
    int nulls = 0;
    std::function<void(QXL::QXLMessage*)> onMessage;

    void handle(QXL::QXLMessage* message) override {
        if (message == nullptr) {
            ++nulls;
            return;
        }
        QXL::auto_destroy<QXL::QXLMessage> held(message);
        messages.push_back(Seen{idOf(message), commandOf(message), valueOf(message)});
        if (onMessage) onMessage(message);
    }
    void connectionLost(int code) override { losses.push_back(code); }
};

// How long a wait that ends as soon as its event comes may take. It bounds
// a stall, not a speed: a sanitised test binary started as a peer under a
// full suite's load can take two seconds or more before it answers.
constexpr int kWithinMs = 10000;

// Runs the loop until `done` or the deadline; true when done.
inline bool runUntil(QXL::QXLEventLoopPrototype& loop, const std::function<bool()>& done,
                     int timeoutMs = kWithinMs) {
    long long end = nowMs() + timeoutMs;
    while (!done()) {
        long long left = end - nowMs();
        if (left <= 0) return false;
        loop.runOnce(static_cast<int>(left < 50 ? left : 50));
    }
    return true;
}

inline int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

// Children of this process that have ended and were never waited for.
inline int zombieChildren() {
    int n = 0;
    DIR* d = opendir("/proc");
    if (!d) return -1;
    std::string me = std::to_string(getpid());
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (state == "Z" && ppid == me) ++n;
    }
    closedir(d);
    return n;
}

using qxcp_test::TempDir;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace qxl_test
