/*
 * Switches the painter's composition mode around a node's drawing and maps keywords to modes. The
 * mode found on apply is kept in the style object itself, so each apply needs its revert before
 * the same object is applied again.
 */
#include "svg/QSvgCompOpStyle.h"

#include <QtDebug>

namespace Zorlet {

void QSvgCompOpStyle::apply(QPainter* p, const QSvgNode*, QSvgPaintStates&)
{
    // Read before the change below; otherwise revert would put back this style's own mode.
    m_oldMode = p->compositionMode();
    p->setCompositionMode(m_mode);
}

void QSvgCompOpStyle::revert(QPainter* p, QSvgPaintStates&)
{
    p->setCompositionMode(m_oldMode);
}

QPainter::CompositionMode compositionModeFromName(const QString& name)
{
    // Built once and searched from the top; a new entry needs only its keyword and mode, since the
    // loop below takes the length from the array.
    static const struct {
        const char* keyword;
        QPainter::CompositionMode mode;
    } modes[] = {
        {"clear", QPainter::CompositionMode_Clear},
        {"src", QPainter::CompositionMode_Source},
        {"dst", QPainter::CompositionMode_Destination},
        {"src-over", QPainter::CompositionMode_SourceOver},
        {"dst-over", QPainter::CompositionMode_DestinationOver},
        {"src-in", QPainter::CompositionMode_SourceIn},
        {"dst-in", QPainter::CompositionMode_DestinationIn},
        {"src-out", QPainter::CompositionMode_SourceOut},
        {"dst-out", QPainter::CompositionMode_DestinationOut},
        {"src-atop", QPainter::CompositionMode_SourceAtop},
        {"dst-atop", QPainter::CompositionMode_DestinationAtop},
        {"xor", QPainter::CompositionMode_Xor},
        {"plus", QPainter::CompositionMode_Plus},
        {"multiply", QPainter::CompositionMode_Multiply},
        {"screen", QPainter::CompositionMode_Screen},
        {"overlay", QPainter::CompositionMode_Overlay},
        {"darken", QPainter::CompositionMode_Darken},
        {"lighten", QPainter::CompositionMode_Lighten},
        {"color-dodge", QPainter::CompositionMode_ColorDodge},
        {"color-burn", QPainter::CompositionMode_ColorBurn},
        {"hard-light", QPainter::CompositionMode_HardLight},
        {"soft-light", QPainter::CompositionMode_SoftLight},
        {"difference", QPainter::CompositionMode_Difference},
        {"exclusion", QPainter::CompositionMode_Exclusion},
    };
    for (const auto& m : modes) {
        if (name == QLatin1String(m.keyword))
            return m.mode;
    }
    qDebug("Operation: %s is not implemented", qPrintable(name));
    // Source-over is what a new QPainter uses, so an unknown keyword paints the ordinary way,
    // whatever mode the enclosing node had set.
    return QPainter::CompositionMode_SourceOver;
}

} // namespace Zorlet
