// QXLDirectorPrototype: each accesser's settings out of the configuration.
#include <cstdlib>
#include <memory>

#include "protocol/binary.h"
#include "qxl/director.h"
#include "protocol/element_ids.h"
#include "sdk/auto_destroy.h"
#include "sdk/message_iterator.h"

namespace QXL {

namespace {

constexpr int kData = elementId("data");

// Whether the iterator stands on an element. A configuration read from a
// file also has the text between its elements and its comments as
// children, which are not settings.
bool onElement(const QXLMessageIterator& it) {
    char* text = it.serializeFromChild();
    const bool element = text != nullptr && text[0] == '<' && text[1] != '!' && text[1] != '?';
    std::free(text);
    return element;
}

}  // namespace

QXLMessage* QXLDirectorPrototype::buildPoolSettings(const std::string& name) const {
    const QXLMessage* configuration = getConfiguration();
    if (!configuration) return nullptr;
    std::unique_ptr<const QXLMessageIterator> source(configuration->newIterator());
    if (!source || source->seek(std::string("/operators")) != 0) return nullptr;
    if (name.empty() || source->firstChild(name) != 0) {
        if (source->seek(std::string("/operators")) != 0 || source->firstChild(std::string("default_pool")) != 0)
            return nullptr;
    }

    auto_destroy<QXLMessage> settings(new QXLBinary());
    if (settings->create("packet") != 0) return nullptr;
    std::unique_ptr<QXLMessageIterator> target(settings->newIterator());
    if (!target || target->newChild(kData) != 0 || target->newChild(getID()) != 0 ||
        target->newChild(std::string("configuration")) != 0)
        return nullptr;
    if (source->firstChild() == 0) {
        do {
            if (onElement(*source) && target->copyToChild(source.get()) != 0) return nullptr;
        } while (source->nextSibling() == 0);
    }
    return settings.release();
}

int QXLDirectorPrototype::reconfigure() {
    QXLOperatorFunctionalPrototype::reconfigure();
    const QXLMessage* configuration = getConfiguration();
    if (!configuration) return -1;
    std::unique_ptr<const QXLMessageIterator> it(configuration->newIterator());
    if (!it || it->seek(std::string("/operators")) != 0) return -1;

    accessers_t accessers = m_accessers;
    for (auto& entry : accessers) {
        if (!entry.second) continue;
        QXLMessagePtr settings(buildPoolSettings(entry.first));
        if (!settings) continue;
        // The accesser reads the director's configuration: this pool's
        // settings stand in for it while the accesser takes them.
        QXLMessagePtr own(std::move(m_configuration));
        m_configuration = std::move(settings);
        entry.second->reconfigure();
        m_configuration = std::move(own);
    }
    return 0;
}

}  // namespace QXL
