// Vocabulary maps: stepping over the vocabularies a filter lets through,
// over the items of one category or parameter id across vocabularies,
// vocabulary objects taken out of a map and put into another, and the two
// orders of vocabulary ids.
#include "qxl/voc_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"

namespace {

constexpr int kData = QXL::elementId("data");

using QXL::QXLVocID;
using QXL::QXLVocMap;

// The id and category are what readParameter and readCategory select by; the data is what stepped
// reports.
std::string item(const std::string& id, const std::string& category, const std::string& value) {
    return "<item><id>" + id + "</id><category>" + category + "</category><data>" + value + "</data></item>";
}

// Adds the version as an item of its own ahead of the given ones, so each vocabulary holds one
// item more than its caller passes.
std::string vocabulary(const std::string& name, const std::string& version, const std::string& items) {
    return "<vocabulary><name>" + name + "</name>" + item("vocversion", "vocabulary", version) + items +
           "</vocabulary>";
}

// Three vocabularies; "state" items in two of them.
const std::string kMap = "<packet>" +
                         vocabulary("Basic", "4.0.0", item("tolvaradmin", "settings", "web")) +
                         vocabulary("States", "1.0", item("6", "state", "running") + item("7", "state", "stopped")) +
                         vocabulary("Other", "2.0", item("3", "state", "mounted")) + "</packet>";

// The tests pass the new message on to a map, by constructor or setMessage, or keep using it as an
// insert target; none of them destroys it.
QXL::QXLMessage* parse(const std::string& xml) {
    QXL::QXLMessage* m = new QXL::QXLBinary;
    std::string text = xml;
    EXPECT_EQ(0, m->parse(&text[0])) << xml;
    return m;
}

// The version stays empty because the set compares names alone: "States" here lets "States 1.0"
// through. A repeated name is kept once.
QXLVocMap::IDSet names(const std::vector<std::string>& list) {
    QXLVocMap::IDSet set;
    for (const std::string& n : list) set.insert(QXLVocID(n.c_str(), std::string()));
    return set;
}

// "name version" of every vocabulary the map shows, in order.
std::vector<std::string> listed(const QXLVocMap& map) {
    std::vector<std::string> out;
    std::unique_ptr<QXL::QXLVocMapIterator> it(map.read());
    // A map without a message gives a null iterator, and one that shows nothing fails on the first
    // step; both end as an empty list.
    if (!it || it->firstVocabulary() != 0) return out;
    do {
        QXLVocID id = it->getVocID();
        out.push_back(std::string(id.getName().c_str()) + " " + id.getVersion().c_str());
    } while (it->nextVocabulary() == 0);
    return out;
}

// "id=value" of every item an iterator steps over.
std::vector<std::string> stepped(QXL::QXLVocIterator* raw) {
    // Takes ownership at once, so the iterator is freed on the early return too.
    std::unique_ptr<QXL::QXLVocIterator> it(raw);
    std::vector<std::string> out;
    if (!it || it->firstParameter() != 0) return out;
    do {
        std::string id, value;
        it->getID(id);
        it->getValue(value, kData);
        out.push_back(id + "=" + value);
    } while (it->nextParameter() == 0);
    // A failed step leaves the iterator on the last item.
    std::string id;
    EXPECT_EQ(0, it->getID(id));
    // The id is the part before the "=": for "3=mounted" the iterator must still answer "3". The
    // list cannot be empty here, as the loop body has run at least once.
    EXPECT_EQ(out.back().substr(0, out.back().find('=')), id);
    return out;
}

typedef std::vector<std::string> Texts;

TEST(VocMapTest, FilterShowsOnlyTheNamedVocabularies) {
    // An empty filter shows everything, and an unknown name shows nothing. The order is the map's,
    // not the filter's: asking for "Other" and "Basic" gives "Basic" first.
    struct Case {
        Texts filter;
        Texts shown;
    } cases[] = {
        {{}, {"Basic 4.0.0", "States 1.0", "Other 2.0"}},
        {{"States"}, {"States 1.0"}},
        {{"Other", "Basic"}, {"Basic 4.0.0", "Other 2.0"}},
        {{"Missing"}, {}},
    };
    for (const Case& c : cases) {
        QXLVocMap map(parse(kMap), names(c.filter));
        EXPECT_EQ(c.shown, listed(map));
    }
}

TEST(VocMapTest, CategoryAndParameterItemsAreSteppedAcrossVocabularies) {
    QXLVocMap all(parse(kMap), QXLVocMap::IDSet());
    // The step from 7 to 3 crosses from "States" into "Other"; "Basic" has no state item and is
    // passed over.
    EXPECT_EQ((Texts{"6=running", "7=stopped", "3=mounted"}), stepped(all.readCategory("state")));
    EXPECT_EQ((Texts{"tolvaradmin=web"}), stepped(all.readParameter("tolvaradmin")));
    // The version item belongs to the category "vocabulary" of each.
    EXPECT_EQ((Texts{"vocversion=4.0.0", "vocversion=1.0", "vocversion=2.0"}),
              stepped(all.readCategory("vocabulary")));

    // The filter holds for items as well: 6 and 7 belong to "States" and stay out.
    QXLVocMap other(parse(kMap), names({"Other"}));
    EXPECT_EQ((Texts{"3=mounted"}), stepped(other.readCategory("state")));

    // An unknown category still gives an iterator, unlike a map without a message; it is the
    // stepping that fails.
    std::unique_ptr<QXL::QXLVocIterator> none(all.readCategory("no-such-category"));
    ASSERT_TRUE(none);
    EXPECT_NE(0, none->firstParameter());
    EXPECT_NE(0, none->nextParameter());
}

TEST(VocMapTest, MapWithoutMessageReadsNothingUntilGivenOne) {
    QXLVocMap map(nullptr, QXLVocMap::IDSet());
    EXPECT_EQ(nullptr, map.read());
    EXPECT_EQ(nullptr, map.readCategory("state"));
    // A message without vocabularies is enough for read to give an iterator, though there is
    // nothing to step to.
    map.setMessage(parse("<packet/>"));
    std::unique_ptr<QXL::QXLVocMapIterator> it(map.read());
    ASSERT_TRUE(it);
    EXPECT_NE(0, it->firstVocabulary());
    // A later message takes the place of the earlier one, and the same map now shows all three
    // vocabularies.
    map.setMessage(parse(kMap));
    EXPECT_EQ(3u, listed(map).size());
}

TEST(VocMapTest, VocabularyReadFromOneMapIsInsertedIntoAnother) {
    QXLVocMap source(parse(kMap), QXLVocMap::IDSet());
    std::unique_ptr<QXL::QXLVocMapIterator> it(source.read());
    ASSERT_EQ(0, it->firstVocabulary());
    // The first step stands on "Basic", the second on "States", which is the one read out below.
    ASSERT_EQ(0, it->nextVocabulary());
    QXL::QXLVocPrototypeSP states(new QXL::QXLVocPrototype(nullptr));
    EXPECT_TRUE(states->isEmpty());
    ASSERT_EQ(0, it->getObject(*states, QXL::QXLVocPrototype::Reader(), 0));
    EXPECT_STREQ("States", states->getID().getName().c_str());
    EXPECT_STREQ("1.0", states->getID().getVersion().c_str());
    std::string value;
    EXPECT_EQ(0, states->getValue("state", "7", value));
    EXPECT_EQ("stopped", value);
    // Category and id must both match: 7 exists, but under "state".
    EXPECT_NE(0, states->getValue("settings", "7", value));

    // The reader refuses what is no vocabulary and leaves the object as it was.
    it->seekRoot();
    EXPECT_NE(0, it->getObject(*states, QXL::QXLVocPrototype::Reader(), 0));
    EXPECT_STREQ("States", states->getID().getName().c_str());

    QXL::QXLMessage* target = parse("<packet/>");
    EXPECT_EQ(0, QXLVocMap::insert(target, states->getID(), states));
    // An id without a name is refused, and the listing below shows that the attempt added nothing
    // to the target.
    EXPECT_NE(0, QXLVocMap::insert(target, QXLVocID(), new QXL::QXLVocPrototype(nullptr)));
    // Made after the inserts, so it reads the finished message; the items come through with their
    // ids and order intact.
    QXLVocMap copy(target, QXLVocMap::IDSet());
    EXPECT_EQ((Texts{"States 1.0"}), listed(copy));
    EXPECT_EQ((Texts{"6=running", "7=stopped"}), stepped(copy.readCategory("state")));
}

TEST(VocMapTest, IdsOrderByNameThenVersionAndUniqueNameIgnoresTheVersion) {
    QXLVocID a1("a", "1"), a2("a", "2"), b1("b", "1"), unnamed(nullptr, "1");
    EXPECT_TRUE(a2 < b1);
    EXPECT_FALSE(b1 < a2);
    EXPECT_TRUE(a1 < a2);
    EXPECT_TRUE(unnamed < a1);
    EXPECT_FALSE(a1 < unnamed);

    QXLVocMap::QXLVocIDSortUniqueName byName;
    // Neither comes before the other, which makes two versions of one name equivalent to a set.
    EXPECT_FALSE(byName(a1, a2));
    EXPECT_FALSE(byName(a2, a1));
    EXPECT_TRUE(byName(a2, b1));
    // a2 goes in first, so a1 is dropped as its equal; two entries remain and the one for "a"
    // carries version "2".
    QXLVocMap::IDSet set{a2, a1, b1};
    ASSERT_EQ(2u, set.size());
    EXPECT_STREQ("2", set.begin()->getVersion().c_str());
}

}  // namespace
