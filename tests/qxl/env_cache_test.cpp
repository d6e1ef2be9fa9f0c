/*
 * Exercises the environment cache from writing to reading: writeEnvCacheFile turns a list of
 * environments into a file, initEnvCache attaches that file as the process-wide cache, and
 * envCache() hands out a counted pointer whose list iterates and searches the records. The
 * attached cache is shared state, so the fixture detaches it after each test. Corruption tests
 * edit a good file at fixed offsets and expect a refusal that leaves the attached cache alone.
 * Other tests follow configuration values from XML text through the file and back, including what
 * a failed read leaves in its output.
 */
#include "qxl/env_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "qxl/env_manager.h"
#include "sdk/auto_destroy.h"

using QXL::QXLEID;
using QXL::QXLEnv;
using QXL::QXLEnvCache;

namespace {

// A text that does not parse is reported as a test failure, but the function still returns, so the
// calling test carries on.
QXLEID eid_of(const char* text) {
    QXLEID eid;
    EXPECT_EQ(eid.fromString(text), 0);
    return eid;
}

// The transition part of the status is 0 and no configuration is set; tests that need either set
// it on the result.
QXLEnv env(const char* eid, const char* parent, int status, const std::string& type, const std::string& name) {
    QXLEnv e;
    e.setEID(eid_of(eid));
    e.setParentEID(eid_of(parent));
    e.setStatus(QXL::QXLEnvStatus(status, 0));
    e.setType(type);
    e.setName(name);
    return e;
}

const char NODE[] = "00000000-0000-0000-0000-000000000001";
const char VE_A[] = "7f000000-0000-0000-0000-00000000000a";
const char VE_B[] = "30000000-0000-0000-0000-00000000000b";

// The file's layout, as a reader that trusts nothing must know it.
const size_t HEADER = 16;
// The offsets cover the tail of a record without gaps: the type takes 32 bytes from 44 to 75, the
// name 64 bytes from 76 to 139, and two 4-byte values from 140 end the record at 148. Resizing one
// field moves each offset after it.
const size_t RECORD = 148;
const size_t TYPE = 44;
const size_t NAME = 76;
const size_t CONFIG_OFFSET = 140;
const size_t CONFIG_LENGTH = 144;

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The value is
// read in the machine's own byte order.
uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

void put_u32_at(std::string& bytes, size_t at, uint32_t v) { memcpy(&bytes[at], &v, sizeof v); }

// A configuration made from XML text.
QXL::QXLEnvConfig configOf(const std::string& xml) {
    // The parser takes a writable buffer, hence the copy of the text. The iterator is declared
    // after the message and is therefore destroyed before it; the returned configuration is used
    // after both are gone.
    QXL::auto_destroy<QXL::QXLMessage> m(new QXL::QXLBinary());
    std::string text = xml;
    EXPECT_EQ(0, m->parse(&text[0])) << xml;
    std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
    return QXL::QXLEnvConfig(it.get());
}

// A file that cannot be opened reads as an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the file in place, unlike writeEnvCacheFile, which puts a new file at the
// path. Do not use it on a file that is currently mapped, since the pages would lose their
// backing.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class EnvCacheFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qxcp_envcache_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/qxagent.cache";
        // The records are deliberately out of EID order: 7f.., 00..01, 30... The writer has to
        // sort them. The name of 63 characters is the longest that fits the 64-byte field with its
        // terminating NUL.
        records = {env(VE_A, NODE, 6, "vm", "web"), env(NODE, "00000000-0000-0000-0000-000000000000", 6, "hn", "node"),
                   env(VE_B, NODE, 3, "vm", std::string(63, 'n'))};
    }
    void TearDown() override {
        // Detaching comes first, so that no cache from this test is still attached when the next
        // one starts.
        QXL::finiEnvCache();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Names come in whatever order readdir gives, so the result is compared only with a list of
    // one entry.
    std::vector<std::string> dirEntries() {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        return names;
    }

    std::string dir, path;
    std::vector<QXLEnv> records;
};

TEST_F(EnvCacheFileTest, IteratesRecordsInEidOrderAndFindsByEid) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"qxagent.cache"});  // no temporary left
    // Writing a file does not attach it; the cache stays null until initEnvCache succeeds.
    EXPECT_FALSE(QXL::envCache());
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache> cache = QXL::envCache();
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->isAccessible());

    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = cache->getEnvList();
    ASSERT_TRUE(list);
    std::vector<std::string> order;
    for (QXLEnvCache::EnvValuesList::const_iterator it = list->begin(); it != list->end(); ++it)
        order.push_back((*it)->getEID().toString() + " " + it->getName());
    // Sorted by EID the input becomes node (00..01), VE_B (30..), VE_A (7f..). Tests that patch
    // the file rely on this order to know which record sits at which offset.
    EXPECT_EQ(order, (std::vector<std::string>{std::string(NODE) + " node", std::string(VE_B) + " " + std::string(63, 'n'),
                                               std::string(VE_A) + " web"}));

    QXLEnvCache::EnvValuesList::value_type a = list->getEnv(eid_of(VE_A));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getParentEID().toString(), NODE);
    EXPECT_EQ(a->getStatus().state, 6);
    EXPECT_EQ(a->getType(), "vm");
    // An iterator offers two views of a record, the environment object through -> and the plain
    // fields through core(), and both must report the same status.
    EXPECT_EQ(list->find(eid_of(VE_B))->getStatus().state, 3);
    EXPECT_EQ(list->find(eid_of(VE_B)).core().status, 3);
    // The two absent EIDs probe different places: 10.. falls between the first and second records,
    // ff.. after the last. A miss is a null pointer from getEnv and end() from find.
    EXPECT_FALSE(list->getEnv(eid_of("10000000-0000-0000-0000-000000000000")));
    EXPECT_TRUE(list->find(eid_of("ff000000-0000-0000-0000-000000000000")) == list->end());
}

// Every field of a record comes back from the file, and the record read
// there writes into a message and reads back the same.
TEST_F(EnvCacheFileTest, RoundTripsEveryFieldOfARecord) {
    QXLEnv ct = env(VE_A, NODE, 6, "ct", "web");
    // Replaces the 6 and 0 given by env() with two different non-zero values, so that swapping
    // state and transition would show.
    ct.setStatus(QXL::QXLEnvStatus(3, 5));
    ct.setAlertType(2);
    ct.setConfig(configOf(
        "<config><os><platform>Linux</platform><name>debian</name><kernel>6.1</kernel><version>12</version></os>"
        "<ip_addresses><ip_address>192.0.2.1</ip_address><ip_address>2001:db8::1</ip_address></ip_addresses>"
        "<child_types>ct</child_types><child_types>vm</child_types><veid>101</veid><slm_mode>all</slm_mode>"
        "<ve_private>/vz/private/101</ve_private><qos>"
        "<limit><name>kmemsize</name><soft>100</soft><hard>unlimited</hard><enforced>1</enforced></limit>"
        "<limit><name>diskspace</name><soft>-1</soft><hard>9223372036854775806</hard><enforced>0</enforced></limit>"
        "</qos></config>"));
    // This record keeps no configuration while its neighbour has one, so the file mixes both
    // kinds. Its EID, 00..ff, sorts directly after the node's.
    records.push_back(env("00000000-0000-0000-0000-0000000000ff", NODE, 6, "ct", "bare"));
    records[0] = ct;
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();

    QXLEnvCache::EnvValuesList::const_iterator at = list->find(eid_of(VE_A));
    ASSERT_TRUE(at != list->end());
    QXL::QXLEnvCoreBasic core = at.core();
    EXPECT_EQ(core.eid.toString(), VE_A);
    EXPECT_EQ(core.parent.toString(), NODE);
    EXPECT_EQ(core.type, "ct");
    EXPECT_EQ(core.name, "web");
    EXPECT_EQ(core.status, 3);
    EXPECT_EQ(core.transition, 5);
    EXPECT_EQ(core.alertType, 2);

    // The record as the cache gives it, and again after the record's own
    // writer and reader.
    QXLEnv copy;
    {
        // The message and its iterator end with this block, so the checks below also show that the
        // copy does not depend on them.
        QXL::auto_destroy<QXL::QXLMessage> m(new QXL::QXLBinary());
        ASSERT_EQ(0, m->create("packet"));
        std::unique_ptr<QXL::QXLMessageIterator> it(m->newIterator());
        ASSERT_EQ(0, it->putObject(*list->getEnv(eid_of(VE_A)), QXLEnv::Writer(), 0));
        ASSERT_EQ(0, it->getObject(copy, QXLEnv::Reader(), 0));
    }
    QXLEnvCache::EnvValuesList::value_type cached = list->getEnv(eid_of(VE_A));
    // A braced list in a range-based for needs elements of one type; the cast gives the address of
    // the non-const copy the same type as the cached pointer.
    for (const QXLEnv* e : {cached.get(), static_cast<const QXLEnv*>(&copy)}) {
        SCOPED_TRACE(e == &copy ? "through the record's writer" : "from the cache");
        EXPECT_EQ(e->getEID().toString(), VE_A);
        EXPECT_EQ(e->getParentEID().toString(), NODE);
        EXPECT_EQ(e->getType(), "ct");
        EXPECT_EQ(e->getName(), "web");
        EXPECT_EQ(e->getStatus().state, 3);
        EXPECT_EQ(e->getStatus().transition, 5);
        EXPECT_EQ(e->getAlertType(), 2);

        QXL::QXLOS os;
        ASSERT_EQ(0, e->getConfig().getOS(os));
        EXPECT_TRUE(os == QXL::QXLOS("Linux", "debian", "6.1", "12"));
        QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
        ASSERT_EQ(0, e->getConfig().getIPAddresses(addresses));
        EXPECT_TRUE(addresses.isSpecified());
        EXPECT_EQ(addresses.get(), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
        QXL::QXLOptionalProperty<std::set<std::string> > types;
        ASSERT_EQ(0, e->getConfig().getChildTypes(types));
        EXPECT_EQ(types.get(), (std::set<std::string>{"ct", "vm"}));

        // The platform-specific values are read through a wrapper built from the environment's VE
        // configuration, not through getConfig().
        QXA::QXAEnvConfig platform(e->getVEConfig());
        int veid = 0;
        ASSERT_EQ(0, platform.getVeid(veid));
        EXPECT_EQ(veid, 101);
        QXL::QXLOptionalProperty<std::string> mode;
        ASSERT_EQ(0, platform.getSLMMode(mode));
        EXPECT_TRUE(mode.isSpecified());
        EXPECT_EQ(mode.get(), "all");
        std::string area;
        ASSERT_EQ(0, platform.getVEPrivate(area));
        EXPECT_EQ(area, "/vz/private/101");

        QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
        ASSERT_EQ(0, e->getVEConfig().getQoSes(limits));
        ASSERT_TRUE(limits.isSpecified());
        ASSERT_EQ(limits->size(), 2u);
        const QXL::QXLQoS& disk = *limits->begin();  // ordered by name
        // The set puts "diskspace" before "kmemsize", the reverse of the XML. Its hard limit is
        // one below the largest signed 64-bit value and must come back exact, while the word
        // "unlimited" becomes the named constant.
        EXPECT_EQ(disk.name, "diskspace");
        EXPECT_EQ(disk.soft, -1);
        EXPECT_EQ(disk.hard, 9223372036854775806LL);
        EXPECT_FALSE(disk.enforced);
        const QXL::QXLQoS& kmem = *limits->rbegin();
        EXPECT_EQ(kmem.soft, 100);
        EXPECT_EQ(kmem.hard, QXL::QXLQoS::unlimited);
        EXPECT_TRUE(kmem.enforced);
    }

    // A record without configuration answers every part as absent.
    QXLEnvCache::EnvValuesList::value_type bare = list->getEnv(eid_of("00000000-0000-0000-0000-0000000000ff"));
    ASSERT_TRUE(bare);
    // The outputs start with recognisable values, because a reader that returns -1 here must leave
    // them as they were: "kept" stays in the platform and 7 in veid.
    QXL::QXLOS os("kept");
    EXPECT_EQ(-1, bare->getConfig().getOS(os));
    EXPECT_EQ(os.platform.get(), "kept");
    QXL::QXLOptionalProperty<std::vector<std::string> > addresses;
    EXPECT_EQ(-1, bare->getConfig().getIPAddresses(addresses));
    int veid = 7;
    EXPECT_EQ(-1, QXA::QXAEnvConfig(bare->getVEConfig()).getVeid(veid));
    EXPECT_EQ(veid, 7);
}

// Parts of a configuration that are missing or do not read.
TEST(EnvConfigFieldsTest, MissingAndMalformedParts) {
    QXL::QXLEnvConfig empty = configOf("<config/>");
    // An existing configuration that merely lacks an optional part is no error: the call returns 0
    // and clears the output, so "stale" must not survive. This differs from a record with no
    // configuration at all, where the same call returns -1. A missing OS is -1 in both cases.
    QXL::QXLOptionalProperty<std::vector<std::string> > addresses(std::vector<std::string>{"stale"});
    EXPECT_EQ(0, empty.getIPAddresses(addresses));
    EXPECT_FALSE(addresses.isSpecified());
    EXPECT_TRUE(addresses->empty());
    QXL::QXLOS os;
    EXPECT_EQ(-1, empty.getOS(os));
    QXL::QXLOptionalProperty<std::set<QXL::QXLQoS> > limits;
    EXPECT_EQ(0, QXL::QXLVEnvConfig(empty).getQoSes(limits));
    EXPECT_FALSE(limits.isSpecified());
    QXL::QXLOptionalProperty<std::string> mode("stale");
    EXPECT_EQ(0, QXA::QXAEnvConfig(empty).getSLMMode(mode));
    EXPECT_FALSE(mode.isSpecified());

    const struct {
        const char* what;
        const char* limits;
    } badLimits[] = {
        {"no name", "<limit><soft>1</soft></limit>"},
        {"soft no number", "<limit><name>a</name><soft>12x</soft></limit>"},
        {"hard out of range", "<limit><name>a</name><hard>99999999999999999999</hard></limit>"},
        {"empty value", "<limit><name>a</name><hard></hard></limit>"},
    };
    // One bad limit fails the whole read and leaves the set unspecified and empty. Numbers must
    // use up their text, so "12x" is refused and not read as 12, and the 20-digit value does not
    // fit 64 bits.
    for (const auto& c : badLimits) {
        SCOPED_TRACE(c.what);
        QXL::QXLVEnvConfig config(configOf(std::string("<config><qos>") + c.limits + "</qos></config>"));
        EXPECT_EQ(-1, config.getQoSes(limits));
        EXPECT_FALSE(limits.isSpecified());
        EXPECT_TRUE(limits->empty());
    }
    // The last text is a well-formed number but exceeds a 32-bit int, whose maximum is 2147483647;
    // it must fail rather than be cut down. Each failure leaves the 5 in place.
    for (const char* veid : {"", "x1", "1x", "99999999999"}) {
        SCOPED_TRACE(veid);
        int value = 5;
        EXPECT_EQ(-1, QXA::QXAEnvConfig(configOf(std::string("<config><veid>") + veid + "</veid></config>")).getVeid(value));
        EXPECT_EQ(value, 5);
    }
}

// A frame whose header holds but whose tree does not read: the cache
// still maps, and that environment's configuration is empty.
TEST_F(EnvCacheFileTest, AFrameThatDoesNotReadLeavesItsConfigurationEmpty) {
    // With a single record the frame begins right after it, at 16 + 148 = 164.
    records.resize(1);
    records[0].setConfig(configOf("<config><os><platform>linux</platform></os></config>"));
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    std::string bytes = read_bytes(path);
    const size_t frame = HEADER + RECORD;
    // The first 8 bytes of the frame stay as written and the file keeps its length; only what
    // follows is overwritten with 0xff.
    for (size_t i = frame + 8; i < bytes.size(); ++i) bytes[i] = '\xff';
    write_bytes(path, bytes);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    QXLEnvCache::EnvValuesList::value_type e = QXL::envCache()->getEnvList()->getEnv(eid_of(VE_A));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getName(), "web");
    EXPECT_FALSE(e->getConfig().getIterator());
}

TEST_F(EnvCacheFileTest, EmptyCacheHasEmptyList) {
    // An empty list still produces a file that can be attached, unlike the file of zero bytes that
    // a later test expects to be refused.
    ASSERT_EQ(QXL::writeEnvCacheFile(path, {}), 0);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = QXL::envCache()->getEnvList();
    EXPECT_TRUE(list->begin() == list->end());
    EXPECT_FALSE(list->getEnv(eid_of(NODE)));
}

TEST_F(EnvCacheFileTest, ListOutlivesDetachAndAccessibilityFollowsTheFile) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    boost::intrusive_ptr<QXLEnvCache> cache = QXL::envCache();
    boost::intrusive_ptr<QXLEnvCache::EnvValuesList> list = cache->getEnvList();
    // Both the test's pointer and the global one are dropped, which leaves the list as the only
    // holder.
    cache.reset();
    QXL::finiEnvCache();
    EXPECT_FALSE(QXL::envCache());
    // The mapping is still there for the list's holder.
    EXPECT_EQ(list->getEnv(eid_of(VE_A))->getName(), "web");

    ASSERT_EQ(QXL::initEnvCache(path, false), 0);
    cache = QXL::envCache();
    // The writer replaces the file instead of changing it in place, so the old mapping still
    // answers "web" although the path now leads to "renamed".
    ASSERT_EQ(QXL::writeEnvCacheFile(path, {env(VE_A, NODE, 1, "vm", "renamed")}), 0);
    EXPECT_FALSE(cache->isAccessible());  // a new file replaced the mapped one
    EXPECT_EQ(cache->getEnvList()->getEnv(eid_of(VE_A))->getName(), "web");
    unlink(path.c_str());
    EXPECT_FALSE(cache->isAccessible());
}

TEST_F(EnvCacheFileTest, ShortOrCorruptFilesAreRefused) {
    // All records get the same configuration, so their frames have equal length and the position
    // of each frame can be computed.
    for (QXLEnv& e : records) e.setConfig(configOf("<config><os><platform>linux</platform></os></config>"));
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    const std::string good = read_bytes(path);
    // For three records this is 16 + 3 * 148 = 460. The assertions below establish that the first
    // frame starts there and that three frames fill the rest of the file exactly, which the
    // patched offsets depend on.
    const size_t recordsEnd = HEADER + 3 * RECORD;
    ASSERT_GT(good.size(), recordsEnd);
    const uint32_t frame = u32_at(good, HEADER + CONFIG_LENGTH);
    ASSERT_EQ(u32_at(good, HEADER + CONFIG_OFFSET), recordsEnd);
    ASSERT_EQ(good.size(), recordsEnd + 3 * frame);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"short header", good.substr(0, 10)},
        {"truncated record", good.substr(0, recordsEnd - 1)},
        {"truncated frame", good.substr(0, good.size() - 1)},
        {"trailing byte", good + "x"},
    };
    // Each case starts again from the good bytes, so it carries only its own damage. The header
    // cases touch the first byte of the magic at 0, the version at 4, the record size at 8 and the
    // count at 12.
    std::string bad = good;
    bad[0] = 'X';
    cases.push_back({"magic", bad});
    bad = good;
    bad[4] = 2;  // the layout before configurations were kept
    cases.push_back({"version", bad});
    bad = good;
    bad[8] = 100;
    cases.push_back({"record size", bad});
    bad = good;
    bad[12] = 100;
    cases.push_back({"count", bad});
    bad = good;
    // Overwrites the last byte of the 64-byte name field, the one place where a NUL must stand
    // even for the longest name. The type field gets the same treatment at its byte 31.
    bad[HEADER + NAME + 63] = 'x';
    cases.push_back({"unterminated name", bad});
    bad = good;
    bad[HEADER + TYPE + 31] = 'x';
    cases.push_back({"unterminated type", bad});
    bad = good;
    // Swaps the first two whole records, which puts EID 30.. ahead of 00..01.
    std::swap_ranges(bad.begin() + HEADER, bad.begin() + HEADER + RECORD, bad.begin() + HEADER + RECORD);
    cases.push_back({"unsorted", bad});
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } fields[] = {
        {"offset into the records", HEADER + CONFIG_OFFSET, static_cast<uint32_t>(HEADER)},
        {"offset past the end", HEADER + CONFIG_OFFSET, 0xfffffff0u},
        {"frames overlapping", HEADER + RECORD + CONFIG_OFFSET, static_cast<uint32_t>(recordsEnd)},
        {"length past the end", HEADER + 2 * RECORD + CONFIG_LENGTH, frame + 1},
        {"length wrapping the offset", HEADER + 2 * RECORD + CONFIG_LENGTH, 0xffffffffu},
        {"length shorter than the frame", HEADER + CONFIG_LENGTH, frame - 1},
        {"frame left out", HEADER + CONFIG_LENGTH, 0},
    };
    // Records are numbered in sorted order, so HEADER + 2 * RECORD is the last one, whose frame
    // ends the file. There, frame + 1 overruns by one byte. With 0xffffffff, offset plus length
    // wraps in 32 bits to offset - 1, which looks in range unless the sum is made in a wider type.
    for (const auto& f : fields) {
        bad = good;
        put_u32_at(bad, f.at, f.value);
        cases.push_back({f.what, bad});
    }
    bad = good;
    // Flips one bit in the first byte of the first frame while offsets and lengths stay valid.
    bad[recordsEnd] ^= 0x20;
    cases.push_back({"frame magic", bad});

    // A valid cache stays attached through every refusal.
    std::string validPath = dir + "/valid.cache";
    ASSERT_EQ(QXL::writeEnvCacheFile(validPath, records), 0);
    ASSERT_EQ(QXL::initEnvCache(validPath, false), 0);
    // The raw pointer serves only for comparing identity; the global cache keeps the object alive.
    QXLEnvCache* attached = QXL::envCache().get();

    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        // Cleared for each case, so that EBADMSG must come from this call and not from the one
        // before.
        errno = 0;
        EXPECT_NE(QXL::initEnvCache(path, false), 0) << c.what;
        EXPECT_EQ(errno, EBADMSG) << c.what;
        EXPECT_EQ(QXL::envCache().get(), attached) << c.what;
    }
    errno = 0;
    EXPECT_NE(QXL::initEnvCache(dir + "/missing", false), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(QXL::initEnvCache(dir, false), 0);  // a directory is no cache
    EXPECT_EQ(QXL::envCache().get(), attached);

    // With nothing attached beforehand, a refused file must leave the cache null.
    QXL::finiEnvCache();
    write_bytes(path, "");
    EXPECT_NE(QXL::initEnvCache(path, false), 0);
    EXPECT_FALSE(QXL::envCache());
}

TEST_F(EnvCacheFileTest, WriterRefusesBadRecordsAndKeepsTheOldFile) {
    ASSERT_EQ(QXL::writeEnvCacheFile(path, records), 0);
    const std::string before = read_bytes(path);
    struct Case {
        const char* what;
        std::vector<QXLEnv> records;
    };
    // Each limit is passed by exactly one: 64 characters for a name that may have 63, 32 for a
    // type that may have 31. Strings with an embedded NUL are built with an explicit length, since
    // a plain literal would end at the NUL. Two records with one EID are refused even when their
    // other fields differ.
    const Case cases[] = {
        {"name too long", {env(VE_A, NODE, 1, "ct", std::string(64, 'x'))}},
        {"name with NUL", {env(VE_A, NODE, 1, "ct", std::string("a\0b", 3))}},
        {"type too long", {env(VE_A, NODE, 1, std::string(32, 't'), "x")}},
        {"type with NUL", {env(VE_A, NODE, 1, std::string("c\0t", 3), "x")}},
        {"duplicate EID", {env(VE_A, NODE, 1, "ct", "x"), env(VE_A, NODE, 2, "vm", "y")}},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(QXL::writeEnvCacheFile(path, c.records), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_EQ(read_bytes(path), before) << c.what;
    }
    // The last loop pass left errno at EINVAL, so ENOENT can only come from this call.
    EXPECT_EQ(QXL::writeEnvCacheFile(dir + "/no/such/dir.cache", records), -1);
    EXPECT_EQ(errno, ENOENT);
    // A single entry shows that the refused writes left no temporary file behind.
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"qxagent.cache"});
}

}  // namespace
