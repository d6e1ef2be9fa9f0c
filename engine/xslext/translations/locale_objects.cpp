#include "locale_objects.h"

#include <map>

namespace {
// Names differ in spelling only so far ("de_DE.UTF-8", "de_DE.utf8"); past
// this many kept objects a new name is made and freed per lookup.
const size_t kKeptLocales = 64;

std::map<std::string, locale_t>& kept() {
    // Never freed: the objects serve until the process ends.
    static auto* objects = new std::map<std::string, locale_t>();
    return *objects;
}

// Made through setlocale and copied: glibc's newlocale leaks its search
// path on every call when LOCPATH is set, setlocale does not. The process's
// locale is put back at once.
locale_t make_locale(const std::string& name) {
    const char* current = setlocale(LC_ALL, nullptr);
    const std::string saved = current ? current : "C";
    if (!setlocale(LC_ALL, name.c_str())) return nullptr;
    locale_t made = duplocale(LC_GLOBAL_LOCALE);
    setlocale(LC_ALL, saved.c_str());
    return made;
}

struct TransientLocale {
    locale_t locale = nullptr;
    ~TransientLocale() {
        if (locale) freelocale(locale);
    }
};
}  // namespace

locale_t localeObject(const std::string& name) {
    auto& objects = kept();
    auto found = objects.find(name);
    if (found != objects.end()) return found->second;
    locale_t made = make_locale(name);
    if (!made) return nullptr;
    if (objects.size() < kKeptLocales) {
        objects.emplace(name, made);
        return made;
    }
    // Over the limit: the object lives until the calling thread's next
    // lookup of an unkept name replaces it.
    thread_local TransientLocale transient;
    if (transient.locale) freelocale(transient.locale);
    transient.locale = made;
    return made;
}

ThreadLocale::ThreadLocale(locale_t locale) : m_previous(nullptr) {
    if (locale) m_previous = uselocale(locale);
}

ThreadLocale::~ThreadLocale() {
    if (m_previous) uselocale(m_previous);
}
