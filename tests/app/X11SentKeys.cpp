/*
 * Builds key events by hand, sends them over Qt's X connection and switches the server's key
 * repeat there too.
 */
#include "X11SentKeys.h"

#include <QX11Info>

#include <X11/Xlib.h>

bool sendX11Key(WId window, const char* keyName, bool press, unsigned long time)
{
    Display* display = QX11Info::display();
    const KeySym symbol = XStringToKeysym(keyName);
    // Code 0 covers three failures: no display, an unknown name, a symbol on no key.
    const KeyCode code = display && symbol != NoSymbol ? XKeysymToKeycode(display, symbol) : 0;
    if (!code)
        return false;
    XKeyEvent key = {};
    key.type = press ? KeyPress : KeyRelease;
    key.display = display;
    key.window = ::Window(window);
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = time;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.keycode = code;
    key.same_screen = True;
    const Status sent =
        XSendEvent(display, ::Window(window), False, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    // Pushes the buffered event out without waiting for the server.
    XFlush(display);
    return sent != 0;
}

unsigned long x11ServerTime()
{
    return QX11Info::getTimestamp();
}

bool setX11AutoRepeat(bool on)
{
    Display* display = QX11Info::display();
    if (!display)
        return false;
    if (on)
        XAutoRepeatOn(display);
    else
        XAutoRepeatOff(display);
    // Waits until the server has processed the switch; False keeps queued events.
    XSync(display, False);
    return true;
}
