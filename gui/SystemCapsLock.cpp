#include "gui/SystemCapsLock.h"

#include <QX11Info>

// Last: the X11 headers define macros (KeyPress, None, Bool) that clash with Qt's names.
#include <X11/XKBlib.h>

namespace SystemCapsLock {

bool available()
{
    return QX11Info::isPlatformX11() && QX11Info::display();
}

bool isLocked()
{
    if (!available())
        return false;
    Display* display = QX11Info::display();
    const Atom capsLock = XInternAtom(display, "Caps Lock", True);
    Bool on = False;
    if (capsLock != None && XkbGetNamedIndicator(display, capsLock, nullptr, &on, nullptr, nullptr))
        return on;
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    return (state.locked_mods & LockMask) != 0;
}

} // namespace SystemCapsLock
