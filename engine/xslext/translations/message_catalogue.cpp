#include "message_catalogue.h"

#include <libintl.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/any.hpp>

#include "application.h"
#include "catalogue_check.h"
#include "extension_context.h"
#include "locale_objects.h"
#include "logger.h"
#include "qxl/root_path.h"
#include "session.h"
#include "transformation_manager.h"

const char kDefaultTextDomain[] = "qxcp";

namespace {
const char kCatalogueDirectory[] = "/usr/share/qxcp/locale";
const char kVerdictSlot[] = "catalogue verdicts";

// catalogueUsable, asked once per transformation for each directory,
// locale and domain: a page looks up many texts, and checking the files
// means a stat of every candidate each time. Outside a transformation the
// slot is empty on every call, so each lookup checks.
bool usable_in_page(const std::string& directory, const std::string& locale, const std::string& domain) {
    using Verdicts = std::map<std::string, bool>;
    boost::any& slot = xslNamedData(kVerdictSlot);
    if (slot.empty()) slot = Verdicts();
    Verdicts* verdicts = boost::any_cast<Verdicts>(&slot);
    if (!verdicts) return catalogueUsable(directory, locale, domain);
    const std::string key = directory + '\n' + locale + '\n' + domain;
    auto known = verdicts->find(key);
    if (known != verdicts->end()) return known->second;
    const bool usable = catalogueUsable(directory, locale, domain);
    verdicts->emplace(key, usable);
    return usable;
}

// Binds the domain to the directory, as UTF-8, unless it is bound there
// already: each binding takes gettext's own lock and compares its state.
// Callers hold i18nLock.
void bind_domain(const std::string& domain, const std::string& directory) {
    static auto* bound = new std::map<std::string, std::string>();
    auto found = bound->find(domain);
    if (found != bound->end() && found->second == directory) return;
    bindtextdomain(domain.c_str(), directory.c_str());
    bind_textdomain_codeset(domain.c_str(), "UTF-8");
    (*bound)[domain] = directory;
}
}  // namespace

std::string catalogueDirectory() {
    QXCPApplication::ConfigurationSP conf = QXCPApplication::instance().getConfiguration();
    const std::string configured = conf ? conf->getPath("locale") : std::string();
    return configured.empty() ? QXL::rootPath(kCatalogueDirectory) : configured;
}

std::string pageLocale() {
    if (const std::string* chosen = boost::any_cast<std::string>(&xslNamedData("locale"))) return *chosen;
    QXCPXsltUserData* user = xslUserData();
    Session* session = user && user->m_operator ? user->m_operator->getSession() : nullptr;
    return session ? session->getLocale() : "C";
}

CatalogueLookup::CatalogueLookup(const std::string& locale, const std::string& domain)
    : m_guard(i18nLock),
      m_domain(domain),
      m_languageSet(false),
      m_hadLanguage(false),
      m_usable(false),
      m_settled(false) {
    const std::string directory = catalogueDirectory();
    // A catalogue glibc cannot safely read is never handed to it.
    if (!usable_in_page(directory, locale, domain)) return;
    locale_t object = localeObject(locale);
    if (!object) mainLog.error("setting locale %s failed", locale.c_str());
    m_locale.emplace(object);
    // gettext prefers LANGUAGE to the locale: one the process was given must
    // not override the page's choice.
    const char* language = std::getenv("LANGUAGE");
    if (object && language && *language && locale != language) {
        m_hadLanguage = true;
        m_savedLanguage = language;
        m_languageSet = setenv("LANGUAGE", locale.c_str(), 1) == 0;
    }
    bind_domain(domain, directory);
    m_usable = true;
    m_settled = object != nullptr;
}

CatalogueLookup::~CatalogueLookup() {
    if (!m_languageSet) return;
    if (m_hadLanguage)
        setenv("LANGUAGE", m_savedLanguage.c_str(), 1);
    else
        unsetenv("LANGUAGE");
}

namespace {

// Remembered answers, by catalogue directory, locale, domain and message.
const size_t kRememberedAnswers = 4096;
std::mutex g_answersLock;
std::unordered_map<std::string, std::string> g_answers;

}  // namespace

std::string translatedText(const std::string& locale, const std::string& domain, const std::string& message) {
    if (message.empty()) return message;
    std::string key = catalogueDirectory();
    for (const std::string* part : {&locale, &domain, &message}) {
        key += '\0';
        key += *part;
    }
    {
        std::lock_guard<std::mutex> guard(g_answersLock);
        auto found = g_answers.find(key);
        if (found != g_answers.end()) return found->second;
    }
    std::string text;
    bool settled = false;
    {
        CatalogueLookup lookup(locale, domain);
        text = lookup.text(message);
        settled = lookup.settled();
    }
    if (settled) {
        std::lock_guard<std::mutex> guard(g_answersLock);
        // Many pages' worth of texts; beyond that the set starts over
        // rather than growing with texts a page made up.
        if (g_answers.size() >= kRememberedAnswers) g_answers.clear();
        g_answers.emplace(std::move(key), text);
    }
    return text;
}

std::string CatalogueLookup::text(const std::string& message) const {
    if (message.empty() || !m_usable) return message;
    return dgettext(m_domain.c_str(), message.c_str());
}

std::string CatalogueLookup::plural(const std::string& multiple, const std::string& single, const std::string& second,
                                    unsigned long n) const {
    // The empty key would find the catalogue's header entry.
    if (!m_usable || multiple.empty()) return n == 1 ? single : second;
    if (n == 1) {
        const char* found = dngettext(m_domain.c_str(), multiple.c_str(), single.c_str(), 1);
        // Without an entry glibc answers the key itself.
        return found == multiple.c_str() ? single : found;
    }
    return dngettext(m_domain.c_str(), multiple.c_str(), second.c_str(), n);
}
