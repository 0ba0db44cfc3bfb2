#pragma once

// A "text" (one run whose first baseline is at the position) or a "textArea"
// (text wrapped in a box, with explicit line breaks, cut off at its bottom).
// It owns its pieces (tspans; a null piece is a line break) and lays them
// out with QTextLayout at a 100-pixel font on a painter scaled down to the
// font size, or hands the text to an SVG font.

#include "svg/QSvgNode.h"
#include "svg/QSvgTspan.h"

#include <QPointF>
#include <QSizeF>
#include <QVector>

namespace Zorlet {

class QSvgText : public QSvgNode
{
public:
    QSvgText(QSvgNode* parent, const QPointF& coord);
    ~QSvgText() override;

    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return m_type; }

    // Makes this a text area; 0 on an axis means unbounded.
    void setTextArea(const QSizeF& size);
    QSizeF textArea() const { return m_size; }
    QPointF position() const { return m_coord; }

    // Takes ownership.
    void addTspan(QSvgTspan* tspan) { m_tspans.append(tspan); }
    // Character data outside any tspan, with the text's whitespace mode.
    void addText(const QString& text);
    // Only a text area breaks lines.
    void addLineBreak() { m_tspans.append(nullptr); }
    void setWhitespaceMode(QSvgTspan::WhitespaceMode mode) { m_mode = mode; }
    QSvgTspan::WhitespaceMode whitespaceMode() const { return m_mode; }
    const QVector<QSvgTspan*>& tspans() const { return m_tspans; }

private:
    QPointF m_coord;
    QVector<QSvgTspan*> m_tspans;
    Type m_type = TEXT;
    QSizeF m_size{0, 0}; // 0 on an axis: unbounded
    QSvgTspan::WhitespaceMode m_mode = QSvgTspan::Default;
};

} // namespace Zorlet
