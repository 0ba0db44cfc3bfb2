#pragma once
// The application-wide key filter: sees every key press and release before
// any widget does, reports them for the keyboard controller and keeps them
// from the widgets, except the keys the current keyboard state lets through.
//
//   auto* keys = new Zorlet::KeyboardHandler(owner);   // installs itself on the application
//   connect(keys, &Zorlet::KeyboardHandler::keyTriggered, client, [=] { use(keys->key(), keys->pressed()); });
//
// The signals carry nothing: a receiver reads the last key from the fields
// at once, inside the signal. Only key events made by the window system
// count; events the program posts itself pass untouched. A modifier still
// held when the application loses focus is reported released, so the
// controller side never sees it stuck.
//
// While the user types or answers (a modal dialog, a dialog window, or a
// focused widget or QML item that takes text has the keyboard) every key goes
// there and none is reported, whatever the keyboard state says: neither then
// nor at its release once the keyboard is the decks' again. Only the release
// of a key whose press was reported still is, so that nothing stays held on
// the controller side; that key's repeats meanwhile go nowhere. A list, a
// tree or a table takes no text itself (its open cell editor does), nor does
// a read-only spin box or a combo box that is not editable.
//
// Caps Lock is never reported as a key: it sets capsLockOn() and emits
// capsLockTriggered(). Where the window system tells the lock (X11) the
// flag is off while the key is held and the system's lock after a release,
// and the lock is read again whenever the application becomes active (a
// lock set before start or in another program). Elsewhere each real press
// toggles the flag. Main thread only.

#include <QList>
#include <QObject>
#include <QVector>

#include <cstdint>
#include <functional>

namespace Zorlet {

class KeyboardHandler : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardHandler(QObject* parent = nullptr);
    ~KeyboardHandler() override;

    void setKeyCaptureEnabled(bool capture) { m_capture = capture; }
    bool keyCaptureEnabled() const { return m_capture; }
    void setPassKeys(const QList<int>& keys) { m_passKeys = keys; }
    QList<int> passKeys() const { return m_passKeys; }

    bool pressed() const { return m_pressed; }
    int32_t key() const { return m_key; }
    uint32_t scanCode() const { return m_scanCode; }
    bool autoRepeat() const { return m_autoRepeat; }
    bool capsLockOn() const { return m_capsLockOn; }

    // Where the Caps Lock lock comes from: the window system's reader by
    // default, none (toggle on each press) where it cannot be read. Tests
    // put in their own.
    using LockReader = std::function<bool()>;
    void setCapsLockReader(LockReader reader) { m_readLock = std::move(reader); }

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void keyTriggered();
    void capsLockTriggered();

private:
    struct Modifier
    {
        int flag = 0;
        int key = 0;
        uint32_t scanCode = 0;
        bool held = false;
    };
    // A key held down, and whether its press was reported (the mapping holds
    // it) or went to what the user types into.
    struct DownKey
    {
        int32_t key = 0;
        uint32_t scanCode = 0;
        bool reported = false;
    };

    int downIndex() const;
    void noteDown(bool reported);
    void noteUp();

    bool m_capture = true;
    bool m_pressed = false;
    int32_t m_key = 0;
    uint32_t m_scanCode = 0;
    bool m_autoRepeat = false;
    bool m_capsLockOn = false;
    QList<int> m_passKeys;
    QVector<Modifier> m_modifiers;
    QVector<DownKey> m_downKeys;
    LockReader m_readLock;
};

} // namespace Zorlet
