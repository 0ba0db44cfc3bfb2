/*
 * Compares Qt's platform name with two exact names and skips the raise for those or a null window.
 */
#include "qml/WindowRaising.h"

#include <QGuiApplication>
#include <QWidget>

bool platformRaisesWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void raiseWindow(QWidget* window)
{
    if (window && platformRaisesWindows())
        window->raise();
}
