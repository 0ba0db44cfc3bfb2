#include "resources/BuiltinResources.h"

#include <QFile>
#include <QtGlobal>

// Q_INIT_RESOURCE names a function outside every namespace, so these wrappers
// sit at file scope.
static void initBundles()
{
    Q_INIT_RESOURCE(fonts);
    Q_INIT_RESOURCE(splash);
    Q_INIT_RESOURCE(snapshots);
    Q_INIT_RESOURCE(constants);
}

static void cleanupBundles()
{
    Q_CLEANUP_RESOURCE(fonts);
    Q_CLEANUP_RESOURCE(splash);
    Q_CLEANUP_RESOURCE(snapshots);
    Q_CLEANUP_RESOURCE(constants);
}

bool registerBuiltinResources()
{
    // Qt counts registrations of the same data only once, so a second call is
    // harmless.
    initBundles();
    return QFile::exists(QStringLiteral(":/Default.scheme")) && QFile::exists(QStringLiteral(":/SplashScreen.qml"))
        && QFile::exists(QStringLiteral(":/BuildInSnapShots/snap1"))
        && QFile::exists(QStringLiteral(":/Constants/Constants.txt"));
}

void unregisterBuiltinResources()
{
    cleanupBundles();
}
