/*
 * Keeps two records of the tree in step: the links between nodes, held by vyr::Node, and the child
 * list property in the map that publishes names and types. Paths are built from the parent links
 * whenever they are asked for, so name and parent must be set before setStateMap looks up the
 * child list or createProperty a value. Child nodes and listed properties share one list and so
 * one set of names. Destruction unlinks from the parent first, then removes map entries, drops
 * references and stops observing.
 */
#include "state/StateNode.h"

#include "state/ChildList.h"
#include "state/StateReader.h"

#include <QDebug>

#include <algorithm>

StateNode::StateNode(vyr::INode* parent, const QByteArray& name, StateMap* map, bool addToParent)
    : vyr::Node(parent, false)
{
    setName(name);
    // Told only now that the name is set: a StateNode parent lists the name.
    if (parent && addToParent)
        parent->addChild(this);
    setStateMap(map);
}

StateNode::~StateNode()
{
    if (vyr::INode* p = parent()) {
        // A node whose parent refused it (a duplicate name) only records the
        // parent; telling the parent would unlist the sibling of that name.
        const vyr::NodeList listed = p->childrenNamed(QByteArray());
        if (std::find(listed.begin(), listed.end(), this) != listed.end()) {
            while (p->removeChild(this)) {}
        }
        setParent(nullptr);
    }
    // The stored properties' own names are used because path() has lost its ancestors once the
    // parent is cleared. A property that removeProperty dropped is no longer in m_properties, so
    // its map entry is left alone here.
    if (m_map) {
        for (const vyr::ref_ptr<Property>& p : m_properties)
            m_map->removePropertyString(p->name());
        if (m_children)
            m_map->removePropertyString(m_children->name());
    }
    m_children.reset();
    m_properties.clear();
    m_map.reset();
    // Unregister here, while this is still a StateNode: a callback arriving
    // during the base destructors would reach a half-destroyed object.
    stopObserving();
}

void StateNode::setStateMap(StateMap* map)
{
    m_map = map;
    if (!m_map) {
        m_children.reset();
        return;
    }
    m_children = m_map->property(path() + "/children");
    // No translator is taken as no value yet. A list that has one is left alone, so names already
    // published at this path survive binding.
    if (!m_children->translatorInterface())
        m_children->setValue(makeChildListState(), true);
}

QByteArray StateNode::path() const
{
    QList<QByteArray> parts;
    // Walking upwards meets the deepest name first, hence the prepend: Deck1 below Engine gives
    // "/Engine/Deck1". If every name on the chain is empty, the result is empty.
    for (const vyr::INode* n = this; n; n = n->parent()) {
        QByteArray part = n->name();
        if (!part.isEmpty())
            parts.prepend(std::move(part));
    }
    QByteArray out;
    for (const QByteArray& part : parts)
        out += '/' + part;
    return out;
}

QByteArray StateNode::propertyPath(const QByteArray& name) const
{
    return name.isEmpty() ? path() : path() + '/' + name;
}

// ---------------------------------------------------------------- children

void StateNode::addChild(vyr::INode* child)
{
    addChildNode(child, "Node", 0);
}

void StateNode::addChildWithArg(vyr::INode* child, int quiet)
{
    addChildNode(child, "Node", quiet);
}

void StateNode::addChildNode(vyr::INode* child, QByteArray type, int quiet)
{
    if (!child)
        return;
    const QByteArray childName = child->name();
    if (hasChild(childName)) {
        if (!quiet)
            qWarning() << Q_FUNC_INFO << "Node" << childName << "already is a Child of " << name();
        return;
    }
    vyr::Node::addChild(child);
    // The name can be listed before the node is linked, by a property or by a list kept in the
    // map; that entry then stays, with the type it had.
    if (m_children && !ChildList::contains(m_children->state(), childName))
        ChildList::add(m_children.get(), childName, type);
}

bool StateNode::removeChild(vyr::INode* child)
{
    if (child && m_children)
        ChildList::removeAll(m_children.get(), child->name());
    return vyr::Node::removeChild(child);
}

bool StateNode::removeChildNode(vyr::INode* child)
{
    // The qualified call passes over any override of removeChild in a subclass, so such an
    // override can call this method without recursing.
    return StateNode::removeChild(child);
}

void StateNode::propagateToChildren()
{
    for (vyr::INode* c : childrenNamed(QByteArray())) {
        if (auto* node = dynamic_cast<StateNode*>(c))
            node->propagateToChildren();
    }
}

// ---------------------------------------------------------------- properties

void StateNode::createProperty(vyr::ref_ptr<Property>& out, const QByteArray& name, const State& initial,
                               bool observe, bool force, bool list)
{
    if (!m_map) {
        out.reset();
        return;
    }
    // Only listed properties are written to state files, so only they may
    // take a saved value; everything else starts from its initial value.
    m_map->createProperty(out, propertyPath(name), initial, force || !list);
    if (!out)
        return;
    m_properties.push_back(out);
    if (observe)
        out->addObserver(this);
    if (list && m_children && !ChildList::contains(m_children->state(), name))
        ChildList::add(m_children.get(), name, QByteArray());
}

void StateNode::createPropertyFlags(vyr::ref_ptr<Property>& out, const QByteArray& name, const State& initial,
                                    int flags)
{
    // Observe | List is 1 + 4 = 5, which passes observe and list as true and force as false.
    createProperty(out, name, initial, (flags & Observe) != 0, (flags & Force) != 0, (flags & List) != 0);
}

void StateNode::removeProperty(const QByteArray& name)
{
    const QByteArray full = propertyPath(name);
    auto it = std::find_if(m_properties.begin(), m_properties.end(),
                           [&full](const vyr::ref_ptr<Property>& p) { return p->name() == full; });
    if (it != m_properties.end())
        m_properties.erase(it);
    if (m_children)
        ChildList::removeAll(m_children.get(), name);
}

void StateNode::announceProperties(bool all)
{
    // Iterates over a copy, since a callback may create or remove properties of this node, and
    // that would invalidate iterators into m_properties.
    const std::vector<vyr::ref_ptr<Property>> list = m_properties;
    for (const vyr::ref_ptr<Property>& p : list) {
        if (all)
            p->notifyObservers();
        else
            stateChanged(p.get());
    }
}

// ---------------------------------------------------------------- restoring

bool StateNode::restoreState(bool recursive, StateProgress* sink)
{
    // The reference keeps the reader alive for the whole run, even if it is detached from the map
    // meanwhile.
    vyr::ref_ptr<StateReader> reader = m_map ? m_map->deSerializer() : nullptr;
    if (!reader)
        return false;
    m_restoring.store(1, std::memory_order_release);
    const bool restored = reader->restoreNode(this, recursive, sink);
    m_restoring.store(0, std::memory_order_release);
    return restored;
}

bool StateNode::restoreProperty(const QString& path)
{
    return m_map ? m_map->restoreProperty(path.toUtf8()) : false;
}
