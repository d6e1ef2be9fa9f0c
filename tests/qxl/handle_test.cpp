// The descriptor owner: which operations close the descriptor, which hand
// it over, and what the handle holds after each.
#include "qxl/handle.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

using QXL::QXLHandle;

// A pipe whose read end tells whether the write end is still open: once the
// last write end is closed the read end reports end of file. The write end
// belongs to whichever handle the test gives it to.
class Pipe {
public:
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << errno;
        m_reader.reset(ends[0]);
        m_writer = ends[1];
    }
    int writer() const { return m_writer; }
    bool writerOpen() const {
        pollfd p = {m_reader.get(), POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

private:
    QXLHandle m_reader;
    int m_writer = -1;
};

TEST(HandleTest, EndingTheOwnershipClosesTheDescriptor) {
    struct Case {
        const char* name;
        // Ends `handle`'s hold on its descriptor; may give it `other`'s.
        std::function<void(std::unique_ptr<QXLHandle>& handle, QXLHandle& other)> end;
        bool takesOther;
    };
    const Case cases[] = {
        {"destroyed", [](std::unique_ptr<QXLHandle>& h, QXLHandle&) { h.reset(); }, false},
        {"closed", [](std::unique_ptr<QXLHandle>& h, QXLHandle&) { EXPECT_EQ(0, h->close()); }, false},
        {"reset empty", [](std::unique_ptr<QXLHandle>& h, QXLHandle&) { h->reset(); }, false},
        {"reset to another", [](std::unique_ptr<QXLHandle>& h, QXLHandle& o) { h->reset(o.release()); }, true},
        {"moved onto", [](std::unique_ptr<QXLHandle>& h, QXLHandle& o) { *h = std::move(o); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe held, next;
        auto handle = std::make_unique<QXLHandle>(held.writer());
        QXLHandle other(next.writer());
        c.end(handle, other);
        EXPECT_FALSE(held.writerOpen());
        EXPECT_TRUE(next.writerOpen());
        if (handle) EXPECT_EQ(c.takesOther ? next.writer() : -1, handle->get());
        EXPECT_EQ(c.takesOther ? -1 : next.writer(), other.get());
        // Whoever holds the other descriptor now closes it on going.
        handle.reset();
        other.reset();
        EXPECT_FALSE(next.writerOpen());
    }
}

TEST(HandleTest, HandingOverLeavesTheSourceEmptyAndTheDescriptorOpen) {
    struct Case {
        const char* name;
        std::function<QXLHandle(QXLHandle& from)> take;
    };
    const Case cases[] = {
        {"release", [](QXLHandle& from) { return QXLHandle(from.release()); }},
        {"move construction", [](QXLHandle& from) { return QXLHandle(std::move(from)); }},
        {"move assignment",
         [](QXLHandle& from) {
             QXLHandle to;
             to = std::move(from);
             return to;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        auto from = std::make_unique<QXLHandle>(pipe.writer());
        {
            QXLHandle to = c.take(*from);
            EXPECT_FALSE(from->isValid());
            EXPECT_EQ(-1, from->get());
            EXPECT_EQ(pipe.writer(), to.get());
            from.reset();
            EXPECT_TRUE(pipe.writerOpen());
        }
        EXPECT_FALSE(pipe.writerOpen());
    }
}

TEST(HandleTest, TakesTheDescriptorOverCloseOnExec) {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    QXLHandle reader(ends[0]), writer(ends[1]);
    for (const QXLHandle* h : {&reader, &writer}) EXPECT_TRUE(fcntl(h->get(), F_GETFD) & FD_CLOEXEC);
}

// A handle going on a way out must not replace the errno the caller
// answers with, even when its close fails (here: the number was closed
// behind its back).
TEST(HandleTest, GoingKeepsErrno) {
    Pipe pipe;
    {
        QXLHandle handle(pipe.writer());
        ASSERT_EQ(0, ::close(pipe.writer()));
        errno = ENOENT;
    }
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
