#pragma once
// Where the mouse pointer is and moving it. The program uses QCursor; tests
// install a recorder. Where the platform refuses to move the pointer
// (Wayland), pos() after setPos() still answers the old place, which callers
// check. GUI thread only.

#include <QPoint>

class PointerControl
{
public:
    PointerControl() = default;
    PointerControl(const PointerControl&) = delete;
    PointerControl& operator=(const PointerControl&) = delete;
    virtual ~PointerControl();

    virtual QPoint pos() const;
    virtual void setPos(QPoint globalPosition);

    // The control in use: the installed one, else QCursor's.
    static PointerControl& instance();
    // Installs a control (not owned); null goes back to QCursor's.
    static void install(PointerControl* control);
};
