/*
 * Checks that a node's child list and its children's parent pointers stay in step through adding,
 * removing, renaming, moving and destruction from either end. The tests own the nodes, and the
 * lists hold plain pointers, so a node that goes away must take its entries with it. Most tests
 * build nodes with makeNode() and compare the complete, ordered list from childrenOf(). Roots are
 * declared before their children, so at the end of a test the children are destroyed first and
 * detach from a living parent.
 */
#include "state/Node.h"

#include <gtest/gtest.h>

#include <memory>

using vyr::INode;
using vyr::Node;
using vyr::NodeList;

namespace {

// The caller owns the node. With add set, it enters the parent's list during construction, before
// it has its name, so lookups by name depend on the name being read later.
std::unique_ptr<Node> makeNode(const QByteArray& name, INode* parent = nullptr, bool add = false)
{
    auto n = std::make_unique<Node>(parent, add);
    n->setName(name);
    return n;
}

// An empty name selects every child, in list order and with repeated entries.
NodeList childrenOf(const Node& n)
{
    return n.childrenNamed(QByteArray());
}

// Records every removal that reaches the virtual removeChild.
class RecordingNode : public Node
{
public:
    // Notes the call and then lets the base class do the removal, so the tree behaves as usual.
    bool removeChild(INode* child) override
    {
        removed.push_back(child);
        return Node::removeChild(child);
    }
    NodeList removed;
};

} // namespace

TEST(NodeTest, ConstructorListsInParentOnlyWhenAsked)
{
    Node root;
    Node listed(&root, true);
    // Knows its parent without being in the parent's list, so parent() alone does not prove that a
    // node is listed.
    Node recorded(&root, false);

    EXPECT_EQ(listed.parent(), &root);
    EXPECT_EQ(recorded.parent(), &root);
    EXPECT_EQ(childrenOf(root), NodeList{&listed});
    EXPECT_TRUE(listed.name().isEmpty());
    EXPECT_TRUE(childrenOf(listed).empty());
}

TEST(NodeTest, AddChildAloneRecordsParentSoDestroyingChildLeavesNoEntry)
{
    Node root;
    auto child = makeNode("Deck1");
    root.addChild(child.get());
    EXPECT_EQ(child->parent(), &root);

    // The child finds the list to clean through its parent pointer. Had addChild() not set it,
    // root would keep a pointer to a destroyed node.
    child.reset();
    EXPECT_TRUE(childrenOf(root).empty());
    EXPECT_FALSE(root.hasChild(QByteArray()));
}

TEST(NodeTest, SameChildAddedTwiceIsListedTwiceAndRemovedOneEntryAtATime)
{
    Node root;
    auto child = makeNode("Deck1");
    root.addChild(child.get());
    root.addChild(child.get());
    // Adding does not look for an existing entry, so the list may hold the same pointer twice.
    EXPECT_EQ(childrenOf(root), (NodeList{child.get(), child.get()}));

    EXPECT_TRUE(root.removeChild(child.get()));
    EXPECT_EQ(childrenOf(root), NodeList{child.get()});
    // Still listed once, so it still knows its parent.
    EXPECT_EQ(child->parent(), &root);

    // Back to two entries, so the destructor has to clear both and not just the first.
    root.addChild(child.get());
    child.reset();
    EXPECT_TRUE(childrenOf(root).empty());
}

TEST(NodeTest, ChildrenOfTheSameNameKeepTheirOrder)
{
    Node root;
    auto first = makeNode("FX", &root, true);
    auto other = makeNode("Mixer", &root, true);
    auto second = makeNode("FX", &root, true);

    EXPECT_EQ(root.child("FX"), first.get());
    EXPECT_EQ(root.childrenNamed("FX"), (NodeList{first.get(), second.get()}));

    // Only the first match goes: FX, Mixer, FX becomes Mixer, FX.
    EXPECT_TRUE(root.removeChildByName("FX"));
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(second->parent(), &root);
    EXPECT_EQ(childrenOf(root), (NodeList{other.get(), second.get()}));
    EXPECT_FALSE(root.removeChildByName("Nothing"));
}

TEST(NodeTest, NamesCompareAsBytes)
{
    Node root;
    auto deck = makeNode("Deck1", &root, true);

    // The near misses differ by case, a missing last byte, a trailing space and a trailing zero
    // byte. The explicit size of 6 keeps that zero in the name; without it the text would end at
    // five bytes and equal "Deck1".
    const struct { QByteArray name; bool found; } cases[] = {
        {"Deck1", true}, {"deck1", false}, {"Deck", false}, {"Deck1 ", false},
        {QByteArray("Deck1\0", 6), false},
    };
    for (const auto& c : cases) {
        // Hex makes the space and the zero byte visible in a failure message.
        SCOPED_TRACE(c.name.toHex().constData());
        EXPECT_EQ(root.hasChild(c.name), c.found);
        EXPECT_EQ(root.child(c.name), c.found ? deck.get() : nullptr);
        EXPECT_EQ(root.childrenNamed(c.name).size(), c.found ? 1u : 0u);
    }
}

TEST(NodeTest, RemovingANodeThatIsNotAChildChangesNothing)
{
    Node root;
    Node elsewhere;
    // Has the same name as root's own child, so a removal that matched by name instead of by
    // pointer would take out the wrong node.
    auto stranger = makeNode("Deck1", &elsewhere, true);
    auto child = makeNode("Deck1", &root, true);

    EXPECT_FALSE(root.removeChild(stranger.get()));
    EXPECT_EQ(stranger->parent(), &elsewhere);
    EXPECT_EQ(childrenOf(root), NodeList{child.get()});
}

TEST(NodeTest, HasChildWithEmptyNameAsksForAnyChild)
{
    Node root;
    // With no children yet, even the question for any child must be answered with no.
    EXPECT_FALSE(root.hasChild(QByteArray()));
    EXPECT_EQ(root.child(QByteArray()), nullptr);

    auto unnamed = makeNode(QByteArray(), &root, true);
    auto named = makeNode("Deck1", &root, true);
    EXPECT_TRUE(root.hasChild(QByteArray()));
    EXPECT_EQ(root.child(QByteArray()), unnamed.get());
}

TEST(NodeTest, DestroyingParentLeavesChildrenAliveWithoutParent)
{
    auto root = makeNode("Engine");
    auto a = makeNode("Deck1", root.get(), true);
    auto b = makeNode("Deck2");
    root->addChild(b.get());

    // One child was listed by its constructor and the other by addChild(). Both must forget the
    // parent here, or their own destructors would later reach into a destroyed node.
    root.reset();
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(a->name(), QByteArray("Deck1"));
}

TEST(NodeTest, DestroyingChildRemovesItFromParent)
{
    Node root;
    auto a = makeNode("Deck1", &root, true);
    auto b = makeNode("Deck2", &root, true);
    auto c = makeNode("Deck3", &root, true);

    // Removing the middle one shows that the neighbours keep their order.
    b.reset();
    EXPECT_EQ(childrenOf(root), (NodeList{a.get(), c.get()}));
}

TEST(NodeTest, RenamingChildKeepsParentOrder)
{
    Node root;
    auto a = makeNode("Deck1", &root, true);
    auto b = makeNode("Deck2", &root, true);

    // The name changes while the node is listed; its place stays, and lookups follow the new name
    // at once.
    a->setName("Deck9");
    EXPECT_EQ(childrenOf(root), (NodeList{a.get(), b.get()}));
    EXPECT_EQ(root.child("Deck9"), a.get());
    EXPECT_EQ(root.child("Deck1"), nullptr);
}

TEST(NodeTest, FindChildrenReplacesForEmptyNameAndAppendsForAName)
{
    Node root;
    auto a = makeNode("FX", &root, true);
    auto b = makeNode("Mixer", &root, true);
    Node outsider;

    // The unrelated node shows what happens to earlier contents: an empty name drops it, a given
    // name keeps it and appends the matches. A caller that reuses a list for a named search has to
    // clear it first.
    NodeList list{&outsider};
    root.findChildren(list, QByteArray());
    EXPECT_EQ(list, (NodeList{a.get(), b.get()}));

    list = NodeList{&outsider};
    root.findChildren(list, "Mixer");
    EXPECT_EQ(list, (NodeList{&outsider, b.get()}));
}

TEST(NodeTest, RemoveAllChildrenGoesThroughRemoveChild)
{
    RecordingNode root;
    auto a = makeNode("Deck1", &root, true);
    auto b = makeNode("Deck2", &root, true);

    EXPECT_TRUE(root.removeAllChildren());
    // Each child passes through the virtual call once, in list order, so a subclass that overrides
    // removeChild() also sees a bulk removal.
    EXPECT_EQ(root.removed, (NodeList{a.get(), b.get()}));
    EXPECT_TRUE(childrenOf(root).empty());
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), nullptr);
}

TEST(NodeTest, AddingToAnotherParentTakesChildOutOfTheOldList)
{
    Node first;
    Node second;
    auto child = makeNode("Deck1", &first, true);

    // No explicit removal from the first parent is needed. If the old entry stayed, the child's
    // destructor, which knows only its latest parent, would leave a dangling pointer there.
    second.addChild(child.get());
    EXPECT_EQ(child->parent(), &second);
    EXPECT_TRUE(childrenOf(first).empty());

    child.reset();
    EXPECT_TRUE(childrenOf(second).empty());
}

TEST(NodeTest, ReservedOperationsAnswerEmpty)
{
    Node root;
    // A listed child makes the empty answers meaningful: these calls ignore it even when given its
    // name.
    auto a = makeNode("Deck1", &root, true);
    EXPECT_TRUE(root.emptyChildList().empty());
    EXPECT_EQ(root.reservedStringHook("Deck1"), nullptr);
    EXPECT_FALSE(root.reservedStringTest("Deck1"));
}
