#include "restore_settings.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace {

std::string textAt(QXL::QXLMessageIterator& it, const char* path) {
    std::string text;
    if (it.seek(std::string(path)) != 0 || it.getValue(text, std::string()) != 0) return std::string();
    return text;
}

// A positive decimal number up to `most`; `fallback` for anything else.
int positive(const std::string& text, int fallback, int most) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
    const int value = std::atoi(text.c_str());
    return value > 0 && value <= most ? value : fallback;
}

}  // namespace

void RestoreSettings::read(const QXL::QXLMessage* configuration) {
    std::unique_ptr<QXL::QXLMessageIterator> it(
        configuration ? const_cast<QXL::QXLMessage*>(configuration)->newIterator() : nullptr);
    if (!it) return;
    const std::string command = textAt(*it, "/restore/mail_command");
    if (!command.empty()) mailCommand = command;
    mailTimeout = positive(textAt(*it, "/restore/mail_timeout"), mailTimeout, 600);
    linkLifetime = positive(textAt(*it, "/restore/link_lifetime"), linkLifetime, 86400);
    throttleCount = positive(textAt(*it, "/restore/throttle/count"), throttleCount, INT_MAX);
    throttlePeriod = positive(textAt(*it, "/restore/throttle/period"), throttlePeriod, 86400);
    answerTimeMs = positive(textAt(*it, "/restore/answer_time"), answerTimeMs, 60000);
}
