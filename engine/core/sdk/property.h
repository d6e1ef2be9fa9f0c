// Value holders that records are made of: a plain value, and a value with a
// flag telling whether it was ever given (an absent element of an agent
// record stays "unspecified", which differs from an empty value).
#pragma once

namespace QXL {

template <class T>
class QXLProperty {
public:
    QXLProperty() : m_value() {}
    QXLProperty(const T& value) : m_value(value) {}

    T& get() { return m_value; }
    const T& get() const { return m_value; }
    T* operator->() { return &m_value; }
    const T* operator->() const { return &m_value; }
    operator const T&() const { return m_value; }
    void set(const T& value) { m_value = value; }

private:
    T m_value;
};

template <class T>
class QXLOptionalProperty {
public:
    QXLOptionalProperty() : m_specified(false) {}
    QXLOptionalProperty(const T& value) : m_value(value), m_specified(true) {}

    // Assigning a value specifies it.
    void set(const T& value) {
        m_value.set(value);
        m_specified = true;
    }
    QXLOptionalProperty& operator=(const T& value) {
        set(value);
        return *this;
    }
    bool isSpecified() const { return m_specified; }
    // Changes the flag only; the value stays.
    void specify(bool specified) { m_specified = specified; }

    T& get() { return m_value.get(); }
    const T& get() const { return m_value.get(); }
    T* operator->() { return &m_value.get(); }
    const T* operator->() const { return &m_value.get(); }
    operator const T&() const { return m_value.get(); }

    bool operator==(const QXLOptionalProperty& o) const {
        return m_specified == o.m_specified && m_value.get() == o.m_value.get();
    }
    bool operator!=(const QXLOptionalProperty& o) const { return !(*this == o); }

private:
    QXLProperty<T> m_value;
    bool m_specified;
};

}  // namespace QXL
