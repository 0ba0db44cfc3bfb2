/*
 * Reads and edits a list of named, typed children held as one property value, and keeps a set of
 * real children in step with it. Each read parses a fresh copy of the value through entries(),
 * while each edit goes out as a message that translateMessage() hands to ChildList::translate.
 * ChildFactory sits on the property as a filter: it compares a newly set list with the stored one
 * and calls removeChild() and createChild() for the differences. A mutex-protected list of states
 * being filtered stops it from recursing into itself.
 */
#include "translators/ChildListTranslator.h"

#include "state/StateTypes.h"

#include <QDebug>

#include <algorithm>

ChildListTranslator::~ChildListTranslator() = default;

// A value of another type gives an empty list, so the accessors built on this need no type check
// of their own.
std::vector<ChildList::Entry> ChildListTranslator::entries() const
{
    std::vector<ChildList::Entry> list;
    const State s = propertyState();
    if (checkState(s, StateType::ChildList))
        ChildList::parseLogged(s, list, "ChildListTranslator");
    return list;
}

State ChildListTranslator::translateMessage(State current, const State& message)
{
    // Returning the state as it came in means the message changes nothing.
    if (!checkState(current, StateType::ChildList))
        return current;
    return ChildList::translate(current, message);
}

void ChildListTranslator::onStateChanged()
{
    // One signal serves the count and the name list alike, since the QML properties for both name
    // it as their notifier.
    emit numChildrenChanged();
    Translator::onStateChanged();
}

int ChildListTranslator::numChildren() const
{
    return int(entries().size());
}

QByteArray ChildListTranslator::childAt(int index) const
{
    const std::vector<ChildList::Entry> list = entries();
    if (index < 0 || size_t(index) >= list.size())
        return QByteArray();
    const QByteArray& name = list[size_t(index)].name;
    // A null result is reserved for an index outside the list, so an entry whose name is null is
    // returned as empty but not null.
    return name.isNull() ? QByteArray("") : name;
}

QByteArray ChildListTranslator::entryAt(int index) const
{
    const std::vector<ChildList::Entry> list = entries();
    if (index < 0 || size_t(index) >= list.size())
        return QByteArray();
    const QByteArray& type = list[size_t(index)].type;
    // The same rule as in childAt(): null means no such entry, empty means an entry without a
    // type.
    return type.isNull() ? QByteArray("") : type;
}

bool ChildListTranslator::hasChild(const QByteArray& name) const
{
    const std::vector<ChildList::Entry> list = entries();
    return std::any_of(list.begin(), list.end(), [&name](const ChildList::Entry& e) { return e.name == name; });
}

QStringList ChildListTranslator::toStringList() const
{
    QStringList names;
    // The loop keeps the temporary vector alive until it ends, so the references into it stay
    // valid.
    for (const ChildList::Entry& e : entries())
        names << QString::fromUtf8(e.name);
    return names;
}

void ChildListTranslator::addChild(const QByteArray& name, const QByteArray& type)
{
    sendMessage(ChildList::makeAddMessage(name, type));
    emit numChildrenChanged();
}

void ChildListTranslator::removeChildAt(int index)
{
    const std::vector<ChildList::Entry> list = entries();
    if (index < 0 || size_t(index) >= list.size())
        return;
    // Taken before the message goes out, because the signal below needs the name of an entry that
    // the new list may no longer hold.
    const QByteArray name = list[size_t(index)].name;
    sendMessage(ChildList::makeRemoveMessage(index));
    emit numChildrenChanged();
    emit childRemoved(QString::fromUtf8(name));
}

void ChildListTranslator::removeChild(const QByteArray& name)
{
    // Each turn looks the name up again in the current state, because a removal shifts the later
    // entries. Removing "A" from A, B, A finds index 0, then index 1 in B, A, then nothing in B,
    // and returns. childRemoved is emitted once for each turn that finds the name.
    for (;;) {
        const State before = propertyState();
        const int index = ChildList::indexOf(before, name);
        if (index < 0)
            return;
        removeChildAt(index);
        // A refused removal leaves the list as it was; asking again would never end.
        if (propertyState() == before)
            return;
    }
}

// ---------------------------------------------------------------- ChildFactory

ChildListTranslator::ChildFactory::ChildFactory(Property* watched, bool flag) : m_watched(watched), m_flag(flag)
{
    // With a null property the factory is registered nowhere.
    if (watched)
        watched->addFilter(this);
}

ChildListTranslator::ChildFactory::~ChildFactory()
{
    std::lock_guard<std::mutex> lock(m_guardMutex);
    m_guard.clear();
}

// Tests and records in one step under the lock: true means the state is already being filtered,
// false means it has just been added and the caller must release it with guardRelease().
bool ChildListTranslator::ChildFactory::guardContains(const State& state)
{
    std::lock_guard<std::mutex> lock(m_guardMutex);
    if (std::find(m_guard.begin(), m_guard.end(), state) != m_guard.end())
        return true;
    m_guard.push_back(state);
    return false;
}

// Drops one matching entry; a state that is not listed changes nothing.
void ChildListTranslator::ChildFactory::guardRelease(const State& state)
{
    std::lock_guard<std::mutex> lock(m_guardMutex);
    auto it = std::find(m_guard.begin(), m_guard.end(), state);
    if (it != m_guard.end())
        m_guard.erase(it);
}

bool ChildListTranslator::ChildFactory::filter(int32_t stage, const State& state)
{
    // Creating or removing a child may bring the same list back here; that
    // nested change is refused, which ends the recursion.
    if (guardContains(state))
        return false;
    // Takes the state off the guard list on every way out, an exception included. It is declared
    // after the check above so that a refused nested call does not remove the entry its outer call
    // still needs.
    struct Release
    {
        ChildFactory* factory;
        const State& state;
        ~Release() { factory->guardRelease(state); }
    } release{this, state};

    if (stage == FilterStage::Message)
        return true; // the list the message makes comes back at stage 1

    // When the watched property is gone there is nothing to compare with, and the change is let
    // through.
    vyr::ref_ptr<Property> watched = m_watched.lock();
    if (!watched)
        return true;
    std::vector<ChildList::Entry> fresh;
    // A malformed list is refused before anything is stored or any child is touched.
    if (!ChildList::parseLogged(state, fresh, "ChildListTranslator::ChildFactory::filter"))
        return false;

    // The old names must be read before the new list is stored; afterwards both sides would be the
    // same and no difference would show.
    QStringList current = ChildList::names(watched->state());
    // Stored at once, so that the subclass already sees the new list.
    watched->assignState(state, false);

    // Holds the names in the same order as fresh, so one index serves both in the creation loop.
    QStringList freshNames;
    for (const ChildList::Entry& e : fresh)
        freshNames << QString::fromUtf8(e.name);

    // The index moves on only past a name that stays, since removeAt() slides the next one into
    // its place. With A, B, C stored and B, D arriving, A and C are removed and current ends as
    // just B.
    for (int i = 0; i < current.size();) {
        if (freshNames.contains(current[i])) {
            ++i;
            continue;
        }
        removeChild(current[i].toUtf8());
        current.removeAt(i);
    }
    // Here current holds only the names that stayed, so whatever is missing from it is new: D in
    // the example above. Removals are thus finished before the first creation.
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (current.contains(freshNames[int(i)]))
            continue;
        const QByteArray& type = fresh[i].type;
        createChild(fresh[i].name, type.isNull() ? QByteArray("") : type);
    }
    return true;
}

void ChildListTranslator::ChildFactory::detachFromProperty()
{
    vyr::ref_ptr<Property> watched = m_watched.lock();
    if (!watched)
        return;
    // Uses detach() when the watched property is the one this filter is attached to, and otherwise
    // takes the filter off the watched property directly.
    if (attachedProperty().get() == watched.get())
        detach();
    else
        watched->removeFilter(this);
}

// The default does nothing, so a subclass that has no work on removal need not override it.
bool ChildListTranslator::ChildFactory::removeChild(const QByteArray& name)
{
    return true;
}
