// The process's vocabulary documents on their own: what a document is kept
// under (the node, the query, the very vocabulary objects), the bound with
// the least recently used dropped first, a dropped document living on with
// its last holder, and the order of its elements set before it is shared.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstddef>
#include <string>

#include "agent_exchange/vocabulary_document_cache.h"
#include "protocol/xml_owners.h"

namespace {

QXL::QXLEID eid(const char* text) {
    QXL::QXLEID id;
    id.fromString(text);
    return id;
}

const QXL::QXLEID kNode = eid("0f9d6c2a-1b3e-4d5f-8a7b-9c0d1e2f3a4b");
const QXL::QXLEID kOtherNode = eid("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c01");

// A document <root><a/><b/></root> with the text as the root's attribute.
XmlDocOwner document(const std::string& text) {
    XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "root", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, BAD_CAST "text", BAD_CAST text.c_str());
    xmlNewChild(root, nullptr, BAD_CAST "a", nullptr);
    xmlNewChild(root, nullptr, BAD_CAST "b", nullptr);
    return doc;
}

std::string textOf(const VocabularyDocumentCache::Document& doc) {
    return doc ? xml_text(XmlStringOwner(xmlGetProp(xmlDocGetRootElement(doc.get()), BAD_CAST "text")))
               : std::string("(none)");
}

// Vocabularies of the given name, each a new object.
QXCPVocabularies vocabularies(const char* name) {
    QXCPVocabularies made;
    made[QXL::QXLVocID(name, "4.0.0")] = new QXL::QXLVocPrototype(nullptr);
    return made;
}

TEST(VocabularyDocumentCacheTest, ADocumentIsFoundOnlyByWhatItWasMadeOf) {
    VocabularyDocumentCache cache;
    const QXCPVocabularies kept = vocabularies("Basic");
    const unsigned long before = cache.kept();
    VocabularyDocumentCache::Document doc = cache.keep(kNode, "q", kept, document("answer"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(before + 1, cache.kept());

    // The same objects in a map of its own are the same vocabularies.
    const QXCPVocabularies copy = kept;
    EXPECT_EQ(doc, cache.find(kNode, "q", copy));

    QXCPVocabularies renamed;
    renamed[QXL::QXLVocID("Other", "4.0.0")] = kept.begin()->second;
    QXCPVocabularies more = kept;
    more.insert(*vocabularies("More").begin());
    const struct {
        const char* what;
        QXL::QXLEID node;
        std::string query;
        QXCPVocabularies vocabularies;
    } misses[] = {
        {"another node", kOtherNode, "q", kept},
        {"another query", kNode, "q2", kept},
        {"loaded anew: the same name, another object", kNode, "q", vocabularies("Basic")},
        {"the same object under another name", kNode, "q", renamed},
        {"one vocabulary more", kNode, "q", more},
        {"none", kNode, "q", QXCPVocabularies()},
    };
    for (const auto& m : misses) EXPECT_FALSE(cache.find(m.node, m.query, m.vocabularies)) << m.what;

    // An answer kept meanwhile by someone else is the one answered.
    EXPECT_EQ(doc, cache.keep(kNode, "q", kept, document("later")));
    EXPECT_EQ("answer", textOf(cache.find(kNode, "q", kept)));
    EXPECT_EQ(before + 1, cache.kept());
    EXPECT_FALSE(cache.keep(kNode, "none", kept, XmlDocOwner()));
}

TEST(VocabularyDocumentCacheTest, TheLeastRecentlyUsedIsDroppedAndLivesOnWithItsHolder) {
    VocabularyDocumentCache cache;
    const QXCPVocabularies v = vocabularies("Basic");
    VocabularyDocumentCache::Document first = cache.keep(kNode, "0", v, document("0"));
    for (std::size_t i = 1; i < VocabularyDocumentCache::kCapacity; ++i)
        cache.keep(kNode, std::to_string(i), v, document(std::to_string(i)));
    EXPECT_EQ(VocabularyDocumentCache::kCapacity, cache.documents().size());

    // Asked for again, the first is the most recent: the second goes.
    EXPECT_TRUE(cache.find(kNode, "0", v));
    cache.keep(kNode, "new", v, document("new"));
    EXPECT_EQ(VocabularyDocumentCache::kCapacity, cache.documents().size());
    EXPECT_EQ("new", textOf(cache.documents().front()));
    EXPECT_FALSE(cache.find(kNode, "1", v));
    EXPECT_EQ("0", textOf(cache.find(kNode, "0", v)));

    // Dropped, the document is still whole for whoever holds it.
    for (std::size_t i = 0; i < VocabularyDocumentCache::kCapacity; ++i)
        cache.keep(kOtherNode, std::to_string(i), v, document("other"));
    EXPECT_FALSE(cache.find(kNode, "0", v));
    EXPECT_EQ("0", textOf(first));
    EXPECT_STREQ("b", reinterpret_cast<const char*>(xmlDocGetRootElement(first.get())->last->name));
}

TEST(VocabularyDocumentCacheTest, AKeptDocumentHasItsElementsOrdered) {
    VocabularyDocumentCache cache;
    VocabularyDocumentCache::Document doc = cache.keep(kNode, "q", vocabularies("Basic"), document("d"));
    ASSERT_TRUE(doc);
    // libxml2 keeps an element's place in document order as the negative
    // of its number where elements have no content of their own.
    long expected = -1;
    for (xmlNodePtr n = xmlDocGetRootElement(doc.get()); n; n = n == doc->children ? n->children : n->next)
        EXPECT_EQ(expected--, reinterpret_cast<std::ptrdiff_t>(n->content)) << n->name;
}

}  // namespace
