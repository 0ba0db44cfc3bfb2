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
// Binding and threads as StatePropertyListModel says. Each change's list is
// taken where it happens and the rows follow every list in order, so the
// model ends where a model told synchronously would.

#include "qml/StatePropertyListModel.h"
#include "state/refcounted.h"

#include <QStringList>

#include <deque>

class ChildListTranslator;

class ZorletChildListPropertyModel : public StatePropertyListModel
{
    Q_OBJECT

public:
    explicit ZorletChildListPropertyModel(QObject* parent = nullptr);

    // The followed property's translator when it holds a child list, else null.
    vyr::ref_ptr<ChildListTranslator> childListTranslator() const;

protected:
    void takeChange(Property* property) override;
    void dropTakenChanges() override { m_taken.clear(); }
    void applyChanges() override;

private:
    void apply(const QStringList& names);

    // Lists taken and not shown yet, oldest first; under changeMutex().
    std::deque<QStringList> m_taken;
};
