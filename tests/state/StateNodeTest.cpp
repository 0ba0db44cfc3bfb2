/*
 * Exercises StateNode against a real ZorletStateMap: how a node builds its path from its parents,
 * keeps a child list at its path plus "/children", creates properties, and cleans up when it goes.
 * The fixture gives each test a fresh map whose factory makes a translator that applies child-list
 * messages. Nodes are mostly plain locals, so reverse destruction order takes children away before
 * their parents unless a test arranges otherwise. Saved values come from an in-memory reader
 * attached to the map, and warnings are counted through a LogCapture that has to be alive when
 * they are logged.
 */
#include "StateTestSupport.h"

#include "state/ChildList.h"
#include "state/RefcountedStateNode.h"
#include "state/StateNode.h"
#include "state/ZorletStateMap.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace {

// A child-list translator of the state layer's own, so these tests need
// nothing from the translator classes.
class ListTranslator : public vyr::refcounted, public ITranslator
{
public:
    // The current list and the message go to ChildList::translate, and its result becomes the new
    // value; this is what lets a node's add and remove messages change the list held in the map.
    State translateMessage(State current, const State& message) override
    {
        return ChildList::translate(current, message);
    }
    bool isMergeableMessage(const State&, const State&) const override { return false; }
    void resetNonValueRelated() override {}
    void onStateChanged() override {}
    Translator* asTranslator() override { return nullptr; }
};

class NodeFactory : public TestFactory
{
public:
    vyr::ref_ptr<ITranslator> createTranslatorForType(Property* p, int32_t type) override
    {
        // The base factory answers null for a child list because it knows integers and strings
        // alone, so this type has to be caught before falling back to it.
        if (type == StateType::ChildList)
            return vyr::ref_ptr<ITranslator>(new ListTranslator);
        return TestFactory::createTranslatorForType(p, type);
    }
};

// Remembers the values it was told of, and whether restoring was under way.
class ObservingNode : public StateNode
{
public:
    using StateNode::StateNode;
    // Runs while heard still exists: a notification arriving after the vector is gone would write
    // into destroyed memory.
    ~ObservingNode() override { stopObserving(); }
    // Entries read like "/Deck/Pitch=55". A value shorter than four bytes shows up as -999999, the
    // fallback of intOf.
    void stateChanged(Property* p) override { heard.push_back(p->name().toStdString() + "=" + std::to_string(intOf(p->state()))); }
    std::vector<std::string> heard;
};

class TreeReader : public MemoryReader
{
public:
    using MemoryReader::MemoryReader;
    bool restoreNode(StateNode* node, bool recursive, StateProgress*) override
    {
        // The flag has to be sampled during the call, since the node is no longer marked once
        // restoreState has returned.
        restoringSeen = node->isRestoring();
        lastRecursive = recursive;
        return true;
    }
    bool restoringSeen = false;
    bool lastRecursive = false;
};

class StateNodeTest : public ::testing::Test
{
protected:
    // Declared before the map because members are initialised in order and the map's initialiser
    // uses the factory.
    vyr::ref_ptr<NodeFactory> factory{new NodeFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};

    // The list path is formed by plain appending, so a node with an empty path is looked up at
    // "/children".
    QStringList children(const QByteArray& nodePath) { return ChildList::names(map->property(nodePath + "/children")->state()); }
    std::vector<ChildList::Entry> entries(const QByteArray& nodePath)
    {
        std::vector<ChildList::Entry> e;
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed parse the caller gets whatever the vector then holds.
        EXPECT_TRUE(ChildList::parse(map->property(nodePath + "/children")->state(), e));
        return e;
    }
};

} // namespace

TEST_F(StateNodeTest, DeckTreeListsEachChildWithTypeNodeUpTheTree)
{
    StateNode engine(nullptr, "Engine", map.get(), false);
    // With true as the last argument the constructor attaches the node to its parent and lists it
    // there. The engine passes false since it has no parent to be listed in.
    StateNode deck1(&engine, "Deck1", map.get(), true);
    StateNode deck(&deck1, "Deck", map.get(), true);

    EXPECT_EQ(engine.path(), QByteArray("/Engine"));
    EXPECT_EQ(deck1.path(), QByteArray("/Engine/Deck1"));
    EXPECT_EQ(deck.path(), QByteArray("/Engine/Deck1/Deck"));

    EXPECT_EQ(children("/Engine"), QStringList({"Deck1"}));
    EXPECT_EQ(children("/Engine/Deck1"), QStringList({"Deck"}));
    EXPECT_TRUE(children("/Engine/Deck1/Deck").isEmpty());
    // A leaf node gets a list property of the right type as well, merely without entries.
    EXPECT_EQ(map->property("/Engine/Deck1/Deck/children")->type(), StateType::ChildList);
    EXPECT_EQ(entries("/Engine")[0].type, QByteArray("Node"));
    EXPECT_EQ(engine.child("Deck1"), &deck1);
    EXPECT_EQ(deck.parent(), &deck1);

    vyr::ref_ptr<Property> play;
    // The last flag puts the property into the node's child list. Its entry has an empty type,
    // whereas an attached node is entered as "Node".
    deck.createProperty(play, "Play", makeInt(0), false, false, true);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->name(), QByteArray("/Engine/Deck1/Deck/Play"));
    const auto listed = entries("/Engine/Deck1/Deck");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, QByteArray("Play"));
    EXPECT_EQ(listed[0].typeLength, 0);
}

TEST_F(StateNodeTest, UnnamedAndUnparentedNodesContributeNothingToPaths)
{
    // An empty name adds neither text nor a slash, so the root's path is empty and its child
    // becomes "/GUI", not "//GUI".
    StateNode root(nullptr, QByteArray(), map.get(), false);
    StateNode gui(&root, "GUI", map.get(), true);
    EXPECT_EQ(root.path(), QByteArray());
    EXPECT_EQ(gui.path(), QByteArray("/GUI"));
    EXPECT_TRUE(map->hasProperty("/children"));
    EXPECT_EQ(children(""), QStringList({"GUI"}));
}

TEST_F(StateNodeTest, SecondChildOfTheSameNameIsRefusedWithOneWarning)
{
    LogCapture capture;
    StateNode engine(nullptr, "Engine", map.get(), false);
    StateNode first(&engine, "Deck1", map.get(), true);
    // Built without a parent, so that the addChild below is the first attempt to attach it and the
    // warning can be counted from there.
    StateNode second(nullptr, "Deck1", map.get(), false);
    engine.addChild(&second);
    EXPECT_EQ(logCount("already is a Child of"), 1);
    EXPECT_EQ(engine.childrenNamed("Deck1").size(), 1u);
    EXPECT_EQ(children("/Engine"), QStringList({"Deck1"}));

    // The count stays at 1 after this call, so the second refusal adds no further warning; the
    // list and the lookup by name are unchanged too.
    engine.addChildWithArg(&second, 1);
    EXPECT_EQ(logCount("already is a Child of"), 1);
    EXPECT_EQ(children("/Engine"), QStringList({"Deck1"}));
}

TEST_F(StateNodeTest, RefusedDuplicateLeavesTheListedSiblingWhenDestroyed)
{
    LogCapture capture;
    StateNode engine(nullptr, "Engine", map.get(), false);
    StateNode first(&engine, "Deck1", map.get(), true);
    {
        StateNode duplicate(&engine, "Deck1", map.get(), true); // refused, parent only recorded
        EXPECT_EQ(engine.childrenNamed("Deck1").size(), 1u);
    }
    // Unlisting works by name, so a refused duplicate that unlisted itself on destruction would
    // take away the entry of the sibling that really is the child.
    EXPECT_EQ(children("/Engine"), QStringList({"Deck1"}));
    EXPECT_EQ(engine.child("Deck1"), &first);
}

TEST_F(StateNodeTest, ListedPropertyIsListedOnceAlsoWhenCreatedTwice)
{
    StateNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> a;
    vyr::ref_ptr<Property> b;
    deck.createProperty(a, "Volume", makeInt(1), false, false, true);
    deck.createProperty(b, "Volume", makeInt(1), false, false, true);
    // Both calls end at the same Property object, since the map keeps one per path; the second
    // call must therefore not add a second entry.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(children("/Deck"), QStringList({"Volume"}));
}

TEST_F(StateNodeTest, UnlistedPropertyAlwaysTakesItsInitialValue)
{
    // Three candidates compete here: 77 already in the map, 55 in the reader and 1 as the initial
    // value. The initial value wins, and asked staying at 0 shows that the reader was not even
    // consulted.
    map->property("/Deck/Speed")->setValue(makeInt(77), true);
    vyr::ref_ptr<MemoryReader> reader(new MemoryReader({{"/Deck/Speed", makeInt(55)}}));
    // The reader finds its target through this reference; left unset, restoreProperty would answer
    // false and no saved value would arrive.
    reader->map = map.get();
    map->setDeSerializer(reader.get());

    StateNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> speed;
    deck.createProperty(speed, "Speed", makeInt(1), false, false, false);
    map->setDeSerializer(nullptr);

    EXPECT_EQ(intOf(speed->state()), 1);
    EXPECT_EQ(reader->asked, 0);
    EXPECT_TRUE(children("/Deck").isEmpty());
}

TEST_F(StateNodeTest, ListedPropertyKeepsTheReadersValueAndTheObserverHearsItAtOnce)
{
    vyr::ref_ptr<MemoryReader> reader(new MemoryReader({{"/Deck/Pitch", makeInt(55)}}));
    reader->map = map.get();
    map->setDeSerializer(reader.get());

    ObservingNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> pitch;
    vyr::ref_ptr<Property> key;
    // MemoryReader stores 55 without notifying, so what the node hears comes from createProperty
    // itself, which reports the value that ended up in the property and not the initial 1.
    deck.createProperty(pitch, "Pitch", makeInt(1), true, false, true);
    deck.createProperty(key, "Key", makeInt(3), true, false, true); // nothing saved: initial value
    EXPECT_EQ(intOf(pitch->state()), 55);
    EXPECT_EQ(intOf(key->state()), 3);
    EXPECT_EQ(deck.heard, (std::vector<std::string>{"/Deck/Pitch=55", "/Deck/Key=3"}));

    // Forced: the initial value wins over the saved one.
    vyr::ref_ptr<Property> forced;
    deck.createPropertyFlags(forced, "Pitch", makeInt(9), StateNode::Force | StateNode::List);
    EXPECT_EQ(intOf(forced->state()), 9);
    map->setDeSerializer(nullptr);
}

TEST_F(StateNodeTest, EmptyNameCreatesThePropertyAtTheNodesPath)
{
    StateNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> self;
    deck.createProperty(self, QByteArray(), makeInt(4), false, false, false);
    ASSERT_TRUE(self);
    // No slash is appended for an empty name: the result is "/Deck", not "/Deck/".
    EXPECT_EQ(self->name(), QByteArray("/Deck"));
}

TEST_F(StateNodeTest, NodeWithoutMapCreatesNothing)
{
    StateNode host(nullptr, "Host", nullptr, false);
    // The reference starts out pointing at another property, so the test can tell that
    // createProperty clears it on failure instead of leaving the old one in place.
    vyr::ref_ptr<Property> p(map->property("/Other"));
    host.createProperty(p, "X", makeInt(1), true, true, true);
    EXPECT_FALSE(p);
    EXPECT_FALSE(map->hasProperty("/Host/X"));
    EXPECT_FALSE(host.restoreState(true, nullptr));
    EXPECT_FALSE(host.restoreProperty("/Host/X"));

    // Bound later: the child list appears then.
    host.setStateMap(map.get());
    EXPECT_TRUE(map->hasProperty("/Host/children"));
    host.createProperty(p, "X", makeInt(1), false, false, true);
    EXPECT_EQ(children("/Host"), QStringList({"X"}));
}

TEST_F(StateNodeTest, RebindingKeepsAChildListThatHoldsValues)
{
    // The list is filled before the node exists. Binding to the map must keep this value, or a
    // list restored earlier would be emptied as soon as its node is built.
    map->property("/Deck/children")->setValue(makeChildListStateFromList({"Saved"}), true);
    StateNode deck(nullptr, "Deck", map.get(), false);
    EXPECT_EQ(children("/Deck"), QStringList({"Saved"}));
}

TEST_F(StateNodeTest, DestroyingANodeRemovesItsPropertiesListAndEntry)
{
    StateNode engine(nullptr, "Engine", map.get(), false);
    // Declared outside the block so that one reference outlives the node that created the
    // property.
    vyr::ref_ptr<Property> held;
    {
        StateNode deck(&engine, "Deck1", map.get(), true);
        deck.createProperty(held, "Play", makeInt(1), false, false, true);
        EXPECT_TRUE(map->hasProperty("/Engine/Deck1/Play"));
    }
    EXPECT_FALSE(map->hasProperty("/Engine/Deck1/Play"));
    EXPECT_FALSE(map->hasProperty("/Engine/Deck1/children"));
    EXPECT_TRUE(children("/Engine").isEmpty());
    EXPECT_FALSE(engine.hasChild(QByteArray()));
    EXPECT_EQ(intOf(held->state()), 1); // still alive for whoever holds it
    // Looking the path up again makes a new, unset property; it is a different object from the one
    // held, which still has its value 1.
    EXPECT_EQ(map->property("/Engine/Deck1/Play")->type(), State::Unset);
}

TEST_F(StateNodeTest, DestroyingAParentLeavesChildrenAliveWithoutParent)
{
    // Held by pointer so that the parent can go first; as two locals, the child would be destroyed
    // before it.
    auto engine = std::make_unique<StateNode>(nullptr, "Engine", map.get(), false);
    StateNode deck(engine.get(), "Deck1", map.get(), true);
    engine.reset();
    EXPECT_EQ(deck.parent(), nullptr);
    // The path is derived from the current parent, so it shortens from "/Engine/Deck1" to
    // "/Deck1".
    EXPECT_EQ(deck.path(), QByteArray("/Deck1"));
}

TEST_F(StateNodeTest, RemovingAChildByNameLeavesItListed)
{
    StateNode engine(nullptr, "Engine", map.get(), false);
    StateNode deck(&engine, "Deck1", map.get(), true);
    // Removal by name cuts the link to the parent but leaves the list entry, unlike
    // removeChildNode and removeChild, which also unlist the name.
    EXPECT_TRUE(engine.removeChildByName("Deck1"));
    EXPECT_EQ(children("/Engine"), QStringList({"Deck1"}));
    EXPECT_EQ(deck.parent(), nullptr);
}

TEST_F(StateNodeTest, RemovingAChildUnlistsEveryEntryOfItsName)
{
    StateNode engine(nullptr, "Engine", map.get(), false);
    StateNode deck(&engine, "Deck1", map.get(), true);
    // Adding straight to the list property bypasses the node's check for duplicates, which gives
    // two entries named "Deck1" for one child.
    ChildList::add(map->property("/Engine/children").get(), "Deck1", "Node");
    EXPECT_EQ(children("/Engine").size(), 2);
    EXPECT_TRUE(engine.removeChildNode(&deck));
    EXPECT_TRUE(children("/Engine").isEmpty());
    EXPECT_EQ(deck.parent(), nullptr);

    // Not a child: the name still goes, the answer is false.
    ChildList::add(map->property("/Engine/children").get(), "Deck1", "Node");
    EXPECT_FALSE(engine.removeChild(&deck));
    EXPECT_TRUE(children("/Engine").isEmpty());
}

TEST_F(StateNodeTest, RemovePropertyUnlistsItButLeavesItInTheMap)
{
    StateNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> p;
    deck.createProperty(p, "Loop", makeInt(2), false, false, true);
    // The node forgets the property and unlists it, but the map still has it under its path;
    // destroying the node is what takes listed properties out of the map.
    deck.removeProperty("Loop");
    EXPECT_TRUE(children("/Deck").isEmpty());
    EXPECT_TRUE(deck.properties().empty());
    EXPECT_TRUE(map->hasProperty("/Deck/Loop"));
}

TEST_F(StateNodeTest, AnnouncePropertiesTellsEveryObserverOrOnlyTheNode)
{
    ObservingNode deck(nullptr, "Deck", map.get(), false);
    vyr::ref_ptr<Property> p;
    deck.createProperty(p, "Gain", makeInt(6), false, false, false);
    RecordingObserver other;
    p->addObserver(&other);
    // Drops whatever was recorded while the observer was being added, so the checks below see
    // announcements alone.
    other.take();

    // With false just the node itself is told. The list heard then holds exactly one entry, which
    // also shows that creating the property with these flags told the node nothing.
    deck.announceProperties(false);
    EXPECT_EQ(deck.heard, std::vector<std::string>{"/Deck/Gain=6"});
    EXPECT_TRUE(other.take().empty());
    deck.announceProperties(true);
    EXPECT_EQ(other.take(), std::vector<std::string>{"state:/Deck/Gain=6"});
}

TEST_F(StateNodeTest, RestoreStateHandsTheNodeToTheReaderWhileMarkedRestoring)
{
    StateNode deck(nullptr, "Deck", map.get(), false);
    // Without a reader attached to the map there is nothing to restore from, so the answer is
    // false.
    EXPECT_FALSE(deck.restoreState(true, nullptr));
    vyr::ref_ptr<TreeReader> reader(new TreeReader({{"/Deck/X", makeInt(8)}}));
    reader->map = map.get();
    map->setDeSerializer(reader.get());
    EXPECT_TRUE(deck.restoreState(true, nullptr));
    EXPECT_TRUE(reader->restoringSeen);
    EXPECT_TRUE(reader->lastRecursive);
    EXPECT_FALSE(deck.isRestoring());
    EXPECT_TRUE(deck.restoreProperty("/Deck/X"));
    EXPECT_EQ(intOf(map->property("/Deck/X")->state()), 8);
    map->setDeSerializer(nullptr);
}

TEST_F(StateNodeTest, RefcountedNodeIsAttachedByItsCreatorAndGoesWithItsLastReference)
{
    StateNode engine(nullptr, "Engine", map.get(), false);
    // This constructor takes the parent but does not list the node, so the list stays empty until
    // the creator calls addChild.
    vyr::ref_ptr<RefcountedStateNode> deck(new RefcountedStateNode(&engine, "Deck2", map.get()));
    EXPECT_TRUE(children("/Engine").isEmpty());
    engine.addChild(deck.get());
    EXPECT_EQ(children("/Engine"), QStringList({"Deck2"}));
    EXPECT_EQ(deck->path(), QByteArray("/Engine/Deck2"));

    // The weak reference proves that the parent holds no counted reference: once the creator's is
    // dropped the node is destroyed and cleans up its entry and its list.
    vyr::weak_ref<RefcountedStateNode> weak(deck.get());
    deck.reset();
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(children("/Engine").isEmpty());
    EXPECT_FALSE(map->hasProperty("/Engine/Deck2/children"));
}

TEST_F(StateNodeTest, PropagationWalksTheWholeSubtree)
{
    struct Counting : StateNode
    {
        using StateNode::StateNode;
        void propagateToChildren() override
        {
            ++calls;
            // The base version carries the call on to the children; an override that left it out
            // would stop the walk at its own node.
            StateNode::propagateToChildren();
        }
        int calls = 0;
    };
    Counting engine(nullptr, "Engine", map.get(), false);
    Counting deck(&engine, "Deck1", map.get(), true);
    Counting fx(&deck, "FX", map.get(), true);
    engine.propagateToChildren();
    EXPECT_EQ(engine.calls + deck.calls + fx.calls, 3);
}
