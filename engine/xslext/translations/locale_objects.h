// Locale objects for the lookups of one thread.
//
// setlocale changes the whole process and costs a search of the locale
// files each time; a translated page switches for every text it looks up.
// A locale object is made once per name and installed for the calling
// thread only (uselocale), which gettext honours: the process's own locale
// is never touched.
#pragma once

#include <locale.h>

#include <string>

// The locale object for `name`, made on first use and kept for the
// process; (locale_t)0 when no such locale is installed. Callers hold
// i18nLock: making one switches the process's locale for a moment.
locale_t localeObject(const std::string& name);

// Installs a locale object for the calling thread and puts back the one
// found when it goes. A null object installs nothing.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale);
    ~ThreadLocale();
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t m_previous;
};
