/*
 * Links a property to the text, numbers and signals that others use. Reads lock the weak link and
 * copy the property's value; writes and messages also need the property's map, which carries them
 * out. Number conversions start from string(), so a subclass that overrides it gets them for free,
 * while the base's null text yields 0 or false. A change arrives at onStateChanged(), which passes
 * it on as a signal if the map allows it.
 */
#include "translators/Translator.h"

#include "state/StateMap.h"

#include <QCoreApplication>
#include <QDebug>

#include <cmath>

Translator::Translator()
{
    qWarning().noquote() << QCoreApplication::translate("FatalWarning",
                                                        "WARNING: A SURPRISINGLY FATAL ERROR OCCURRED");
}

Translator::Translator(Property* property) : m_property(property)
{
    // A property that changes type on a worker makes its translator there. QML
    // binds to translators on the application thread and takes their signals
    // from other threads only for objects that live there; a translator left on
    // a worker would also outlive that thread's event dispatcher.
    QCoreApplication* app = QCoreApplication::instance();
    // Qt lets an object be pushed to another thread just from the thread it lives in, which in the
    // constructor is the creating one. Without an application object the translator stays where it
    // was made.
    if (app && thread() != app->thread())
        moveToThread(app->thread());
}

Translator::~Translator()
{
    m_property.reset();
}

State Translator::propertyState() const
{
    if (vyr::ref_ptr<Property> p = m_property.lock())
        return p->state();
    qWarning().noquote() << QCoreApplication::translate(
        "FatalWarning", "Translator::propertyState() TRANSLATOR WITHOUT PROPERTY!!!");
    return State();
}

bool Translator::checkState(const State& state, int expectedType)
{
    if (state._type == expectedType)
        return true;
    qWarning() << "Translator::checkState(): Wrong type" << state._type << "expected" << expectedType;
    return false;
}

State Translator::translateMessage(State current, const State& message)
{
    // The base understands no messages, so the value comes back as it was.
    return current;
}

void Translator::setState(const State& value)
{
    vyr::ref_ptr<Property> p = m_property.lock();
    // A property can exist without a map, so both are tested. The strong reference keeps the
    // property alive until the call returns.
    vyr::ref_ptr<StateMap> map = p ? p->map() : nullptr;
    if (!map) {
        qWarning() << "Translator::setState: no property or map; value of type" << value._type << "dropped";
        return;
    }
    map->setPropertyValue(p, value);
}

void Translator::sendMessage(const State& message)
{
    vyr::ref_ptr<Property> p = m_property.lock();
    vyr::ref_ptr<StateMap> map = p ? p->map() : nullptr;
    if (!map) {
        qWarning() << "Translator::sendMessage: no property or map; message" << message._type << "dropped";
        return;
    }
    map->sendPropertyMessage(p, message);
}

bool Translator::isMergeableMessage(const State& earlier, const State& later) const
{
    // By default two messages are never merged into one.
    return false;
}

QString Translator::string() const
{
    return QString();
}

void Translator::resetNonValueRelated() {}

void Translator::onStateChanged()
{
    vyr::ref_ptr<Property> p = m_property.lock();
    vyr::ref_ptr<StateMap> map = p ? p->map() : nullptr;
    if (map && map->emitsTranslatorSignals())
        emit stateChanged();
}

QString Translator::toString() const
{
    vyr::ref_ptr<Property> p = m_property.lock();
    if (!p)
        return QString();
    const State s = p->state();
    return QStringLiteral("State:\n\tType: %1\n\tSize: %2").arg(s._type).arg(s._size);
}

QString Translator::valueOf() const
{
    return toString();
}

int Translator::toInt() const
{
    const QString text = string();
    bool ok = false;
    // The whole text must be a decimal integer: "5" gives 5, but "5.5" fails and ends as 0 below,
    // while "True" ends as 1.
    const int value = text.toInt(&ok, 10);
    if (ok)
        return value;
    return text.startsWith(QLatin1String("true"), Qt::CaseInsensitive) ? 1 : 0;
}

float Translator::toFloat() const
{
    QString text = string();
    // Lets "0.5f" read as 0.5. Each f goes, so "inf" becomes "in", fails to parse and gives 0.
    text.remove(QLatin1Char('f'), Qt::CaseInsensitive);
    bool ok = false;
    const float value = text.toFloat(&ok);
    return ok ? value : 0.0f;
}

bool Translator::toBool() const
{
    const QString text = string();
    if (text.startsWith(QLatin1String("true"), Qt::CaseInsensitive))
        return true;
    bool ok = false;
    const float value = text.toFloat(&ok);
    // Truncation makes 1 the threshold: "1.5" is true, "0.9" and "-1" are false.
    return ok && std::trunc(value) >= 1.0f;
}
