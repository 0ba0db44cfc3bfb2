/*
 * Adapts the node tree to the callbacks of QCss::StyleSelector by carrying QSvgNode pointers in
 * its opaque NodePtr. toNode and toPtr convert between the two, and a null pointer stands for no
 * node. Names, ids and classes are read from the node at each call, so nothing is cached. A walk
 * up or sideways ends when parentNode or previousSiblingNode returns the null pointer that
 * isNullNode recognises.
 */
#include "svg/QSvgStyleSelector.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgStructureNode.h"

namespace Zorlet {

namespace {

inline QSvgNode* toNode(QCss::StyleSelector::NodePtr node)
{
    // Right only for a pointer stored as QSvgNode*, as toPtr does, because a void* carries no type
    // to adjust the address by.
    return static_cast<QSvgNode*>(node.ptr);
}

inline QCss::StyleSelector::NodePtr toPtr(QSvgNode* node)
{
    QCss::StyleSelector::NodePtr ptr;
    ptr.ptr = node;
    return ptr;
}

} // namespace

QSvgStyleSelector::QSvgStyleSelector()
{
    nameCaseSensitivity = Qt::CaseInsensitive;
}

QSvgStyleSelector::~QSvgStyleSelector() = default;

QString QSvgStyleSelector::nodeName(int type)
{
    // Indexed by type code, so the order must follow the node types: 0 gives "svg", 3 gives
    // "switch".
    static const char* const names[] = {
        "svg",  "g",     "defs",    "switch",  "animation", "arc",  "circle",   "ellipse", "image", "line",
        "path", "polygon", "polyline", "rect", "text",      "textarea", "tspan", "use",     "video",
    };
    if (type < 0 || type >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QLatin1String(names[type]);
}

bool QSvgStyleSelector::nodeNameEquals(NodePtr node, const QString& nodeName) const
{
    const QSvgNode* n = toNode(node);
    if (!n)
        return false;
    return QSvgStyleSelector::nodeName(n->type()).compare(nodeName, Qt::CaseInsensitive) == 0;
}

QString QSvgStyleSelector::attribute(NodePtr node, const QString& name) const
{
    const QSvgNode* n = toNode(node);
    if (!n)
        return QString();
    // An empty id or class falls through to the null string, so it looks the same as a missing
    // attribute.
    if (!n->nodeId().isEmpty() && (name == QLatin1String("id") || name == QLatin1String("xml:id")))
        return n->nodeId();
    if (!n->xmlClass().isEmpty() && name == QLatin1String("class"))
        return n->xmlClass();
    return QString();
}

bool QSvgStyleSelector::hasAttributes(NodePtr node) const
{
    const QSvgNode* n = toNode(node);
    return n && (!n->nodeId().isEmpty() || !n->xmlClass().isEmpty());
}

QStringList QSvgStyleSelector::nodeIds(NodePtr node) const
{
    const QSvgNode* n = toNode(node);
    // The list has one entry even without a node or an id; that entry is then an empty string.
    return QStringList(n ? n->nodeId() : QString());
}

QStringList QSvgStyleSelector::nodeNames(NodePtr node) const
{
    const QSvgNode* n = toNode(node);
    if (!n)
        return QStringList();
    return QStringList(nodeName(n->type()));
}

bool QSvgStyleSelector::isNullNode(NodePtr node) const
{
    return !toNode(node);
}

QCss::StyleSelector::NodePtr QSvgStyleSelector::parentNode(NodePtr node) const
{
    const QSvgNode* n = toNode(node);
    return toPtr(n ? n->parent() : nullptr);
}

QCss::StyleSelector::NodePtr QSvgStyleSelector::previousSiblingNode(NodePtr node) const
{
    QSvgNode* n = toNode(node);
    QSvgNode* parent = n ? n->parent() : nullptr;
    // The cast below is valid only for structure nodes, which the type code tells.
    if (!parent || !QSvgStructureNode::isStructureType(parent->type()))
        return toPtr(nullptr);
    return toPtr(static_cast<QSvgStructureNode*>(parent)->previousSiblingNode(n));
}

QCss::StyleSelector::NodePtr QSvgStyleSelector::duplicateNode(NodePtr node) const
{
    // A NodePtr is a plain pointer that owns nothing, so a copy will do and freeNode has nothing
    // to release.
    return node;
}

void QSvgStyleSelector::freeNode(NodePtr) const {}

} // namespace Zorlet
