#include "regex_cache.h"

#include <utility>

namespace {

std::string key_of(const std::string& pattern, RegexSyntax options) {
    return std::to_string(static_cast<unsigned long>(options)) + ':' + pattern;
}

}  // namespace

RegexCache& RegexCache::instance() {
    static RegexCache cache;
    return cache;
}

RegexCache::Pattern RegexCache::compile(const std::string& pattern, RegexSyntax options) {
    return std::make_shared<const boost::u32regex>(boost::make_u32regex(pattern.begin(), pattern.end(), options));
}

RegexCache::Pattern RegexCache::compileCounted(const std::string& pattern, RegexSyntax options) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_compilations;
    }
    return compile(pattern, options);
}

RegexCache::Pattern RegexCache::get(const std::string& pattern, RegexSyntax options) {
    if (pattern.size() > kLongestKept) return compileCounted(pattern, options);
    const std::string key = key_of(pattern, options);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, found->second);
            return found->second->second;
        }
    }
    // Compiled outside the lock: another thread's call need not wait for
    // it, and two threads compiling the same pattern at once keep one.
    Pattern compiled = compileCounted(pattern, options);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_index.find(key);
    if (found != m_index.end()) return found->second->second;
    m_entries.emplace_front(key, compiled);
    m_index.emplace(key, m_entries.begin());
    if (m_entries.size() > kCapacity) {
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    return compiled;
}

unsigned long RegexCache::compilations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_compilations;
}

std::size_t RegexCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
