/*
 * Keeps a colour in step with the text of a state property. Reading runs from the property's
 * translator through colorOf() and parseColor() into m_color. The setters hand write() a whole
 * colour, the component ones building it from m_color, and write() passes its text to the
 * translator. A change reported by the property arrives in valueChanged(), which reads the text
 * afresh.
 */
#include "qml/QObjColorProperty.h"

#include "state/StateTypes.h"
#include "translators/StringTranslator.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Pins a component to 0..255: 300 becomes 255 and -5 becomes 0.
int clampComponent(int v)
{
    return std::clamp(v, 0, 255);
}

} // namespace

QObjColorProperty::QObjColorProperty(QObject* parent) : QObjProperty(nullptr, parent, Start::Later)
{
    reportDeclaredInQml("QObjColorProperty");
    m_color = QColor(255, 0, 0);
}

QObjColorProperty::QObjColorProperty(Property* property, QObject* parent)
    : QObjProperty(property, parent, Start::Later)
{
    startObserving();
    // Reads the first colour at once instead of waiting for a change to be reported.
    updateColor();
}

QColor QObjColorProperty::parseColor(const QString& text)
{
    // Eight digits are matched before Qt sees them, because QColor takes the first pair as alpha.
    // "#ff800040" is red 255, green 128, blue 0, alpha 64 here; QColor would read alpha 255, red
    // 128, green 0, blue 64.
    static const QRegularExpression withAlpha(
        QStringLiteral("^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$"));
    const QRegularExpressionMatch m = withAlpha.match(text);
    if (m.hasMatch())
        return QColor(m.captured(1).toInt(nullptr, 16), m.captured(2).toInt(nullptr, 16),
                      m.captured(3).toInt(nullptr, 16), m.captured(4).toInt(nullptr, 16));
    return QColor(text);
}

QString QObjColorProperty::colorText(const QColor& color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    // Spelled out by hand because QColor's own HexArgb name puts alpha first, which parseColor()
    // would take for red.
    return QString::asprintf("#%02x%02x%02x%02x", color.red(), color.green(), color.blue(), color.alpha());
}

QColor QObjColorProperty::colorOf(const Property* p)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    if (!t || p->type() != StateType::String)
        return QColor(255, 0, 0);
    return parseColor(t->string());
}

void QObjColorProperty::updateColor()
{
    m_color = colorOf(property());
}

void QObjColorProperty::valueChanged()
{
    updateColor();
    emit colorChanged();
}

void QObjColorProperty::write(const QColor& color)
{
    if (!property()) {
        qWarning() << "GUI: QObjColorProperty::write(QColor): a declared colour wrapper has no property; write dropped";
        return;
    }
    if (!color.isValid()) {
        qWarning() << "GUI: QObjColorProperty::write(QColor): invalid colour for" << path() << "refused";
        return;
    }
    // Stored and announced before the text is written, so the wrapper shows the new colour even
    // when there is no translator to take it.
    m_color = color;
    emit colorChanged();
    // The property's own translator refuses a value of another type; a
    // property without one has nothing to write to.
    vyr::ref_ptr<Translator> t = property()->translator();
    if (!t)
        return;
    if (auto* text = qobject_cast<StringTranslator*>(t.get()))
        text->setString(colorText(color));
    else
        qWarning() << "GUI: QObjColorProperty::write(QColor):" << path() << "holds no text; colour not stored";
}

void QObjColorProperty::setColor(const QColor& color)
{
    write(color);
}

void QObjColorProperty::setRed(int red)
{
    QColor c = m_color;
    c.setRed(clampComponent(red));
    write(c);
}

void QObjColorProperty::setGreen(int green)
{
    QColor c = m_color;
    c.setGreen(clampComponent(green));
    write(c);
}

void QObjColorProperty::setBlue(int blue)
{
    QColor c = m_color;
    c.setBlue(clampComponent(blue));
    write(c);
}

void QObjColorProperty::setHsva(int hue, int saturation, int value, int alpha)
{
    QColor c;
    // Hue -1 is Qt's mark for a colour without a hue, such as a grey. Letting it through keeps a
    // grey valid when only its value or alpha changes.
    c.setHsv(std::clamp(hue, -1, 359), clampComponent(saturation), clampComponent(value), clampComponent(alpha));
    write(c);
}

void QObjColorProperty::setHue(int hue)
{
    setHsva(hue, m_color.hsvSaturation(), m_color.value(), m_color.alpha());
}

void QObjColorProperty::setSaturation(int saturation)
{
    setHsva(m_color.hsvHue(), saturation, m_color.value(), m_color.alpha());
}

void QObjColorProperty::setValue(int value)
{
    setHsva(m_color.hsvHue(), m_color.hsvSaturation(), value, m_color.alpha());
}

void QObjColorProperty::setAlpha(int alpha)
{
    setHsva(m_color.hsvHue(), m_color.hsvSaturation(), m_color.value(), alpha);
}
