#pragma once
// The one Qt application object of the benchmark process, made by the first
// benchmark that needs one: a GUI application on the offscreen platform, so
// that benchmarks which draw (fonts, images) and those which only need Qt's
// plug-ins share it.

#include <QGuiApplication>

inline QCoreApplication& benchApplication()
{
    static int argc = 1;
    static char name[] = "vesklin-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    return app;
}
