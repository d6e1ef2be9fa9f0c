// The directory manager's client.
#include <memory>

#include "qxl/dir_clients.h"
#include "protocol/element_ids.h"

namespace QXL {

namespace {

// Lets a caller bind the client to a realm and then search the directory in it. A successful
// initialize stores the realm in m_realm, and search needs it: it refuses to run while the realm
// is empty and otherwise sends it with the query. The answer's entries are gathered in a local
// list that reaches the caller only when all of them have read.
constexpr int REALM = elementId("realm");

// The answer's "entry" elements; an attribute's values are gathered under
// its name in the order they come.
class EntriesReader : public QXLMsgReader {
public:
    // The list may be null; the answer is then parsed and checked all the same, and only the
    // result is dropped.
    explicit EntriesReader(std::vector<QXLDirEntry>* entries) : m_entries(entries) {}
    int read(const QXLMessageIterator& answer) override {
        std::vector<QXLDirEntry> entries;
        if (answer.firstChild(std::string("entry")) == 0) {
            int rc = 0;
            do {
                QXLDirEntry entry;
                // The dn must read for every entry; a failure skips its attributes and ends the
                // outer loop.
                rc = answer.getValue(entry.dn, std::string("dn"));
                if (rc == 0 && answer.firstChild(std::string("attribute")) == 0) {
                    do {
                        std::string name, value;
                        rc = answer.getValue(name, std::string("name"));
                        if (rc == 0) rc = answer.getValue(value, std::string("value"));
                        // Leaves the loop while still inside the "attribute" level; the seekParent
                        // below brings the iterator back to the entry.
                        if (rc != 0) break;
                        // Looks for an attribute of this name already in the entry. With mail=a,
                        // cn=b, mail=c the third value finds the first name again, giving mail the
                        // values a and c, and cn the value b.
                        auto a = entry.attributes.begin();
                        while (a != entry.attributes.end() && a->first != name) ++a;
                        // The search ended without a match, so a can't be dereferenced yet; it is
                        // replaced by the iterator insert returns, which points at the new, empty
                        // value list.
                        if (a == entry.attributes.end())
                            a = entry.attributes.insert(a, std::make_pair(name, std::vector<std::string>()));
                        a->second.push_back(value);
                    } while (answer.nextSibling(std::string("attribute")) == 0);
                    answer.seekParent();
                }
                if (rc == 0) entries.push_back(entry);
            } while (rc == 0 && answer.nextSibling(std::string("entry")) == 0);
            answer.seekParent();
            // One unreadable entry fails the whole answer; the entries read before it are
            // discarded with the local list.
            if (rc != 0) return rc;
        }
        if (m_entries) m_entries->swap(entries);
        return 0;
    }

private:
    std::vector<QXLDirEntry>* m_entries;
};

}  // namespace

QXLDirMAgent::QXLDirMAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLDirM>(eid, provider) {
    setTarget("dirm");
}

int QXLDirMAgent::initialize(const QXLGUID& realm) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("initialize", 0, nullptr));
    if (!it || it->putObj(realm, REALM) != 0) return dropRequest(m_request);
    const int rc = endCommandWithAnswer(new QXLOKReader());
    // Stored only after the agent has accepted it. A failed call keeps the earlier realm, so a
    // client that was already initialised can still search there.
    if (rc == 0) m_realm = realm;
    return rc;
}

int QXLDirMAgent::search(std::vector<QXLDirEntry>* entries, const std::string& base, int scope,
                         const std::string& filter, const std::vector<std::string>& attributes, bool, int, int,
                         const std::vector<std::string>&) {
    // A client that was never initialised has no realm to search in.
    if (m_realm.isEmpty()) return -1;
    // Begun only after the realm test, so the early return above has no request to drop.
    std::unique_ptr<QXLMessageIterator> it(beginCommand("search", 0, nullptr));
    if (!it || it->putObj(m_realm, REALM) != 0 || it->putValue(base, std::string("base")) != 0 ||
        it->putValue(std::to_string(scope), std::string("scope")) != 0 ||
        it->putValue(filter, std::string("filter")) != 0)
        return dropRequest(m_request);
    // Each name becomes an "attribute" element of its own beside the others; an empty list writes
    // none.
    for (const std::string& name : attributes) {
        if (it->newChild(std::string("attribute")) != 0 || it->putValue(name, 0) != 0 ||
            it->seekParent() != 0)
            return dropRequest(m_request);
    }
    return endCommandWithAnswer(new EntriesReader(entries));
}

}  // namespace QXL
