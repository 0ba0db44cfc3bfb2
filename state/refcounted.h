#pragma once
// Intrusive, atomically counted objects and the handles that hold them.
//
//   class Deck : public vyr::refcounted { ... };
//   vyr::ref_ptr<Deck> deck(new Deck);        // count 1
//   vyr::weak_ref<Deck> weak(deck);            // does not keep it alive
//   if (vyr::ref_ptr<Deck> d = weak.lock()) d->play();
//
// Retain and release are safe on any thread. A weak handle becomes a strong
// reference only through lock(), which increments the count only while it is
// not zero, so a concurrent last release can never hand out a dying object.
// weak_ref::get() does not retain: use it only where something else keeps
// the object alive (typically on the owner's thread).

#include <atomic>
#include <cstdint>
#include <utility>

namespace vyr {

// The interface of every reference-counted object; always a virtual base.
class Irefcounted
{
public:
    virtual ~Irefcounted() = default;
    virtual void retain() const noexcept = 0;
    virtual void release() const noexcept = 0;
};

namespace detail {
// Outlives its object: a weak handle can always ask whether it is alive.
// The strong count lives here too, so that a weak handle can attempt the
// increment-if-not-zero even while the object is being destroyed.
struct WeakBlock
{
    std::atomic<int32_t> weakCount{1}; // the object's own hold plus one per handle
    std::atomic<int32_t> strongCount{0};
    std::atomic<int32_t> alive{1};
    std::atomic<const void*> object{nullptr};

    void addWeak() noexcept { weakCount.fetch_add(1, std::memory_order_relaxed); }
    void dropWeak() noexcept
    {
        if (weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    bool tryRetainStrong() noexcept
    {
        int32_t n = strongCount.load(std::memory_order_relaxed);
        while (n > 0) {
            if (strongCount.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed))
                return true;
        }
        return false;
    }
};
} // namespace detail

// The counted base. The count starts at 0; the creator's first ref_ptr makes
// it 1, and the release that brings it back to 0 deletes the object.
class refcounted : public virtual Irefcounted
{
public:
    refcounted() : m_block(new detail::WeakBlock) { m_block->object.store(this, std::memory_order_release); }
    refcounted(const refcounted&) : refcounted() {}
    refcounted& operator=(const refcounted&) noexcept { return *this; }

    ~refcounted() override
    {
        int32_t one = 1;
        m_block->alive.compare_exchange_strong(one, 0, std::memory_order_acq_rel);
        m_block->object.store(nullptr, std::memory_order_release);
        m_block->dropWeak();
    }

    void retain() const noexcept override { m_block->strongCount.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept override
    {
        if (m_block->strongCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    int32_t refCount() const noexcept { return m_block->strongCount.load(std::memory_order_acquire); }
    detail::WeakBlock* weakBlock() const noexcept { return m_block; }

private:
    detail::WeakBlock* m_block;
};

struct adopt_t {};
constexpr adopt_t adopt{};

// Holds one reference to a refcounted object, or nothing.
template <class T>
class ref_ptr
{
public:
    ref_ptr() noexcept = default;
    ref_ptr(std::nullptr_t) noexcept {}
    ref_ptr(T* p) noexcept : m_p(p) { if (m_p) m_p->retain(); }
    ref_ptr(T* p, adopt_t) noexcept : m_p(p) {}
    ref_ptr(const ref_ptr& o) noexcept : m_p(o.m_p) { if (m_p) m_p->retain(); }
    ref_ptr(ref_ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    template <class U>
    ref_ptr(const ref_ptr<U>& o) noexcept : m_p(o.get()) { if (m_p) m_p->retain(); }
    template <class U>
    ref_ptr(ref_ptr<U>&& o) noexcept : m_p(o.detach()) {}
    ~ref_ptr() { if (m_p) m_p->release(); }

    // Retains the new object before releasing the old one: self-assignment is safe.
    ref_ptr& operator=(const ref_ptr& o) noexcept { reset(o.m_p); return *this; }
    ref_ptr& operator=(ref_ptr&& o) noexcept
    {
        if (this != &o) {
            T* old = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    ref_ptr& operator=(T* p) noexcept { reset(p); return *this; }

    void reset(T* p = nullptr) noexcept
    {
        if (p) p->retain();
        T* old = m_p;
        m_p = p;
        if (old) old->release();
    }
    // Gives up the reference without releasing it.
    T* detach() noexcept { T* p = m_p; m_p = nullptr; return p; }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    operator T*() const noexcept { return m_p; }

private:
    T* m_p = nullptr;
};

template <class T, class... Args>
ref_ptr<T> make_ref(Args&&... args)
{
    return ref_ptr<T>(new T(std::forward<Args>(args)...));
}

// A weak handle: never keeps the object alive, never dangles.
template <class T>
class weak_ref
{
public:
    weak_ref() noexcept = default;
    weak_ref(T* p) noexcept { assign(p); }
    weak_ref(const ref_ptr<T>& p) noexcept { assign(p.get()); }
    weak_ref(const weak_ref& o) noexcept : m_block(o.m_block), m_p(o.m_p) { if (m_block) m_block->addWeak(); }
    weak_ref(weak_ref&& o) noexcept : m_block(o.m_block), m_p(o.m_p) { o.m_block = nullptr; o.m_p = nullptr; }
    ~weak_ref() { if (m_block) m_block->dropWeak(); }

    weak_ref& operator=(const weak_ref& o) noexcept
    {
        if (o.m_block) o.m_block->addWeak();
        drop();
        m_block = o.m_block;
        m_p = o.m_p;
        return *this;
    }
    weak_ref& operator=(weak_ref&& o) noexcept
    {
        if (this != &o) {
            drop();
            m_block = o.m_block; m_p = o.m_p;
            o.m_block = nullptr; o.m_p = nullptr;
        }
        return *this;
    }
    weak_ref& operator=(T* p) noexcept { weak_ref tmp(p); return *this = std::move(tmp); }
    weak_ref& operator=(const ref_ptr<T>& p) noexcept { return *this = p.get(); }

    // The object if it is still alive; does not retain it.
    T* get() const noexcept
    {
        if (!m_block || m_block->alive.load(std::memory_order_acquire) != 1
            || m_block->object.load(std::memory_order_acquire) == nullptr)
            return nullptr;
        return m_p;
    }
    // A strong reference if the object is still alive, else null. Safe
    // against a concurrent last release on another thread.
    ref_ptr<T> lock() const noexcept
    {
        if (!m_block || !m_block->tryRetainStrong())
            return ref_ptr<T>();
        return ref_ptr<T>(m_p, adopt);
    }
    explicit operator bool() const noexcept { return get() != nullptr; }
    void reset() noexcept { drop(); }

private:
    void assign(T* p) noexcept
    {
        if (!p) return;
        m_block = p->weakBlock();
        m_block->addWeak();
        m_p = p;
    }
    void drop() noexcept
    {
        if (m_block) m_block->dropWeak();
        m_block = nullptr;
        m_p = nullptr;
    }

    detail::WeakBlock* m_block = nullptr;
    T* m_p = nullptr;
};

} // namespace vyr
