#pragma once
// The converter between a property's stored State and text, numbers and QML
// values. Each value type has its own subclass, made by the TranslatorFactory
// from the type code of the property's value; the base holds no value of its
// own: reads go to the property, writes go through the property's map.
//
//   if (vyr::ref_ptr<Translator> t = property->translator())
//       t->setState(newValue);          // filters, store, observers
//
// Ownership: the property holds its translator; the translator reaches its
// property through a weak link, so a translator kept by QML after its
// property went away is safe: it logs, reads as unset and writes nothing.
// Thread safety: any thread may read or write through a translator; reads
// copy the value under the property's spin lock, and onStateChanged() and the
// signals run on the thread that made the change. A translator lives on the
// application thread whichever thread made it, so QML receives its signals
// there.

#include "state/ITranslator.h"
#include "state/Property.h"
#include "state/State.h"
#include "state/refcounted.h"

#include <QObject>
#include <QString>

class StateMap;

class Translator : public QObject, public vyr::refcounted, public ITranslator
{
    Q_OBJECT
public:
    // Exists only because QML registration needs it; a translator without a
    // property reads as unset and writes nothing.
    Translator();
    explicit Translator(Property* property);
    ~Translator() override;

    State translateMessage(State current, const State& message) override;
    virtual void setState(const State& value);
    virtual void sendMessage(const State& message);
    bool isMergeableMessage(const State& earlier, const State& later) const override;
    virtual QString string() const;
    void resetNonValueRelated() override;
    void onStateChanged() override;
    Translator* asTranslator() override { return this; }

    // The owning property, or null when it has gone.
    vyr::ref_ptr<Property> property() const { return m_property.lock(); }
    // A copy of the property's value; unset (with a log line) when the
    // property has gone.
    State propertyState() const;
    // True when the value has the expected type. A mismatch (a holder kept an
    // old translator after its property changed type) is logged; the caller
    // then returns its neutral result.
    static bool checkState(const State& state, int expectedType);

    int toInt() const;
    float toFloat() const;
    bool toBool() const;

signals:
    void stateChanged();

public slots:
    QString toString() const;
    QString valueOf() const;

private:
    vyr::weak_ref<Property> m_property;
};
