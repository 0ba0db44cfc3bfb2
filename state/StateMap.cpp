#include "state/StateMap.h"

#include "state/ByteIO.h"
#include "state/PropertyMessage.h"
#include "state/StateTypes.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

#include <algorithm>

namespace {

std::string_view keyOf(const char* path)
{
    return path ? std::string_view(path) : std::string_view();
}

std::string_view keyOf(const QByteArray& path)
{
    return std::string_view(path.constData(), size_t(path.size()));
}

// The names of a child-list value (count, then per entry a length-prefixed
// name with its zero byte and a length-prefixed type). Every length is checked
// against the value's size; a malformed list yields the names read so far.
QList<QByteArray> childNames(const State& list)
{
    QList<QByteArray> names;
    if (list._type != StateType::ChildList)
        return names;
    int32_t count = 0;
    if (!vyr::readLE(list, 0, count) || count <= 0)
        return names;
    int64_t at = 4;
    for (int32_t i = 0; i < count; ++i) {
        int32_t nameLength = 0;
        if (!vyr::readLE(list, at, nameLength) || nameLength < 0 || at + 4 + nameLength > list._size)
            break;
        const char* name = list.data() + at + 4;
        // The stored length includes the terminating zero byte.
        const int32_t textLength = int32_t(qstrnlen(name, uint(nameLength)));
        at += 4 + nameLength;
        int32_t typeLength = 0;
        if (!vyr::readLE(list, at, typeLength) || typeLength < 0 || at + 4 + typeLength > list._size)
            break;
        at += 4 + typeLength;
        names.append(QByteArray(name, textLength));
    }
    return names;
}

} // namespace

StateMap::StateMap(ITranslatorFactory* factory, StatePipe* pipe, bool emitTranslatorSignals)
    : StateChannel(pipe), m_factory(factory), m_emitTranslatorSignals(emitTranslatorSignals)
{
}

StateMap::~StateMap()
{
    // The reader usually holds a reference back to us; if we get here it has
    // been detached, but drop anything left in a defined order.
    m_reader.reset();
    m_deferred.clear();
    m_properties.clear();
}

// ---------------------------------------------------------------- look-up

vyr::ref_ptr<Property> StateMap::lookup(std::string_view key)
{
    {
        std::shared_lock<std::shared_mutex> shared(m_tableMutex);
        auto it = m_properties.find(key);
        if (it != m_properties.end())
            return it->second;
    }
    vyr::ref_ptr<Property> created;
    {
        std::unique_lock<std::shared_mutex> exclusive(m_tableMutex);
        auto it = m_properties.find(key);
        if (it != m_properties.end())
            return it->second; // another thread created it meanwhile
        std::string path(key);
        created = vyr::ref_ptr<Property>(new Property(path.c_str(), m_factory.get(), this));
        m_properties.emplace(std::move(path), created);
    }
    sendRequest(created->path());
    return created;
}

bool StateMap::contains(std::string_view key) const
{
    std::shared_lock<std::shared_mutex> shared(m_tableMutex);
    return m_properties.find(key) != m_properties.end();
}

vyr::ref_ptr<Property> StateMap::property(const char* path) { return lookup(keyOf(path)); }
vyr::ref_ptr<Property> StateMap::property(const QByteArray& path) { return lookup(keyOf(path)); }
vyr::ref_ptr<Property> StateMap::property(const QString& path) { return property(path.toUtf8()); }
bool StateMap::hasProperty(const char* path) const { return contains(keyOf(path)); }
bool StateMap::hasProperty(const QByteArray& path) const { return contains(keyOf(path)); }
bool StateMap::hasProperty(const QString& path) const { return hasProperty(path.toUtf8()); }

int StateMap::propertyCount() const
{
    std::shared_lock<std::shared_mutex> shared(m_tableMutex);
    return int(m_properties.size());
}

std::vector<vyr::ref_ptr<Property>> StateMap::properties() const
{
    std::vector<vyr::ref_ptr<Property>> all;
    std::shared_lock<std::shared_mutex> shared(m_tableMutex);
    all.reserve(m_properties.size());
    for (const auto& entry : m_properties)
        all.push_back(entry.second);
    return all;
}

void StateMap::erase(std::string_view key)
{
    vyr::ref_ptr<Property> removed; // released after the table is unlocked
    std::unique_lock<std::shared_mutex> exclusive(m_tableMutex);
    auto it = m_properties.find(key);
    if (it == m_properties.end())
        return;
    removed = std::move(it->second);
    m_properties.erase(it);
    exclusive.unlock();
}

void StateMap::removeProperty(const char* path) { erase(keyOf(path)); }
void StateMap::removePropertyString(const QByteArray& path) { erase(keyOf(path)); }

// ---------------------------------------------------------------- creation

void StateMap::createProperty(vyr::ref_ptr<Property>& out, const QByteArray& path, const State& initial,
                              bool force)
{
    out = property(path);
    if (!force && hasDeSerializer() && restoreProperty(path))
        return; // the saved value stands, whatever its type
    if (force || out->type() != initial._type)
        out->setValue(initial, true);
}

State StateMap::createInitialState(int32_t type) const
{
    return m_factory ? m_factory->createDefaultState(type) : State();
}

// ---------------------------------------------------------------- channel input

bool StateMap::set(const char* path, const State& value)
{
    vyr::ref_ptr<Property> p = property(path);
    return p->setValue(value, p->hasLocalFilters());
}

void StateMap::modify(const char* path, const State& message)
{
    vyr::ref_ptr<Property> p = property(path);
    p->receiveMessage(message, p->hasLocalFilters());
}

void StateMap::get(const char* path, State& value)
{
    vyr::ref_ptr<Property> p = property(path);
    p->addRequest();
    value = p->state();
}

void StateMap::changed(const char* path, const State& value)
{
    vyr::ref_ptr<Property> p = property(path);
    if (p->type() == State::Unset)
        p->addRequest();
    p->assignState(value, true);
}

// ---------------------------------------------------------------- changes from this process

void StateMap::setPropertyValue(Property* p, const State& value)
{
    if (!p)
        return;
    vyr::ref_ptr<Property> hold(p);
    if (!p->hasFilters()) {
        p->assignState(value, true);
    } else if (p->hasLocalFilters()) {
        if (!p->applyFilters(FilterStage::Set, value))
            return;
        p->assignState(value, true);
    }
    // With remote filters only, the peer vets the value and reports it back.
    if (m_remoteFiltersFirst && p->hasRemoteFilters())
        sendSet(p->path(), value);
    else
        sendChanged(p->path(), value);
}

void StateMap::sendPropertyMessage(Property* p, const State& message)
{
    if (!p)
        return;
    vyr::ref_ptr<Property> hold(p);
    if (message._type == StateMessage::FilterCount) {
        sendModify(p->path(), message);
        return;
    }
    if (p->hasLocalFilters() && !p->applyFilters(FilterStage::Message, message))
        return;
    if (p->requestCount() == 0)
        sendChanged(p->path(), p->state()); // the peer needs the base value first
    sendModify(p->path(), message);
    if (m_remoteFiltersFirst && p->hasRemoteFilters())
        return; // the peer vets and applies it, and reports the result back
    vyr::ref_ptr<ITranslator> translator = p->translatorInterface();
    if (!translator) {
        qWarning() << "StateMap::sendPropertyMessage: message" << message._type << "for" << p->name()
                   << "dropped: the property has no translator";
        return;
    }
    if (p->hasLocalFilters()) {
        // A filter may change the value itself while it vets the result:
        // the result is stored after it, once, as it always was.
        const State next = translator->translateMessage(p->state(), message);
        if (!p->applyFilters(FilterStage::Set, next))
            return;
        p->assignState(next, true);
        return;
    }
    // Translated again from the newer value when another message changed it
    // meanwhile: a counter stepped from two threads keeps both steps.
    for (;;) {
        const State current = p->state();
        const State next = translator->translateMessage(current, message);
        if (vyr::storeMessageResult(p, current, next))
            break;
    }
    p->notifyObservers();
}

void StateMap::propertyChanged(Property* p, const State& value)
{
    if (p)
        sendChanged(p->path(), value);
}

// ---------------------------------------------------------------- state reader

void StateMap::setDeSerializer(StateReader* reader)
{
    vyr::ref_ptr<StateReader> old;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        old = m_reader;
        m_reader = reader;
        m_hasReader.store(reader != nullptr, std::memory_order_release);
    }
    // old is released here: it may hold the last reference back to us only if
    // somebody else does not, and the caller of this method holds one.
}

vyr::ref_ptr<StateReader> StateMap::deSerializer() const
{
    std::lock_guard<std::mutex> lock(m_readerMutex);
    return m_reader;
}

bool StateMap::restoreProperty(const QByteArray& path)
{
    vyr::ref_ptr<StateReader> reader = deSerializer();
    if (!reader)
        return false;
    return reader->restoreProperty(QString::fromUtf8(path));
}

// ---------------------------------------------------------------- notification

void StateMap::notifyAllObservers()
{
    for (const vyr::ref_ptr<Property>& p : properties()) {
        if (p)
            p->notifyObservers();
    }
}

void StateMap::deferNotification(Property* property)
{
    if (!property)
        return;
    std::lock_guard<std::mutex> lock(m_deferredMutex);
    m_deferred.emplace_back(property);
}

void StateMap::notifyDeferred()
{
    std::vector<vyr::ref_ptr<Property>> pending;
    {
        std::lock_guard<std::mutex> lock(m_deferredMutex);
        pending.swap(m_deferred);
    }
    for (const vyr::ref_ptr<Property>& p : pending)
        p->notifyObservers();
}

// ---------------------------------------------------------------- threads

void StateMap::setOwnerThread()
{
    m_ownerThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void StateMap::registerThread()
{
    const std::thread::id self = std::this_thread::get_id();
    m_lastThread.store(self, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    if (std::find(m_knownThreads.begin(), m_knownThreads.end(), self) == m_knownThreads.end())
        m_knownThreads.push_back(self);
}

bool StateMap::isKnownThread(std::thread::id id) const
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return std::find(m_knownThreads.begin(), m_knownThreads.end(), id) != m_knownThreads.end();
}

std::vector<std::thread::id> StateMap::knownThreads() const
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return m_knownThreads;
}

// ---------------------------------------------------------------- subtree copy and statistics

void StateMap::copySubtree(const QByteArray& source, const QByteArray& destination, const QSet<QString>& skip)
{
    const QByteArray listPath = source + "/children";
    if (!hasProperty(listPath))
        return;
    const QList<QByteArray> names = childNames(property(listPath)->state());
    for (const QByteArray& name : names) {
        if (skip.contains(QString::fromUtf8(name)))
            continue;
        const QByteArray from = source + '/' + name;
        const QByteArray to = destination + '/' + name;
        // A deep copy: the destination must never share bytes that a later
        // change of the source could be derived from.
        property(to)->assignState(property(from)->state().deepCopy(), true);
        copySubtree(from, to, skip);
    }
}

void StateMap::writeStatistics()
{
    const QString fileName = QSettings().value("ApplicationPath").toString() + "StateMapStatistics.txt";
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray text = "Properties without a translor:\n\n";
    for (const vyr::ref_ptr<Property>& p : properties()) {
        if (!p->translatorInterface())
            text += '\t' + p->name() + '\n';
    }
    text += "Properties without a translor END";
    file.write(text);
}
