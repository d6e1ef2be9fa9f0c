// QXCPSingletonHolder: a lazily created process-wide object, deleted at exit.
// The first use happens during start-up, before any other thread exists, so
// creation takes no lock.
#pragma once

#include <cstdlib>

#include "sdk/lock.h"

template <class T>
class QXCPSingletonHolder {
public:
    static T& instance() {
        if (!s_instance) {
            s_instance = new T();
            std::atexit(&QXCPSingletonHolder::destroy);
        }
        return *s_instance;
    }

private:
    static void destroy() {
        delete s_lock;
        s_lock = nullptr;
        delete s_instance;
        s_instance = nullptr;
    }
    static inline T* s_instance = nullptr;
    static inline QXL::QXLLock* s_lock = nullptr;
};
