/*
 * Checks how times are written as text and read back, and that generated ids do not repeat, even
 * between processes. Tables cover chosen good and bad texts; a plain second reader then serves as
 * the reference for whole ranges of altered texts. The id tests collect ids in a set, where a
 * refused insert means a repeat, and the fork test gathers the children's ids through one pipe.
 */
#include "protocol/time_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using QXL::generateID;
using QXL::str2time;
using QXL::time2str;

namespace {

struct TimeText {
    time_t t;
    std::string text;
};

// Local time must play no part: run the cases under a zone far from UTC.
class TimeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) oldTz_ = tz;
        // The POSIX sign is reversed: this zone is 5 h 45 min east of UTC, so a slip into local
        // time would shift results by 20700 seconds.
        setenv("TZ", "XST-5:45", 1);  // POSIX form: needs no zone files
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", oldTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Run again after the variable is back, or the C library would keep the test zone for
        // later tests.
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

}  // namespace

TEST_F(TimeTextTest, WritesUtcAndReadsItBack) {
    // Includes the last second of a signed 32-bit time and later ones. The negative case stays
    // clear of -1, which str2time also returns for rejected text.
    const std::vector<TimeText> cases = {
        {0, "1970-01-01T00:00:00+0000"},
        {1204898709, "2008-03-07T14:05:09+0000"},
        {951782400, "2000-02-29T00:00:00+0000"},
        {2147483647, "2038-01-19T03:14:07+0000"},
        {4102444799, "2099-12-31T23:59:59+0000"},
        {-86400, "1969-12-31T00:00:00+0000"},
    };
    for (const TimeText& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time2str(c.t), c.text);
        EXPECT_EQ(str2time(c.text), c.t);
    }
}

TEST_F(TimeTextTest, ReadsOffsetsAndZ) {
    // The offset is subtracted from the written time: 17:45 at +0545 is 12:00 UTC. The 13-hour
    // offsets also move the date, forwards and backwards.
    const time_t noonUtc = 1204891200;  // 2008-03-07T12:00:00Z
    const std::vector<std::string> same = {
        "2008-03-07T12:00:00Z",
        "2008-03-07T12:00:00+0000",
        "2008-03-07T12:00:00-0000",
        "2008-03-07T14:00:00+0200",
        "2008-03-07T17:45:00+0545",
        "2008-03-07T07:30:00-0430",
        "2008-03-08T01:00:00+1300",
        "2008-03-06T23:00:00-1300",
    };
    for (const std::string& text : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(str2time(text), noonUtc);
    }
}

TEST_F(TimeTextTest, RejectsWhatIsNoTime) {
    // Several entries keep a valid total length, so length alone cannot reject them:
    // "2008-3-07T14:05:09+00000" lacks a month digit but still has 24 characters.
    const std::vector<std::string> bad = {
        "",
        "2008-03-07",
        "2008-03-07T14:05:09",         // no zone
        "2008-03-07T14:05:09+0000 ",   // trailing text
        "2008-03-07T14:05:09+0000x",
        "2008-03-07T14:05:09Zx",
        " 2008-03-07T14:05:09+0000",
        "2008-03-07 14:05:09+0000",
        "2008-03-07t14:05:09z",
        "2008-03-07T14:05:09+00:00",
        "2008-03-07T14:05:09+000",
        "2008-3-07T14:05:09+00000",
        "08-03-07T14:05:09+000000",
        "2008-13-07T14:05:09+0000",   // month
        "2008-00-07T14:05:09+0000",
        "2008-03-00T14:05:09+0000",   // day
        "2008-04-31T14:05:09+0000",
        "2007-02-29T14:05:09+0000",   // not a leap year
        "1900-02-29T14:05:09+0000",
        "2008-03-07T24:00:00+0000",   // hour
        "2008-03-07T14:60:09+0000",   // minute
        "2008-03-07T14:05:60+0000",   // second
        "2008-03-07T14:05:09+2400",   // offset
        "2008-03-07T14:05:09+0160",
        "2008-03-07T14:05:09*0000",
        "2008-03-07T1a:05:09+0000",
        "+008-03-07T14:05:09+0000",
        "2008-03-07T14:05:09-+100",
        // The neighbours of the digits, and bytes with the high bit set, in
        // each stretch of eight bytes the reading checks at once.
        "200/-03-07T14:05:09+0000",
        "2008-03-0:T14:05:09+0000",
        "2008-03-07T14:0:-09+0000",
        "2008-03-07T14:05:0:Z",
        "2008-03-07T14:05:09+00:0",
        "2008-03-07T14:05:09+/000",
        "\xb0" "008-03-07T14:05:09+0000",
        "2008-03-07T14:05:09+000\xb9",
        "2008-03-07T14:05:09\xda",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(str2time(text), -1);
    }
    EXPECT_EQ(str2time("2004-02-29T00:00:00+0000"), 1078012800);  // a leap day is fine
}

namespace {

// The form read one byte at a time and the time made by timegm: what
// str2time must answer for any text.
time_t read_byte_by_byte(const std::string& text) {
    // Only the Z form (20) and the numeric offset form (24) exist; settling the length first keeps
    // every index and substr below in range.
    if (text.size() != 20 && text.size() != 24) return -1;
    // In the pattern 'd' stands for a digit and '?' for the sign, which is checked after the loop;
    // any other character must match itself.
    const std::string form = text.size() == 20 ? "dddd-dd-ddTdd:dd:ddZ" : "dddd-dd-ddTdd:dd:dd?dddd";
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : form[i] != '?' && text[i] != form[i]) return -1;
    }
    if (text.size() == 24 && text[19] != '+' && text[19] != '-') return -1;
    // stoi cannot throw here: the loop has already proved these places to be digits, at most four
    // of them.
    const auto number = [&](std::size_t at, std::size_t digits) { return std::stoi(text.substr(at, digits)); };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first, so monthDays is never indexed outside 0 to 11.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) return -1;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = number(11, 2);
    tm.tm_min = number(14, 2);
    tm.tm_sec = number(17, 2);
    // timegm would carry an hour of 24 into the next day instead of failing, so ranges must be
    // refused before the call.
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) return -1;
    long offset = 0;
    if (text.size() == 24) {
        if (number(20, 2) > 23 || number(22, 2) > 59) return -1;
        // For example +0530 gives (5 * 60 + 30) * 60 = 19800 seconds, and -2359 gives -86340.
        offset = (number(20, 2) * 60L + number(22, 2)) * 60L * (text[19] == '-' ? -1 : 1);
    }
    return timegm(&tm) - offset;
}

}  // namespace

// The form is checked and the digits read several bytes at once: every
// byte value in every place of both forms must read as the byte-by-byte
// reading reads it.
TEST_F(TimeTextTest, EveryByteInEveryPlaceReadsAsTheFormSays) {
    // 20 + 24 + 24 places times 256 values make 17408 texts. Some altered texts are still valid
    // times, so the reference decides the expected answer.
    for (const std::string base : {"2008-03-07T14:05:09Z", "2008-03-07T14:05:09+0530", "1999-12-31T23:59:59-2359"}) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = base;
                text[at] = static_cast<char>(byte);
                ASSERT_EQ(read_byte_by_byte(text), str2time(text)) << at << " " << byte << " " << text;
            }
        }
    }
}

TEST_F(TimeTextTest, TimesBeyondFourYearDigitsGiveNoText) {
    // The last second that fits a four-digit year; one second more must give an empty string.
    EXPECT_EQ(time2str(253402300799), "9999-12-31T23:59:59+0000");
    EXPECT_EQ(time2str(253402300800), "");
}

TEST(GenerateID, ThousandsOfIdsAreDistinctHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        std::string id = generateID();
        ASSERT_EQ(id.size(), 32u);
        ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

// A forked child starts from the parent's memory; its ids must still differ
// from the parent's and from its sibling's.
TEST(GenerateID, ForkedProcessesMakeDistinctIds) {
    constexpr int kChildren = 4;
    constexpr int kPerChild = 200;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            for (int i = 0; i < kPerChild; ++i) {
                std::string id = generateID();
                // Each id goes out in one 32-byte write, below the pipe's atomic limit, so ids
                // from different children never mix and the parent can cut the stream every 32
                // bytes.
                if (write(fds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(1);
            }
            // _exit keeps the child from returning into the test runner or running the parent's
            // exit handlers.
            _exit(0);
        }
        pids.push_back(pid);
    }
    // The parent's own write end must be closed before reading, otherwise read would never report
    // the end of the data.
    close(fds[1]);
    std::set<std::string> seen;
    // Made after the forks, so a generator that merely continued from copied memory would repeat
    // ids here.
    for (int i = 0; i < kPerChild; ++i) seen.insert(generateID());
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Waiting comes after the pipe is drained; a child blocked on a full pipe could otherwise
    // never exit.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 * 200 * 32 = 25600 bytes; a short total would mean lost ids.
    ASSERT_EQ(all.size(), static_cast<size_t>(kChildren * kPerChild * 32));
    for (size_t off = 0; off < all.size(); off += 32) {
        EXPECT_TRUE(seen.insert(all.substr(off, 32)).second) << all.substr(off, 32);
    }
    // Five processes, the parent included, give 1000 distinct ids.
    EXPECT_EQ(seen.size(), static_cast<size_t>((kChildren + 1) * kPerChild));
}
