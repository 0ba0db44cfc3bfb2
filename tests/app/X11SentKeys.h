#pragma once
// Keys sent to a window through the X server by a client (XSendEvent), with
// the time stamp the test chooses, for tests under an X server: the two
// halves of a repeat, a release and a press with one time stamp, can go one
// at a time. And the X server's own key repeat, switched for the whole
// server. Kept apart from Qt's names: X11's headers define macros that clash
// with them. Main thread only, on the program's own X connection.

#include <qwindowdefs.h>

// A press or a release of the key named as X names its symbol ("i"), sent
// to the window; false when there is no X connection or no such key.
bool sendX11Key(WId window, const char* keyName, bool press, unsigned long time);

// The X server's time now.
unsigned long x11ServerTime();

// The X server repeats a key held down, or not.
bool setX11AutoRepeat(bool on);
