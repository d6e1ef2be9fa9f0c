#include "system_agent.h"

#include <memory>
#include <string>

#include "qxl/manager_clients.h"
#include "sdk/message_iterator.h"
#include "sdk/msg_reader.h"
#include "protocol/xml_owners.h"

namespace {
const char kConfigurationCommand[] = "configuration";
// The command's method setting the daemon expects.
const int kConfigurationMethod = 4;
// The daemon answers under the name of its director, not under the target
// the command was sent to: "ok" is looked for in every element below
// "data".
class ConfigurationAnswer : public QXL::QXLMsgReader {
public:
    int read(const QXL::QXLMessageIterator& answer) override {
        if (answer.seek(std::string("/data")) != 0 || answer.firstChild() != 0) return -1;
        do {
            if (answer.seekPresence(std::string("ok")) == 0) return 0;
        } while (answer.nextSibling() == 0);
        return -1;
    }
};

}  // namespace

QXCPSystemAgent::QXCPSystemAgent(const boost::intrusive_ptr<QXL::QXLAccessProviderPrototype>& provider)
    : QXL::QXLRequestModificatorAgent<QXCPSystemAgent>(QXL::QXLEID(), provider) {
    setTarget("system");
}

int QXCPSystemAgent::configuration(xmlDocPtr doc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    XmlStringOwner owner(text);
    if (!owner) return -1;
    std::unique_ptr<QXL::QXLMessageIterator> it(
        beginCommand(kConfigurationCommand, kConfigurationMethod, nullptr));
    const bool written = it && it->putValueBase64(std::string(xml_text(owner)), std::string()) == 0;
    it.reset();
    if (!written) {
        QXL::dropRequest(m_request);
        return -1;
    }
    return endCommandWithAnswer(new ConfigurationAnswer());
}
