// Single-owner holder of an agent message: frees it with destroy().
#pragma once

#include <cstddef>

#include "sdk/ref_counter.h"

namespace QXL {

template <class T>
class auto_destroy : private noncopyable_::noncopyable {
public:
    explicit auto_destroy(T* p = nullptr) : m_p(p) {}
    // Not explicit, unlike the pointer constructor, so a function that returns a holder can simply
    // return nullptr.
    auto_destroy(std::nullptr_t) : m_p(nullptr) {}
    auto_destroy(auto_destroy&& other) noexcept : m_p(other.release()) {}
    auto_destroy& operator=(auto_destroy&& other) noexcept {
        // Moving a holder onto itself keeps the message: release empties it first, so reset finds
        // nothing to destroy.
        reset(other.release());
        return *this;
    }
    ~auto_destroy() {
        if (m_p) m_p->destroy();
    }
    explicit operator bool() const { return m_p != nullptr; }
    T* get() const { return m_p; }
    T& operator*() const { return *m_p; }
    T* operator->() const { return m_p; }
    T* reset(T* p = nullptr) {
        if (m_p && m_p != p) m_p->destroy();
        m_p = p;
        return m_p;
    }
    T* release() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

// Deleter for shared pointers to messages.
template <class T>
void ifDestroy(T* p) {
    // The check is needed because a shared pointer built from a null pointer with a deleter still
    // calls that deleter.
    if (p) p->destroy();
}

}  // namespace QXL
