#pragma once

// Base of every node of a parsed SVG drawing: its place in the tree, its
// style slots, visibility, display mode, identity and conditions, and its
// bounds. A node appends itself to its parent's child list when it is made
// and leaves it when it is deleted; the structure nodes own their drawn
// children. Bounds are measured with the node's own styles (transform and
// stroke included) in its parent's coordinates. GUI thread only.

#include "svg/QSvgPaintStates.h"
#include "svg/QSvgStyleSet.h"

#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace Zorlet {

class QSvgFillStyleProperty;
class QSvgStyleProperty;
class QSvgTinyDocument;

class QSvgNode
{
public:
    enum Type {
        DOC = 0,
        G = 1,
        DEFS = 2,
        SWITCH = 3,
        ANIMATION = 4,
        ARC = 5,
        CIRCLE = 6,
        ELLIPSE = 7,
        IMAGE = 8,
        LINE = 9,
        PATH = 10,
        POLYGON = 11,
        POLYLINE = 12,
        RECT = 13,
        TEXT = 14,
        TEXTAREA = 15,
        TSPAN = 16,
        USE = 17,
    };

    // The display keyword codes; only NoneMode changes drawing.
    enum DisplayMode {
        InlineMode = 0,
        BlockMode = 1,
        ListItemMode = 2,
        RunInMode = 3,
        CompactMode = 4,
        MarkerMode = 5,
        TableMode = 6,
        InlineTableMode = 7,
        TableRowGroupMode = 8,
        TableHeaderGroupMode = 9,
        TableFooterGroupMode = 10,
        TableRowMode = 11,
        TableColumnGroupMode = 12,
        TableColumnMode = 13,
        TableCellMode = 14,
        TableCaptionMode = 15,
        NoneMode = 16,
        InheritMode = 17,
    };

    explicit QSvgNode(QSvgNode* parent = nullptr);
    QSvgNode(const QSvgNode&) = delete;
    QSvgNode& operator=(const QSvgNode&) = delete;
    virtual ~QSvgNode();

    virtual void draw(QPainter* p, QSvgPaintStates& states) = 0;
    virtual Type type() const = 0;
    // The node's geometry as the painter would draw it, stroke included.
    virtual QRectF bounds(QPainter* p, QSvgPaintStates& states) const;
    // bounds() with the node's own styles applied.
    virtual QRectF transformedBounds(QPainter* p, QSvgPaintStates& states) const;
    // Measured once with the ancestors' styles (but not their transforms) on a
    // 1 x 1 image, then kept; in the parent's coordinates.
    QRectF transformedBounds() const;

    QSvgNode* parent() const { return m_parent; }
    // The nearest document upwards, this node included, or null.
    QSvgTinyDocument* document() const;
    // Every node made with this one as parent, in construction order.
    const QList<QSvgNode*>& children() const { return m_children; }

    void applyStyle(QPainter* p, QSvgPaintStates& states) const;
    void revertStyle(QPainter* p, QSvgPaintStates& states) const;
    // Files the style into the slot of its type (animate transforms are
    // appended to their list). A solid colour or gradient with an id also
    // becomes a named style of the document.
    void appendStyleProperty(QSvgStyleProperty* prop, const QString& id);
    void removeStyleProperty(int type);
    // The style of that type on this node or the nearest ancestor that has
    // one; for animate transforms the first of the first non-empty list.
    QSvgStyleProperty* styleProperty(int type) const;
    // The style of that type on this node only; for animate transforms the
    // first of its list.
    QSvgStyleProperty* ownStyleProperty(int type) const;
    // A named paint server of the document; one leading "#" is dropped.
    QSvgFillStyleProperty* styleProperty(const QString& id) const;
    const QSvgStyleSet& styleSet() const { return m_style; }

    // Making a node visible makes its hidden ancestors visible too.
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    void setDisplayMode(int mode) { m_displayMode = mode; }
    int displayMode() const { return m_displayMode; }
    void setNodeId(const QString& id) { m_id = id; }
    QString nodeId() const { return m_id; }
    void setXmlClass(const QString& xmlClass) { m_class = xmlClass; }
    QString xmlClass() const { return m_class; }

    void setRequiredFeatures(const QStringList& list) { m_requiredFeatures = list; }
    QStringList requiredFeatures() const { return m_requiredFeatures; }
    void setRequiredExtensions(const QStringList& list) { m_requiredExtensions = list; }
    QStringList requiredExtensions() const { return m_requiredExtensions; }
    void setRequiredLanguages(const QStringList& list) { m_requiredLanguages = list; }
    QStringList requiredLanguages() const { return m_requiredLanguages; }
    void setRequiredFormats(const QStringList& list) { m_requiredFormats = list; }
    QStringList requiredFormats() const { return m_requiredFormats; }
    void setRequiredFonts(const QStringList& list) { m_requiredFonts = list; }
    QStringList requiredFonts() const { return m_requiredFonts; }

    // The pen's width, or 0 when the painter's pen draws nothing or is
    // cosmetic.
    static qreal strokeWidth(QPainter* p);
    // Whether drawing may reach the painter: no transform of the pass was
    // left off for not being finite and the painter's transform is finite.
    static bool canPaint(QPainter* p, const QSvgPaintStates& states);
    // The bounding rectangle of path as the painter would draw it: mapped
    // through the painter's transform, with the outline of a stroke
    // strokeWidth wide unless that counts as zero. Empty when not finite.
    static QRectF paintedBounds(QPainter* p, const QPainterPath& path, qreal strokeWidth);
    static bool countsAsZero(qreal width) { return qAbs(width) <= 1e-12; }

protected:
    // Fills the shape without pen at the fill opacity, then strokes it
    // without brush at the stroke opacity unless the pen is 0 wide.
    template <typename DrawShape>
    static void fillAndStroke(QPainter* p, const QSvgPaintStates& states, DrawShape drawShape);

    QSvgStyleSet m_style;

private:
    QList<QSvgNode*> m_children;
    QSvgNode* m_parent;
    QStringList m_requiredFeatures;
    QStringList m_requiredExtensions;
    QStringList m_requiredLanguages;
    QStringList m_requiredFormats;
    QStringList m_requiredFonts;
    bool m_visible = true;
    QString m_id;
    QString m_class;
    int m_displayMode = BlockMode;
    mutable QRectF m_cachedBounds;
};

template <typename DrawShape>
void QSvgNode::fillAndStroke(QPainter* p, const QSvgPaintStates& states, DrawShape drawShape)
{
    const qreal oldOpacity = p->opacity();
    const QBrush oldBrush = p->brush();
    const QPen oldPen = p->pen();

    p->setPen(Qt::NoPen);
    p->setOpacity(oldOpacity * states.fillOpacity);
    drawShape();

    p->setPen(oldPen);
    if (oldPen.widthF() != 0) {
        p->setOpacity(oldOpacity * states.strokeOpacity);
        p->setBrush(Qt::NoBrush);
        drawShape();
        p->setBrush(oldBrush);
    }
    p->setOpacity(oldOpacity);
}

} // namespace Zorlet
