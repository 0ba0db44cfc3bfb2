#include "gui/WindowFrameExtents.h"

#include <QByteArray>
#include <QX11Info>

#include <xcb/xproto.h>

// Last: the X11 headers define macros (KeyPress, None, Bool) that clash with Qt's names.
#include <X11/Xlib.h>

namespace WindowFrameExtents {

bool changedBy(const QByteArray& eventType, void* message)
{
    if (!message || eventType != "xcb_generic_event_t" || !QX11Info::isPlatformX11())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return false;
    Display* display = QX11Info::display();
    if (!display)
        return false;
    // Interned once: an atom keeps its number as long as the server runs.
    static const Atom frameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    return reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == frameExtents;
}

} // namespace WindowFrameExtents
