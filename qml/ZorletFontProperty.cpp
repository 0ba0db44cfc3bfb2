#include "qml/ZorletFontProperty.h"

#include "state/StateTypes.h"
#include "translators/Translator.h"

#include <algorithm>

ZorletFontProperty::ZorletFontProperty(QObject* parent) : QObject(parent), m_relay(this, "_applyPending") {}

ZorletFontProperty::ZorletFontProperty(Property* property, QObject* parent)
    : QObject(parent), m_property(property), m_relay(this, "_applyPending")
{
    if (m_property)
        m_property->addObserver(this);
    updateFont();
}

ZorletFontProperty::~ZorletFontProperty()
{
    stopObserving();
}

QFont ZorletFontProperty::parseFont(const QString& text)
{
    // A property made for a scheme font is empty until the scheme's text
    // arrives; that is no font yet, not a description for Qt to refuse.
    if (text.trimmed().isEmpty())
        return QFont();
    // Qt's reader takes ten fields; the stretch factor travels as an eleventh.
    QString description = text;
    QString extra;
    int comma = -1;
    for (int n = 0; n < 10; ++n) {
        comma = text.indexOf(QLatin1Char(','), comma + 1);
        if (comma < 0)
            break;
    }
    if (comma >= 0) {
        description = text.left(comma);
        extra = text.mid(comma + 1);
    }
    QFont font;
    font.fromString(description);
    if (comma >= 0) {
        const int stretch = extra.section(QLatin1Char(','), 0, 0).trimmed().toInt();
        font.setStretch(std::clamp(stretch, 0, 1000));
    }
    return font;
}

void ZorletFontProperty::updateFont()
{
    vyr::ref_ptr<Translator> t = m_property ? m_property->translator() : nullptr;
    if (t && m_property->type() == StateType::String)
        m_font = parseFont(t->string());
    else
        m_font = QFont();
}

void ZorletFontProperty::stateChanged(Property* property)
{
    if (property != m_property.get() || !m_relay.arrive(1))
        return;
    updateFont();
    emit fontChanged();
}

void ZorletFontProperty::_applyPending()
{
    if (!m_relay.take())
        return;
    updateFont();
    emit fontChanged();
}
