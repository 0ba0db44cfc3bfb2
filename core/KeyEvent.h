#pragma once
// One key press or release as the engine's controller layer receives it:
// the audio client builds it from the application's key filter and hands it
// to the engine, which passes it to the keyboard controller device. Lives
// here, below the controller mapping, because both that layer and the client
// need it. A plain value; copy it freely.

#include <cstdint>

struct KeyEvent
{
    // The toolkit's event numbers (QEvent::KeyPress, QEvent::KeyRelease).
    enum Type : int32_t { KeyPress = 6, KeyRelease = 7 };

    int32_t type = KeyPress;
    int32_t key = 0;        // the toolkit's key code
    int32_t scanCode = 0;   // the platform's native scan code
    int32_t reserved = 0;   // always 0
    bool autoRepeat = false;

    static KeyEvent fromKey(bool pressed, int32_t key, int32_t scanCode, bool autoRepeat)
    {
        KeyEvent e;
        e.type = pressed ? KeyPress : KeyRelease;
        e.key = key;
        e.scanCode = scanCode;
        e.reserved = 0;
        e.autoRepeat = autoRepeat;
        return e;
    }
};
