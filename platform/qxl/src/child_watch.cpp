// SIGCHLD to a byte on a pipe.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "child_watch.h"

namespace QXL {
namespace childwatch {

namespace {

constexpr int kSlots = 16;
// Descriptor + 1 of every registered write end; 0 marks a free slot.
std::atomic<int> g_slots[kSlots];
std::atomic<bool> g_installed(false);

void onChild(int) {
    const int saved = errno;
    for (auto& slot : g_slots) {
        int fd = slot.load() - 1;
        if (fd >= 0) {
            // A full pipe already holds a wake-up: nothing is lost.
            ssize_t ignored = write(fd, "c", 1);
            (void)ignored;
        }
    }
    errno = saved;
}

int install() {
    if (g_installed.load()) return 0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onChild;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) return -1;
    g_installed = true;
    return 0;
}

}  // namespace

int add(int fd) {
    if (fd < 0 || install() != 0) return -1;
    for (auto& slot : g_slots) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) return 0;
    }
    return -1;
}

void remove(int fd) {
    for (auto& slot : g_slots) {
        int expected = fd + 1;
        slot.compare_exchange_strong(expected, 0);
    }
}

void resetInChild() {
    for (auto& slot : g_slots) slot = 0;
    if (g_installed.load()) {
        signal(SIGCHLD, SIG_DFL);
        g_installed = false;
    }
}

}  // namespace childwatch
}  // namespace QXL
