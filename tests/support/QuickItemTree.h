#pragma once
// Finds an item of a QtQuick scene by its objectName. Items that repeaters
// make are children in the item tree only, never QObject children, so the
// walk goes through childItems().
//
//   QQuickItem* play = quicktree::find(view->rootObject(), "Deck1Play");

#include <QQuickItem>
#include <QString>

namespace quicktree {

inline QQuickItem* find(QQuickItem* item, const QString& name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = find(child, name))
            return found;
    return nullptr;
}

} // namespace quicktree
