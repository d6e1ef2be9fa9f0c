// The system manager's client: the node's vocabularies and the ping.
#include <memory>

#include "qxl/manager_clients.h"

namespace QXL {

namespace {
// A copy of the answer's element, whatever it holds.
class TreeReader : public QXLMsgReader {
public:
    explicit TreeReader(boost::shared_ptr<const QXLMessage>* tree) : m_tree(tree) {}
    int read(const QXLMessageIterator& answer) override {
        QXLSession::ValueData copy;
        int rc = QXLSession::ValueData::Reader()(answer, copy);
        if (rc != 0 || !copy.isTree()) return rc ? rc : -1;
        if (m_tree) *m_tree = copy.getTree();
        return 0;
    }

private:
    boost::shared_ptr<const QXLMessage>* m_tree;
};
}  // namespace

QXLSystemAgent::QXLSystemAgent(const QXLEID& eid, const boost::intrusive_ptr<QXLAccessProviderPrototype>& provider)
    : QXLRequestModificatorAgent<QXLSystemAgent>(eid, provider) {
    setTarget("system");
}

int QXLSystemAgent::getVocabulary(const std::string& name, boost::shared_ptr<const QXLMessage>* answer) {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("get_vocabulary", 0, nullptr));
    if (!it) return dropRequest(m_request);
    if (!name.empty() && it->putValue(name, std::string("name")) != 0) return dropRequest(m_request);
    return endCommandWithAnswer(new TreeReader(answer));
}

int QXLSystemAgent::ping() {
    std::unique_ptr<QXLMessageIterator> it(beginCommand("ping", 0, nullptr));
    if (!it) return dropRequest(m_request);
    return endCommandWithAnswer(new QXLOKReader());
}

}  // namespace QXL
