#include "qml/QObjProperty.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQmlEngine>

QObjProperty::QObjProperty(QObject* parent) : QObject(parent), m_relay(this, "_applyPending")
{
    reportDeclaredInQml("QObjProperty");
}

QObjProperty::QObjProperty(Property* property, QObject* parent) : QObjProperty(property, parent, Start::Now) {}

QObjProperty::QObjProperty(Property* property, QObject* parent, Start start)
    : QObject(parent), m_property(property), m_relay(this, "_applyPending")
{
    if (start == Start::Now)
        startObserving();
}

QObjProperty::~QObjProperty()
{
    // First, so that no other thread calls into a wrapper being taken apart.
    stopObserving();
}

void QObjProperty::reportDeclaredInQml(const char* typeName)
{
    // Only the script root makes working wrappers; a declared one stays inert
    // and the scene runs on.
    qCritical().noquote() << QCoreApplication::translate("FatalWarning", "FATAL ERROR!!!")
                          << QStringLiteral("(a skin declared a %1; take it from Zorlet instead)")
                                 .arg(QLatin1String(typeName));
}

void QObjProperty::startObserving()
{
    if (m_property)
        m_property->addObserver(this);
    // A property without a value reports nothing; the wrapper still reads
    // what it has.
    refreshTranslator();
}

QString QObjProperty::path() const
{
    return m_property ? m_property->pathString() : QString();
}

void QObjProperty::translatorChanged(Property* property, Translator*)
{
    if (property == m_property.get() && m_relay.arrive(TranslatorBit))
        refreshTranslator();
}

void QObjProperty::stateChanged(Property* property)
{
    if (property == m_property.get() && m_relay.arrive(StateBit))
        valueChanged();
}

void QObjProperty::_applyPending()
{
    const unsigned bits = m_relay.take();
    if (bits & TranslatorBit)
        refreshTranslator();
    if (bits & StateBit)
        valueChanged();
}

void QObjProperty::refreshTranslator()
{
    if (!m_property)
        return;
    vyr::ref_ptr<Translator> fresh = m_property->translator();
    const int type = m_property->type();
    if (fresh.get() == m_translator.get() && type == m_type)
        return;
    // QML gets the translator through a slot call as well as the property;
    // without this its collector would take such a result for its own.
    if (fresh)
        QQmlEngine::setObjectOwnership(fresh.get(), QQmlEngine::CppOwnership);
    vyr::ref_ptr<Translator> handedOut = std::move(m_translator);
    m_translator = std::move(fresh);
    m_type = type;
    emit translatorChanged();
    // handedOut goes only now that QML has turned to the new translator.
}
