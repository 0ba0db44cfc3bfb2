#pragma once
// Bringing a top-level window to the front where the windowing platform can.
// The offscreen and minimal platforms have no stacking order: Qt answers a
// raise there with a warning on every call, so those calls are left out.
//
//   window->show();
//   raiseWindow(window);
//
// Main thread only, as for any widget.

class QWidget;

// Whether the running platform stacks windows (false for offscreen, minimal).
bool platformRaisesWindows();

// Raises the widget's window where the platform stacks windows; else nothing.
void raiseWindow(QWidget* window);
