#include "message_catalogue.h"

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <map>

#include <boost/any.hpp>

#include "application.h"
#include "catalogue_check.h"
#include "extension_context.h"
#include "locale_switch.h"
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
    : m_guard(i18nLock), m_domain(domain), m_hadLanguage(false), m_usable(false) {
    const char* current = std::setlocale(LC_ALL, nullptr);
    m_savedLocale = current ? current : "C";
    if (const char* language = std::getenv("LANGUAGE")) {
        m_hadLanguage = true;
        m_savedLanguage = language;
    }
    const std::string directory = catalogueDirectory();
    // A catalogue glibc cannot safely read is never handed to it.
    if (!usable_in_page(directory, locale, domain)) return;
    set_locale(locale.c_str());
    bindtextdomain(domain.c_str(), directory.c_str());
    bind_textdomain_codeset(domain.c_str(), "UTF-8");
    m_usable = true;
}

CatalogueLookup::~CatalogueLookup() {
    if (!m_usable) return;
    std::setlocale(LC_ALL, m_savedLocale.c_str());
    if (m_hadLanguage)
        setenv("LANGUAGE", m_savedLanguage.c_str(), 1);
    else
        unsetenv("LANGUAGE");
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
