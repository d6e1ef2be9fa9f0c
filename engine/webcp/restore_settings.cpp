#include "restore_settings.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "sdk/message.h"
#include "sdk/message_iterator.h"

namespace {

// The most of a written value a complaint shows.
const size_t kShownValue = 32;

std::string textAt(QXL::QXLMessageIterator& it, const std::string& path) {
    std::string text;
    if (it.seek(path) != 0 || it.getValue(text, std::string()) != 0) return std::string();
    return text;
}

// The setting's name as people write it: the section's own name and the
// value's path in it ("restore/throttle/count").
std::string settingName(const std::string& section, const char* name) {
    const size_t slash = section.rfind('/');
    return (slash == std::string::npos ? section : section.substr(slash + 1)) + "/" + name;
}

// A value of the section: a positive decimal number up to `most`, which a
// larger number becomes; `fallback` when it is missing or no positive
// number. What is not taken as written is told in *complaints.
int positive(QXL::QXLMessageIterator& it, const std::string& section, const char* name, int fallback, int most,
             std::vector<std::string>* complaints) {
    const std::string text = textAt(it, section + "/" + name);
    if (text.empty()) return fallback;
    const size_t first = text.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? std::string() : text.substr(first);
    int value = fallback;
    std::string applies;
    if (text.find_first_not_of("0123456789") != std::string::npos || digits.empty()) {
        applies = "the default " + std::to_string(fallback);
    } else if (digits.size() > 10 || std::strtoll(digits.c_str(), nullptr, 10) > most) {
        value = most;
        applies = std::to_string(most);
    } else {
        return std::atoi(digits.c_str());
    }
    if (complaints) {
        const std::string shown = text.size() > kShownValue ? text.substr(0, kShownValue) + "..." : text;
        complaints->push_back("configuration: " + settingName(section, name) + " \"" + shown +
                              "\" is out of its range 1 to " + std::to_string(most) + ": " + applies + " applies");
    }
    return value;
}

}  // namespace

void RestoreSettings::read(const QXL::QXLMessage* configuration, const std::string& section,
                           std::vector<std::string>* complaints) {
    std::unique_ptr<QXL::QXLMessageIterator> it(
        configuration ? const_cast<QXL::QXLMessage*>(configuration)->newIterator() : nullptr);
    if (!it) return;
    const std::string command = textAt(*it, section + "/mail_command");
    if (!command.empty()) mailCommand = command;
    mailTimeout = positive(*it, section, "mail_timeout", mailTimeout, 600, complaints);
    linkLifetime = positive(*it, section, "link_lifetime", linkLifetime, 86400, complaints);
    throttleCount = positive(*it, section, "throttle/count", throttleCount, INT_MAX, complaints);
    throttlePeriod = positive(*it, section, "throttle/period", throttlePeriod, 86400, complaints);
    answerTimeMs = positive(*it, section, "answer_time", answerTimeMs, 60000, complaints);
}
