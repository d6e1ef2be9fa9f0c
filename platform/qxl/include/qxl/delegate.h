// QXL::QXLDelegate1FreeThreaded: a one-argument callback held as two words,
// the object pointer and a stub function that calls the object. Copyable,
// never owning: the caller keeps the object alive as long as the delegate can
// be called.
#pragma once

namespace QXL {

template <class R, class A>
class QXLDelegate1FreeThreaded {
public:
    typedef R (*Stub)(void* object, A argument);

    QXLDelegate1FreeThreaded() : m_object(nullptr), m_stub(nullptr) {}

    static QXLDelegate1FreeThreaded fromStub(void* object, Stub stub) {
        QXLDelegate1FreeThreaded d;
        d.m_object = object;
        d.m_stub = stub;
        return d;
    }

    // A delegate calling object->Method(argument).
    template <class T, R (T::*Method)(A)>
    static QXLDelegate1FreeThreaded fromMethod(T* object) {
        return fromStub(object, &methodStub<T, Method>);
    }

    bool empty() const { return m_stub == nullptr; }
    void* object() const { return m_object; }
    Stub stub() const { return m_stub; }

    // Calling an empty delegate is a broken precondition.
    R operator()(A argument) const { return m_stub(m_object, argument); }

    bool operator==(const QXLDelegate1FreeThreaded& o) const { return m_object == o.m_object && m_stub == o.m_stub; }
    bool operator!=(const QXLDelegate1FreeThreaded& o) const { return !(*this == o); }

private:
    template <class T, R (T::*Method)(A)>
    static R methodStub(void* object, A argument) {
        return (static_cast<T*>(object)->*Method)(argument);
    }

    void* m_object;
    Stub m_stub;
};

}  // namespace QXL
