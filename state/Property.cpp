#include "state/Property.h"

#include "state/ByteIO.h"
#include "state/ITranslatorFactory.h"
#include "state/PropertyMessage.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <iterator>
#include <thread>

namespace {

// A copy of a short list that lives on the stack: notifying the usual one or
// two observers allocates nothing.
template <class T, size_t N = 8>
class SmallCopy
{
public:
    template <class Source, class Fn>
    void fill(const Source& source, Fn&& convert)
    {
        m_count = source.size();
        if (m_count > N)
            m_heap.reserve(m_count);
        size_t i = 0;
        for (const auto& item : source) {
            if (m_count <= N)
                m_inline[i++] = convert(item);
            else
                m_heap.push_back(convert(item));
        }
    }
    size_t size() const { return m_count; }
    T& operator[](size_t i) { return m_count <= N ? m_inline[i] : m_heap[i]; }

private:
    std::array<T, N> m_inline{};
    std::vector<T> m_heap;
    size_t m_count = 0;
};

} // namespace

State makeFilterCountMessage(int32_t delta)
{
    return vyr::makeValueState(StateMessage::FilterCount, delta);
}

// ---------------------------------------------------------------- Property

Property::Property(const char* path, ITranslatorFactory* factory, StateMap* map)
    : m_map(map), m_factory(factory), m_name(path ? path : "")
{
}

Property::~Property() = default;

State Property::state() const
{
    std::lock_guard<vyr::SpinLock> lock(m_lock);
    return m_state;
}

int32_t Property::type() const
{
    std::lock_guard<vyr::SpinLock> lock(m_lock);
    return m_state._type;
}

vyr::ref_ptr<ITranslator> Property::translatorInterface() const
{
    std::lock_guard<vyr::SpinLock> lock(m_lock);
    return m_translator;
}

vyr::ref_ptr<StateMap> Property::map() const
{
    return m_map.lock();
}

int32_t Property::store(const State& value)
{
    State old; // the replaced bytes are freed after the lock is let go
    int32_t previous;
    {
        std::lock_guard<vyr::SpinLock> lock(m_lock);
        previous = m_state._type;
        old = m_state;
        m_state = value;
    }
    return previous;
}

bool Property::setValue(const State& value, bool forward)
{
    vyr::ref_ptr<Property> self(this);
    vyr::ref_ptr<StateMap> owner = m_map.lock();
    if (!applyFilters(FilterStage::Set, value)) {
        if (owner)
            owner->propertyChanged(this, state());
        return false;
    }
    const int32_t previous = store(value);
    if (forward && owner)
        owner->propertyChanged(this, value);
    valueChanged(previous);
    return true;
}

bool Property::restoreValue(const State& value)
{
    // Clearing works in place: on a copy, so that bytes the caller shares
    // with others stay as they are.
    State restored = value.deepCopy();
    if (m_factory)
        m_factory->clearTransientFields(restored);
    return setValue(restored, true);
}

bool Property::receiveMessage(const State& message, bool forward)
{
    if (message._type == StateMessage::FilterCount) {
        int32_t delta = 0;
        if (!vyr::readLE(message, 0, delta)) {
            qWarning() << "Property::receiveMessage: short filter-count message for" << m_name
                       << "size" << message._size << "refused";
            return false;
        }
        m_remoteFilters.fetch_add(delta, std::memory_order_acq_rel);
        return true;
    }
    vyr::ref_ptr<Property> self(this);
    vyr::ref_ptr<StateMap> owner = m_map.lock();
    if (!applyFilters(FilterStage::Message, message)) {
        if (owner)
            owner->propertyChanged(this, state());
        return false;
    }
    vyr::ref_ptr<ITranslator> translator = translatorInterface();
    if (!translator) {
        qWarning() << "Property::receiveMessage: message" << message._type << "for" << m_name
                   << "dropped: the property has no translator";
        return false;
    }
    // A filter may change the value itself while it vets the result: with
    // filters, the result is stored after them, once, as it always was.
    if (hasLocalFilters())
        return setValue(translator->translateMessage(state(), message), forward);
    // Without, translated again from the newer value when another message
    // changed it meanwhile, so that no step of a counter is lost.
    for (;;) {
        const State current = state();
        const State next = translator->translateMessage(current, message);
        if (!vyr::storeMessageResult(this, current, next))
            continue;
        if (forward && owner)
            owner->propertyChanged(this, next);
        notifyObservers();
        return true;
    }
}

void Property::assignState(const State& value, bool notify)
{
    vyr::ref_ptr<Property> self(this);
    const int32_t previous = store(value);
    if (notify) {
        valueChanged(previous);
    } else if (value._type != previous) {
        replaceTranslator();
        notifyTranslatorChanged();
    }
}

void Property::valueChanged(int32_t previousType)
{
    if (type() != previousType) {
        replaceTranslator();
        notifyTranslatorChanged();
    }
    notifyObservers();
}

void Property::replaceTranslator()
{
    const int32_t current = type();
    vyr::ref_ptr<ITranslator> fresh = m_factory ? m_factory->createTranslatorForType(this, current) : nullptr;
    vyr::ref_ptr<ITranslator> old;
    {
        std::lock_guard<vyr::SpinLock> lock(m_lock);
        if (m_state._type != current)
            return; // changed again meanwhile; that change installs its own
        old = m_translator;
        m_translator = fresh;
    }
    // old (and fresh, when not installed) are released here, outside the lock
}

// Marks one observer call as running for the length of its scope, so that a
// removal on another thread waits for it; ends it even when the call throws.
class Property::CallScope
{
public:
    CallScope(Property& property, Observer* observer, uint32_t removalsAtCopy)
        : m_property(property), m_observer(observer), m_running(property.beginCall(observer, removalsAtCopy))
    {
    }
    ~CallScope()
    {
        if (m_running)
            m_property.endCall(m_observer);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    bool running() const noexcept { return m_running; }

private:
    Property& m_property;
    Observer* const m_observer;
    const bool m_running;
};

bool Property::beginCall(Observer* observer, uint32_t removalsAtCopy)
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    // Only when somebody removed an observer since the copy was taken is it
    // worth asking whether this one is still registered.
    if (m_observerRemovals.load(std::memory_order_relaxed) != removalsAtCopy
        && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        return false;
    m_activeCalls.push_back(ActiveCall{observer, std::this_thread::get_id()});
    return true;
}

void Property::endCall(Observer* observer)
{
    // The observer may be gone by now (it may delete itself in its call): it
    // is only compared here.
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        const std::thread::id me = std::this_thread::get_id();
        for (auto it = m_activeCalls.rbegin(); it != m_activeCalls.rend(); ++it) {
            if (it->observer == observer && it->thread == me) {
                m_activeCalls.erase(std::next(it).base());
                break;
            }
        }
        wake = m_removalsWaiting > 0;
    }
    if (wake)
        m_callEnded.notify_all();
}

void Property::waitForCalls(std::unique_lock<std::mutex>& lock, Observer* observer)
{
    const std::thread::id me = std::this_thread::get_id();
    for (;;) {
        bool elsewhere = false;
        for (const ActiveCall& call : m_activeCalls) {
            if (call.observer != observer)
                continue;
            if (call.thread == me)
                return; // removed from inside its own call: waiting could deadlock
            elsewhere = true;
        }
        if (!elsewhere)
            return;
        ++m_removalsWaiting;
        m_callEnded.wait(lock);
        --m_removalsWaiting;
    }
}

void Property::notifyObservers()
{
    vyr::ref_ptr<Property> self(this); // an observer may drop the last outside reference
    vyr::ref_ptr<StateMap> owner = m_map.lock();
    // While a state file is applied, values are stored silently; the map
    // announces them all once the reader is detached.
    if (owner && owner->hasDeSerializer())
        return;

    SmallCopy<Observer*> observers;
    uint32_t removals;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        removals = m_observerRemovals.load(std::memory_order_relaxed);
        observers.fill(m_observers, [](Observer* o) { return o; });
    }
    for (size_t i = 0; i < observers.size(); ++i) {
        CallScope call(*this, observers[i], removals);
        if (call.running())
            observers[i]->stateChanged(this);
    }

    if (owner && owner->emitsTranslatorSignals()) {
        if (vyr::ref_ptr<ITranslator> translator = translatorInterface())
            translator->onStateChanged();
    }
}

void Property::notifyTranslatorChanged()
{
    vyr::ref_ptr<Property> self(this);
    SmallCopy<Observer*> observers;
    uint32_t removals;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        removals = m_observerRemovals.load(std::memory_order_relaxed);
        observers.fill(m_observers, [](Observer* o) { return o; });
    }
    vyr::ref_ptr<ITranslator> translator = translatorInterface();
    Translator* current = translator ? translator->asTranslator() : nullptr;
    for (size_t i = 0; i < observers.size(); ++i) {
        CallScope call(*this, observers[i], removals);
        if (call.running())
            observers[i]->translatorChanged(this, current);
    }
}

void Property::addObserver(Observer* observer)
{
    if (!observer)
        return;
    vyr::ref_ptr<Property> self(this);
    uint32_t removals;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            return;
        m_observers.push_back(observer);
        // Under the same lock, so that a concurrent removal sees both sides or neither.
        observer->addProperty(this);
        removals = m_observerRemovals.load(std::memory_order_relaxed);
    }
    // A late observer hears the current value at once, also while a state
    // reader is attached: it has no other way to learn it.
    vyr::ref_ptr<ITranslator> translator;
    int32_t current;
    {
        std::lock_guard<vyr::SpinLock> lock(m_lock);
        translator = m_translator;
        current = m_state._type;
    }
    if (current != State::Unset && translator) {
        CallScope call(*this, observer, removals);
        if (call.running()) {
            observer->translatorChanged(this, translator->asTranslator());
            observer->stateChanged(this);
        }
    }
}

void Property::removeObserver(Observer* observer)
{
    if (!observer)
        return;
    vyr::ref_ptr<Property> self(this);
    vyr::ref_ptr<Property> dropped;
    {
        std::unique_lock<std::mutex> lock(m_listMutex);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
        m_observerRemovals.fetch_add(1, std::memory_order_acq_rel);
        dropped = observer->takeProperty(this);
        // Also when it was not registered: another thread may have removed it
        // a moment ago while its call still runs.
        waitForCalls(lock, observer);
    }
    // dropped, possibly the last reference but for self, goes here
}

bool Property::hasObserver(Observer* observer) const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end();
}

int Property::observerCount() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return int(m_observers.size());
}

void Property::addFilter(Filter* filter)
{
    if (!filter)
        return;
    vyr::ref_ptr<Property> self(this);
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_filters.push_back(FilterEntry{filter, vyr::weak_ref<Filter>(filter)});
    }
    filter->attach(this);
    m_localFilters.fetch_add(1, std::memory_order_acq_rel);
    if (vyr::ref_ptr<StateMap> owner = m_map.lock())
        owner->sendPropertyMessage(this, makeFilterCountMessage(+1));
}

void Property::removeFilter(Filter* filter)
{
    vyr::ref_ptr<Property> self(this);
    bool found = false;
    std::vector<FilterEntry> droppedEntries; // weak handles let go outside the lock
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        for (auto it = m_filters.begin(); it != m_filters.end();) {
            const bool dead = !it->filter;
            const bool match = !found && filter && it->identity == filter;
            if (dead || match) {
                found = found || match;
                droppedEntries.push_back(std::move(*it));
                it = m_filters.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Only a filter that was in the list lowers the count, so a second detach
    // cannot drive it below the filters really attached.
    if (!found)
        return;
    m_localFilters.fetch_sub(1, std::memory_order_acq_rel);
    if (vyr::ref_ptr<StateMap> owner = m_map.lock())
        owner->sendPropertyMessage(this, makeFilterCountMessage(-1));
}

bool Property::applyFilters(int32_t stage, const State& state)
{
    if (!translatorInterface())
        return true;
    // A counted filter is held for its call; an uncounted one stays alive
    // while its call is counted, since its destructor waits for that count
    // after taking it off this list.
    struct Asked
    {
        vyr::ref_ptr<Filter> held;
        Filter* uncounted = nullptr;
    };
    SmallCopy<Asked, 4> filters;
    {
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (m_filters.empty())
            return true;
        filters.fill(m_filters, [](const FilterEntry& e) {
            Asked asked;
            asked.held = e.filter.lock();
            if (!asked.held && e.filter.get()) {
                // The count read zero: the filter was never counted, or it
                // is going. Read again with acquire, a zero that the last
                // release left shows the mark its first counted reference set.
                if (e.identity->refCount() == 0 && !e.identity->m_counted.load(std::memory_order_acquire)) {
                    e.identity->m_calls.fetch_add(1, std::memory_order_acq_rel);
                    asked.uncounted = e.identity;
                } else {
                    asked.held = e.filter.lock(); // counted meanwhile
                }
            }
            return asked;
        });
    }
    bool passed = true;
    for (size_t i = 0; i < filters.size(); ++i) {
        Asked& asked = filters[i];
        Filter* filter = asked.held ? asked.held.get() : asked.uncounted;
        if (passed && filter && !filter->filter(stage, state))
            passed = false; // later filters are not asked
        if (asked.uncounted)
            asked.uncounted->m_calls.fetch_sub(1, std::memory_order_acq_rel);
    }
    return passed;
}

// ---------------------------------------------------------------- Observer

Property::Observer::~Observer()
{
    stopObserving();
}

void Property::Observer::stopObserving()
{
    for (;;) {
        vyr::ref_ptr<Property> first;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_properties.empty())
                return;
            first = m_properties.front();
        }
        // removeObserver always takes this property's entry off our list, so
        // the loop ends even if the property had lost track of us.
        first->removeObserver(this);
    }
}

std::vector<vyr::ref_ptr<Property>> Property::Observer::observedProperties() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_properties;
}

void Property::Observer::addProperty(Property* property)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_properties.emplace_back(property);
}

vyr::ref_ptr<Property> Property::Observer::takeProperty(Property* property)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it) {
        if (it->get() == property) {
            vyr::ref_ptr<Property> taken = std::move(*it);
            m_properties.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- Filter

Property::Filter::~Filter()
{
    stopFiltering();
}

void Property::Filter::stopFiltering()
{
    // Off the list first, so no new call can start; then wait for the calls
    // that other threads started before.
    Filter::detach();
    while (m_calls.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
}

void Property::Filter::retain() const noexcept
{
    m_counted.store(true, std::memory_order_release);
    refcounted::retain();
}

bool Property::Filter::detach()
{
    vyr::weak_ref<Property> was;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_attached)
            return false;
        was = m_property;
        m_property.reset();
        m_attached = false;
    }
    if (vyr::ref_ptr<Property> property = was.lock())
        property->removeFilter(this);
    return true;
}

void Property::Filter::attach(Property* property)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_property = property;
    m_attached = property != nullptr;
}

vyr::ref_ptr<Property> Property::Filter::attachedProperty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_property.lock();
}
