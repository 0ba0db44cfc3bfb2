#pragma once

// Stroke paint, width, dashes, dash offset, cap, join, miter limit, opacity
// and the non-scaling flag of a node. Only what was set takes effect. Dash
// lengths are kept in pen widths, as QPen keeps them, and are rescaled when a
// node inherits a pen of another width, so dashes keep their user-space
// lengths.

#include "svg/QSvgStyleProperty.h"

#include <QPen>
#include <QString>
#include <QVector>

namespace Zorlet {

class QSvgStrokeStyle : public QSvgStyleProperty
{
public:
    QSvgStrokeStyle() = default;
    // Copies every value and flag; the pen kept for revert starts empty.
    QSvgStrokeStyle(const QSvgStrokeStyle& other);
    QSvgStrokeStyle& operator=(const QSvgStrokeStyle&) = delete;

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return STROKE; }

    // Takes the paint from the brush and forgets a paint server.
    void setStroke(const QBrush& brush);
    // Takes the paint from a paint server (not owned).
    void setPaintServer(QSvgFillStyleProperty* server);
    // Widths below 0 or not finite are refused.
    void setWidth(qreal width);
    // Call after setWidth: with a width other than 0 and 1 already set, the
    // lengths are stored in pen widths. A list with an entry below 0 or not
    // finite, or summing to 0, gives a solid line; an odd list is repeated.
    void setDashArray(const QVector<qreal>& dashes);
    void setDashArrayNone();
    void setDashOffset(qreal offset);
    void setLineCap(Qt::PenCapStyle cap);
    void setLineJoin(Qt::PenJoinStyle join);
    void setMiterLimit(qreal limit);
    void setOpacity(qreal opacity);
    void setVectorEffect(bool nonScalingStroke);

    void setGradientId(const QString& id) { m_gradientId = id; }
    QString gradientId() const { return m_gradientId; }
    void setGradientResolved(bool resolved) { m_gradientResolved = resolved; }
    bool isGradientResolved() const { return m_gradientResolved; }

    QPen qpen() const { return m_stroke; }
    QSvgFillStyleProperty* paintServer() const { return m_style; }
    qreal opacity() const { return m_strokeOpacity; }
    qreal dashOffset() const { return m_strokeDashOffset; }
    bool vectorEffect() const { return m_vectorEffect; }
    bool isStrokeSet() const { return m_strokeSet; }
    bool isWidthSet() const { return m_widthSet; }
    bool isDashArraySet() const { return m_dashArraySet; }
    bool isDashOffsetSet() const { return m_dashOffsetSet; }

private:
    QPen m_stroke;
    QPen m_oldStroke;
    qreal m_strokeOpacity = 1.0;
    qreal m_oldStrokeOpacity = 0;
    qreal m_strokeDashOffset = 0;
    qreal m_oldStrokeDashOffset = 0;
    QSvgFillStyleProperty* m_style = nullptr;
    QString m_gradientId;
    bool m_gradientResolved = true;
    bool m_vectorEffect = false;
    bool m_oldVectorEffect = false;
    bool m_strokeSet = false;
    bool m_dashArraySet = false;
    bool m_dashOffsetSet = false;
    bool m_lineCapSet = false;
    bool m_lineJoinSet = false;
    bool m_miterLimitSet = false;
    bool m_opacitySet = false;
    bool m_widthSet = false;
    bool m_vectorEffectSet = false;
};

} // namespace Zorlet
