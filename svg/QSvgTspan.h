#pragma once

// One piece of a text node's text with its own styles: a "tspan" element, or
// a run of character data outside any tspan (not proper). Drawn by its text
// node, never by itself.

#include "svg/QSvgNode.h"

#include <QString>

namespace Zorlet {

class QSvgTspan : public QSvgNode
{
public:
    enum WhitespaceMode { Default = 0, Preserve = 1 };

    explicit QSvgTspan(QSvgNode* parent, bool isProperTspan = true);
    void draw(QPainter*, QSvgPaintStates&) override {}
    Type type() const override { return TSPAN; }

    void addText(const QString& text) { m_text += text; }
    QString text() const { return m_text; }
    bool isTspan() const { return m_isTspan; }
    void setWhitespaceMode(WhitespaceMode mode) { m_mode = mode; }
    WhitespaceMode whitespaceMode() const { return m_mode; }

private:
    QString m_text;
    bool m_isTspan;
    WhitespaceMode m_mode = Default;
};

} // namespace Zorlet
