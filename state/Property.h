#pragma once
// One addressable value of the state tree: its State, the translator that
// understands the State's type, a chain of filters that may veto a change,
// and the observers told after every stored change.
//
//   vyr::ref_ptr<Property> p = map->property("/Engine/Master/Crossfader");
//   p->addObserver(this);                 // heard at once if p has a value
//   vyr::ref_ptr<Translator> t = p->translator();
//
// Owned by the StateMap (one reference) and by every observer (one each).
// Thread safety: any thread may change, read, observe or filter a property.
// The value and the translator are guarded by a spin lock held only for a
// copy or a store; the observer and filter lists by a small lock that is
// never held while a filter, translator or observer runs. Observers are
// called from a copy of the list, on the thread that made the change, and may
// add or remove observers (themselves included) from inside the callback.
// An observer must not be destroyed while another thread may still be
// notifying it: a subclass whose properties change on other threads calls
// stopObserving() before its own members go away.

#include "state/ITranslator.h"
#include "state/SpinLock.h"
#include "state/State.h"
#include "state/refcounted.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ITranslatorFactory;
class StateMap;
class Translator;

class Property : public vyr::refcounted
{
public:
    class Observer;
    class Filter;

    // Only StateMap::property constructs properties.
    Property(const char* path, ITranslatorFactory* factory, StateMap* map);
    ~Property() override;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // Filters at stage 1, store, report to the map, notify. False when a
    // filter stopped the change; the value is then unchanged.
    virtual bool setValue(const State& value, bool forward);
    // A filter-count message changes the remote count only; any other message
    // passes the filters at stage 2, is translated and then set. False when a
    // filter stopped it or no translator exists to translate it.
    virtual bool receiveMessage(const State& message, bool forward);
    // Stores without asking the filters (the map has run them itself).
    virtual void assignState(const State& value, bool notify);
    // Stores a value read from a state file: its change-tracking fields
    // cleared (on a copy), then set through the filters like any value.
    bool restoreValue(const State& value);
    virtual void notifyObservers();
    virtual void notifyTranslatorChanged();
    virtual void valueChanged(int32_t previousType);

    // A copy of the current value (bytes shared).
    State state() const;
    int32_t type() const;
    vyr::ref_ptr<ITranslator> translatorInterface() const;
    // The current translator as its class (Translator or a subclass), or null.
    // Include the translator's header to use it.
    template <class T = Translator>
    vyr::ref_ptr<T> translator() const
    {
        vyr::ref_ptr<ITranslator> t = translatorInterface();
        return vyr::ref_ptr<T>(t ? dynamic_cast<T*>(t->asTranslator()) : nullptr);
    }

    // The full path, as the map keys it; never changes.
    const QByteArray& name() const noexcept { return m_name; }
    const char* path() const noexcept { return m_name.constData(); }
    QString pathString() const { return QString::fromUtf8(m_name); }

    vyr::ref_ptr<StateMap> map() const;
    ITranslatorFactory* factory() const noexcept { return m_factory.get(); }

    bool hasLocalFilters() const noexcept { return m_localFilters.load(std::memory_order_acquire) > 0; }
    bool hasRemoteFilters() const noexcept { return m_remoteFilters.load(std::memory_order_acquire) > 0; }
    bool hasFilters() const noexcept { return hasLocalFilters() || hasRemoteFilters(); }
    int32_t localFilterCount() const noexcept { return m_localFilters.load(std::memory_order_acquire); }
    int32_t remoteFilterCount() const noexcept { return m_remoteFilters.load(std::memory_order_acquire); }

    int32_t requestCount() const noexcept { return m_requestCount.load(std::memory_order_acquire); }
    void addRequest() noexcept { m_requestCount.fetch_add(1, std::memory_order_acq_rel); }
    void dropRequest() noexcept { m_requestCount.fetch_sub(1, std::memory_order_acq_rel); }

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);
    bool hasObserver(Observer* observer) const;
    int observerCount() const;

    void addFilter(Filter* filter);
    void removeFilter(Filter* filter);
    // The filter chain: true when every live filter lets the change pass (and
    // always true while the property has no translator).
    bool applyFilters(int32_t stage, const State& state);

private:
    class CallScope;

    struct FilterEntry
    {
        Filter* identity;              // compared only, never dereferenced
        vyr::weak_ref<Filter> filter;
    };
    // A callback of an observer running now on a thread.
    struct ActiveCall
    {
        Observer* observer;            // compared only, never dereferenced
        std::thread::id thread;
    };

    // Under m_listMutex: records a call of the observer on this thread unless
    // it was removed since the removal count read with the copy of the list.
    bool beginCall(Observer* observer, uint32_t removalsAtCopy);
    void endCall(Observer* observer);
    // Under m_listMutex (lock held): waits until no call of the observer runs
    // on another thread, unless one runs on this thread.
    void waitForCalls(std::unique_lock<std::mutex>& lock, Observer* observer);

    // Stores the value and gives the type code it replaced.
    int32_t store(const State& value);
    // Makes a translator for the current type code and installs it, unless the
    // type changed again meanwhile (the thread that changed it installs its own).
    void replaceTranslator();

    const vyr::weak_ref<StateMap> m_map;
    const vyr::ref_ptr<ITranslatorFactory> m_factory;
    const QByteArray m_name;

    mutable vyr::SpinLock m_lock;               // guards the two fields below
    State m_state;
    vyr::ref_ptr<ITranslator> m_translator;

    mutable std::mutex m_listMutex;             // guards the lists and the waiters
    std::vector<Observer*> m_observers;
    std::vector<FilterEntry> m_filters;
    std::vector<ActiveCall> m_activeCalls;
    std::condition_variable m_callEnded;
    int m_removalsWaiting = 0;
    std::atomic<uint32_t> m_observerRemovals{0};

    std::atomic<int32_t> m_requestCount{0};
    std::atomic<int32_t> m_localFilters{0};
    std::atomic<int32_t> m_remoteFilters{0};
};

// Hears a property's value and translator changes. Holds one reference to
// every property it observes; the destructor unregisters from all of them.
class Property::Observer
{
public:
    Observer() = default;
    virtual ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    virtual void translatorChanged(Property* property, Translator* translator) {}
    virtual void stateChanged(Property* property) {}

    // Unregisters from every observed property, waiting for calls running on
    // other threads (see Property).
    void stopObserving();
    std::vector<vyr::ref_ptr<Property>> observedProperties() const;

private:
    friend class Property;
    void addProperty(Property* property);
    // Forgets the first entry for the property and hands its reference back,
    // so the caller can drop it outside its own locks.
    vyr::ref_ptr<Property> takeProperty(Property* property);

    mutable std::mutex m_mutex;
    std::vector<vyr::ref_ptr<Property>> m_properties;
};

// Vets a change before it is stored (stage 1, the value) or translated
// (stage 2, the message). Attached to at most one property at a time.
// A filter may be held by counted references or live uncounted (a member, on
// the stack); either way it is asked while it is attached. A counted filter
// is held for the call; one whose count has dropped to zero is being
// destroyed and is skipped. The destructor calls stopFiltering(); an
// uncounted filter whose own members serve its calls, and which may go while
// another thread sets its property, calls it first in its own destructor.
class Property::Filter : public vyr::refcounted
{
public:
    Filter() = default;
    ~Filter() override;

    virtual bool filter(int32_t stage, const State& state) = 0;
    // Removes the filter from its property; false when it was not attached.
    virtual bool detach();
    virtual void attach(Property* property);
    vyr::ref_ptr<Property> attachedProperty() const;
    // Detaches the filter, then waits for calls that other threads began
    // before: none runs once it returns. Never from inside its own call.
    void stopFiltering();

    // Notes that a counted reference has held the filter.
    void retain() const noexcept override;

private:
    friend class Property;

    mutable std::mutex m_mutex;
    vyr::weak_ref<Property> m_property;
    bool m_attached = false;
    // Set by the first counted reference: from then on a count of zero means
    // the filter is going, never that it lives uncounted.
    mutable std::atomic<bool> m_counted{false};
    // Calls of an uncounted filter under way; taken under its property's list
    // lock while the filter is on the list.
    std::atomic<int32_t> m_calls{0};
};

// The message a property sends when a filter is attached (+1) or removed (-1).
State makeFilterCountMessage(int32_t delta);
