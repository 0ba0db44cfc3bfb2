#pragma once
// QtQuick's MouseArea whose wheel signal carries plain numbers:
// wheel(delta, modifiers), delta in eighths of a degree, the vertical angle
// delta when there is one, else the horizontal. GUI thread only.

#include <QtQuick/private/qquickmousearea_p.h>

class DeclarativeMouseAndWheelArea : public QQuickMouseArea
{
    Q_OBJECT

public:
    explicit DeclarativeMouseAndWheelArea(QQuickItem* parent = nullptr);

    // Enabled as a mouse area and as an item.
    bool isAreaEnabled() const;

signals:
    void wheel(int delta, Qt::KeyboardModifiers modifiers);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
