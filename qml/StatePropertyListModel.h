#pragma once
// The shared half of the list models that show a property of the state tree
// in QML views: the "stateProperty" a skin binds (a wrapper from the script
// root), following that wrapper's property, and bringing its changes to the
// model's thread. A subclass turns the property's value into rows.
//
//   class MyModel : public StatePropertyListModel {
//       void applyChanges() override { setStringList(...); }   // on the model's thread
//   };
//
// The model does not own the wrapper; the script root keeps wrappers for its
// whole life. Setting the wrapper it has does nothing; setting null stops
// following and leaves the rows.
// Threads: the property may change on any thread. takeChange() runs there,
// under the model's change lock, for the followed property only; rows change
// only in applyChanges(), on the model's thread.

#include "qml/GuiThreadRelay.h"
#include "qml/QObjProperty.h"
#include "state/Property.h"

#include <QPointer>
#include <QStringListModel>

#include <mutex>

class StatePropertyListModel : public QStringListModel, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(QObjProperty* stateProperty READ stateProperty WRITE setStateProperty NOTIFY statePropertyChanged)

public:
    ~StatePropertyListModel() override;

    QObjProperty* stateProperty() const { return m_stateProperty; }
    void setStateProperty(QObjProperty* stateProperty);
    // The property followed now, or null.
    Property* property() const;

    // Property::Observer
    void stateChanged(Property* property) final;

signals:
    void statePropertyChanged();

protected:
    explicit StatePropertyListModel(QObject* parent);

    // The followed property changed; called on the changing thread with
    // changeMutex() held, before applyChanges() is due.
    virtual void takeChange(Property* property) {}
    // The model follows another property (or none); changeMutex() is held.
    virtual void dropTakenChanges() {}
    // One or more changes arrived; runs on the model's thread.
    virtual void applyChanges() = 0;
    std::mutex& changeMutex() const { return m_mutex; }

private slots:
    void _applyPending();

private:
    QPointer<QObjProperty> m_stateProperty;
    mutable std::mutex m_mutex;
    Property* m_observed = nullptr; // under m_mutex: notifications compare it
    GuiThreadRelay m_relay;
};
