#pragma once
// The one Qt application object of the benchmark process, made by the first
// benchmark that needs one: a widget application on the offscreen platform,
// so that benchmarks which draw (fonts, images, views) and those which only
// need Qt's plug-ins share it.

#include <QApplication>

inline QCoreApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "vesklin-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: its clean-up routines would run after the statics
    // they clean up (the database connections) are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
