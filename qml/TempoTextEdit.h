#pragma once
// The deck's tempo field ("ZorletTempoTextEdit"): a ScalableTextInput that
// turns mouse gestures into signals for the skin and takes typed tempos from
// 20 to 400 BPM with at most two decimals ("." whatever the system locale).
//
//   press            -> tap()      (Shift: reset(); right button alone: learn())
//   double-click     -> tap()      (Shift: edit(), which opens typing, once)
//   Return / Enter   -> endEdit()  while typing, else nothing; finishEdit() too
//
// The field neither formats nor stores a tempo: the skin shows the deck's
// tempo in `text` and sends what was typed on endEdit(). Return and Enter
// never emit accepted(). A double-click counts as two gestures, its first
// press and the double-click itself (the view's second press is not one).
// QML creates and owns it; GUI thread only.

#include "qml/ScalableTextInput.h"

class QDoubleValidator;

class TempoTextEdit : public ScalableTextInput
{
    Q_OBJECT
    Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY editingChanged)
    Q_PROPERTY(bool shiftState READ shiftState WRITE setShiftState NOTIFY shiftStateChanged)

public:
    explicit TempoTextEdit(QQuickItem* parent = nullptr);

    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    bool shiftState() const { return m_shiftState; }
    void setShiftState(bool shiftState);

    // Leaves typing (emits endEdit()); outside typing nothing happens.
    Q_INVOKABLE void finishEdit();

    bool inEditMode() const { return m_editMode; }

Q_SIGNALS:
    void tap();
    void reset();
    void edit();
    void endEdit();
    void editingChanged();
    void shiftStateChanged();
    void learn();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    enum class Gesture { Tap, Reset, Learn };
    void emitPressGesture(quint64 press, Gesture gesture);

    QDoubleValidator* m_validator;
    bool m_editing = false;
    bool m_shiftState = false;
    bool m_editMode = false;
    // Presses are told one event-loop turn late: the view delivers the second
    // press of a double-click right before the double-click, which then
    // takes its place.
    quint64 m_lastPress = 0;
    quint64 m_replacedPress = 0;
};
