#pragma once
// One element of the small SVG node tree that SvgTreeDocument reads: a
// style, a transform and the children it owns. This base stands for "g" and
// every element the tree has no class for; it draws nothing itself but its
// children. Subclasses: SvgDocNode, SvgPath, SvgRect, SvgEllipse,
// SvgDefsNode, SvgUseNode.
//
// Nodes are made and read by the document and painted through the root:
//     document.root()->paintScaled(painter, QSizeF(200, 100));
//
// GUI thread only.

#include "svg/SvgNodeStyle.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTransform>

#include <vector>

class QPainter;
class QXmlStreamReader;

namespace Zorlet {

class SvgTreeDocument;

class SvgNode : public QObject
{
    Q_OBJECT

public:
    // Kinds 4, 5, 6 and 8 name style-sheet targets only ("line", "polygon",
    // "polyline", "text"); those elements are plain nodes.
    enum Kind { PlainKind = 0, PathKind = 1, CircleKind = 2, EllipseKind = 3, RectKind = 7 };

    // parent is the node the style inherits from; null for the root and
    // for defs nodes. It does not own this node (appendChild does).
    explicit SvgNode(SvgNode* parent);
    ~SvgNode() override;

    virtual void readAttributes(QXmlStreamReader& reader, SvgTreeDocument& document);
    virtual void drawShape(QPainter* painter);
    virtual void paint(QPainter* painter);

    // The first direct child with exactly this id, or null.
    SvgNode* findChild(const QString& id) const;
    // Takes ownership.
    void appendChild(SvgNode* child);
    const std::vector<SvgNode*>& childNodes() const { return m_children; }
    SvgNode* parentNode() const { return m_parent; }

    SvgNodeStyle& style() { return m_style; }
    const SvgNodeStyle& style() const { return m_style; }
    QString id() const { return m_id; }
    void setId(const QString& id) { m_id = id; }
    QString className() const { return m_className; }
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform& t) { m_transform = t; }
    int kind() const { return m_kind; }

protected:
    void setKind(int kind) { m_kind = kind; }

private:
    std::vector<SvgNode*> m_children;
    // The first child of each id: uses look ids up while a defs node grows,
    // and a long list searched each time would cost its square.
    QHash<QString, SvgNode*> m_childIds;
    SvgNode* m_parent;
    SvgNodeStyle m_style;
    QString m_id;
    QString m_className = QStringLiteral("default");
    QTransform m_transform;
    int m_kind = PlainKind;
};

} // namespace Zorlet
