#pragma once
// The Caps Lock lock as the window system keeps it, for a program that only
// hears about the key's own strokes while it has the focus.
//
//   if (SystemCapsLock::available()) on = SystemCapsLock::isLocked();
//
// On X11 it is XKB's "Caps Lock" indicator (the locked Lock modifier where
// the keymap names no such indicator). Elsewhere (offscreen, Wayland) the
// lock cannot be read. Main thread only.

namespace SystemCapsLock {

// True when isLocked() answers from the window system.
bool available();
// The lock now; false when it cannot be read.
bool isLocked();

} // namespace SystemCapsLock
