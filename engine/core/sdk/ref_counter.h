// Reference-counted base of every shared object of the agent framework.
// Objects are held only by boost::intrusive_ptr; one made with new starts at
// count 0 and deletes itself when the last pointer goes.
#pragma once

#include <atomic>
#include <boost/intrusive_ptr.hpp>

namespace QXL {

namespace noncopyable_ {
class noncopyable {
protected:
    noncopyable() {}
    ~noncopyable() {}
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};
}  // namespace noncopyable_

class QXLRefCounter : private noncopyable_::noncopyable {
public:
    QXLRefCounter() : m_count(0) {}
    virtual ~QXLRefCounter() {}

    void addRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int refCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_count;
};

inline void intrusive_ptr_add_ref(QXLRefCounter* p) { p->addRef(); }
inline void intrusive_ptr_release(QXLRefCounter* p) { p->release(); }

}  // namespace QXL
