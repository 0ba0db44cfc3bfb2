/*
 * Registers the browser's three QML types and the node pointer's metatype, which
 * currentIndexChanged carries; the plain static flag relies on calls coming from one thread.
 */
#include "browser/RegisterBrowserQmlTypes.h"

#include "browser/BrowserDeclarativeItem.h"
#include "browser/BrowserItemsModel.h"
#include "browser/PseudoTreeModel.h"

#include <QtQml>

void registerBrowserQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qRegisterMetaType<PseudoTreeModelItemPtr>("PseudoTreeModelItemPtr");
    qmlRegisterType<PseudoTreeModel>("Zorlet", 1, 0, "PseudoTreeModel");
    qmlRegisterType<BrowserItemsModel>("Zorlet", 1, 0, "BrowserItemsModel");
    qmlRegisterType<BrowserDeclarativeItem>("Zorlet", 1, 0, "Browser");
}
