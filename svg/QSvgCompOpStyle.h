#pragma once

// A composition mode ("comp-op") for a node.

#include "svg/QSvgStyleProperty.h"

#include <QPainter>

namespace Zorlet {

class QSvgCompOpStyle : public QSvgStyleProperty
{
public:
    explicit QSvgCompOpStyle(QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver)
        : m_mode(mode)
    {
    }

    void apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) override;
    void revert(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return COMP_OP; }

    QPainter::CompositionMode compOp() const { return m_mode; }

private:
    QPainter::CompositionMode m_mode;
    QPainter::CompositionMode m_oldMode = QPainter::CompositionMode_SourceOver;
};

// The mode of a "comp-op" keyword ("src-over", "multiply", ...; compared
// case-sensitively). Any other keyword gives source-over and a debug message.
QPainter::CompositionMode compositionModeFromName(const QString& name);

} // namespace Zorlet
