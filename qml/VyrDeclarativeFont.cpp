/*
 * Gathers property writes into one QFont, which readers get whole after a shared change signal.
 * Setters with limits check first and return before touching the font, so a refused write keeps
 * the last accepted value and emits nothing. The scale is fixed at construction, so a later change
 * of screen or override leaves existing items alone.
 */
#include "qml/VyrDeclarativeFont.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<double> s_dpiOverride{0.0};

float desktopScale()
{
    double dpi = s_dpiOverride.load(std::memory_order_relaxed);
    if (dpi <= 0.0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        dpi = screen ? screen->physicalDotsPerInchX() : 96.0;
    }
    if (!std::isfinite(dpi))
        dpi = 96.0;
    // The floor of 1 prevents division by zero and caps the scale at 96; 192 DPI gives 0.5.
    return float(96.0 / std::max(dpi, 1.0));
}

} // namespace

VyrDeclarativeFont::VyrDeclarativeFont(QQuickItem* parent) : QQuickItem(parent), m_scale(desktopScale())
{
    // It draws nothing: no ItemHasContents flag.
}

void VyrDeclarativeFont::setDesktopDpiOverride(qreal dpi)
{
    // Zero stands for no override in desktopScale().
    s_dpiOverride.store(std::isfinite(dpi) && dpi > 0 ? double(dpi) : 0.0, std::memory_order_relaxed);
}

void VyrDeclarativeFont::setPointSizeF(float size)
{
    // The limit applies after scaling: at scale 0.5, 8192 still passes as 4096.
    const double scaled = double(m_scale) * double(size);
    // QFont takes up to this size; larger or non-positive sizes draw nothing.
    if (!std::isfinite(scaled) || scaled <= 0.0 || scaled > 4096.0) {
        qWarning() << "GUI: VyrDeclarativeFont::setPointSizeF(float): point size" << size << "refused";
        return;
    }
    m_font.setPointSizeF(scaled);
    emit fontChanged();
}

void VyrDeclarativeFont::setWeight(int weight)
{
    if (weight < 0 || weight > 99) {
        qWarning() << "GUI: VyrDeclarativeFont::setWeight(int): weight" << weight << "outside 0..99, refused";
        return;
    }
    m_font.setWeight(weight);
    emit fontChanged();
}

void VyrDeclarativeFont::setFamily(const QString& family)
{
    m_font.setFamily(family);
    emit fontChanged();
}

void VyrDeclarativeFont::setLetterSpacing(qreal spacing)
{
    if (!std::isfinite(spacing)) {
        qWarning() << "GUI: VyrDeclarativeFont::setLetterSpacing(qreal): spacing" << spacing << "refused";
        return;
    }
    // Pixels, not multiplied by m_scale; negative spacing is accepted.
    m_font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    emit fontChanged();
}

void VyrDeclarativeFont::setCapitalization(int capitalization)
{
    // The enum has no gaps, so two bounds suffice for the cast below.
    if (capitalization < QFont::MixedCase || capitalization > QFont::Capitalize) {
        qWarning() << "GUI: VyrDeclarativeFont::setCapitalization(int): code" << capitalization << "refused";
        return;
    }
    m_font.setCapitalization(QFont::Capitalization(capitalization));
    emit fontChanged();
}
