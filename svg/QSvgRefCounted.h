#pragma once

// Plain reference counting for the SVG engine's style objects and fonts. A
// style object may be held by a node's style slot, by the document's tables
// of paint servers and fonts and by a view's override layer at once, and dies
// with its last holder. The count is a plain int: a document and everything
// in it is used by one thread at a time (the GUI thread).

#include <utility>

namespace Zorlet {

class QSvgRefCounted
{
public:
    QSvgRefCounted() = default;
    // A copy is a new object: it starts without holders.
    QSvgRefCounted(const QSvgRefCounted&) : m_refCount(0) {}
    QSvgRefCounted& operator=(const QSvgRefCounted&) { return *this; }
    virtual ~QSvgRefCounted() = default;

    void ref() { ++m_refCount; }
    // Deletes the object when the last holder lets go.
    void deref()
    {
        if (--m_refCount == 0)
            delete this;
    }
    int refCount() const { return m_refCount; }

private:
    int m_refCount = 0;
};

// Holds one reference on a QSvgRefCounted object, or nothing.
//
//     QSvgRefPtr<QSvgFillStyle> fill(new QSvgFillStyle);   // count 1
//     node->appendStyleProperty(fill, QString());          // count 2
template <typename T>
class QSvgRefPtr
{
public:
    QSvgRefPtr() = default;
    QSvgRefPtr(T* object) : m_object(object)
    {
        if (m_object)
            m_object->ref();
    }
    QSvgRefPtr(const QSvgRefPtr& other) : QSvgRefPtr(other.m_object) {}
    QSvgRefPtr(QSvgRefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~QSvgRefPtr()
    {
        if (m_object)
            m_object->deref();
    }

    // Takes the new reference before dropping the old one, so assigning an
    // object to the handle that already holds its last reference is safe.
    QSvgRefPtr& operator=(T* object)
    {
        if (object)
            object->ref();
        T* old = std::exchange(m_object, object);
        if (old)
            old->deref();
        return *this;
    }
    QSvgRefPtr& operator=(const QSvgRefPtr& other) { return *this = other.m_object; }
    QSvgRefPtr& operator=(QSvgRefPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_object, std::exchange(other.m_object, nullptr));
            if (old)
                old->deref();
        }
        return *this;
    }

    T* get() const { return m_object; }
    operator T*() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }

private:
    T* m_object = nullptr;
};

} // namespace Zorlet
