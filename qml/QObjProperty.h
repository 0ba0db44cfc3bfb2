#pragma once
// The QML face of one property of the state tree. QML cannot hold a Property;
// it holds this wrapper, reads its translator and binds to the translator's
// own properties, which carry the value both ways. The wrapper itself only
// says when the translator was replaced (the property changed value type).
//
//   QObjProperty* p = root->getProperty("/Engine/Master/Crossfader");
//   // QML: Zorlet.getProperty("/Engine/Master/Crossfader").translator.value
//
// The script root makes one per property, as the wrapper's Qt parent, and
// keeps it until the root goes; a skin that declares one itself gets an inert
// wrapper (no property, type -1) and a critical log line.
// Threads: the property may change on any thread; the wrapper changes and
// emits only on its own (the GUI) thread, re-posting calls from elsewhere. It
// keeps the translator it handed out until translatorChanged() went out, so
// QML never holds a translator that was freed behind its back.

#include "qml/GuiThreadRelay.h"
#include "state/Property.h"
#include "state/refcounted.h"
#include "translators/Translator.h"

#include <QObject>
#include <QString>

class QObjProperty : public QObject, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(Translator* translator READ translator NOTIFY translatorChanged)
    Q_PROPERTY(int translatorType READ translatorType NOTIFY translatorChanged)
    Q_PROPERTY(QString path READ path CONSTANT)

public:
    // The form QML uses when a skin declares the type: inert, logged.
    explicit QObjProperty(QObject* parent = nullptr);
    QObjProperty(Property* property, QObject* parent);
    ~QObjProperty() override;

    // The wrapped property; null only for an inert wrapper.
    Property* property() const { return m_property.get(); }
    QString path() const;

    // Property::Observer
    void translatorChanged(Property* property, Translator* translator) override;
    void stateChanged(Property* property) override;

public slots:
    // The translator QML binds to, null while the property has no value.
    Translator* translator() const { return m_translator.get(); }
    // The value-type code of that value, -1 while unset.
    int translatorType() const { return m_type; }

signals:
    void translatorChanged();

protected:
    enum class Start { Now, Later };
    // Later: the subclass calls startObserving() at the end of its own
    // constructor, so no notification reaches a half-built object.
    QObjProperty(Property* property, QObject* parent, Start start);
    void startObserving();
    // The property's value changed; runs on the wrapper's thread.
    virtual void valueChanged() {}
    // Logs the line a skin gets when it declares a wrapper of this class.
    static void reportDeclaredInQml(const char* typeName);

private slots:
    void _applyPending();

private:
    enum : unsigned { TranslatorBit = 1, StateBit = 2 };
    // Takes the property's current translator and type; emits when either changed.
    void refreshTranslator();

    vyr::ref_ptr<Property> m_property;
    // What QML was last told, on the wrapper's thread only.
    vyr::ref_ptr<Translator> m_translator;
    int m_type = -1;
    GuiThreadRelay m_relay;
};
