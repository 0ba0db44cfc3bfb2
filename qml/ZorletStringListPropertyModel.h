#pragma once
// A list model of the entries of a string-list property (value type 4), for
// QML list views; it follows the property and resets to the new entries on
// every change.
//
//   ZorletStringListPropertyModel {
//       stateProperty: Zorlet.getProperty("/Engine/Deck1/Deck/ControlMode")
//   }
//
// The model does not own the wrapper; the script root keeps wrappers for its
// whole life. Setting null stops following and leaves the rows.
// Threads: the property may change on any thread; rows change only on the
// model's thread, from the newest entries.

#include "qml/GuiThreadRelay.h"
#include "qml/QObjProperty.h"
#include "state/Property.h"

#include <QPointer>
#include <QStringListModel>

#include <mutex>

class ZorletStringListPropertyModel : public QStringListModel, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(QObjProperty* stateProperty READ stateProperty WRITE setStateProperty NOTIFY statePropertyChanged)

public:
    explicit ZorletStringListPropertyModel(QObject* parent = nullptr);
    ~ZorletStringListPropertyModel() override;

    QObjProperty* stateProperty() const { return m_stateProperty; }
    void setStateProperty(QObjProperty* stateProperty);
    // The property followed now, or null.
    Property* property() const;

    // Property::Observer
    void stateChanged(Property* property) override;

signals:
    void statePropertyChanged();

private slots:
    void _applyPending();

private:
    void update();

    QPointer<QObjProperty> m_stateProperty;
    // The property observed; compared by notifications from any thread.
    mutable std::mutex m_observedMutex;
    Property* m_observed = nullptr;
    GuiThreadRelay m_relay;
};
