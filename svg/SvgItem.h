#pragma once

// One view's per-node styles over a shared document: a fill, viewport fill,
// stroke, dash offset, transform, opacity or clip rectangle per node, put
// into the nodes only while this view renders and taken out again, so other
// views and plain draws of the document never see them. The QML SVG item
// makes one per document it shows. Does not own the document; GUI thread
// only, and two views of one document must not render at the same time.
//
//     SvgItem item(doc);
//     item.setFill(doc->namedNode("led"), Qt::red);
//     item.render(&painter, QRectF(0, 0, width, height));

#include "svg/QSvgRefCounted.h"
#include "svg/QSvgStyleProperty.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QRectF>
#include <QTransform>
#include <QVector>

class QPainter;

namespace Zorlet {

class QSvgNode;
class QSvgTinyDocument;

class SvgItem : public QObject
{
    Q_OBJECT

public:
    // document may be null: the view then draws nothing.
    explicit SvgItem(QSvgTinyDocument* document);
    ~SvgItem() override;

    // The document as a node: overrides on it act on the whole drawing.
    QSvgNode* rootNode() const;

    // The node's override of a style type (the codes of QSvgStyleProperty),
    // or a new one that is not yet registered and belongs to the caller: a
    // stroke starts as a copy of the stroke the node draws with (its own or
    // an ancestor's), a transform as the node's own transform (identity
    // without one), the rest empty. Null for a null node and for the types
    // quality (0) and font (3).
    QSvgStyleProperty* overrideStyle(QSvgNode* node, int type);
    // Keeps style as one of the node's overrides (once).
    void registerOverride(QSvgNode* node, QSvgStyleProperty* style);

    // Each changes the node's override of its type, making it first; a null
    // node does nothing.
    void setFill(QSvgNode* node, const QColor& color);
    void setViewportFill(QSvgNode* node, Qt::GlobalColor color);
    void setStroke(QSvgNode* node, const QBrush& brush);
    void setStrokeFill(QSvgNode* node, const QColor& color);
    void setStrokeDashOffset(QSvgNode* node, qreal offset);
    // Replaces the transform (not combined with the one before).
    void setTransform(QSvgNode* node, const QTransform& transform);
    void setOpacity(QSvgNode* node, qreal opacity);
    // In the document's size units, mapped onto its view box when drawn.
    void setClipRect(QSvgNode* node, const QRectF& rect);
    // The node's clip override; (0, 0, 0, 0) when it has none (none is made).
    QRectF clipRect(QSvgNode* node) const;

    // The document's view box mapped onto bounds, with every override in
    // force; the mitre limit of the default pen is 20.
    void render(QPainter* p, const QRectF& bounds);

private:
    using StyleList = QVector<QSvgRefPtr<QSvgStyleProperty>>;

    template <typename Style>
    Style* overrideOf(QSvgNode* node, int type);
    void applyOverrides();
    void restoreSavedStyles();

    QHash<QSvgNode*, StyleList> m_overrides;
    QHash<QSvgNode*, StyleList> m_savedStyles; // the node's own styles, while overridden
    QSvgTinyDocument* m_document;
};

} // namespace Zorlet
