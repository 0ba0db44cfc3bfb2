/*
 * Asks the X server where a window lies on the root, and climbs the window tree to find the frame
 * around it.
 */
#include "X11Geometry.h"

#include <QX11Info>

#include <X11/Xlib.h>

QRect x11RectOf(WId window)
{
    Display* display = QX11Info::display();
    XWindowAttributes attributes;
    ::Window child = 0;
    int x = 0, y = 0;
    // The attributes must come first: they supply the root that the origin is translated to.
    if (!display || !XGetWindowAttributes(display, ::Window(window), &attributes)
        || !XTranslateCoordinates(display, ::Window(window), attributes.root, 0, 0, &x, &y, &child))
        return QRect();
    return QRect(x, y, attributes.width, attributes.height);
}

QRect x11FrameOf(WId window)
{
    Display* display = QX11Info::display();
    if (!display)
        return QRect();
    ::Window current = ::Window(window), root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(display, current, &root, &parent, &children, &count)) {
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        current = parent;
    }
    // No step up was made: the parent is the root, or the query failed.
    return current == ::Window(window) ? QRect() : x11RectOf(WId(current));
}
