#pragma once
// The translator of a child list (type 5): the names and types of a node's
// children, the two messages that add and remove an entry, and the list as
// read-only QML properties.
//
//   vyr::ref_ptr<ChildListTranslator> t = map->property("/Engine/children")->translator<ChildListTranslator>();
//   t->addChild("Deck1", "Node");          // one message through the map
//   QStringList names = t->toStringList();
//
// Every read copies the property's value and checks it whole (state/ChildList.h):
// a malformed list reads as empty, and the accessors hand out copies, never
// pointers into a value another thread may replace.
// Thread safety: as for every translator; reads on any thread, changes run
// on the calling thread.
//
// ChildFactory watches one child-list property as its filter: whenever a whole
// new list is set there, it asks its subclass to remove the children whose
// names left the list and to create those whose names entered it.

#include "state/ChildList.h"
#include "translators/Translator.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

class ChildListTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(int numChildren READ numChildren NOTIFY numChildrenChanged)
    Q_PROPERTY(QStringList children READ toStringList NOTIFY numChildrenChanged)
    Q_PROPERTY(int numEntries READ numChildren NOTIFY numChildrenChanged)
    Q_PROPERTY(QStringList entries READ toStringList NOTIFY numChildrenChanged)
public:
    class ChildFactory;

    using Translator::Translator;
    ~ChildListTranslator() override;

    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;

    int numChildren() const;
    // The name of entry index; null when there is no such entry.
    QByteArray childAt(int index) const;
    // The type of entry index (empty when it has none); null when there is no such entry.
    QByteArray entryAt(int index) const;
    bool hasChild(const QByteArray& name) const;
    QStringList toStringList() const;

    // Appends an entry (a null type is absent); a name already listed is
    // listed again.
    void addChild(const QByteArray& name, const QByteArray& type = QByteArray());
    // Removes the entry at index; nothing for an index outside the list.
    void removeChildAt(int index);
    // Removes every entry of that name.
    void removeChild(const QByteArray& name);
    void removeChild(const char* name) { removeChild(QByteArray(name)); }

signals:
    void numChildrenChanged();
    void childAdded(QString id);
    void childRemoved(QString id);

public slots:
    void removeChild(const QString& name) { removeChild(name.toUtf8()); }

private:
    // The list as stored, or empty (with a log line) when it is malformed.
    std::vector<ChildList::Entry> entries() const;
};

class ChildListTranslator::ChildFactory : public Property::Filter
{
public:
    // Registers itself as a filter of the watched property.
    ChildFactory(Property* watched, bool flag);
    ~ChildFactory() override;

    bool filter(int32_t stage, const State& state) override;
    // Stops filtering the watched property (when it still lives).
    virtual void detachFromProperty();
    // Creates the child called name; type is its entry's type (empty when none).
    // The returned value is not used.
    virtual State createChild(const QByteArray& name, const QByteArray& type) = 0;
    // Called for a name that left the list; the result is not used.
    virtual bool removeChild(const QByteArray& name);

    bool flag() const noexcept { return m_flag; }

private:
    bool guardContains(const State& state);
    void guardRelease(const State& state);

    vyr::weak_ref<Property> m_watched;
    const bool m_flag;
    std::mutex m_guardMutex;      // the guard list only; never held while the subclass runs
    std::vector<State> m_guard;   // lists being filtered right now
};
