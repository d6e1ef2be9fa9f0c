// Lookups in the message catalogues, each in the page's locale.
//
// A lookup takes the process-wide i18nLock (the domain bindings are process
// state) and asks the catalogue in the page's locale, installed for the
// calling thread only; the process's locale is never switched, so a page's
// language never stays behind for the next page or for other locale-bound
// functions (dates, case mapping).
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "locale_objects.h"

#include "sdk/lock.h"

extern QXL::QXLLock i18nLock;

// The text domain used when a page names none.
extern const char kDefaultTextDomain[];

// The catalogue directory: the configuration's "/paths" entry "locale",
// else /usr/share/qxcp/locale under the run-time root.
std::string catalogueDirectory();

// The locale kp:setlocale chose for the running transformation, else the
// web session's, else "C".
std::string pageLocale();

// The translation of `message` in `locale` from the domain's catalogue, as
// CatalogueLookup::text gives it. glibc reads a catalogue once in a
// process's life and keeps it, so an answer read from a sound catalogue in
// a locale that could be set never changes: those answers are remembered
// per process (a bounded number) and given again without a lookup.
std::string translatedText(const std::string& locale, const std::string& domain, const std::string& message);

class CatalogueLookup {
public:
    // Takes i18nLock and switches to `locale` (a locale that cannot be set
    // is logged and the lookups go on in the one in force), with the
    // domain's catalogues read from catalogueDirectory() as UTF-8.
    CatalogueLookup(const std::string& locale, const std::string& domain);
    // Puts back the thread's locale and LANGUAGE, then releases the lock.
    ~CatalogueLookup();
    CatalogueLookup(const CatalogueLookup&) = delete;
    CatalogueLookup& operator=(const CatalogueLookup&) = delete;

    // The translation of `message`, or the message itself.
    std::string text(const std::string& message) const;
    // Whether the answers come from a sound catalogue read in the locale
    // asked for (and so stay the same for the process's life).
    bool settled() const { return m_usable && m_settled; }
    // The form for `n` of the entry whose key is `multiple`; without an
    // entry `second` (n != 1) or `single` (n == 1).
    std::string plural(const std::string& multiple, const std::string& single, const std::string& second,
                       unsigned long n) const;

private:
    QXL::QXLGuard m_guard;
    std::string m_domain;
    boost::optional<ThreadLocale> m_locale;
    bool m_languageSet;
    bool m_hadLanguage;
    std::string m_savedLanguage;
    bool m_usable;
    bool m_settled;
};
