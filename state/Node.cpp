/*
 * Keeps the two halves of a tree link in step: the parent's list of plain child pointers and the
 * parent pointer in the child. addChild first takes the child out of another parent that lists it;
 * removal by name or by pointer ends in unlinkEntry, which clears the child's parent with its last
 * entry. hasChild, child and childrenNamed rest on findChildren, where an empty name selects the
 * whole list.
 */
#include "state/Node.h"

#include <algorithm>

namespace vyr {

namespace {

bool lists(const INode* parent, const INode* child)
{
    const NodeList all = parent->childrenNamed(QByteArray());
    return std::find(all.begin(), all.end(), child) != all.end();
}

} // namespace

Node::Node(INode* parent, bool addToParent)
{
    if (parent && addToParent)
        parent->addChild(this);
    m_parent = parent;
}

Node::~Node()
{
    // p keeps the pointer for the loop, because removing the last entry resets m_parent through
    // setParent.
    if (INode* p = m_parent) {
        // Every entry goes, also when this node was added twice.
        while (p->removeChild(this)) {}
        m_parent = nullptr;
    }
    // The derived part is already destroyed, so this runs Node's own version, not an override.
    removeAllChildren();
}

INode* Node::parent() const
{
    return m_parent;
}

void Node::setParent(INode* parent)
{
    m_parent = parent;
}

QByteArray Node::name() const
{
    return m_name;
}

void Node::setName(QByteArray name)
{
    m_name = std::move(name);
}

void Node::addChild(INode* child)
{
    if (!child)
        return;
    // A child that another parent still lists would be left there, dangling,
    // once it is destroyed: it remembers only one parent to unlink from.
    INode* old = child->parent();
    if (old && old != this && lists(old, child)) {
        while (old->removeChild(child)) {}
    }
    m_children.push_back(child);
    // Must follow the unlinking above, which sets the child's parent to null when its last entry
    // goes.
    child->setParent(this);
}

void Node::unlinkEntry(NodeList::iterator entry)
{
    INode* child = *entry;
    // A child added twice keeps this parent until its last entry goes.
    const bool lastEntry = std::count(m_children.begin(), m_children.end(), child) == 1;
    // A child that records a different parent by now keeps that one.
    if (lastEntry && child->parent() == this)
        child->setParent(nullptr);
    m_children.erase(entry);
}

bool Node::removeChildByName(const QByteArray& name)
{
    // An empty name here matches a child whose own name is empty, unlike in findChildren.
    auto entry = std::find_if(m_children.begin(), m_children.end(),
                              [&name](INode* c) { return c->name() == name; });
    if (entry == m_children.end())
        return false;
    unlinkEntry(entry);
    return true;
}

bool Node::removeChild(INode* child)
{
    auto entry = std::find(m_children.begin(), m_children.end(), child);
    if (entry == m_children.end())
        return false;
    unlinkEntry(entry);
    return true;
}

void Node::findChildren(NodeList& list, const QByteArray& name) const
{
    if (name.isEmpty()) {
        list = m_children;
        return;
    }
    for (INode* c : m_children) {
        if (c->name() == name)
            list.push_back(c);
    }
}

bool Node::hasChild(const QByteArray& name) const
{
    NodeList found;
    findChildren(found, name);
    return !found.empty();
}

INode* Node::child(const QByteArray& name) const
{
    NodeList found;
    findChildren(found, name);
    return found.empty() ? nullptr : found.front();
}

NodeList Node::childrenNamed(const QByteArray& name) const
{
    NodeList found;
    findChildren(found, name);
    return found;
}

NodeList Node::emptyChildList() const
{
    return NodeList();
}

void* Node::reservedStringHook(const QByteArray&)
{
    return nullptr;
}

bool Node::reservedStringTest(const QByteArray&)
{
    return false;
}

bool Node::removeAllChildren()
{
    NodeList all;
    // Works on a copy, since removeChild edits m_children; a child added twice is in it twice and
    // loses both entries.
    findChildren(all, QByteArray());
    for (INode* c : all)
        removeChild(c);
    return true;
}

} // namespace vyr
