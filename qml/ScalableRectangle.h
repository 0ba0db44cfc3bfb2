#pragma once
// The skins' rectangle ("ScalableRectangle"): QtQuick's Rectangle interface
// (color, gradient, border.width, border.color, radius, smooth) painted in
// device pixels, so edges, corners and borders stay sharp at any scale. Sides
// can be "cut" (their two corners square, for tabs and joined segments); a
// cut shape is filled with color alone, without border or gradient. The
// border is drawn inside the rectangle, border.width device pixels wide, or
// that many item units with descaleBorder.
//
//     ScalableRectangle { radius: 8; cutBottom: true; color: "#333" }
//
// QML creates and owns it; GUI thread, but for painting (see
// DevicePixelPaintedItem).

#include "qml/DevicePixelPaintedItem.h"
#include "qml/ScalableRectangleBorder.h"

#include <QColor>
#include <QGradient>
#include <QPainterPath>
#include <QPointer>
#include <QString>

class ScalableRectangle : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QObject* gradient READ gradient WRITE setGradient NOTIFY gradientChanged)
    Q_PROPERTY(ScalableRectangleBorder* border READ border CONSTANT)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QString toolTipText READ toolTipText WRITE setToolTipText NOTIFY toolTipTextChanged)
    Q_PROPERTY(bool descaleBorder READ descaleBorder WRITE setDescaleBorder NOTIFY descaleBorderChanged)
    Q_PROPERTY(bool cutLeft READ cutLeft WRITE setCutLeft NOTIFY cuttingChanged)
    Q_PROPERTY(bool cutRight READ cutRight WRITE setCutRight NOTIFY cuttingChanged)
    Q_PROPERTY(bool cutTop READ cutTop WRITE setCutTop NOTIFY cuttingChanged)
    Q_PROPERTY(bool cutBottom READ cutBottom WRITE setCutBottom NOTIFY cuttingChanged)

public:
    explicit ScalableRectangle(QQuickItem* parent = nullptr);
    ~ScalableRectangle() override;

    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // A QtQuick Gradient (its stops and orientation are read at each paint);
    // null for none.
    QObject* gradient() const { return m_gradient.data(); }
    void setGradient(QObject* gradient);
    ScalableRectangleBorder* border() const { return m_border; }
    qreal radius() const { return m_radius; }
    // Not finite or negative: refused with a warning.
    void setRadius(qreal radius);
    QString toolTipText() const { return m_toolTipText; }
    void setToolTipText(const QString& text);
    bool descaleBorder() const { return m_descaleBorder; }
    // Emits and repaints on every write, also of the same value.
    void setDescaleBorder(bool on);
    bool cutLeft() const { return m_cutLeft; }
    bool cutRight() const { return m_cutRight; }
    bool cutTop() const { return m_cutTop; }
    bool cutBottom() const { return m_cutBottom; }
    void setCutLeft(bool on);
    void setCutRight(bool on);
    void setCutTop(bool on);
    void setCutBottom(bool on);

    // The outline of the last cut shape, in device pixels (for tests).
    QPainterPath cutPath() const { return m_path; }

public slots:
    void makePathDirty();

signals:
    void colorChanged();
    void gradientChanged();
    void radiusChanged();
    void toolTipTextChanged();
    void descaleBorderChanged();
    void cuttingChanged();

protected:
    void paintDevicePixels(QPainter* painter) override;
    // The filled shape in device pixels: r the corner radius, w and h the
    // size, scale the horizontal device scale (for a descaled border).
    virtual void drawScaledRect(QPainter* painter, float r, float w, float h, float scale);

private:
    void setCut(bool& flag, bool on);
    bool hasGradientStops() const;
    QGradientStops gradientStops() const;
    bool gradientIsHorizontal() const;
    void rebuildPath(float r, float w, float h);

    QColor m_color = Qt::white;
    QPointer<QObject> m_gradient;
    ScalableRectangleBorder* m_border;
    qreal m_radius = 0;
    QString m_toolTipText;
    bool m_descaleBorder = false;
    bool m_cutLeft = false;
    bool m_cutRight = false;
    bool m_cutTop = false;
    bool m_cutBottom = false;
    bool m_pathDirty = true;
    float m_cachedWidth = 0;
    float m_cachedHeight = 0;
    QPainterPath m_path;
};
