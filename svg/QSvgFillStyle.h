#pragma once

// Fill paint, fill rule and fill opacity of a node. Only what was set takes
// effect; the rest stays as the enclosing nodes left it. The paint comes from
// a brush or from a paint server (solid colour or gradient) that the parser
// may name before it has read it (gradient id, resolved at the end of the
// parse).

#include "svg/QSvgStyleProperty.h"

#include <QBrush>
#include <QString>

namespace Zorlet {

class QSvgFillStyle : public QSvgStyleProperty
{
public:
    QSvgFillStyle() = default;

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return FILL; }

    void setFillRule(Qt::FillRule rule);
    void setFillOpacity(qreal opacity);
    // Takes the paint from a paint server (not owned: the node or document
    // that registered it holds it).
    void setPaintServer(QSvgFillStyleProperty* server);
    // Takes the paint from the brush and forgets a paint server.
    void setBrush(const QBrush& brush);

    void setGradientId(const QString& id) { m_gradientId = id; }
    QString gradientId() const { return m_gradientId; }
    void setGradientResolved(bool resolved) { m_gradientResolved = resolved; }
    bool isGradientResolved() const { return m_gradientResolved; }

    QBrush qbrush() const { return m_fill; }
    QSvgFillStyleProperty* paintServer() const { return m_style; }
    Qt::FillRule fillRule() const { return m_fillRule; }
    qreal fillOpacity() const { return m_fillOpacity; }
    bool isFillSet() const { return m_fillSet; }
    bool isFillRuleSet() const { return m_fillRuleSet; }
    bool isFillOpacitySet() const { return m_fillOpacitySet; }

private:
    QBrush m_fill;
    QBrush m_oldFill;
    QSvgFillStyleProperty* m_style = nullptr;
    Qt::FillRule m_fillRule = Qt::WindingFill;
    Qt::FillRule m_oldFillRule = Qt::WindingFill;
    qreal m_fillOpacity = 1.0;
    qreal m_oldFillOpacity = 0;
    QString m_gradientId;
    bool m_gradientResolved = true;
    bool m_fillRuleSet = false;
    bool m_fillOpacitySet = false;
    bool m_fillSet = false;
};

} // namespace Zorlet
