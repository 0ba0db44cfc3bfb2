#include "gui/KeyboardHandler.h"

#include "gui/SystemCapsLock.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QQuickItem>
#include <QQuickWidget>
#include <QQuickWindow>

namespace Zorlet {

namespace {

bool acceptsInputMethod(QObject* object)
{
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(object, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// Whether the focused widget is one the user types into. Asked of the widget
// itself (Qt::ImEnabled), except where its answer is about something else:
// an item view answers for its current cell (yes whenever that is editable)
// though only its cell editor, a widget of its own with the focus while
// open, takes text; a spin box and a combo box answer for their line edit
// whether or not it is read-only.
bool widgetTakesText(QWidget* widget)
{
    if (qobject_cast<QAbstractItemView*>(widget))
        return false;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        if (spin->isReadOnly())
            return false;
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (!combo->isEditable() || (combo->lineEdit() && combo->lineEdit()->isReadOnly()))
            return false;
    }
    return acceptsInputMethod(widget);
}

// Whether the keyboard is the user's to type or answer with rather than the
// decks': a modal dialog, a window of its own that is a dialog, or a focused
// widget or QML item that takes text. Asked of the windows, not of the
// states the dialogs raise, so every dialog counts, those to come included.
bool keyboardTakenByInput()
{
    if (QApplication::activeModalWidget())
        return true;
    if (const QWidget* window = QApplication::activeWindow()) {
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Dialog || type == Qt::Sheet)
            return true;
    }
    QObject* focus = QApplication::focusWidget();
    if (!focus)
        focus = QGuiApplication::focusObject();
    // A QML view takes text only where its focused item does; the view
    // itself, as a widget, says it takes text whatever has its focus.
    if (auto* view = qobject_cast<QQuickWidget*>(focus))
        focus = view->quickWindow() ? view->quickWindow()->activeFocusItem() : nullptr;
    if (!focus)
        return false;
    return focus->isWidgetType() ? widgetTakesText(static_cast<QWidget*>(focus)) : acceptsInputMethod(focus);
}

} // namespace

KeyboardHandler::KeyboardHandler(QObject* parent) : QObject(parent), m_modifiers(7)
{
    m_modifiers[1] = {Qt::ShiftModifier, Qt::Key_Shift, 0, false};
    m_modifiers[2] = {Qt::ControlModifier, Qt::Key_Control, 0, false};
    m_modifiers[3] = {Qt::AltModifier, Qt::Key_Alt, 0, false};
    m_modifiers[4] = {Qt::MetaModifier, Qt::Key_Meta, 0, false};
    if (SystemCapsLock::available())
        m_readLock = &SystemCapsLock::isLocked;
    m_releaseWait.setSingleShot(true);
    m_releaseWait.setInterval(repeatPartnerWait);
    connect(&m_releaseWait, &QTimer::timeout, this, &KeyboardHandler::settleRelease);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

KeyboardHandler::~KeyboardHandler()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool KeyboardHandler::Stroke::sameKey(const Stroke& other) const
{
    return scanCode && other.scanCode ? scanCode == other.scanCode : key == other.key;
}

void KeyboardHandler::setKeyCaptureEnabled(bool capture)
{
    m_capture = capture;
    stillKeysHandedOn();
}

void KeyboardHandler::setPassKeys(const QList<int>& keys)
{
    m_passKeys = keys;
    stillKeysHandedOn();
}

bool KeyboardHandler::keyHandedOn(int32_t key, bool typing) const
{
    return typing || !m_capture || m_passKeys.contains(key);
}

void KeyboardHandler::stillKeysHandedOn()
{
    bool asked = false;
    bool typing = false;
    for (DownKey& down : m_downKeys) {
        if (down.holder != Holder::Mapping)
            continue;
        if (!asked) {
            typing = keyboardTakenByInput();
            asked = true;
        }
        if (keyHandedOn(down.key, typing))
            down.holder = Holder::MappingStill;
    }
}

KeyboardHandler::Stroke KeyboardHandler::strokeOf(const QKeyEvent& event)
{
    return {event.key(), event.nativeScanCode(), event.timestamp()};
}

int KeyboardHandler::downIndex() const
{
    // The window system may name a key differently at its release (Shift let
    // go first): its scan code, where there is one, says which key it was.
    const Stroke current{m_key, m_scanCode, 0};
    for (int i = 0; i < m_downKeys.size(); ++i) {
        const DownKey& down = m_downKeys.at(i);
        if (current.sameKey({down.key, down.scanCode, 0}))
            return i;
    }
    return -1;
}

void KeyboardHandler::noteDown(Holder holder)
{
    const int index = downIndex();
    if (index >= 0)
        m_downKeys[index].holder = holder;
    else
        m_downKeys.append({m_key, m_scanCode, holder});
}

void KeyboardHandler::noteUp()
{
    const int index = downIndex();
    if (index >= 0)
        m_downKeys.remove(index);
}

int KeyboardHandler::modifierIndex() const
{
    switch (m_key) {
    case Qt::Key_Shift: return 1;
    case Qt::Key_Control: return 2;
    case Qt::Key_Alt: return 3;
    case Qt::Key_Meta: return 4;
    default: return 0;
    }
}

// The release held back was the key's real one: the mapping lets the key go,
// and what has the keyboard sees the release it would have seen at once.
void KeyboardHandler::settleRelease()
{
    m_releaseWait.stop();
    if (!m_heldRelease)
        return;
    const std::unique_ptr<QKeyEvent> release = std::move(m_heldRelease);
    const QPointer<QObject> target = m_heldReleaseTarget;
    m_heldReleaseTarget = nullptr;
    m_pressed = false;
    m_key = release->key();
    m_scanCode = release->nativeScanCode();
    m_autoRepeat = false;
    noteUp();
    if (const int modifier = modifierIndex())
        m_modifiers[modifier].held = false;
    m_lastRelease = strokeOf(*release);
    m_lastReleaseValid = true;
    emit keyTriggered();
    // Sent, not spontaneous: the filter hands it on untouched.
    if (target && keyHandedOn(m_key, keyboardTakenByInput()))
        QCoreApplication::sendEvent(target, release.get());
}

bool KeyboardHandler::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && event->spontaneous()) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool press = type == QEvent::KeyPress;
        // The window system repeats a key as a release and a press with one
        // time stamp, one right behind the other.
        const Stroke stroke = strokeOf(*keyEvent);
        const auto pressAfter = [&](const Stroke& release) {
            return press && release.timestamp == stroke.timestamp && release.sameKey(stroke);
        };
        if (m_heldRelease) {
            if (pressAfter(strokeOf(*m_heldRelease))) {
                // A repeat: the key is still down, the mapping holds it on,
                // and neither half of the repeat goes anywhere.
                m_releaseWait.stop();
                m_heldRelease.reset();
                m_heldReleaseTarget = nullptr;
                return true;
            }
            settleRelease();
        }
        const bool lateRepeat = m_lastReleaseValid && pressAfter(m_lastRelease);
        m_lastReleaseValid = false;

        m_pressed = press;
        m_key = keyEvent->key();
        m_scanCode = keyEvent->nativeScanCode();
        m_autoRepeat = keyEvent->isAutoRepeat();
        const bool typing = keyboardTakenByInput();
        const bool handedOn = keyHandedOn(m_key, typing);
        if (lateRepeat) {
            // The repeat came after the wait: the mapping has let the key go
            // already, and what has the keyboard, the decks' widgets too once
            // they have it back, never had its press. The rest of the stroke
            // is nobody's.
            noteDown(Holder::Nobody);
            return true;
        }
        // A new stroke (not a repeat) was let go somewhere the filter could
        // not see: what the key's last press went to no longer counts.
        if (press && !m_autoRepeat)
            noteUp();
        const int down = downIndex();
        if (down >= 0 && handedOn && m_downKeys.at(down).holder == Holder::Mapping)
            m_downKeys[down].holder = Holder::MappingStill;
        const Holder holder = down >= 0 ? m_downKeys.at(down).holder : Holder::Input;
        const bool heldStill = down >= 0 && holder == Holder::MappingStill;
        const bool heldByInput = down >= 0 && holder == Holder::Input;

        if (down >= 0 && holder == Holder::Nobody) {
            if (!press && !m_autoRepeat) {
                noteUp();
                m_lastRelease = stroke;
                m_lastReleaseValid = true;
            }
            return true;
        }
        if (heldStill && !press && !m_autoRepeat) {
            // The key's real release, or the first half of a repeat the
            // toolkit did not mark: the next key event or the wait tells.
            m_heldRelease = std::make_unique<QKeyEvent>(*keyEvent);
            m_heldReleaseTarget = watched;
            m_releaseWait.start();
            return true;
        }

        const int modifier = modifierIndex();
        if (modifier) {
            Modifier& entry = m_modifiers[modifier];
            entry.scanCode = m_scanCode;
            if (!press && !entry.held) {
                noteUp();
                return QObject::eventFilter(watched, event); // a release whose press we never saw
            }
            // One pressed while typing is the field's: no release is owed for
            // it. A repeat, a release and a press, neither lets go nor takes.
            if (!m_autoRepeat && (!press || !typing))
                entry.held = press;
        }

        if (m_key == Qt::Key_CapsLock) {
            if (m_readLock)
                m_capsLockOn = !press && m_readLock(); // held down it counts as off
            else if (press && !m_autoRepeat)
                m_capsLockOn = !m_capsLockOn; // nothing to ask: each real press toggles
            emit capsLockTriggered();
            return true;
        }

        // The window system's repeats of a key the decks hold are still their
        // stroke: not text or a command for what took the keyboard since, nor
        // a step for the decks, whether or not they have the keys back. Its
        // release was held back above.
        if (heldStill)
            return true;

        if (typing || heldByInput) {
            if (press) {
                if (down < 0)
                    noteDown(Holder::Input);
            } else if (!m_autoRepeat) {
                // A key pressed while the decks had the keyboard is let go
                // there too, or it would stay held; the field still sees the
                // release. A repeat's release is no letting go.
                noteUp();
                // A field's key let go once the decks have the keyboard
                // again: kept from them whole, or its delivery to their
                // focused widget, which follows the window's, would be
                // reported as one of theirs.
                if (!typing)
                    return true;
            }
            return QObject::eventFilter(watched, event);
        }

        if (m_capture) {
            if (m_passKeys.contains(m_key)) {
                if (!press)
                    noteUp();
                return QObject::eventFilter(watched, event);
            }
            if (press)
                noteDown(Holder::Mapping);
            else
                noteUp();
            emit keyTriggered();
            return true;
        }
        if (!press)
            noteUp();
        if (!press && modifier >= 1 && modifier <= 3) {
            emit keyTriggered();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    // The keyboard changes hands without a key event: a field, a dialog or
    // a modal window takes it. Each comes with one of these, once the focus
    // widget, the active window or the modal window is the new one.
    if ((type == QEvent::FocusIn || type == QEvent::WindowActivate || type == QEvent::WindowBlocked)
        && !m_downKeys.isEmpty())
        stillKeysHandedOn();

    if (type == QEvent::ApplicationActivate && m_readLock) {
        // The lock may have changed while another program had the keyboard.
        m_capsLockOn = m_readLock();
        emit capsLockTriggered();
    }
    if (type == QEvent::ApplicationDeactivate) {
        // A release held back is no repeat's: nothing follows it here.
        settleRelease();
        m_lastReleaseValid = false;
        // What the user typed with is let go in another program.
        for (int i = m_downKeys.size() - 1; i >= 0; --i)
            if (m_downKeys.at(i).holder != Holder::Mapping && m_downKeys.at(i).holder != Holder::MappingStill)
                m_downKeys.remove(i);
        for (Modifier& entry : m_modifiers) {
            if (!entry.held)
                continue;
            entry.held = false;
            m_pressed = false;
            m_key = entry.key;
            m_scanCode = entry.scanCode;
            m_autoRepeat = false;
            noteUp();
            emit keyTriggered();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Zorlet
