/*
 * post() sets the signal's bit in an atomic mask and writes a byte to a pipe; the loop drains the
 * pipe, takes the whole mask and runs the action for each set bit. open() has to come before
 * watch(). Repeats of a signal before the loop turns merge into one action.
 */
#include "signal_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "qxl/handlers.h"

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<unsigned long long> g_pending(0);

class RelayHandler : public QXL::QXLIOHandlerPrototype {
public:
    explicit RelayHandler(const SignalRelay::Action& action) : m_action(action) {}
    void ioReady(int fd, int) override {
        char buffer[64];
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
        // Taken after the pipe is drained: a signal arriving in between costs at most one empty
        // wake-up, while the other order could lose one.
        unsigned long long pending = g_pending.exchange(0);
        for (int signo = 1; signo < 64; ++signo)
            if (pending & (1ULL << signo)) m_action(signo);
    }

private:
    SignalRelay::Action m_action;
};

}  // namespace

bool SignalRelay::open() {
    if (g_pipe[0] >= 0) return true;
    return pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

int SignalRelay::watch(const QXL::QXLEventLoopSP& loop, const Action& action) {
    if (g_pipe[0] < 0 || !loop) return -1;
    return loop->addHandle(g_pipe[0], new RelayHandler(action), QXL::QXL_IO_READ);
}

void SignalRelay::post(int signo) {
    if (signo <= 0 || signo >= 64) return;
    int saved = errno;
    // The bit goes in before the byte, so the woken loop finds it.
    g_pending.fetch_or(1ULL << signo);
    if (g_pipe[1] >= 0) {
        char byte = 0;
        ssize_t ignored = write(g_pipe[1], &byte, 1);  // a full pipe already wakes the loop
        (void)ignored;
    }
    errno = saved;
}

void SignalRelay::closeInChild() {
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    g_pending.store(0);
}
