/*
 * Round-trips data through the reader and writer functors on a message iterator, running each
 * typed test once for every protocol in MessageProtocols. A test usually writes elements, reads
 * them back, then checks the return code, the data and often where the iterator stands. The
 * iterator's position is shared state: newChild and seek move down, and later calls work relative
 * to that spot, so the seekParent and seekRoot calls between steps matter. The closing tests use
 * no message and check the registries that map type strings to derived parsers.
 */
#include "sdk/reader_writer.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "message_protocols.h"
#include "protocol/element_ids.h"
#include "sdk/guid.h"
#include "sdk/msg_reader.h"
#include "sdk/realm_records.h"

using namespace QXL;

namespace {

constexpr int NAME = QXL::elementId("name");
constexpr int VALUE = QXL::elementId("value");
constexpr int ITEM = QXL::elementId("item");
constexpr int EID = QXL::elementId("eid");
constexpr int SUBSCRIBE = QXL::elementId("subscribe");
constexpr int HOST = QXL::elementId("host");
constexpr int DST = QXL::elementId("dst");
constexpr int CONFIG = QXL::elementId("config");
constexpr int REALMS = QXL::elementId("realms");
constexpr int HTTP_REQUEST = QXL::elementId("http_request");
constexpr int DATA = QXL::elementId("data");
constexpr int OK_ELEMENT = QXL::elementId("ok");
constexpr int REALM = QXL::elementId("realm");
constexpr int AGENT_NAMESPACE = QXL::elementId("qxa");
// Has to be above 100, or Typed would be written without a type and
// TypeIsWrittenOnlyAboveOneHundred would fail.
constexpr int ENV_TYPE = QXL::typeId("env");

// EXPECT rather than ASSERT, because ASSERT needs a function returning void. A text that does not
// parse is therefore reported, but g is still returned.
QXLGUID guid(const char* text) {
    QXLGUID g;
    EXPECT_EQ(0, g.fromString(text));
    return g;
}

// Initialised with the other namespace-scope objects, so guid() runs here outside any test.
const QXLGUID G1 = guid("00000000-0000-0000-0000-000000000001");
const QXLGUID G2 = guid("00000000-0000-0000-0000-000000000002");
const QXLGUID G3 = guid("00000000-0000-0000-0000-000000000003");

// A record type whose writer declares a type id above 100 ("env"): written.
struct Typed {
    std::string text;
    struct Writer : QXLWriterBase {
        static int getNSID() { return AGENT_NAMESPACE; }
        static int getTypeID() { return ENV_TYPE; }
        // Writes only the content: putObject has already made the element and moved onto it, so
        // NAME ends up as its child.
        int operator()(QXLMessageIterator& it, const Typed& t) const { return it.putValue(t.text, NAME); }
    };
};

// The same with the default type id 50: no type is written.
struct Untyped {
    std::string text;
    struct Writer : QXLWriterBase {
        int operator()(QXLMessageIterator& it, const Untyped& t) const { return it.putValue(t.text, NAME); }
    };
};

// A realm written with an element type nobody registered.
struct StrangeRealmWriter : QXLWriterBase {
    static const char* getStrNSID() { return agentNamespaceName(); }
    static const char* getStrTypeID() { return "strange_realm"; }
    // The body is exactly that of a plain realm and only the type string differs, which is why the
    // default parser can still read it.
    int operator()(QXLMessageIterator& it, const QXLRealm& realm) const { return QXLRealm::Writer()(it, realm); }
};

// Fails on the text "bad", so a list writer stops there.
struct PickyWriter : QXLWriterBase {
    // Id 0 puts the text on the current node, which the list writer has already created. Refusing
    // "bad" therefore leaves an empty element behind.
    int operator()(QXLMessageIterator& it, const std::string& s) const {
        return s == "bad" ? -1 : it.putValue(s, 0);
    }
};

int copyChild(const QXLMessageIterator& from, QXLMessageIterator& to) { return to.copyToChild(&from); }
// The functor type is a plain function pointer, and the second argument is a destination iterator
// instead of an object to fill.
typedef QXLReaderListAllT<int (*)(const QXLMessageIterator&, QXLMessageIterator&)> CopyAll;

// Three layers: the list reader finds the children with the given key, the set reader inserts each
// result, and the string reader decodes one child. The first template argument is the key's type,
// int for element ids.
typedef QXLReaderListT<int, QXLReaderSetDataT<QXLReaderString> > StringSetReader;
typedef QXLReaderIDT<int, QXLReaderString> StringField;
typedef QXLReaderListT<int, QXLReaderListDataT<QXLReaderPairItemT<StringField, StringField> > > PairListReader;

// Both fields are required whatever the flags say. The flags only decide whether having no items
// at all is an error, so an optional list still fails on an incomplete item.
PairListReader pairListReader(QXLReaderFlags flags) {
    StringField name(QXLReaderString(), NAME, QXL_READER_REQUIRED);
    StringField value(QXLReaderString(), VALUE, QXL_READER_REQUIRED);
    return PairListReader(QXLReaderListDataT<QXLReaderPairItemT<StringField, StringField> >(
                              QXLReaderPairItemT<StringField, StringField>(name, value)),
                          ITEM, flags);
}

}  // namespace

// The base class depends on Protocol, so tests must reach its members through this->.
template <class Protocol>
class ReaderWriterTest : public MessageTest<Protocol> {};
TYPED_TEST_SUITE(ReaderWriterTest, MessageProtocols);

TYPED_TEST(ReaderWriterTest, PutObjectAtCurrentNodeAddsNoChild) {
    QXLMessageIterator& it = *this->it;
    // newChild leaves the iterator on the new eid element, so the putObj with id 0 below writes
    // there and not on the packet.
    ASSERT_EQ(0, it.newChild(EID));
    ASSERT_EQ(0, it.putObj(QXLEID(G1), 0));
    EXPECT_EQ("", this->childNames());
    QXLEID read;
    EXPECT_EQ(0, it.getObj(read, 0));  // id 0 reads the current node itself
    EXPECT_EQ(G1, read);
}

TYPED_TEST(ReaderWriterTest, PutObjectReplacesTheChildAndMovesItLast) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.putObj(QXLEID(G1), EID));
    ASSERT_EQ(0, it.putValue(std::string("x"), NAME));
    ASSERT_EQ(0, it.putObj(QXLEID(G2), EID));
    // The first eid stood before name. Its replacement is appended, so the order becomes name, eid
    // and there is still just one eid.
    EXPECT_EQ("name,eid", this->childNames());
    QXLEID read;
    ASSERT_EQ(0, it.getObj(read, EID));
    EXPECT_EQ(G2, read);
    EXPECT_EQ("packet", it.getName());  // back where it started
}

TYPED_TEST(ReaderWriterTest, GetObjectOfMissingChildFailsAndKeepsTheObject) {
    // Starts as G3 so that clearing or overwriting the object on failure would show.
    QXLEID read(G3);
    EXPECT_EQ(-1, this->it->getObj(read, EID));
    EXPECT_EQ(G3, read);
    // A keyed reader built optional answers 0 for the same, still untouched.
    EXPECT_EQ(0, QXLReaderID(QXLGUID::Reader(), EID, QXL_READER_OPTIONAL)(*this->it, read));
    EXPECT_EQ(G3, read);
}

TYPED_TEST(ReaderWriterTest, TypeIsWrittenOnlyAboveOneHundred) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.putObject(Untyped{"u"}, Untyped::Writer(), HOST));
    ASSERT_EQ(0, it.putObject(Typed{"t"}, Typed::Writer(), DST));
    ASSERT_EQ(0, it.seek(HOST));
    EXPECT_EQ("", it.getType());
    // The iterator is inside host, and dst is its sibling, so it has to go back up before seeking.
    ASSERT_EQ(0, it.seekRoot());
    ASSERT_EQ(0, it.seek(DST));
    EXPECT_EQ(std::string(agentNamespaceName()) + ":env", it.getType());
    std::string text;
    EXPECT_EQ(0, it.getValue(text, NAME));
    EXPECT_EQ("t", text);
}

TYPED_TEST(ReaderWriterTest, StringSetRoundTripAndDuplicatesCollapse) {
    QXLMessageIterator& it = *this->it;
    const std::set<std::string> names = {"events", "progress", "qxaconfig"};
    // putObject makes one subscribe element and the list writer puts one name child in it per
    // string, three here.
    ASSERT_EQ(0, it.putObject(names, QXLWriterList(QXLWriterString(), NAME), SUBSCRIBE));
    std::set<std::string> read;
    StringSetReader reader(QXLReaderSetDataT<QXLReaderString>(), NAME, QXL_READER_REQUIRED);
    ASSERT_EQ(0, it.getObject(read, reader, SUBSCRIBE));
    EXPECT_EQ(names, read);

    const std::vector<std::string> repeated = {"b", "a", "b", "a"};
    ASSERT_EQ(0, it.putObject(repeated, QXLWriterList(QXLWriterString(), std::string("role")), CONFIG));
    std::set<std::string> roles = {"kept"};  // not emptied first
    // The key is a std::string here, matching the "role" given to the writer.
    QXLReaderListT<std::string, QXLReaderSetDataT<QXLReaderString> > roleReader(
        QXLReaderSetDataT<QXLReaderString>(), "role", QXL_READER_OPTIONAL);
    ASSERT_EQ(0, it.getObject(roles, roleReader, CONFIG));
    // Four role elements are read; the second "b" and "a" add nothing and "kept" survives, giving
    // three entries. The extra parentheses stop the macro from splitting its arguments at the
    // commas inside the braces.
    EXPECT_EQ((std::set<std::string>{"a", "b", "kept"}), roles);
}

TYPED_TEST(ReaderWriterTest, ListWithoutItemsIsAnErrorOnlyWhenRequired) {
    QXLMessageIterator& it = *this->it;
    // An empty vector still creates the subscribe element. The -1 below thus comes from the list
    // reader finding no items, not from a missing element.
    ASSERT_EQ(0, it.putObject(std::vector<std::string>(), QXLWriterList(QXLWriterString(), NAME), SUBSCRIBE));
    std::set<std::string> read;
    StringSetReader required(QXLReaderSetDataT<QXLReaderString>(), NAME, QXL_READER_REQUIRED);
    StringSetReader optional(QXLReaderSetDataT<QXLReaderString>(), NAME, QXL_READER_OPTIONAL);
    EXPECT_EQ(-1, it.getObject(read, required, SUBSCRIBE));
    EXPECT_EQ(0, it.getObject(read, optional, SUBSCRIBE));
    EXPECT_TRUE(read.empty());
    // The list element itself is required by getObject.
    EXPECT_EQ(-1, it.getObject(read, optional, CONFIG));
}

TYPED_TEST(ReaderWriterTest, ListWriterStopsAtTheFirstFailure) {
    QXLMessageIterator& it = *this->it;
    const std::vector<std::string> items = {"a", "bad", "c"};
    // The item writer's -1 comes back as 1, so callers must test for nonzero, not for a negative
    // result.
    EXPECT_EQ(1, it.putObject(items, QXLWriterList(PickyWriter(), NAME), SUBSCRIBE));
    std::set<std::string> read;
    StringSetReader reader(QXLReaderSetDataT<QXLReaderString>(), NAME, QXL_READER_REQUIRED);
    // The failed write is not rolled back: subscribe is still there with its first two elements.
    ASSERT_EQ(0, it.getObject(read, reader, SUBSCRIBE));
    // "bad" got its element before the writer refused it; "c" never did.
    EXPECT_EQ((std::set<std::string>{"", "a"}), read);
}

TYPED_TEST(ReaderWriterTest, VectorReaderKeepsItemsBeforeTheFailingOne) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.newChild(REALMS));
    // A valid GUID follows the bad one, so a reader that skipped failures would return three items
    // instead of two.
    const char* texts[] = {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002",
                           "not a guid", "00000000-0000-0000-0000-000000000003"};
    for (const char* t : texts) {
        ASSERT_EQ(0, it.newChild(EID));
        // Written as raw text, since "not a guid" could not come from a QXLGUID.
        ASSERT_EQ(0, it.putValue(std::string(t), 0));
        ASSERT_EQ(0, it.seekParent());
    }
    ASSERT_EQ(0, it.seekParent());
    std::vector<QXLGUID> read;
    QXLReaderListT<int, QXLReaderListDataT<QXLGUID::Reader> > reader(QXLReaderListDataT<QXLGUID::Reader>(), EID,
                                                                    QXL_READER_REQUIRED);
    EXPECT_EQ(-1, it.getObject(read, reader, REALMS));
    EXPECT_EQ((std::vector<QXLGUID>{G1, G2}), read);
    // The position is restored even though the read failed.
    EXPECT_EQ("packet", it.getName());
}

TYPED_TEST(ReaderWriterTest, PairListFailsWhenAnItemLacksItsName) {
    QXLMessageIterator& it = *this->it;
    // The iterator stays on http_request, which is why the getObject calls below pass id 0 to read
    // the current node.
    ASSERT_EQ(0, it.newChild(HTTP_REQUEST));
    ASSERT_EQ(0, it.newChild(ITEM));
    ASSERT_EQ(0, it.putValue(std::string("user"), NAME));
    ASSERT_EQ(0, it.putValue(std::string("alice"), VALUE));
    ASSERT_EQ(0, it.seekParent());
    std::vector<std::pair<std::string, std::string> > read;
    ASSERT_EQ(0, it.getObject(read, pairListReader(QXL_READER_OPTIONAL), 0));
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ("user", read[0].first);
    EXPECT_EQ("alice", read[0].second);

    // Left open on purpose: the pair reader below works on the item the iterator stands on.
    ASSERT_EQ(0, it.newChild(ITEM));
    ASSERT_EQ(0, it.putValue(std::string("orphan"), VALUE));
    // The item alone: the value is not read once the name is missing.
    std::pair<std::string, std::string> pair("untouched", "untouched");
    StringField name(QXLReaderString(), NAME, QXL_READER_REQUIRED);
    StringField value(QXLReaderString(), VALUE, QXL_READER_REQUIRED);
    EXPECT_EQ(-1, (QXLReaderPairItemT<StringField, StringField>(name, value)(it, pair)));
    EXPECT_EQ("untouched", pair.second);
    ASSERT_EQ(0, it.seekParent());

    // Emptied so that the count below covers this read alone. The complete item is kept, the
    // orphan fails, and one entry remains despite the -1.
    read.clear();
    EXPECT_EQ(-1, it.getObject(read, pairListReader(QXL_READER_OPTIONAL), 0));
    EXPECT_EQ(1u, read.size());
}

TYPED_TEST(ReaderWriterTest, OKReader) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.newChild(DATA));
    {
        QXLOKReader plain;
        // data has no ok child yet, so the read fails.
        EXPECT_EQ(-1, plain.read(it));
    }
    ASSERT_EQ(0, it.newChild(OK_ELEMENT));
    ASSERT_EQ(0, it.seekParent());
    QXLOKReader plain, flagged(true);
    EXPECT_EQ(0, plain.read(it));
    EXPECT_EQ("ok", it.getName());  // stays on the element
    // The first read moved down to ok, and read looks for ok below the current node, so step back
    // to data first.
    ASSERT_EQ(0, it.seekParent());
    // Built with true, the reader reports a found ok as 1001 instead of 0, so nonzero does not
    // mean failure here.
    EXPECT_EQ(1001, flagged.read(it));
}

TYPED_TEST(ReaderWriterTest, MsgReaderDataFillsTheCallersObject) {
    QXLMessageIterator& it = *this->it;
    // The explicit length keeps the embedded zero byte: 6 + 1 + 5 = 12. Without it the string
    // would end after "secret".
    ASSERT_EQ(0, it.putValueBase64(std::string("secret\0bytes", 12), VALUE));
    std::string read;
    // The reader writes into read when it runs, not when it is made, so read must outlive it. The
    // caller owns the returned reader.
    std::unique_ptr<QXLMsgReader> reader(newQXLReaderData(read, QXLReaderBase64(), VALUE, QXL_READER_REQUIRED));
    EXPECT_EQ(0, reader->read(it));
    EXPECT_EQ(std::string("secret\0bytes", 12), read);
    std::unique_ptr<QXLMsgReader> missing(newQXLReaderData(read, QXLReaderString(), NAME, QXL_READER_REQUIRED));
    EXPECT_EQ(-1, missing->read(it));
}

TYPED_TEST(ReaderWriterTest, ListAllCopiesEveryChild) {
    QXLMessageIterator& it = *this->it;
    ASSERT_EQ(0, it.newChild(std::string("from")));
    ASSERT_EQ(0, it.putValue(std::string("a"), NAME));
    ASSERT_EQ(0, it.putObj(QXLEID(G1), EID));
    ASSERT_EQ(0, it.seekRoot());
    ASSERT_EQ(0, it.newChild(std::string("to")));
    ASSERT_EQ(0, it.newChild(std::string("empty")));
    ASSERT_EQ(0, it.seekRoot());

    // Copying needs two positions at once: it walks the children of from while the clone stays on
    // to.
    std::unique_ptr<QXLMessageIterator> to(it.clone(false));
    ASSERT_EQ(0, to->seek(std::string("to")));
    ASSERT_EQ(0, it.seek(std::string("from")));
    // Calls copyChild once per child, here for name and then eid, with the source iterator on that
    // child.
    ASSERT_EQ(0, CopyAll(copyChild, QXL_READER_REQUIRED)(it, *to));
    EXPECT_EQ("from", it.getName());
    QXLEID eid;
    ASSERT_EQ(0, to->getObj(eid, EID));
    EXPECT_EQ(G1, eid);
    std::string name;
    EXPECT_EQ(0, to->getValue(name, NAME));
    EXPECT_EQ("a", name);

    ASSERT_EQ(0, it.seekRoot());
    ASSERT_EQ(0, it.seek(std::string("to/empty")));
    // empty has no children, so copyChild is not called and the flag alone decides between -1 and
    // 0.
    EXPECT_EQ(-1, CopyAll(copyChild, QXL_READER_REQUIRED)(it, *to));
    EXPECT_EQ(0, CopyAll(copyChild, QXL_READER_OPTIONAL)(it, *to));
}

TYPED_TEST(ReaderWriterTest, ListAllStopsAtTheFirstRefusal) {
    QXLMessageIterator& it = *this->it;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, it.newChild(NAME));
        ASSERT_EQ(0, it.seekParent());
    }
    struct Counter {
        // The count lives outside the functor because operator() is const and the reader may work
        // on a copy.
        int* calls;
        int operator()(const QXLMessageIterator&, QXLMessageIterator&) const { return ++*calls == 2 ? 7 : 0; }
    };
    int calls = 0;
    std::unique_ptr<QXLMessageIterator> target(it.clone(false));
    // Returns 0, then 7, and the third child is not visited. The 7 is passed on unchanged, unlike
    // the list writer's result above.
    EXPECT_EQ(7, (QXLReaderListAllT<Counter>(Counter{&calls}, QXL_READER_REQUIRED)(it, *target)));
    EXPECT_EQ(2, calls);
    EXPECT_EQ("packet", it.getName());
}

TYPED_TEST(ReaderWriterTest, DerivedListMakesEachRealmOfItsOwnClass) {
    QXLMessageIterator& it = *this->it;
    QXLRealm plain;
    plain.setId(G1);
    plain.setName("containers");
    plain.setType(1000);
    QXLDirRealm dir;
    dir.setId(G2);
    dir.setName("ldap");
    dir.setType(1);
    dir.setMarked(true);
    dir.setBaseDN("dc=example,dc=com");

    ASSERT_EQ(0, it.newChild(REALMS));
    ASSERT_EQ(0, (QXLWriterID(QXLRealm::Writer(), REALM)(it, plain)));
    ASSERT_EQ(0, (QXLWriterID(QXLDirRealm::Writer(), REALM)(it, dir)));
    ASSERT_EQ(0, it.seekParent());

    QXLRealmList realms;
    // The false turns off the fallback to the default parser, so both realm types must have a
    // registered parser of their own.
    ASSERT_EQ(0, it.getObject(realms, QXLRealmListReader(REALM, QXL_READER_REQUIRED, false), REALMS));
    ASSERT_EQ(2u, realms.size());
    EXPECT_FALSE(boost::dynamic_pointer_cast<QXLDirRealm>(realms[0]));
    EXPECT_EQ(G1, realms[0]->getId());
    EXPECT_EQ("containers", realms[0]->getName());
    EXPECT_EQ(1000, realms[0]->getType());
    // The list holds base pointers; the cast succeeds only if the reader really created a
    // QXLDirRealm from the element's type.
    QXLDirRealmSP readDir = boost::dynamic_pointer_cast<QXLDirRealm>(realms[1]);
    ASSERT_TRUE(readDir);
    EXPECT_EQ(G2, readDir->getId());
    EXPECT_TRUE(readDir->isMarked());
    EXPECT_EQ("dc=example,dc=com", readDir->getBaseDN());
}

TYPED_TEST(ReaderWriterTest, RealmOfAnUnregisteredTypeNeedsTheDefaultParser) {
    QXLMessageIterator& it = *this->it;
    QXLRealm first, strange;
    first.setId(G1);
    strange.setId(G3);
    strange.setName("odd");
    ASSERT_EQ(0, it.newChild(REALMS));
    ASSERT_EQ(0, (QXLWriterID(QXLRealm::Writer(), REALM)(it, first)));
    ASSERT_EQ(0, (QXLWriterID(StrangeRealmWriter(), REALM)(it, strange)));
    ASSERT_EQ(0, it.seekParent());

    QXLRealmList realms;
    EXPECT_EQ(-1, it.getObject(realms, QXLRealmListReader(REALM, QXL_READER_REQUIRED, false), REALMS));
    EXPECT_EQ(1u, realms.size());  // the failed item is removed again

    realms.clear();
    // With the fallback on, the unknown type is read as a plain QXLRealm, and the fields that
    // class knows are filled.
    ASSERT_EQ(0, it.getObject(realms, QXLRealmListReader(REALM, QXL_READER_REQUIRED, true), REALMS));
    ASSERT_EQ(2u, realms.size());
    EXPECT_EQ(G3, realms[1]->getId());
    EXPECT_EQ("odd", realms[1]->getName());

    // A single derived read leaves the pointer alone when it fails.
    ASSERT_EQ(0, it.seek(REALMS));
    ASSERT_EQ(0, it.firstChild(REALM));
    ASSERT_EQ(0, it.nextSibling(REALM));
    QXLRealmSP kept(new QXLRealm);
    QXLRealm* before = kept.get();
    EXPECT_EQ(-1, (QXLReaderDerived<QXLRealm>(false)(it, kept)));
    EXPECT_EQ(before, kept.get());
}

// ------------------------------------------------ derived-parser registry

namespace {

struct Shape {
    virtual ~Shape() {}
};
// The registry tests never parse anything, so these readers can simply return 0.
struct Circle : Shape {
    struct Reader {
        int operator()(const QXLMessageIterator&, Circle&) const { return 0; }
    };
};
struct Square : Shape {
    struct Reader {
        int operator()(const QXLMessageIterator&, Square&) const { return 0; }
    };
};
// Each base class has its own registry. The realm parsers do not count here, which lets the test
// below expect it to be empty.
typedef QXLDerivedParserFactory<Shape> Shapes;

}  // namespace

TEST(DerivedParserTest, ParsersRemoveThemselves) {
    {
        // Constructing a parser registers it, and the true makes it the default. The block ends
        // its lifetime so that removal can be checked.
        QXLDerivedParser<Shape, Circle> circle("geo:circle", true);
        QXLDerivedParser<Shape, Square> square("geo:square");
        EXPECT_EQ(&circle, Shapes::defaultFactory());
        EXPECT_EQ(2u, Shapes::factories().size());
        EXPECT_EQ(2u, Shapes::factoriesByType().size());
        {
            // A second parser for Square under another string: both strings stay registered, while
            // the map by class holds one entry per class and now points to the newer parser.
            QXLDerivedParser<Shape, Square> other("geo:other");
            EXPECT_EQ(&other, Shapes::factoriesByType()[typeid(Square).name()]);
        }
        // Removing other takes out only its own string, and count looks a key up without inserting
        // it.
        EXPECT_EQ(1u, Shapes::factories().count("geo:square"));
        EXPECT_EQ(0u, Shapes::factories().count("geo:other"));
    }
    // Destroying the default parser leaves the registry without a default.
    EXPECT_EQ(nullptr, Shapes::defaultFactory());
    EXPECT_TRUE(Shapes::factories().empty());
    EXPECT_TRUE(Shapes::factoriesByType().empty());
}

TEST(DerivedParserTest, RealmParsersAreRegisteredByElementType) {
    typedef QXLDerivedParserFactory<QXLRealm> Realms;
    // Keys have the same "namespace:type" form that getType returns for a typed element.
    const std::string ns = agentNamespaceName();
    EXPECT_EQ("qxa", ns);
    EXPECT_EQ(1u, Realms::factories().count(ns + ":realm"));
    EXPECT_EQ(1u, Realms::factories().count(ns + ":dir_realm"));
    ASSERT_NE(nullptr, Realms::defaultFactory());
    // The plain realm parser is the default, which is why an unregistered type comes back as a
    // QXLRealm when the fallback is on.
    EXPECT_EQ(Realms::factories()[ns + ":realm"], Realms::defaultFactory());
}
