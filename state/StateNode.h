#pragma once
// A node of the state tree: a vyr::Node whose path is the chain of its
// ancestors' names, which creates and observes the properties below that path
// and publishes the names of its child nodes and listed properties in the
// child list at "<path>/children".
//
//   StateNode engine(nullptr, "Engine", map, false);      // "/Engine/children"
//   StateNode deck(&engine, "Deck1", map, true);          // listed as "Deck1", type "Node"
//   vyr::ref_ptr<Property> volume;
//   deck.createProperty(volume, "Volume", initial, true, false, true);
//
// The node owns nothing in the tree: whoever creates it keeps it alive (a
// member, or the count of a RefcountedStateNode). Destroying it unlists it
// from its parent and removes its properties and its child list from the map.
// Thread safety: none of its own. Building, binding, linking and destroying
// nodes happens on one thread at a time; observer callbacks run on whichever
// thread changed the property, so a subclass whose properties change on other
// threads calls stopObserving() before its own members go away.

#include "state/Node.h"
#include "state/Property.h"
#include "state/State.h"
#include "state/StateMap.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

class StateProgress;

class StateNode : public vyr::Node, public Property::Observer
{
public:
    // Flags of createPropertyFlags.
    enum PropertyFlag : int {
        Observe = 1,
        Force = 2,
        List = 4,
    };

    // With a parent and addToParent, the parent lists this node at once (a
    // StateNode parent with the type "Node"); with a map, the child list is
    // created at once.
    StateNode(vyr::INode* parent, const QByteArray& name, StateMap* map, bool addToParent);
    ~StateNode() override;

    // Adds the child with the type "Node" (see addChildNode).
    void addChild(vyr::INode* child) override;
    // Drops every entry of the child's name from the child list, then unlinks
    // the child. The name goes even when the node turns out not to be a child.
    bool removeChild(vyr::INode* child) override;

    // Asks the attached state reader to restore this node's saved subtree;
    // false without a reader.
    virtual bool restoreState(bool recursive, StateProgress* sink);
    // Appends the child and lists its name with the type. A second child of a
    // name already present is refused, with a warning unless quiet.
    virtual void addChildNode(vyr::INode* child, QByteArray type, int quiet);
    virtual void addChildWithArg(vyr::INode* child, int quiet);
    virtual bool removeChildNode(vyr::INode* child);
    // One path's value from the attached state reader; false without one.
    virtual bool restoreProperty(const QString& path);
    // Walks the subtree; subclasses add what each node must pass on.
    virtual void propagateToChildren();

    // Binds the node to a map (or unbinds it with null). A child list that
    // already holds a value keeps it; otherwise it starts empty.
    void setStateMap(StateMap* map);
    vyr::ref_ptr<StateMap> stateMap() const { return m_map; }
    vyr::ref_ptr<Property> childrenProperty() const { return m_children; }

    // "/" and the name after the parent's path; a node with an empty name
    // adds nothing.
    QByteArray path() const;

    // Creates (or finds) the property at path()/name and gives it its first
    // value. Unlisted properties, and forced ones, always take the initial
    // value; a listed one keeps a value the attached state reader holds for
    // it. out is null when the node has no map.
    void createProperty(vyr::ref_ptr<Property>& out, const QByteArray& name, const State& initial, bool observe,
                        bool force, bool list);
    void createPropertyFlags(vyr::ref_ptr<Property>& out, const QByteArray& name, const State& initial,
                             int flags);
    // Forgets the property path()/name (it stays in the map) and unlists the name.
    void removeProperty(const QByteArray& name);
    // all: every observer of every property of the node; otherwise only this
    // node's own stateChanged.
    void announceProperties(bool all);

    // The properties created through createProperty, in creation order.
    std::vector<vyr::ref_ptr<Property>> properties() const { return m_properties; }
    bool isRestoring() const noexcept { return m_restoring.load(std::memory_order_acquire) != 0; }

private:
    QByteArray propertyPath(const QByteArray& name) const;

    vyr::ref_ptr<StateMap> m_map;
    vyr::ref_ptr<Property> m_children;
    std::atomic<int32_t> m_restoring{0};
    std::vector<vyr::ref_ptr<Property>> m_properties;
};
