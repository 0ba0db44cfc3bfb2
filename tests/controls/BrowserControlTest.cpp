// The browser's state node (its leaves, what a restart keeps, the decks'
// LoadTrackToDeck made ready), the switch filter, and the two nodes that
// only reserve their place in the tree.

#include "controls/SimpleFilter.h"
#include "controls/global/BrowserControl.h"
#include "controls/global/SequencerControl.h"
#include "controls/global/ToolBarControl.h"

#include "engine/EngineListener.h"
#include "state/ChildList.h"
#include "state/RefcountedStateNode.h"
#include "state/StateDeSerializer.h"
#include "state/StateSerializer.h"
#include "state/StateTypes.h"
#include "state/ZorletStateMap.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <limits>

namespace {

// Tests the browser's state node, the on/off filter and two empty nodes on a small state tree
// without a running engine. Tree supplies the factory, map and root node, and build() hangs the
// browser node under the root, so a test can inspect or prepare the map first. The tests then
// change leaves through their translators and compare the texts, observers and child lists that
// the map shows. What a restart keeps is tested with two trees that share only a state file.
struct Tree
{
    // The order of these members matters: the map is constructed with the factory, and the root
    // with the map.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    vyr::ref_ptr<RefcountedStateNode> root{new RefcountedStateNode(nullptr, "Engine", map.get())};
    vyr::ref_ptr<BrowserControl> browser;

    void build()
    {
        browser = new BrowserControl(root.get(), map.get());
        root->addChild(browser.get());
    }
    ~Tree()
    {
        // The browser is null in a test that never calls build(), such as the one for the tool bar
        // and sequencer nodes.
        if (browser)
            root->removeChild(browser.get());
    }
    vyr::ref_ptr<Property> leaf(const char* name) const { return browser->leaf(name); }
    QString text(const char* name) const { return leaf(name)->translator()->string(); }
};

// Reads the names a node announces to the outside: for "/Engine" it parses the state of
// "/Engine/children" and keeps the list's order, so callers compare order as well as content.
std::vector<QByteArray> listedNames(StateMap* map, const char* node)
{
    std::vector<ChildList::Entry> entries;
    ChildList::parse(map->property(QByteArray(node) + "/children")->state(), entries);
    std::vector<QByteArray> names;
    for (const ChildList::Entry& e : entries)
        names.push_back(e.name);
    return names;
}

// Counts the engine events that reach the node.
template <class Node>
class Hearing : public Node
{
public:
    using Node::Node;
    // The two overrides take the place of the node's own handlers, so a count of 0 means the event
    // never arrived, not that it was ignored on arrival.
    void masterTempoChanged(double) override { ++heard; }
    void recordingStopped() override { ++heard; }
    int heard = 0;
};

// An empty flags string answers false for both letters. The flag must not be the zero character,
// which strchr finds at the end of any string.
bool has(const char* flags, char flag)
{
    return std::strchr(flags, flag) != nullptr;
}

// The order is part of the test: it is the order in which the leaves must be created.
// CurrentItemShift is missing here because it is of another kind; the table puts it in after
// MoveToNextItem.
const char* const Actions[] = {"MoveToPreviousItem", "MoveToNextItem", "Enter", "SelectAll", "JumpToCrates",
                               "JumpToPlaylists", "JumpToDatabase", "JumpToFiles", "AddItemToCurrentCrate",
                               "AddItemToCurrentPlaylist", "TrackPreview", "Create", "CreateCrate", "CreatePlaylist",
                               "Rename", "Delete", "AnalyseSong", "RefreshFileListView", "SwitchToSnapshots"};

} // namespace

// The expected table is put together in creation order and compared with the leaves index by
// index: 8 rows, then 19 actions with CurrentItemShift among them, then 9 more, 37 in all. A new
// leaf in the control needs a row at the same place here.
TEST(BrowserControlTest, LeavesAreCreatedInOrderWithTheirKindsValuesAndFlags)
{
    struct Row
    {
        const char* name;
        int type;
        // Null means the text is not compared; an empty string is compared and must match.
        const char* text;
        const char* flags;   // O observed, L listed
    };
    std::vector<Row> table = {
        {"BrowserAnalyzeProgress", StateType::NormalizedFloat, "0 %", ""},
        {"BrowserAnalyzeProgressInfo", StateType::String, "", ""},
        {"BrowserAnalyzeCancel", StateType::TwoState, "Off", "OL"},
        {"BrowserAddingProgress", StateType::NormalizedFloat, "0 %", ""},
        {"BrowserAddingProgressInfo", StateType::String, "", ""},
        {"BrowserAddingProgressVisible", StateType::TwoState, "Off", "OL"},
        {"BrowserAddingCancel", StateType::TwoState, "Off", "OL"},
        {"CurrentView", StateType::StringList, "Location", "OL"},
    };
    for (const char* a : Actions) {
        table.push_back({a, StateType::TriggerAction, "", "OL"});
        // MoveToNextItem is the second action, so CurrentItemShift lands at index 10: 8 rows
        // before the actions, then two actions.
        if (std::strcmp(a, "MoveToNextItem") == 0)
            table.push_back({"CurrentItemShift", StateType::DeltaAction, nullptr, "OL"});
    }
    const std::vector<Row> rest = {
        {"SnapshotsPageVisible", StateType::TwoState, "Off", "OL"},
        {"TrackPreviewState", StateType::TwoState, "Off", "OL"},
        {"HeaderState", StateType::ByteArray, nullptr, "OL"},
        {"SplitterState", StateType::ByteArray, nullptr, "OL"},
        {"LastCurrentLocationItem", StateType::String, "", "OL"},
        {"ResetSearch", StateType::TwoState, "Off", "OL"},
        {"SearchTerm", StateType::String, "", ""},
        {"IgnoreTerm", StateType::String, "", ""},
        {"Busy", StateType::Integer, nullptr, ""},
    };
    table.insert(table.end(), rest.begin(), rest.end());
    Tree tree;
    tree.build();
    const std::vector<vyr::ref_ptr<Property>> leaves = tree.browser->properties();
    // Stops the test on a different count, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(leaves.size(), table.size());
    std::vector<QByteArray> expectedListed;
    for (size_t i = 0; i < leaves.size(); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(leaves[i]->name(), QByteArray("/Engine/Browser/") + row.name);
        EXPECT_EQ(leaves[i]->type(), row.type);
        ASSERT_TRUE(leaves[i]->translator());
        if (row.text) {
            EXPECT_EQ(leaves[i]->translator()->string(), QString::fromUtf8(row.text));
        }
        // Checked in both directions: a leaf without O must not be observed by the browser.
        EXPECT_EQ(leaves[i]->hasObserver(tree.browser.get()), has(row.flags, 'O'));
        EXPECT_EQ(tree.browser->leaf(row.name), leaves[i]);
        // Collected in table order, so the comparison after the loop also fails on a wrong order
        // or on a listed leaf that has no L, such as SearchTerm.
        if (has(row.flags, 'L'))
            expectedListed.push_back(row.name);
    }
    EXPECT_EQ(listedNames(tree.map.get(), "/Engine/Browser"), expectedListed);

    const vyr::ref_ptr<NormalizedFloatTranslator> progress =
        tree.leaf("BrowserAddingProgress")->translator<NormalizedFloatTranslator>();
    EXPECT_FLOAT_EQ(progress->maximum(), 100.0f);
    EXPECT_EQ(tree.leaf("CurrentView")->translator<StringListTranslator>()->entries(),
              (QStringList{"No Focus", "Location", "FileList", "Search", "Filter"}));
    EXPECT_EQ(tree.leaf("ResetSearch")->translator<TwoStateTranslator>()->entries(),
              (QStringList{"Off", "ResetSearch"}));
    // The busy count runs over the whole signed range.
    const vyr::ref_ptr<IntegerTranslator> busy = tree.leaf("Busy")->translator<IntegerTranslator>();
    // The lowest value must come back unchanged; a range that starts at 0 would not let it
    // through.
    busy->setValue(std::numeric_limits<int32_t>::min());
    EXPECT_EQ(busy->value(), std::numeric_limits<int32_t>::min());
    // An unknown name gives null and not a new leaf.
    EXPECT_EQ(tree.browser->leaf("NoSuchLeaf"), nullptr);
}

TEST(BrowserControlTest, DecksLoadTrackToDeckExistWithoutAValueBeforeAnyDeckControl)
{
    Tree tree;
    // Shows that the paths are absent at first, so their presence after build() is the browser's
    // doing.
    for (int d = 1; d <= 4; ++d)
        ASSERT_FALSE(tree.map->hasProperty("/Engine/Deck" + QByteArray::number(d) + "/Deck/LoadTrackToDeck"));
    tree.build();
    for (int d = 1; d <= 4; ++d) {
        SCOPED_TRACE(d);
        const QByteArray path = "/Engine/Deck" + QByteArray::number(d) + "/Deck/LoadTrackToDeck";
        ASSERT_TRUE(tree.map->hasProperty(path));
        const vyr::ref_ptr<Property> p = tree.map->property(path);
        // The path counts decks from 1 and the method from 0: "/Engine/Deck1" belongs to
        // loadTrackToDeck(0).
        EXPECT_EQ(tree.browser->loadTrackToDeck(d - 1), p);
        // The property exists but has no kind yet: no translator and an empty state. The browser
        // observes it already, so it does not depend on a deck control being there first.
        EXPECT_FALSE(p->translator());
        EXPECT_EQ(p->state().size(), 0);
        EXPECT_TRUE(p->hasObserver(tree.browser.get()));
    }
}

// A first tree changes six leaves and writes the state file, and a second tree is built from it.
// Three values must come back (HeaderState, SplitterState, LastCurrentLocationItem) and three must
// show their defaults again (CurrentView, SnapshotsPageVisible, SearchTerm).
TEST(BrowserControlTest, RestartShowsTheLocationPaneAndRestoresTheLayoutsAndLastLocation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString stateFile = dir.filePath("ZorletEngineState.xml");
    {
        // The block destroys the first tree before the second is made, so the values can only
        // travel through the file.
        Tree first;
        first.build();
        // Index 3 is "Search", which differs from the default "Location", so the check after the
        // restart can tell a reset from a kept value.
        first.leaf("CurrentView")->translator<StringListTranslator>()->setIndex(3);
        // The 8 bytes are two control bytes and the six letters of "header"; they show that the
        // layout survives the XML file as binary data. The second hex escape ends at the h, which
        // is not a hex digit.
        first.leaf("HeaderState")->translator<ByteArrayTranslator>()->setBytearray(QByteArray("\x01\x02header", 8));
        first.leaf("SplitterState")->translator<ByteArrayTranslator>()->setBytearray("splitter");
        first.leaf("LastCurrentLocationItem")->translator<StringTranslator>()->setString("/Crates/Warm up");
        first.leaf("SnapshotsPageVisible")->translator<TwoStateTranslator>()->setOn(true);
        first.leaf("SearchTerm")->translator<StringTranslator>()->setString("house");
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(first.map.get()));
        ASSERT_TRUE(writer->write(stateFile, {"/Engine/"}, "1.0.0", nullptr));
    }
    Tree second;
    // The reader is given the map before build(), so the stored values are at hand while the
    // leaves are created. It is taken off the map again before the observers are notified.
    vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(stateFile, second.map.get(), "1.0.0", QString(), false));
    second.build();
    second.map->setDeSerializer(nullptr);
    second.map->notifyAllObservers();
    EXPECT_EQ(second.text("CurrentView"), "Location");
    EXPECT_EQ(second.leaf("HeaderState")->translator<ByteArrayTranslator>()->bytearray(),
              QByteArray("\x01\x02header", 8));
    EXPECT_EQ(second.leaf("SplitterState")->translator<ByteArrayTranslator>()->bytearray(), "splitter");
    EXPECT_EQ(second.text("LastCurrentLocationItem"), "/Crates/Warm up");
    EXPECT_EQ(second.text("SnapshotsPageVisible"), "Off");
    EXPECT_EQ(second.text("SearchTerm"), "");
}

TEST(BrowserControlTest, DisabledSimpleFilterKeepsTheValueAndForgetsTheRefusedChange)
{
    Tree tree;
    tree.build();
    const vyr::ref_ptr<Property> p = tree.leaf("TrackPreviewState");
    // The filter starts enabled, so the first change below passes; that gives the refused ones a
    // value of "On" to leave untouched.
    vyr::ref_ptr<SimpleFilter> gate(new SimpleFilter);
    EXPECT_TRUE(gate->isEnabled());
    p->addFilter(gate.get());
    const vyr::ref_ptr<TwoStateTranslator> t = p->translator<TwoStateTranslator>();
    t->setOn(true);
    EXPECT_TRUE(t->isOn());

    gate->setEnabled(false);
    t->setOn(false);                                           // a message
    EXPECT_TRUE(t->isOn());
    // The refusal is also reported to the caller, as a false return value.
    EXPECT_FALSE(p->setValue(makeTwoStateState(0, 0, "Off", "On"), true));   // a whole value
    EXPECT_TRUE(t->isOn());

    gate->setEnabled(true);
    EXPECT_TRUE(t->isOn());                                    // nothing was held back
    // The same change that was refused above now goes through, so disabling the filter leaves no
    // lasting effect.
    t->setOn(false);
    EXPECT_FALSE(t->isOn());
    // Called directly, the enabled filter accepts both codes even with an empty state.
    EXPECT_TRUE(gate->filter(1, State()));
    EXPECT_TRUE(gate->filter(2, State()));
}

TEST(BrowserControlTest, ToolBarAndSequencerNodesAreEmptyAndHearNoEngineEvent)
{
    Tree tree;
    vyr::ref_ptr<EngineListener> listener(new EngineListener(tree.map.get()));
    // Both nodes are constructed with the listener, so they could sign up for its events; the
    // counts at the end show that they do not.
    vyr::ref_ptr<Hearing<SequencerControl>> sequencer(
        new Hearing<SequencerControl>(tree.root.get(), listener.get(), tree.map.get()));
    tree.root->addChild(sequencer.get());
    vyr::ref_ptr<Hearing<ToolBarControl>> toolBar(
        new Hearing<ToolBarControl>(tree.root.get(), listener.get(), tree.map.get()));
    tree.root->addChild(toolBar.get());
    for (const char* node : {"/Engine/Sequencer", "/Engine/ToolBar"}) {
        SCOPED_TRACE(node);
        EXPECT_TRUE(tree.map->hasProperty(QByteArray(node) + "/children"));
        EXPECT_TRUE(listedNames(tree.map.get(), node).empty());
    }
    // Tree::build() is not called here, so the root lists just these two nodes, in the order they
    // were added.
    const std::vector<QByteArray> children = listedNames(tree.map.get(), "/Engine");
    EXPECT_EQ(children, (std::vector<QByteArray>{"Sequencer", "ToolBar"}));
    EXPECT_TRUE(sequencer->properties().empty());
    EXPECT_TRUE(toolBar->properties().empty());
    listener->masterTempoChanged(126.0);
    listener->recordingStopped();
    EXPECT_EQ(sequencer->heard, 0);
    EXPECT_EQ(toolBar->heard, 0);
    // Taken off by hand, because the Tree destructor removes only the browser node.
    tree.root->removeChild(toolBar.get());
    tree.root->removeChild(sequencer.get());
}
