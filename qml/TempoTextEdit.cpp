#include "qml/TempoTextEdit.h"

#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>

TempoTextEdit::TempoTextEdit(QQuickItem* parent)
    : ScalableTextInput(parent)
    , m_validator(new QDoubleValidator(20.0, 400.0, 2, this))
{
    // Skins write tempo texts with "."; a "," is neither a decimal point nor
    // a thousands separator here, whatever the user's locale.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    m_validator->setLocale(c);
    setValidator(m_validator);
    setAutoScroll(false);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

void TempoTextEdit::setEditing(bool editing)
{
    if (editing == m_editing)
        return;
    m_editing = editing;
    emit editingChanged();
}

void TempoTextEdit::setShiftState(bool shiftState)
{
    if (shiftState == m_shiftState)
        return;
    m_shiftState = shiftState;
    emit shiftStateChanged();
}

void TempoTextEdit::finishEdit()
{
    if (!m_editMode)
        return;
    m_editMode = false;
    emit endEdit();
}

void TempoTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        finishEdit();
        return;
    }
    ScalableTextInput::keyPressEvent(event);
}

void TempoTextEdit::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Gesture gesture = Gesture::Tap;
    if (event->buttons() == Qt::RightButton)
        gesture = Gesture::Learn;
    else if (event->modifiers() & Qt::ShiftModifier)
        gesture = Gesture::Reset;
    const quint64 press = ++m_lastPress;
    QMetaObject::invokeMethod(
        this, [this, press, gesture] { emitPressGesture(press, gesture); }, Qt::QueuedConnection);
}

void TempoTextEdit::emitPressGesture(quint64 press, Gesture gesture)
{
    if (press == m_replacedPress)
        return;
    switch (gesture) {
    case Gesture::Tap:
        emit tap();
        break;
    case Gesture::Reset:
        emit reset();
        break;
    case Gesture::Learn:
        emit learn();
        break;
    }
}

void TempoTextEdit::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void TempoTextEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    // QtQuick delivers the second press of the double-click just before this
    // event; the double-click is that click's one gesture.
    m_replacedPress = m_lastPress;
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        emit tap();
        return;
    }
    if (m_editMode)
        return;
    m_editMode = true;
    // Typing needs the keys: the field takes them as a press would.
    if (focusOnPress())
        forceActiveFocus(Qt::MouseFocusReason);
    emit edit();
}
