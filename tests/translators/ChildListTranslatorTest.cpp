/*
 * Tests the translator for child lists, which are kept as one packed value inside a property, and
 * the child factory that reacts when such a list changes. The fixture supplies a state map with
 * the built-in translators, ListSignals logs the translator's signals in order, and
 * RecordingFactory logs the create and remove requests it gets. The tests go from plain reading
 * and editing, through malformed bytes and factory callbacks, to a tree of state nodes and readers
 * on several threads.
 */
#include "TranslatorTestSupport.h"

#include "state/StateNode.h"
#include "state/ZorletStateMap.h"
#include "translators/ChildListTranslator.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <atomic>
#include <functional>
#include <thread>

using namespace translatortest;

namespace {

class ChildListTranslatorTest : public ::testing::Test
{
protected:
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    // Creates the property at the given path and returns its translator. The path should be new
    // within a test, so that the initial value is the one under test.
    vyr::ref_ptr<ChildListTranslator> list(const char* path, const State& initial = makeChildListState())
    {
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path, initial, true);
        return p->translator<ChildListTranslator>();
    }
};

// Records the list's signals in order.
struct ListSignals
{
    // The lambdas capture this and the connections have no context object, so the spy must outlive
    // any signal the translator sends.
    explicit ListSignals(ChildListTranslator* t)
    {
        QObject::connect(t, &ChildListTranslator::numChildrenChanged, [this] { events << "count"; });
        QObject::connect(t, &ChildListTranslator::childRemoved, [this](const QString& id) { events << "removed:" + id; });
        QObject::connect(t, &ChildListTranslator::childAdded, [this](const QString& id) { events << "added:" + id; });
    }
    QStringList events;
};

// Creates and removes "children" by name and remembers what it was asked.
class RecordingFactory : public ChildListTranslator::ChildFactory
{
public:
    using ChildFactory::ChildFactory;
    State createChild(const QByteArray& name, const QByteArray& type) override
    {
        calls << "create:" + QString::fromUtf8(name) + "/" + QString::fromUtf8(type);
        // The hook runs inside the factory call, while the property is still being set. Tests use
        // it to look at the property, or to set it again, at that moment.
        if (onCreate)
            onCreate();
        return State();
    }
    bool removeChild(const QByteArray& name) override
    {
        calls << "remove:" + QString::fromUtf8(name);
        return true;
    }
    QStringList calls;
    std::function<void()> onCreate;
};

} // namespace

TEST_F(ChildListTranslatorTest, FactoryGivesChildListsTheirTranslator)
{
    vyr::ref_ptr<ChildListTranslator> t = list("/Engine/children");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->numChildren(), 0);
    EXPECT_TRUE(t->childAt(0).isNull());
    EXPECT_TRUE(t->entryAt(0).isNull());
    EXPECT_TRUE(t->toStringList().isEmpty());
    EXPECT_TRUE(factory->createDefaultState(StateType::ChildList).isUnset());
}

TEST_F(ChildListTranslatorTest, AddedEntriesReadBackByIndexAndName)
{
    // Starts from a value with no bytes at all, not even a count, so the first add must cope with
    // that as well.
    vyr::ref_ptr<ChildListTranslator> t = list("/Engine/children", State::allocate(StateType::ChildList, 0));
    ListSignals spy(t.get());
    t->addChild("Deck", QByteArray());
    t->addChild("Mixer", "Node");
    EXPECT_EQ(t->numChildren(), 2);
    EXPECT_EQ(t->childAt(0), QByteArray("Deck"));
    EXPECT_EQ(t->entryAt(0), QByteArray(""));
    // An entry added with a null byte array reads back as not null. Null is kept for an index that
    // has no child, as the checks for 2 and -1 show.
    EXPECT_FALSE(t->entryAt(0).isNull());
    EXPECT_EQ(t->entryAt(1), QByteArray("Node"));
    EXPECT_TRUE(t->childAt(2).isNull());
    EXPECT_TRUE(t->childAt(-1).isNull());
    EXPECT_TRUE(t->hasChild("Mixer"));
    EXPECT_FALSE(t->hasChild("mixer"));
    EXPECT_EQ(t->toStringList(), QStringList({"Deck", "Mixer"}));
    // Each add: the hook's signal when stored, then the adder's own.
    EXPECT_EQ(spy.events, QStringList({"count", "count", "count", "count"}));
    // Four bytes for the list, then eight for each child plus its texts. A text that is present
    // takes one byte more than its length: "Deck" 5, "Mixer" 6, "Node" 5, and a missing entry
    // takes none. The total is 4 + 13 + 19 = 36.
    EXPECT_EQ(t->property()->state()._size, 4 + (8 + 5) + (8 + 6 + 5));
}

TEST_F(ChildListTranslatorTest, QmlSeesTheListAsReadOnlyProperties)
{
    vyr::ref_ptr<ChildListTranslator> t = list("/L/children", makeChildListStateFromList({"a", "b"}));
    // The call names QObject explicitly because the translator has its own property(), which
    // returns the state property and hides Qt's lookup by name.
    EXPECT_EQ(t->QObject::property("numChildren").toInt(), 2);
    EXPECT_EQ(t->QObject::property("numEntries").toInt(), 2);
    EXPECT_EQ(t->QObject::property("children").toStringList(), QStringList({"a", "b"}));
    EXPECT_EQ(t->QObject::property("entries").toStringList(), QStringList({"a", "b"}));
    // Qt returns false when a declared property has no setter, so script code can change the list
    // only through methods such as removeChild.
    EXPECT_FALSE(t->setProperty("children", QStringList({"x"})));
    EXPECT_TRUE(QMetaObject::invokeMethod(t.get(), "removeChild", Q_ARG(QString, QStringLiteral("a"))));
    EXPECT_EQ(t->toStringList(), QStringList({"b"}));
}

TEST_F(ChildListTranslatorTest, RemovingByNameRemovesEveryEntryAndNamesEachOne)
{
    vyr::ref_ptr<ChildListTranslator> t = list("/L/children", makeChildListStateFromList({"X", "X", "Y"}));
    ListSignals spy(t.get());
    t->removeChild("X");
    EXPECT_EQ(t->toStringList(), QStringList({"Y"}));
    // Each removed entry is a change of its own, with two count signals followed by its name. Two
    // entries called X therefore give six events, not one combined notice.
    EXPECT_EQ(spy.events, QStringList({"count", "count", "removed:X", "count", "count", "removed:X"}));

    spy.events.clear();
    // An unknown name and an index outside the list, on either side, are ignored without any
    // signal.
    t->removeChild("absent");
    t->removeChildAt(5);
    t->removeChildAt(-1);
    EXPECT_TRUE(spy.events.isEmpty());
    EXPECT_EQ(t->toStringList(), QStringList({"Y"}));
}

TEST_F(ChildListTranslatorTest, RemovedNameIsDecodedFromUtf8)
{
    // The name holds a two-byte UTF-8 character, so decoding it byte by byte as Latin-1 would give
    // a different string in the signal.
    const QString name = QString::fromUtf8("S\xc3\xa9lection");
    vyr::ref_ptr<ChildListTranslator> t = list("/L/children", makeChildListStateFromList({name}));
    ListSignals spy(t.get());
    t->removeChildAt(0);
    EXPECT_TRUE(spy.events.contains("removed:" + name));
}

TEST_F(ChildListTranslatorTest, MalformedStoredListReadsAsEmpty)
{
    // The first four bytes, read as a little-endian number, are 2147483647, far more than a
    // ten-byte value can back up. A reader must check such numbers against the size before it uses
    // them.
    const QByteArray hostile("\xff\xff\xff\x7f\x05\x00\x00\x00" "ab", 10);
    vyr::ref_ptr<ChildListTranslator> t =
        list("/L/children", State::fromBytes(StateType::ChildList, hostile.constData(), hostile.size()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->numChildren(), 0);
    EXPECT_TRUE(t->childAt(0).isNull());
    EXPECT_FALSE(t->hasChild("ab"));
    const State before = t->property()->state();
    // Adding to a value that cannot be decoded leaves the bytes as they were, and does not replace
    // them with a new list of one child.
    t->addChild("c");
    EXPECT_EQ(t->property()->state(), before);
}

TEST_F(ChildListTranslatorTest, ChildFactoryCreatesNewNamesAndRemovesDroppedOnes)
{
    vyr::ref_ptr<Property> p;
    map->createProperty(p, "/Snapshots/children", makeChildListStateFromList({"A"}), true);
    vyr::ref_ptr<RecordingFactory> f(new RecordingFactory(p.get(), false));

    p->translator()->setState(makeChildListStateFromList({"A", "B"}));
    // Only the difference between the old and new list reaches the factory: A is in both, so just
    // B is created. Setting {"B"} afterwards removes A, and setting the same list again asks for
    // nothing.
    EXPECT_EQ(f->calls, QStringList({"create:B/"}));
    EXPECT_EQ(ChildList::names(p->state()), QStringList({"A", "B"}));

    f->calls.clear();
    p->translator()->setState(makeChildListStateFromList({"B"}));
    EXPECT_EQ(f->calls, QStringList({"remove:A"}));

    f->calls.clear();
    p->translator()->setState(makeChildListStateFromList({"B"}));
    EXPECT_TRUE(f->calls.isEmpty());

    // A message passes at stage 2; the list it makes comes back at stage 1.
    p->translator<ChildListTranslator>()->addChild("C", "Snap");
    EXPECT_EQ(f->calls, QStringList({"create:C/Snap"}));
    f->detachFromProperty();
}

TEST_F(ChildListTranslatorTest, ChildFactorySeesTheNewListWhileCreating)
{
    vyr::ref_ptr<Property> p;
    map->createProperty(p, "/S/children", makeChildListState(), true);
    vyr::ref_ptr<RecordingFactory> f(new RecordingFactory(p.get(), false));
    QStringList seen;
    // Reads the property from inside createChild. The new list must already be stored by then, so
    // that code creating a child finds its name in the list.
    f->onCreate = [&] { seen = ChildList::names(p->state()); };
    p->translator()->setState(makeChildListStateFromList({"N"}));
    EXPECT_EQ(seen, QStringList({"N"}));
}

TEST_F(ChildListTranslatorTest, NestedSetOfTheSameListIsRefused)
{
    vyr::ref_ptr<Property> p;
    map->createProperty(p, "/S/children", makeChildListState(), true);
    vyr::ref_ptr<RecordingFactory> f(new RecordingFactory(p.get(), false));
    const State list = makeChildListStateFromList({"N"});
    bool nestedStored = true;
    // Sets the same list again while the outer set is still running. The inner call must return
    // false, or the factory would be asked for the same child once more from within its own
    // callback.
    f->onCreate = [&] { nestedStored = p->setValue(list, true); };
    EXPECT_TRUE(p->setValue(list, true));
    EXPECT_FALSE(nestedStored);
    EXPECT_EQ(f->calls, QStringList({"create:N/"}));
}

TEST_F(ChildListTranslatorTest, ChildFactoryRefusesAMalformedList)
{
    LogCapture capture;
    vyr::ref_ptr<Property> p;
    map->createProperty(p, "/S/children", makeChildListStateFromList({"A"}), true);
    vyr::ref_ptr<RecordingFactory> f(new RecordingFactory(p.get(), false));
    // The two leading numbers are both 2, but a single byte of text follows them. With a factory
    // attached the whole set is refused: the old list stays and no child is created or removed.
    const QByteArray hostile("\x02\x00\x00\x00\x02\x00\x00\x00" "B", 9);
    EXPECT_FALSE(p->setValue(State::fromBytes(StateType::ChildList, hostile.constData(), hostile.size()), true));
    EXPECT_TRUE(f->calls.isEmpty());
    EXPECT_EQ(ChildList::names(p->state()), QStringList({"A"}));
}

TEST_F(ChildListTranslatorTest, DetachedFactoryIsNoLongerAsked)
{
    vyr::ref_ptr<Property> p;
    map->createProperty(p, "/S/children", makeChildListState(), true);
    vyr::ref_ptr<RecordingFactory> f(new RecordingFactory(p.get(), false));
    // The factory listens as a local filter on the property, so detaching must bring the count
    // back to zero.
    EXPECT_EQ(p->localFilterCount(), 1);
    f->detachFromProperty();
    EXPECT_EQ(p->localFilterCount(), 0);
    p->translator()->setState(makeChildListStateFromList({"Z"}));
    EXPECT_TRUE(f->calls.isEmpty());
}

// The engine's tree, built from state nodes, read through the real translators.
TEST_F(ChildListTranslatorTest, EngineDeckTreeReadsThroughTheTranslators)
{
    // Parents are declared before their children because each child is given its parent's address.
    // Leaving the scope destroys them in the reverse order, children first.
    StateNode engine(nullptr, "Engine", map.get(), false);
    StateNode deck1(&engine, "Deck1", map.get(), true);
    StateNode deck(&deck1, "Deck", map.get(), true);
    vyr::ref_ptr<Property> play;
    deck.createProperty(play, "Play", makeInt(0), false, false, true);

    // Returns a marker text when there is no translator, so the comparison fails with a readable
    // message and not a null dereference.
    auto names = [this](const char* path) {
        vyr::ref_ptr<ChildListTranslator> t = map->property(path)->translator<ChildListTranslator>();
        return t ? t->toStringList() : QStringList({"<no translator>"});
    };
    EXPECT_EQ(names("/Engine/children"), QStringList({"Deck1"}));
    EXPECT_EQ(names("/Engine/Deck1/children"), QStringList({"Deck"}));
    EXPECT_EQ(names("/Engine/Deck1/Deck/children"), QStringList({"Play"}));
    // A child that is a state node is listed with the entry "Node", while a plain property such as
    // Play has an empty one. This is how a reader tells the two apart.
    EXPECT_EQ(map->property("/Engine/children")->translator<ChildListTranslator>()->entryAt(0), QByteArray("Node"));
    EXPECT_EQ(map->property("/Engine/Deck1/Deck/children")->translator<ChildListTranslator>()->entryAt(0),
              QByteArray(""));
}

// Readers on other threads always see a whole list, never a half-replaced one:
// every read decodes its own copy of the value.
TEST_F(ChildListTranslatorTest, ConcurrentReadersSeeWholeListsWhileAnotherThreadAdds)
{
    vyr::ref_ptr<ChildListTranslator> t = list("/Concurrent/children");
    constexpr int Entries = 300;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    auto reader = [&] {
        while (!done.load()) {
            const QStringList names = t->toStringList();
            for (int i = 0; i < names.size(); ++i) {
                // The writer appends N0, N1, N2 and so on in order, so any whole list is a prefix
                // of that sequence and position i must hold Ni.
                if (names[i] != QStringLiteral("N%1").arg(i))
                    badReads.fetch_add(1);
            }
            // These are two separate reads, and the list may grow between them. The check holds
            // only because nothing is removed: if n was 5, index 4 stays valid.
            const int n = t->numChildren();
            if (n > 0 && t->childAt(n - 1).isNull())
                badReads.fetch_add(1);
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    std::thread writer([&] {
        for (int i = 0; i < Entries; ++i)
            t->addChild(QStringLiteral("N%1").arg(i).toUtf8());
        // Set after the last add, since the readers loop until they see it.
        done.store(true);
    });
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(t->numChildren(), Entries);
}
