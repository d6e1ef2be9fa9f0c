// The system manager's client (the node's vocabularies and the ping) and
// the server group manager's vocabulary of a node of the cluster.
#include <memory>

#include "log_on_fields.h"
#include "protocol/binary.h"
#include "protocol/element_ids.h"
#include "qxl/manager_clients.h"
#include "sdk/message_factory.h"
#include "voc_layout.h"

namespace QXL {

namespace {
// Sends commands to the targets "system" and "servergroupm" and turns their answers into objects
// the caller can keep. The command methods begin a command, write the parameters, drop the request
// if that fails, and otherwise end it with a reader for the answer. Vocabularies come back in two
// forms: one reader copies the answer's element as a tree, the other gathers the vocabularies
// below it into a new packet for a QXLVocMap. Both agents share that second reader and the helper
// that writes lists of texts.
constexpr int kName = elementId("name");
constexpr int kCategory = elementId("category");
constexpr int kParamId = elementId("id");
constexpr int kEid = elementId("eid");

// A copy of the answer's element, whatever it holds.
class TreeReader : public QXLMsgReader {
public:
    explicit TreeReader(boost::shared_ptr<const QXLMessage>* tree) : m_tree(tree) {}
    int read(const QXLMessageIterator& answer) override {
        QXLSession::ValueData copy;
        int rc = QXLSession::ValueData::Reader()(answer, copy);
        // A reader's error code passes through unchanged, while a value that was read but is no
        // tree becomes -1. So rc 0 with a plain value returns -1, and *m_tree stays untouched.
        if (rc != 0 || !copy.isTree()) return rc ? rc : -1;
        if (m_tree) *m_tree = copy.getTree();
        return 0;
    }

private:
    boost::shared_ptr<const QXLMessage>* m_tree;
};
// The vocabularies under the answer's element, as a vocabulary map
// message: a root "packet" holding a copy of each.
class VocMapReader : public QXLMsgReader {
public:
    explicit VocMapReader(QXLVocMap* map) : m_map(map) {}
    int read(const QXLMessageIterator& answer) override {
        QXLMessage* made = QXLMsgFactory::createNew();
        // If the factory makes no message, a QXLBinary takes its place. The holder destroys the
        // half-built message on each early return below.
        auto_destroy<QXLMessage> message(made ? made : new QXLBinary);
        if (message->create("packet") != 0) return -1;
        std::unique_ptr<QXLMessageIterator> to(message->newIterator());
        if (!to) return -1;
        // Finding no vocabulary is not an error: the map then receives a packet with nothing in
        // it.
        if (answer.firstChild(voclayout::VOCABULARY) == 0) {
            do {
                // Copies the element at which the answer stands, with to staying at the root, so
                // the copies become siblings under "packet".
                if (to->copyToChild(&answer) != 0) {
                    answer.seekParent();
                    return -1;
                }
            } while (answer.nextSibling(voclayout::VOCABULARY) == 0);
            answer.seekParent();
        }
        // The iterator works on the message, so it goes before the message changes owner. With a
        // null m_map there is no release, and the holder destroys the message on return.
        to.reset();
        if (m_map) m_map->setMessage(message.release());
        return 0;
    }

private:
    QXLVocMap* m_map;
};

// One child `id` per text under the command.
int putEach(QXLMessageIterator& at, int id, const std::vector<std::string>& texts) {
    // The texts {"a", "b"} give two children with the same id, in the order of the list. An empty
    // list writes nothing and succeeds.
    for (const std::string& text : texts) {
        if (at.newChild(id) != 0) return -1;
        int rc = at.putValue(text, 0);
        // Climbs back before rc is judged, so that the next text becomes a sibling and not a child
        // of this one.
        at.seekParent();
        if (rc != 0) return -1;
    }
    return 0;
}
}  // namespace

QXLSystemAgent::QXLSystemAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLSystemAgent>(eid, provider) {
    setTarget("system");
}

int QXLSystemAgent::getVocabulary(const std::string& name, boost::shared_ptr<const QXLMessage>* answer) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_vocabulary", 0, nullptr));
    if (!it) return dropRequest(m_request);
    // An empty name is left out, so the command then names no vocabulary.
    if (!name.empty() && it->putValue(name, std::string("name")) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new TreeReader(answer));
}

int QXLSystemAgent::getVocabulary(QXLVocMap* map, const std::vector<std::string>& names,
                                  const std::vector<std::string>& categories,
                                  const std::vector<std::string>& parameters) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_vocabulary", 0, nullptr));
    // The three lists go side by side under one command and are told apart only by their element
    // ids.
    if (!it || putEach(*it, kName, names) != 0 || putEach(*it, kCategory, categories) != 0 ||
        putEach(*it, kParamId, parameters) != 0)
        return dropRequest(m_request);
    return endCommandWithAnswer(new VocMapReader(map));
}

int QXLSystemAgent::generatePass(const QXLEID& env, QXLAuthName* name) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("generate_pass", 0, nullptr));
    // An empty env is left out of the command and is no error.
    if (!it || (!env.isEmpty() && it->putObj(env, kEid) != 0)) return dropRequest(m_request);
    return endCommandWithAnswer(new AnswerRecordReader<QXLAuthName>(name, "authname"));
}

int QXLSystemAgent::getConfiguration(QXLConfiguration* conf) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_config", 0, nullptr));
    if (!it) return dropRequest(m_request);
    // Read into a local first, so *conf changes only on success, and a null conf still has the
    // answer parsed and its result reported. The reader refers to this local, so the answer must
    // be read before the method returns.
    QXLConfiguration read;
    int rc = endCommandWithAnswer(
        newQXLReaderData(read, QXLConfiguration::Reader(), QXLConfiguration::eventTag, QXL_READER_REQUIRED));
    if (rc == 0 && conf) *conf = read;
    return rc;
}

int QXLSystemAgent::ping() {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("ping", 0, nullptr));
    if (!it) return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

QXLServerGroupAgent::QXLServerGroupAgent(const QXLEID& eid,
                                         const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLServerGroupAgent>(eid, provider) {
    setTarget("servergroupm");
}

int QXLServerGroupAgent::getVocabulary(QXLVocMap* map, const QXLVocMap::IDSet& ids) {
    std::vector<std::string> names;
    // Only the name of each id is sent. An empty set therefore sends a command without any name.
    for (const QXLVocID& id : ids) names.push_back(id.getName().c_str());
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_vocabulary", 0, nullptr));
    if (!it || putEach(*it, kName, names) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new VocMapReader(map));
}

}  // namespace QXL
