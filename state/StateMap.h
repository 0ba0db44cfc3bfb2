#pragma once
// The owner of every Property, keyed by path. Looking a path up creates its
// property the first time, so any part of the system reaches any value by
// its path. Changes from translators are routed here: the map runs the
// property's filters, stores the value, lets the property notify its
// observers, and passes the change on to its channel.
//
//   vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
//   vyr::ref_ptr<Property> p;
//   map->createProperty(p, "/Engine/Master/Volume", initial, false);
//
// Thread safety: every operation may run on any thread; changes run their
// filters, translators and observers on the calling thread. The table is
// guarded by a shared mutex: look-ups of existing paths share it, creation
// and removal take it alone, and no filter, translator or observer ever runs
// under it. Hold the returned reference while you use a property: another
// thread may remove it from the table at any time.

#include "state/ITranslatorFactory.h"
#include "state/Property.h"
#include "state/StateChannel.h"
#include "state/StateReader.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class StateMap : public StateChannel
{
public:
    StateMap(ITranslatorFactory* factory, StatePipe* pipe, bool emitTranslatorSignals);
    ~StateMap() override;

    // The property at the path, created (unset) when absent.
    vyr::ref_ptr<Property> property(const char* path);
    vyr::ref_ptr<Property> property(const QByteArray& path);
    vyr::ref_ptr<Property> property(const QString& path); // UTF-8
    bool hasProperty(const char* path) const;
    bool hasProperty(const QByteArray& path) const;
    bool hasProperty(const QString& path) const;
    int propertyCount() const;

    // Channel input: a peer proposes, modifies, asks for or reports a value.
    bool set(const char* path, const State& value) override;
    void modify(const char* path, const State& message) override;
    void get(const char* path, State& value) override;
    void changed(const char* path, const State& value) override;

    // A translator sets a whole value / sends a change message.
    virtual void setPropertyValue(Property* property, const State& value);
    virtual void sendPropertyMessage(Property* property, const State& message);
    // A property reports its value to the channel.
    virtual void propertyChanged(Property* property, const State& value);
    // Forget a property; its observers keep it alive and are not told.
    virtual void removeProperty(const char* path);
    virtual void removePropertyString(const QByteArray& path);
    // Finds or creates the property and gives it its first value: a value of
    // the same type stays unless force; while a state reader is attached and
    // force is false, a saved value wins.
    virtual void createProperty(vyr::ref_ptr<Property>& out, const QByteArray& path, const State& initial,
                                bool force);
    // Takes one path's value from the attached state reader.
    virtual bool restoreProperty(const QByteArray& path);
    // Writes "StateMapStatistics.txt" next to the application: every property
    // without a translator.
    virtual void writeStatistics();

    State createInitialState(int32_t type) const;
    ITranslatorFactory* factory() const noexcept { return m_factory.get(); }

    // Attaches a state reader (replacing any) or, with null, detaches it.
    void setDeSerializer(StateReader* reader);
    vyr::ref_ptr<StateReader> deSerializer() const;
    bool hasDeSerializer() const noexcept { return m_hasReader.load(std::memory_order_acquire); }

    // Calls every property's notifyObservers once, in key order.
    void notifyAllObservers();

    void setOwnerThread();
    std::thread::id ownerThread() const noexcept { return m_ownerThread.load(std::memory_order_acquire); }
    void registerThread();
    std::thread::id lastThread() const noexcept { return m_lastThread.load(std::memory_order_acquire); }
    bool isKnownThread(std::thread::id id) const;
    std::vector<std::thread::id> knownThreads() const;

    bool emitsTranslatorSignals() const noexcept { return m_emitTranslatorSignals; }
    bool remoteFiltersFirst() const noexcept { return m_remoteFiltersFirst; }

    // Copies the values listed below source into destination, recursively,
    // skipping the child names in skip.
    void copySubtree(const QByteArray& source, const QByteArray& destination, const QSet<QString>& skip);

    // Notifies, outside the lock, every property whose notification was deferred.
    void notifyDeferred();

    // Every property, in key order (a snapshot; the table may change after).
    std::vector<vyr::ref_ptr<Property>> properties() const;

protected:
    void deferNotification(Property* property);

private:
    vyr::ref_ptr<Property> lookup(std::string_view key);
    bool contains(std::string_view key) const;
    void erase(std::string_view key);

    using Table = std::map<std::string, vyr::ref_ptr<Property>, std::less<>>;

    mutable std::shared_mutex m_tableMutex;
    Table m_properties;
    const vyr::ref_ptr<ITranslatorFactory> m_factory;

    std::mutex m_deferredMutex;
    std::vector<vyr::ref_ptr<Property>> m_deferred;

    std::atomic<std::thread::id> m_ownerThread{};
    std::atomic<std::thread::id> m_lastThread{};
    mutable std::mutex m_threadsMutex;
    std::vector<std::thread::id> m_knownThreads;

    mutable std::mutex m_readerMutex;
    vyr::ref_ptr<StateReader> m_reader;
    std::atomic<bool> m_hasReader{false};

    const bool m_remoteFiltersFirst = true;
    const bool m_emitTranslatorSignals;
};
