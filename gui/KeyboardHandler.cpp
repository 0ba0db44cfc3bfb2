#include "gui/KeyboardHandler.h"

#include "gui/SystemCapsLock.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace Zorlet {

KeyboardHandler::KeyboardHandler(QObject* parent) : QObject(parent), m_modifiers(7)
{
    m_modifiers[1] = {Qt::ShiftModifier, Qt::Key_Shift, 0, false};
    m_modifiers[2] = {Qt::ControlModifier, Qt::Key_Control, 0, false};
    m_modifiers[3] = {Qt::AltModifier, Qt::Key_Alt, 0, false};
    m_modifiers[4] = {Qt::MetaModifier, Qt::Key_Meta, 0, false};
    if (SystemCapsLock::available())
        m_readLock = &SystemCapsLock::isLocked;
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

KeyboardHandler::~KeyboardHandler()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool KeyboardHandler::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && event->spontaneous()) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool press = type == QEvent::KeyPress;
        m_pressed = press;
        m_key = keyEvent->key();
        m_scanCode = keyEvent->nativeScanCode();
        m_autoRepeat = keyEvent->isAutoRepeat();

        int modifier = 0;
        switch (m_key) {
        case Qt::Key_Shift: modifier = 1; break;
        case Qt::Key_Control: modifier = 2; break;
        case Qt::Key_Alt: modifier = 3; break;
        case Qt::Key_Meta: modifier = 4; break;
        default: break;
        }
        if (modifier) {
            Modifier& entry = m_modifiers[modifier];
            entry.scanCode = m_scanCode;
            if (!press && !entry.held)
                return QObject::eventFilter(watched, event); // a release whose press we never saw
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

        if (m_capture) {
            if (m_passKeys.contains(m_key))
                return QObject::eventFilter(watched, event);
            emit keyTriggered();
            return true;
        }
        if (!press && modifier >= 1 && modifier <= 3) {
            emit keyTriggered();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    if (type == QEvent::ApplicationActivate && m_readLock) {
        // The lock may have changed while another program had the keyboard.
        m_capsLockOn = m_readLock();
        emit capsLockTriggered();
    }
    if (type == QEvent::ApplicationDeactivate) {
        for (Modifier& entry : m_modifiers) {
            if (!entry.held)
                continue;
            entry.held = false;
            m_pressed = false;
            m_key = entry.key;
            m_scanCode = entry.scanCode;
            m_autoRepeat = false;
            emit keyTriggered();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Zorlet
