#pragma once
// The "border" group of a ScalableRectangle (border.width, border.color), as
// QtQuick's Rectangle has it. The border is drawn only when it is valid: a
// width that rounds to at least 1 and a colour that is not fully
// transparent, set by a write (the defaults, width 1 and black, draw none).
// Belongs to its rectangle; GUI thread.

#include <QColor>
#include <QObject>

class ScalableRectangleBorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

public:
    explicit ScalableRectangleBorder(QObject* parent = nullptr);

    qreal width() const { return m_width; }
    QColor color() const { return m_color; }
    bool isValid() const { return m_valid; }
    // A width that is not finite or is negative is refused with a warning.
    void setWidth(qreal width);
    void setColor(const QColor& color);

signals:
    void changed();

private:
    void revalidate();

    qreal m_width = 1;
    QColor m_color = Qt::black;
    bool m_valid = false;
};
