#pragma once
// A named tree node: a name, a parent and an ordered list of children, with
// look-ups of children by name. The state tree's nodes are built on it.
//
//   vyr::Node engine;                 engine.setName("Engine");
//   vyr::Node deck(&engine, true);    deck.setName("Deck1");
//   engine.child("Deck1") == &deck;   deck.parent() == &engine
//
// The tree does not own its nodes: a parent keeps plain pointers to its
// children and a child a plain pointer to its parent, and destroying a node
// unlinks it from both sides (children are not destroyed). A node is listed
// by at most one parent, and always knows which one, so destroying it never
// leaves a dangling entry behind. No lock is taken: one thread at a time.

#include "state/INode.h"

#include <QByteArray>

namespace vyr {

class Node : public INode
{
public:
    // With addToParent and a parent, the parent lists this node at once;
    // otherwise the parent is only recorded and the caller adds the node later.
    explicit Node(INode* parent = nullptr, bool addToParent = false);
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* parent() const override;
    void setParent(INode* parent) override;
    QByteArray name() const override;
    // The parent is not told: its list keeps its order.
    void setName(QByteArray name) override;

    // Appends the child (duplicates are not checked) and records this node as
    // its parent; a child listed by another parent is taken out of that list.
    void addChild(INode* child) override;
    // Removes the first child of that name from the list.
    bool removeChildByName(const QByteArray& name) override;
    // Removes one entry of that child.
    bool removeChild(INode* child) override;
    // An empty name asks whether there is any child at all.
    bool hasChild(const QByteArray& name) const override;
    INode* child(const QByteArray& name) const override;
    NodeList childrenNamed(const QByteArray& name) const override;
    NodeList emptyChildList() const override;
    void* reservedStringHook(const QByteArray& name) override;
    bool reservedStringTest(const QByteArray& name) override;

    // An empty name replaces the list's content with all children; a name
    // appends the children of that name. Both keep the order of addition.
    virtual void findChildren(NodeList& list, const QByteArray& name) const;
    // Unlinks every child through removeChild, so subclasses see each one.
    virtual bool removeAllChildren();

private:
    void unlinkEntry(NodeList::iterator entry);

    NodeList m_children;
    INode* m_parent = nullptr;
    QByteArray m_name;
};

} // namespace vyr
