#pragma once
// A skin item ("SvgItem") that draws an SvgDocument scaled into its own
// rectangle, sharp at any scale, and lets scripts restyle single nodes by id:
// fill and stroke colour, dash offset, opacity, clip rectangle, transform.
// The restyling lives in the item's own override layer, so several items can
// draw one document differently; the document is parsed once.
//
//     SvgDocument { id: art; source: "knob.svg" }
//     SvgItem { id: knob; document: art; width: 40; height: 40 }
//     ... knob.setNodeRotate("pointer", 30, true)
//
// Writing document (also the same one) or loading a new file into the
// document starts a fresh layer: earlier restyling is forgotten. Values that
// are not finite are refused with a warning. QML creates and owns it; GUI
// thread, but for painting (see DevicePixelPaintedItem).

#include "qml/DevicePixelPaintedItem.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSharedPointer>
#include <QString>

#include <functional>

class DeclarativeSvgDocument;
class QTransform;

namespace Zorlet {
class QSvgNode;
class QSvgTinyDocument;
class SvgItem;
} // namespace Zorlet

class DeclarativeSvgItem : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QObject* document READ document WRITE setDocument NOTIFY declDocChanged USER true)
    Q_PROPERTY(QObject* toolTipReference READ toolTipReference WRITE setToolTipReference)

public:
    explicit DeclarativeSvgItem(QQuickItem* parent = nullptr);
    ~DeclarativeSvgItem() override;

    // The item's own opacity and scale stay reachable beside the node slots
    // of the same names.
    using QQuickItem::setOpacity;
    using QQuickItem::setScale;

    QObject* document() const;
    // Null keeps the layer but draws nothing; an object that is no
    // SvgDocument is refused with a warning.
    void setDocument(QObject* document);
    QObject* toolTipReference() const { return m_toolTipReference.data(); }
    // Kept only when it is an item; another object reads back as null.
    void setToolTipReference(QObject* reference);

    // Draws the document with this item's restyling into target (item units
    // of the painter), whatever the item's own size and visibility: the
    // meter renders its sources this way.
    void renderInto(QPainter* painter, const QRectF& target);
    // The override layer over the current drawing (null before a document).
    Zorlet::SvgItem* layer() const { return m_layer.data(); }
    // The drawing the layer points into.
    QSharedPointer<Zorlet::QSvgTinyDocument> drawing() const { return m_drawing; }

public slots:
    void onDeclDocChanged(QObject* document);
    void setFill(const QString& nodeName, const QColor& color);
    void setFillAll(const QColor& color);
    void setFillNamed(const QColor& color);
    void setFillUnnamed(const QColor& color);
    void setStrokeFill(const QString& nodeName, const QColor& color);
    void setNodeTranslate(const QString& nodeName, qreal dx, qreal dy, bool replaceCurrentTransform);
    void setTranslate(qreal dx, qreal dy, bool replaceCurrentTransform);
    void setNodeRotate(const QString& nodeName, qreal angle, bool replaceCurrentTransform);
    void setRotate(qreal angle, bool replaceCurrentTransform);
    void setRotateAroundPoint(const QString& nodeName, qreal angle, qreal x, qreal y,
                              bool replaceCurrentTransform);
    void setStrokeDashOffset(const QString& nodeName, qreal offset);
    // Changes nothing; kept for skins that call it.
    void setDashOffset(qreal offset);
    void setNodeScale(const QString& nodeName, qreal sx, qreal sy, bool replaceCurrentTransform);
    void setScale(qreal sx, qreal sy, bool replaceCurrentTransform);
    // Held at 0..1 (NaN is 0).
    void setOpacity(const QString& nodeName, qreal opacity);
    void setClipRect(const QString& nodeName, const QRectF& rect);
    void setClipRect(const QString& nodeName, qreal x, qreal y, qreal width, qreal height);
    // Moves the clip's left edge to x: (x, y0, w0 - (x - x0) - x, h0).
    void setClipX(const QString& nodeName, qreal x);
    // Moves the clip's top edge to y: (x0, y, w0, h0 - (y - y0) - y).
    void setClipY(const QString& nodeName, qreal y);
    void setClipWidth(const QString& nodeName, qreal width);
    void setClipHeight(const QString& nodeName, qreal height);
    void setTransform(const QString& nodeName, qreal m11, qreal m12, qreal m21, qreal m22, qreal dx, qreal dy);
    void resetTransform(const QString& nodeName);

signals:
    void declDocChanged(QObject* document);
    // After the restyling changed and after a fresh layer was made.
    void itemChanged();

protected:
    void paintDevicePixels(QPainter* painter) override;

private:
    void bindDrawing();
    Zorlet::QSvgNode* node(const QString& nodeName) const;
    bool hasDrawing() const;
    // A slot that names one node, emitting itemChanged() also without one.
    void changeNamed(const QString& nodeName, const std::function<void(Zorlet::QSvgNode*)>& change);
    // A transform slot: nothing at all without the node.
    void changeTransform(Zorlet::QSvgNode* node, bool replace, const std::function<void(QTransform&)>& op);
    void changeClip(const QString& nodeName, const std::function<QRectF(const QRectF&)>& change);
    void fillList(const QList<Zorlet::QSvgNode*>& nodes, const QColor& color);
    bool refuse(const char* slot, std::initializer_list<qreal> values) const;

    QPointer<DeclarativeSvgDocument> m_document;
    QMetaObject::Connection m_reloadConnection;
    // The drawing is held for as long as the layer over it: the layer keeps
    // pointers to its nodes.
    QSharedPointer<Zorlet::QSvgTinyDocument> m_drawing;
    QSharedPointer<Zorlet::SvgItem> m_layer;
    QPointer<QQuickItem> m_toolTipReference;
};
