#pragma once
// Where the X server has a top-level window and the window manager's frame
// around it, in root coordinates; for tests under a window manager. Kept
// apart from Qt's names: X11's headers define macros that clash with them.

#include <QRect>
#include <qwindowdefs.h>

// The window itself; null when the server does not know it.
QRect x11RectOf(WId window);
// The frame the window manager put the window into (the window's ancestor
// that is a child of the root); null while it has none.
QRect x11FrameOf(WId window);
