/*
 * Builds a brush from a gradient, first copying its stops from a linked gradient where a link is
 * still open. Resolving recurses along the chain of links and clears each one it has followed, so
 * later brushes skip the lookup.
 */
#include "svg/QSvgGradientStyle.h"

#include "svg/QSvgTinyDocument.h"

#include <QtDebug>

namespace Zorlet {

namespace {
// Bounds the recursion depth of resolveStops.
constexpr int kMaxStopLinks = 64;
}

QSvgGradientStyle::QSvgGradientStyle(QGradient* gradient) : m_gradient(gradient) {}

void QSvgGradientStyle::setStopLink(const QString& link, QSvgTinyDocument* document)
{
    m_link = link;
    m_document = document;
}

void QSvgGradientStyle::resolveStops()
{
    resolveStops(0);
}

void QSvgGradientStyle::resolveStops(int depth)
{
    if (m_link.isEmpty())
        return;
    if (depth >= kMaxStopLinks) {
        // Left linked: drawing this gradient itself follows the rest.
        qWarning("Could not resolve property : %s", qPrintable(m_link));
        return;
    }

    // Raised before the recursion: with two gradients linked to each other, the inner call finds
    // the first one marked and stops.
    m_resolving = true;
    QSvgFillStyleProperty* property = nullptr;
    if (m_document) {
        QString id = m_link;
        if (id.startsWith(QLatin1Char('#')))
            id.remove(0, 1);
        property = m_document->namedStyle(id);
    }
    if (!property) {
        qWarning("Could not resolve property : %s", qPrintable(m_link));
    } else if (property->type() == GRADIENT) {
        auto* linked = static_cast<QSvgGradientStyle*>(property);
        if (linked->m_resolving) {
            // A cycle: the linked gradient is still gathering its stops.
            qWarning("Could not resolve property : %s", qPrintable(m_link));
        } else {
            linked->resolveStops(depth + 1);
            if (m_gradient && linked->m_gradient)
                m_gradient->setStops(linked->m_gradient->stops());
            // Also copied when false, so brush still supplies the transparent stop below.
            m_gradientStopsSet = linked->m_gradientStopsSet;
        }
    }
    m_link.clear();
    m_resolving = false;
}

QBrush QSvgGradientStyle::brush(QPainter*, QSvgPaintStates&)
{
    resolveStops();
    if (!m_gradient)
        return QBrush();
    // QGradient without stops falls back to black to white; one transparent stop makes the fill
    // invisible instead.
    if (!m_gradientStopsSet) {
        m_gradient->setStops(QGradientStops() << QGradientStop(0.0, QColor(0, 0, 0, 0)));
        m_gradientStopsSet = true;
    }
    QBrush b(*m_gradient);
    if (!m_transform.isIdentity())
        b.setTransform(m_transform);
    return b;
}

} // namespace Zorlet
