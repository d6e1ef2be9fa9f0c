// Storage for what a compiled stylesheet keeps beside libxslt's own
// records (an extension element's settings). It must come from libxml2's
// allocator like the rest of the stylesheet: the stylesheet cache compiles
// into the heap the workers share, and a block of the compiling process's
// own heap would mean nothing, or something else, in the other workers.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <libxml/xmlmemory.h>

template <class T>
struct XmlAllocator {
    using value_type = T;
    XmlAllocator() = default;
    template <class U>
    XmlAllocator(const XmlAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = xmlMalloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { xmlFree(p); }
};
template <class T, class U>
bool operator==(const XmlAllocator<T>&, const XmlAllocator<U>&) {
    return true;
}
template <class T, class U>
bool operator!=(const XmlAllocator<T>&, const XmlAllocator<U>&) {
    return false;
}

// A text kept in a compiled stylesheet.
using XmlAllocatedString = std::basic_string<char, std::char_traits<char>, XmlAllocator<char>>;

inline XmlAllocatedString xml_allocated(const std::string& text) { return XmlAllocatedString(text.data(), text.size()); }
inline std::string plain_string(const XmlAllocatedString& text) { return std::string(text.data(), text.size()); }

// An object made in libxml2's heap; null when memory runs out. Its members
// allocate through XmlAllocator as well, or not at all.
template <class T>
T* xml_new() {
    void* p = xmlMalloc(sizeof(T));
    if (!p) return nullptr;
    try {
        return new (p) T();
    } catch (...) {
        xmlFree(p);
        throw;
    }
}

template <class T>
void xml_delete(T* object) {
    if (!object) return;
    object->~T();
    xmlFree(object);
}
