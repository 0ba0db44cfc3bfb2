#pragma once
// A list model of the entries of a string-list property (value type 4), for
// QML list views; it follows the property and resets to the new entries on
// every change (a new selection too).
//
//   ZorletStringListPropertyModel {
//       stateProperty: Zorlet.getProperty("/Engine/Deck1/Deck/ControlMode")
//   }
//
// Binding and threads as StatePropertyListModel says: rows change only on
// the model's thread, from the newest entries.

#include "qml/StatePropertyListModel.h"

class ZorletStringListPropertyModel : public StatePropertyListModel
{
    Q_OBJECT

public:
    explicit ZorletStringListPropertyModel(QObject* parent = nullptr);

protected:
    void applyChanges() override;
};
