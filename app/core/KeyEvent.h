#pragma once
// One key press or release of the computer keyboard, as the client hands it
// to the engine root and the engine root to the controller handler's
// keyboard device. A plain value.

#include <cstdint>

struct KeyEvent
{
    // The toolkit's event numbers.
    enum Type : int32_t { KeyPress = 6, KeyRelease = 7 };

    int32_t type = KeyPress;
    // The toolkit's key code (Qt::Key).
    int32_t key = 0;
    // The platform's native scan code.
    int32_t scanCode = 0;
    int32_t reserved = 0;
    bool autoRepeat = false;
};
