#pragma once
// The operations of a named tree node. The state tree is built of nodes that
// answer questions about their children by name; vyr::Node implements them.
//
// The tree does not own its nodes: whoever creates a node keeps it alive.
// Nodes take no lock: building, linking and destroying nodes must not overlap
// with another thread's use of the same nodes.

#include <QByteArray>

#include <vector>

namespace vyr {

class INode;

// Child pointers in the order the children were added.
using NodeList = std::vector<INode*>;

class INode
{
public:
    virtual ~INode() = default;

    virtual INode* parent() const = 0;
    virtual void setParent(INode* parent) = 0;
    virtual QByteArray name() const = 0;
    virtual void setName(QByteArray name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChildByName(const QByteArray& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const QByteArray& name) const = 0;
    virtual INode* child(const QByteArray& name) const = 0;
    virtual NodeList childrenNamed(const QByteArray& name) const = 0;
    virtual NodeList emptyChildList() const = 0;
    virtual void* reservedStringHook(const QByteArray& name) = 0;
    virtual bool reservedStringTest(const QByteArray& name) = 0;
};

} // namespace vyr
