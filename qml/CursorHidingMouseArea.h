#pragma once
// Turns a press-and-drag into endless relative motion for knobs: while a
// button is held the cursor is hidden and pinned to the centre of the
// window's screen, each move reports its distance along `axis` through
// moved(distance) (half a unit per pixel; right and up are positive), and the
// cursor comes back where the press happened. A right press emits learn() and
// passes on to the items below.
//
// The cursor always comes back: at release, and when the grab is lost, the
// area is hidden, disabled or destroyed. Where the platform refuses to move
// the pointer, each move reports the difference to the previous one.
// Pointer moves go through PointerControl. GUI thread only.

#include "qml/DeclarativeMouseAndWheelArea.h"

#include <QCursor>
#include <QPoint>
#include <QString>

class CursorHidingMouseArea : public DeclarativeMouseAndWheelArea
{
    Q_OBJECT
    Q_PROPERTY(QString axis READ axis WRITE setAxis)
    Q_PROPERTY(bool enableMoveEvents READ enableMoveEvents WRITE setEnableMoveEvents NOTIFY enableMoveEventsChanged)

public:
    explicit CursorHidingMouseArea(QQuickItem* parent = nullptr);
    ~CursorHidingMouseArea() override;

    QString axis() const { return m_axis; }
    // "XAxis", "YAxis" or "XYAxis"; anything else stores "XYAxis".
    void setAxis(const QString& axis);
    bool enableMoveEvents() const { return m_enableMoveEvents; }
    void setEnableMoveEvents(bool enable);

    bool isCursorHidden() const { return m_hidden; }
    // Where the cursor is held while hidden (screen coordinates).
    QPoint pinnedPosition() const { return m_pinned; }

signals:
    void moved(float distance);
    void learn();
    void enableMoveEventsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void hideCursor(QPoint pressPosition);
    void restoreCursor();

    QString m_axis = QStringLiteral("XYAxis");
    bool m_enableMoveEvents = true;
    bool m_hidden = false;
    // The pointer could not be moved: report relative to the last position.
    bool m_relative = false;
    QPoint m_pinned;
    QPoint m_reference;
    QPoint m_pressPosition;
    bool m_hadCursor = false;
    QCursor m_previousCursor;
};
