#pragma once
// Tells, from a window's native events, that the window manager announced
// the frame it puts around the window (or changed it). A window manager may
// frame a window long after it was shown, and need neither move nor resize
// the window to do so; Qt then only learns the new frame when asked for it.
//
//   if (WindowFrameExtents::changedBy(eventType, message)) refitSoon();
//
// On X11 that is a change of the window's _NET_FRAME_EXTENTS; elsewhere
// (offscreen, Wayland) nothing is told. Main thread only.

class QByteArray;

namespace WindowFrameExtents {

// True when the native event (as QWidget::nativeEvent receives it) changed
// the frame extents of the window it was sent to.
bool changedBy(const QByteArray& eventType, void* message);

} // namespace WindowFrameExtents
