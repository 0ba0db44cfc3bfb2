#pragma once
// A crate or a playlist made as the location tree's command makes it, for
// the program tests: the command on its parent row, the name editor it opens
// left with Escape, so the new row keeps the name it was given.
//
//   const QModelIndex crate = createBrowserLocation(controller, "/Crates/", ZorletBrowserController::CreateCrate,
//                                                   "/Crates/New Crate");
//
// GUI thread only.

#include "EventLoopWait.h"

#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/MediaItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QModelIndex>
#include <QString>
#include <QTest>

// The new row, or an invalid index when none with that path came.
inline QModelIndex createBrowserLocation(ZorletBrowserController* controller, const QString& prefix,
                                         ZorletBrowserController::Action command, const QString& made)
{
    ZorletTreeView* tree = controller->locationTree();
    tree->setCurrentIndex(controller->locationModel()->indexOfLocation(prefix));
    tree->setFocus(Qt::MouseFocusReason);
    controller->action(command)->trigger();
    QCoreApplication::processEvents();
    if (QWidget* editor = tree->indexWidget(tree->currentIndex()))
        QTest::keyClick(editor, Qt::Key_Escape);
    QModelIndex found;
    // A row whose children were not read stands for them: only the row
    // of that very path counts.
    waitFor([&] {
        found = controller->locationModel()->index(made);
        return found.isValid() && controller->locationModel()->item(found)->path() == made;
    });
    return found.isValid() && controller->locationModel()->item(found)->path() == made ? found : QModelIndex();
}
