#pragma once
// The one Qt application object of the benchmark program, made by the first
// benchmark that needs one (the SQL driver is a plug-in found through it,
// queued signals need its event loop).

#include <QCoreApplication>

inline QCoreApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "vesklin-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
