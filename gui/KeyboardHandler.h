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
// the controller side; that key's repeats go nowhere, whether or not the
// toolkit marked them as repeats, from the moment the keyboard is taken until
// the key is let go, also once the decks have the keyboard back. The same
// holds for such a key when the keyboard state in force hands keys on to the
// widgets (a menu's, a skin dialog's), however the keyboard passed on since:
// from a menu to its submenu, to the dialog an entry opens, to a field, back
// to the decks. The keyboard counts as taken at the change of the keyboard
// state, the focus, the active or the modal window, whether or not a repeat
// comes meanwhile. On X11 a repeat is a release and a press with one time
// stamp, and the toolkit marks the pair only when the press was already
// queued behind the release: so such a key's unmarked release is held back
// for a moment (repeatPartnerWait), until the next key event or the moment's
// end, and a press of that key with the same time stamp makes it a repeat.
// A list, a tree or a table takes no text itself (its open cell editor
// does), nor does a read-only spin box or a combo box that is not editable.
//
// Caps Lock is never reported as a key: it sets capsLockOn() and emits
// capsLockTriggered(). Where the window system tells the lock (X11) the
// flag is off while the key is held and the system's lock after a release,
// and the lock is read again whenever the application becomes active (a
// lock set before start or in another program). Elsewhere each real press
// toggles the flag. Main thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;

namespace Zorlet {

class KeyboardHandler : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardHandler(QObject* parent = nullptr);
    ~KeyboardHandler() override;

    void setKeyCaptureEnabled(bool capture);
    bool keyCaptureEnabled() const { return m_capture; }
    void setPassKeys(const QList<int>& keys);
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

    // How long the unmarked release of a key the decks hold, while the user
    // types, waits for the press of its repeat. Under Xvfb that press came
    // 0.3 to 0.7 ms after the release; the wait is what the decks may hear
    // the real release late, and a press later still is caught all the same
    // (the decks then have heard the release while the key is still down).
    static constexpr int repeatPartnerWait = 30;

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
    // Who a key held down belongs to: the mapping (its press was reported),
    // the mapping still, though the keyboard was taken while the key was
    // down (only its release is the mapping's), what the user types into, or
    // nobody: a key the mapping held whose release it was told of, though the
    // window system still repeats it.
    enum class Holder
    {
        Mapping,
        MappingStill,
        Input,
        Nobody
    };
    struct DownKey
    {
        int32_t key = 0;
        uint32_t scanCode = 0;
        Holder holder = Holder::Mapping;
    };
    // A key event's key, scan code and time stamp: what tells a repeat's
    // release and press as one pair.
    struct Stroke
    {
        int32_t key = 0;
        uint32_t scanCode = 0;
        ulong timestamp = 0;
        bool sameKey(const Stroke& other) const;
    };

    int downIndex() const;
    void noteDown(Holder holder);
    void noteUp();
    int modifierIndex() const;
    void settleRelease();
    // Whether the key goes to what has the keyboard rather than to the
    // mapping: the user types or answers (typing), or the keyboard state in
    // force hands it on, as a menu's, a skin dialog's or a field's does. A
    // key the mapping holds then stays the mapping's, still, until its
    // release.
    bool keyHandedOn(int32_t key, bool typing) const;
    // Makes each key the mapping holds that the keyboard is handed on for
    // now the mapping's still: the keyboard may have been taken without a
    // key event, and may be given back before the next one.
    void stillKeysHandedOn();

    static Stroke strokeOf(const QKeyEvent& event);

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

    // The unmarked release of a key the mapping holds, held back until it is
    // known to be no repeat's: a copy for where it was going, and when it
    // is given up waiting.
    std::unique_ptr<QKeyEvent> m_heldRelease;
    QPointer<QObject> m_heldReleaseTarget;
    QTimer m_releaseWait;
    // The last release of a key that was the mapping's or nobody's, while
    // the user typed: a press right after it with its time stamp is a repeat.
    Stroke m_lastRelease;
    bool m_lastReleaseValid = false;
};

} // namespace Zorlet
