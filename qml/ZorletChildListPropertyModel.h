#pragma once
// A list model of the child names of a child-list property (value type 5,
// the "<node>/children" properties), for QML list views. It follows the
// property and changes rows in place, so views keep their state: names
// appended at the end become inserted rows, names taken out become removed
// rows, and a list that empties or fills from nothing resets the model.
// A list that keeps its length changes no row.
//
//   ZorletChildListPropertyModel {
//       stateProperty: Zorlet.getProperty("/Engine/Snapshots/children")
//   }
//
// The model does not own the wrapper; the script root keeps wrappers for its
// whole life. Setting null stops following and leaves the rows.
// Threads: the property may change on any thread. Each change's list is taken
// where it happens and the rows follow every list in order, on the model's
// thread only, so the model ends where a model told synchronously would.

#include "qml/GuiThreadRelay.h"
#include "qml/QObjProperty.h"
#include "state/Property.h"

#include <QPointer>
#include <QStringList>
#include <QStringListModel>

#include <deque>
#include <mutex>
#include <optional>

class ChildListTranslator;

class ZorletChildListPropertyModel : public QStringListModel, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(QObjProperty* stateProperty READ stateProperty WRITE setStateProperty NOTIFY statePropertyChanged)

public:
    explicit ZorletChildListPropertyModel(QObject* parent = nullptr);
    ~ZorletChildListPropertyModel() override;

    QObjProperty* stateProperty() const { return m_stateProperty; }
    void setStateProperty(QObjProperty* stateProperty);
    // The property followed now, or null.
    Property* property() const;
    // Its translator when it holds a child list, else null.
    vyr::ref_ptr<ChildListTranslator> childListTranslator() const;

    // Property::Observer
    void stateChanged(Property* property) override;

signals:
    void statePropertyChanged();

private slots:
    void _applyPending();

private:
    // Applies the lists taken so far, oldest first.
    void applyQueued();
    void apply(const QStringList& names);

    QPointer<QObjProperty> m_stateProperty;
    // The property observed and the lists taken from it and not yet shown;
    // written by notifications on any thread.
    mutable std::mutex m_mutex;
    Property* m_observed = nullptr;
    std::deque<QStringList> m_queued;
    GuiThreadRelay m_relay;
};
