// Records written into a message and read back, over both protocols.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "message_protocols.h"
#include "protocol/element_ids.h"
#include "sdk/agent_configuration.h"
#include "sdk/env_record.h"
#include "sdk/env_records.h"
#include "sdk/info_records.h"
#include "sdk/message_factory.h"
#include "sdk/realm_records.h"
#include "sdk/security_records.h"
#include "sdk/session_value.h"

using namespace QXL;

namespace {

// The ids are computed at compile time from the element names, so the tests can address an element
// by number here and by the same name as text in a path.
constexpr int kData = QXL::elementId("data");
constexpr int kLogon = QXL::elementId("logon");
constexpr int kName = QXL::elementId("name");
constexpr int kRealm = QXL::elementId("realm");
constexpr int kAuth = QXL::elementId("auth");
constexpr int kEid = QXL::elementId("eid");
constexpr int kEvent = QXL::elementId("event");
constexpr int kAuthm = QXL::elementId("authm");
constexpr int kSettings = QXL::elementId("settings");
constexpr int kRealms = QXL::elementId("realms");
constexpr int kConfig = QXL::elementId("config");
constexpr int kValue = QXL::elementId("value");
constexpr int kChildTypes = QXL::elementId("child_types");

QXLGUID guid(const char* text) {
    QXLGUID g;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // has to return one. The constants below call it during static initialization, before the
    // tests run.
    EXPECT_EQ(0, g.fromString(text));
    return g;
}

const QXLGUID REALM = guid("6c1a0f2e-0b5d-4a8e-9f1c-2d3e4f5a6b7c");
const QXLGUID OTHER = guid("00000000-0000-0000-0000-0000000000ff");

QXLSID sid(std::initializer_list<unsigned char> bytes) { return QXLSID(std::vector<unsigned char>(bytes)); }

}  // namespace

// Each test below is built once per protocol in MessageProtocols. The base class depends on the
// template parameter, so its members, such as the iterator, have to be reached through this->.
template <class Protocol>
class RecordsTest : public MessageTest<Protocol> {
protected:
    // Writes the record under a child, reads it back from there.
    template <class T>
    T roundTrip(const T& record, int id = kData) {
        // Both calls start at the root and have to leave the iterator there: the name check
        // catches a writer or reader that stops inside the child. A later call with the same id
        // then works from the same place.
        EXPECT_EQ(0, this->it->putObj(record, id));
        T read;
        EXPECT_EQ(0, this->it->getObj(read, id));
        EXPECT_EQ("packet", this->it->getName());
        return read;
    }
};
TYPED_TEST_SUITE(RecordsTest, MessageProtocols);

TYPED_TEST(RecordsTest, AuthNameKeepsWhatIsSpecified) {
    struct Case {
        const char* what;
        QXLAuthName name;
    };
    QXLAuthName full("alice", "example.com");
    full.realm() = REALM;
    QXLAuthName emptyName("");
    QXLAuthName nothing;
    // All three go under the same logon element one after the other, so a domain or realm left
    // from the full name would show up in the next case. The empty name is specified, the
    // default-constructed one is not.
    const Case cases[] = {{"full", full}, {"empty name, no domain", emptyName}, {"nothing", nothing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXLAuthName read = this->roundTrip(c.name, kLogon);
        EXPECT_EQ(c.name.name().isSpecified(), read.name().isSpecified());
        EXPECT_EQ(c.name.domain().isSpecified(), read.domain().isSpecified());
        EXPECT_TRUE(c.name == read);
    }
    ASSERT_EQ(0, this->it->seek(kLogon));
    EXPECT_EQ(std::string(agentNamespaceName()) + ":authname", this->it->getType());
}

TYPED_TEST(RecordsTest, AuthNameWithBrokenRealmIsRefusedWhole) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.newChild(kLogon));
    ASSERT_EQ(0, it.putValue(std::string("bob"), kName));
    ASSERT_EQ(0, it.putValue(std::string("no-guid"), kRealm));
    QXLAuthName name("kept");
    // Id 0 stands for the element the iterator is in. The name "bob" is readable and was written
    // before the broken realm, so the reader must not hand over any part until the whole record
    // has been read; otherwise "kept" would be lost.
    EXPECT_EQ(-1, it.getObj(name, 0));
    EXPECT_EQ("kept", name.name().get());
}

TYPED_TEST(RecordsTest, TokenRoundTrip) {
    QXLToken token;
    // The zero byte in the middle and the 255 at the end show that the bytes are carried by length
    // and by full value, not as zero-terminated text.
    token.setBytes({1, 2, 0, 255});
    token.groups = {sid({10}), sid({11, 0})};
    token.denied = {sid({20})};
    token.roles = {"admin", "viewer"};
    EXPECT_TRUE(token == this->roundTrip(token, kAuth));
    QXLToken empty;
    EXPECT_TRUE(empty == this->roundTrip(empty, kAuth));
    ASSERT_EQ(0, this->it->seek(kAuth));
    EXPECT_EQ(std::string(agentNamespaceName()) + ":token", this->it->getType());
}

TYPED_TEST(RecordsTest, EIDIsWrittenAsItsText) {
    QXLEID eid(REALM);
    EXPECT_EQ(REALM, this->roundTrip(eid, kEid));
    std::string text;
    ASSERT_EQ(0, this->it->getValue(text, kEid));
    EXPECT_EQ("6c1a0f2e-0b5d-4a8e-9f1c-2d3e4f5a6b7c", text);
    // The comma makes the seek happen before getType(). An EID is written as a plain value, so its
    // element has no type, unlike the records above.
    EXPECT_EQ("", (this->it->seek(kEid), this->it->getType()));
}

TYPED_TEST(RecordsTest, InfoWithNestedParameters) {
    QXLInfo info("Copying", "", true);
    QXLInfo child("k1", "child_id", false);
    child.addParameter("inner", QXLInfo("deep"));
    info.addParameter("child", child);
    // Parameters may repeat a key: both entries under "child" have to survive, together with the
    // nested "inner" of the first.
    info.addParameter("child", QXLInfo("second of the same key"));
    QXLInfo read = this->roundTrip(info);
    EXPECT_TRUE(info == read);
    EXPECT_EQ(2u, read.getParameters().count("child"));
}

TYPED_TEST(RecordsTest, ProgressDataAndEvent) {
    QXLRequestProgressData progress("op-1");
    progress.operation = "xslt.backup";
    progress.info = QXLInfo("The qxcp service was restarted.", "", true);
    progress.origin = "xslt";
    progress.progress = 100;
    progress.status = 4;
    progress.eids.eids = {QXLEID(REALM), QXLEID(OTHER)};
    EXPECT_TRUE(progress == this->roundTrip(progress, kEvent));

    QXLEvent event;
    event.eid = REALM;
    event.time = 1204898709;
    event.category = 3;
    event.level = 2;
    event.source = "vzsrv";
    event.name = "env_status";
    event.sid = sid({7, 7});
    event.code = 6;
    event.info = QXLInfo("started");
    QXLEvent read = this->roundTrip(event, kEvent);
    EXPECT_EQ(event.eid, read.eid);
    EXPECT_EQ(event.time, read.time);
    EXPECT_EQ(event.category, read.category);
    EXPECT_EQ(event.level, read.level);
    EXPECT_EQ(event.source, read.source);
    EXPECT_EQ(event.name, read.name);
    EXPECT_EQ(event.sid, read.sid);
    EXPECT_EQ(event.code, read.code);
    EXPECT_TRUE(event.info == read.info);
    ASSERT_EQ(0, this->it->seek(kEvent));
    EXPECT_EQ(std::string(agentNamespaceName()) + ":event", this->it->getType());
}

TYPED_TEST(RecordsTest, AgentConfigurationFromAnEvent) {
    QXLMessageIterator& it = *this->it;
    // The event: /data/<eventTag>/authm/settings/{builtin_realm, realms}.
    QXLDirRealm dir;
    dir.setId(REALM);
    dir.setBaseDN("dc=node");
    ASSERT_EQ(0, it.newChild(kData));
    ASSERT_EQ(0, it.newChild(QXLConfiguration::eventTag));
    ASSERT_EQ(0, it.newChild(kAuthm));
    ASSERT_EQ(0, it.newChild(kSettings));
    ASSERT_EQ(0, it.putValue(REALM.toString(), std::string("builtin_realm")));
    ASSERT_EQ(0, it.newChild(kRealms));
    ASSERT_EQ(0, (QXLWriterID(QXLDirRealm::Writer(), kRealm)(it, dir)));
    // The configuration is looked up by its event tag among the children of the current element,
    // so the iterator has to come back from the realms to data first.
    ASSERT_EQ(0, it.seekRoot());
    ASSERT_EQ(0, it.seek(kData));

    QXLConfiguration conf;
    ASSERT_EQ(0, it.getObj(conf, QXLConfiguration::eventTag));
    ASSERT_TRUE(conf.getMessage());
    QXLConfiguration copy(conf);  // copies share the message
    EXPECT_EQ(conf.getMessage(), copy.getMessage());
    QXLGUID id;
    ASSERT_EQ(0, copy.getBuiltinRealmID(id));
    EXPECT_EQ(REALM, id);

    // Written back at another place, the sections read the same.
    ASSERT_EQ(0, it.seekRoot());
    ASSERT_EQ(0, it.putObj(conf, kConfig));
    QXLConfiguration again;
    ASSERT_EQ(0, it.getObj(again, kConfig));
    ASSERT_EQ(0, again.getBuiltinRealmID(id));
    std::unique_ptr<QXLMessageIterator> walk(again.getMessage()->newIterator());
    // The path has neither the event tag nor "config" in it: the configuration holds its sections
    // directly under /data of its own message, wherever they were read from.
    ASSERT_EQ(0, walk->seek(std::string("/data/authm/settings/realms")));
    QXLRealmList realms;
    // Id 0 reads the list from the realms element itself. The entries come back through a base
    // pointer, and the cast below shows that the reader rebuilt the concrete class.
    ASSERT_EQ(0, walk->getObject(realms, QXLRealmListReader(kRealm, QXL_READER_REQUIRED, false), 0));
    ASSERT_EQ(1u, realms.size());
    EXPECT_TRUE(boost::dynamic_pointer_cast<QXLDirRealm>(realms[0]));
}

TYPED_TEST(RecordsTest, EmptyAgentConfiguration) {
    QXLConfiguration empty;
    // Preset to a known value to show that a failed lookup leaves the caller's id alone.
    QXLGUID id = OTHER;
    EXPECT_EQ(-1, empty.getBuiltinRealmID(id));
    EXPECT_EQ(OTHER, id);
    // Writing an empty configuration writes nothing; an event element
    // without sections gives a configuration without a builtin realm.
    ASSERT_EQ(0, this->it->putObj(empty, kConfig));
    EXPECT_EQ("config", this->childNames());
    QXLConfiguration read;
    ASSERT_EQ(0, this->it->getObj(read, kConfig));
    ASSERT_TRUE(read.getMessage());
    EXPECT_EQ(-1, read.getBuiltinRealmID(id));
}

TYPED_TEST(RecordsTest, SessionValues) {
    QXLMsgFactory::setDefaultProtocol(typeid(QXLBinary));
    QXLMessageIterator& it = *this->it;

    QXLSession::ValueData text;
    EXPECT_EQ(kValue, text.getElementID());
    // Text that looks like markup has to come back as characters and must not turn into child
    // elements.
    text.setText("<a>plain</a>");
    ASSERT_EQ(0, it.putObj(text, kValue));
    QXLSession::ValueData readText;
    ASSERT_EQ(0, it.getObj(readText, kValue));
    std::string s;
    ASSERT_EQ(0, readText.getText(s));
    EXPECT_EQ("<a>plain</a>", s);

    QXLAuthName login("alice", "corp");
    login.realm() = REALM;
    QXLSession::ValueData record;
    ASSERT_EQ(0, record.putObj(login));
    QXLAuthName direct;
    // The record is readable at once, before it has been in the outer message; the steps after
    // this send it through that message and then through a copy of the value.
    ASSERT_EQ(0, record.getObj(direct));
    EXPECT_TRUE(login == direct);
    ASSERT_EQ(0, it.putObj(record, kAuth));
    QXLSession::ValueData readRecord;
    ASSERT_EQ(0, it.getObj(readRecord, kAuth));
    QXLSession::ValueData copy = readRecord;
    QXLAuthName back;
    ASSERT_EQ(0, copy.getObj(back));
    EXPECT_TRUE(login == back);
    EXPECT_EQ(std::string(agentNamespaceName()) + ":authname", (it.seek(kAuth), it.getType()));

    QXLAuthName untouched("x");
    EXPECT_EQ(-1, text.getObj(untouched));  // a text value holds no record
}

TYPED_TEST(RecordsTest, ChildTypes) {
    QXLMessageIterator& it = *this->it;
    struct Case {
        const char* what;
        std::vector<std::string> items;  // children "child_types" of the configuration
        bool specified;
        std::set<std::string> types;
    };
    // One empty item means "specified, but no types", which an absent list could not express. A
    // repeated "ct" collapses in the set: three items give two types.
    const Case cases[] = {
        {"no list", {}, false, {}},
        {"one empty item", {""}, true, {}},
        {"two types", {"ct", "vm", "ct"}, true, {"ct", "vm"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message lives through the whole loop, so each case gets an element of its own, conf0
        // to conf2; otherwise the items of an earlier case would be counted too.
        std::string name = "conf" + std::to_string(n++);
        ASSERT_EQ(0, it.seekRoot());
        ASSERT_EQ(0, it.newChild(name));
        for (const std::string& item : c.items) {
            ASSERT_EQ(0, it.newChild(kChildTypes));
            ASSERT_EQ(0, it.putValue(item, 0));
            ASSERT_EQ(0, it.seekParent());
        }
        QXLEnvConfig conf(&*this->it, 0);
        // Holds "stale" beforehand: a successful call has to replace the value, and with no list
        // it must leave an empty set that is unspecified.
        QXLOptionalProperty<std::set<std::string> > types(std::set<std::string>{"stale"});
        EXPECT_EQ(0, conf.getChildTypes(types));
        EXPECT_EQ(c.specified, types.isSpecified());
        EXPECT_EQ(c.types, types.get());
        QXLVEnvConfig copy;
        copy = QXLVEnvConfig(&*this->it);
        EXPECT_EQ(0, copy.getChildTypes(types));
        EXPECT_EQ(c.types, types.get());
    }
    // A default-constructed configuration stands on no element, so the call fails and leaves the
    // argument as it was, flag included. An existing element without a list succeeds instead and
    // clears it.
    QXLEnvConfig none;
    QXLOptionalProperty<std::set<std::string> > types(std::set<std::string>{"stale"});
    EXPECT_EQ(-1, none.getChildTypes(types));
    EXPECT_TRUE(types.isSpecified());
    EXPECT_EQ(1u, types.get().size());
}

// An environment record with its configuration, through each protocol;
// the reader refuses a record without a valid EID and keeps the old one.
TYPED_TEST(RecordsTest, EnvironmentRecord) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.newChild(std::string("conf")));
    ASSERT_EQ(0, it.newChild(std::string(QXLEnvConfig::osElement)));
    ASSERT_EQ(0, it.putObject(QXLOS("linux", "debian"), QXLOS::Writer(), 0));
    ASSERT_EQ(0, it.seekParent());
    // The configuration is bound to the conf element here and must keep that place when the
    // iterator moves to the root on the next line; the OS read back from the environment below
    // depends on it.
    QXLEnvConfig config(&it);
    ASSERT_EQ(0, it.seekRoot());

    QXLEnv env(QXLEID(guid("00000000-0000-0000-0000-000000000101")), config, QXLEnvStatus(3, 5));
    env.setParentEID(QXLEID(OTHER));
    env.setType("ct");
    env.setName("ct101");
    env.setAlertType(1);
    ASSERT_EQ(0, it.putObject(env, QXLEnv::Writer(), kData));
    QXLEnv read;
    ASSERT_EQ(0, it.getObject(read, QXLEnv::Reader(), kData));
    EXPECT_TRUE(read.getEID() == env.getEID());
    EXPECT_TRUE(read.getParentEID() == env.getParentEID());
    EXPECT_EQ("ct", read.getType());
    EXPECT_EQ("ct101", read.getName());
    EXPECT_EQ(3, read.getStatus().state);
    EXPECT_EQ(5, read.getStatus().transition);
    EXPECT_EQ(1, read.getAlertType());
    QXLOS os;
    ASSERT_EQ(0, read.getConfig().getOS(os));
    EXPECT_TRUE(os == QXLOS("linux", "debian"));

    // Without configuration and parent nothing of them is written.
    QXLEnv bare(QXLEID(REALM), QXLEnvConfig(), QXLEnvStatus(1, 0));
    // The element and the variable are both used again, so the parent and the configuration of
    // ct101 must be gone from each, not merely left out of the new record.
    ASSERT_EQ(0, it.putObject(bare, QXLEnv::Writer(), kData));
    ASSERT_EQ(0, it.getObject(read, QXLEnv::Reader(), kData));
    EXPECT_TRUE(read.getParentEID().isEmpty());
    EXPECT_FALSE(read.getConfig().getIterator());

    ASSERT_EQ(0, it.seek(kData));
    // Overwrites the EID inside the record written last; the rest of that record was readable a
    // moment ago, so the failure comes from the EID alone.
    ASSERT_EQ(0, it.putValue(std::string("not a guid"), std::string("eid")));
    ASSERT_EQ(0, it.seekParent());
    EXPECT_NE(0, it.getObject(read, QXLEnv::Reader(), kData));
    EXPECT_TRUE(read.getEID() == QXLEID(REALM)) << "the record read before stays";
}
