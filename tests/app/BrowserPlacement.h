#pragma once
// Whether a click sent through the X server lands where the test means it:
// under a window manager, Qt learns where the window lies a moment after the
// window manager frames and moves it, and the library's widgets follow the
// surface laid out anew after that.

#include "X11Geometry.h"

#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletBrowserController.h"
#include "gui/ZorletGUI.h"
#include "qml/ZorletScriptRoot.h"

#include <QGuiApplication>
#include <QQuickWidget>
#include <QScreen>

// The window manager has framed the window and the program has fitted it,
// frame and all, to the screen (it fits again once framed); Qt knows where
// it lies, and the library has followed its place in the surface.
inline bool browserPlaced(ZorletApp& app)
{
    QWidget* window = app.gui();
    auto* item = qobject_cast<BrowserDeclarativeItem*>(app.gui()->scriptRoot()->browserItem());
    const QRectF scene = item ? item->viewRect() : QRectF();
    if (scene.isNull())
        return false;
    const QRect frame = x11FrameOf(window->winId());
    const QRect client = x11RectOf(window->winId());
    return frame.isValid() && frame != client && client == window->geometry()
           && QGuiApplication::primaryScreen()->availableGeometry().contains(frame)
           && item->controller()->pos() == app.gui()->view()->mapTo(window, scene.topLeft().toPoint());
}
