#pragma once
// The skins' level meter ("ScalableSVGMeter"): a bar whose lit part grows
// with value (0..1). Two SvgItems of the skin supply its look, the background
// through the unlit part and the meter graphic through the lit part, with an
// optional grid of lines over both. Both are rendered into images at the
// meter's size in device pixels whenever the meter is marked dirty (size,
// scale, sources, grid, inversion, a source's restyling); a value change then
// costs two image copies, and one smaller than a device pixel costs nothing.
// A meter at least as wide as high fills from the left (inverted: the
// right), else from the bottom (inverted: the top), grid lines across.
//
//     ScalableSVGMeter { backGroundSVG: off; meterSVG: on; value: level }
//
// The source items are only read (kept out of sight by the skin). QML creates
// and owns it; GUI thread, but for painting (see DevicePixelPaintedItem).

#include "qml/DeclarativeSvgItem.h"
#include "qml/DevicePixelPaintedItem.h"

#include <QColor>
#include <QImage>
#include <QPen>
#include <QPointer>


class ScalableSVGMeter : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(DeclarativeSvgItem* backGroundSVG READ backGroundSVG WRITE setBackGroundSVG)
    Q_PROPERTY(DeclarativeSvgItem* meterSVG READ meterSVG WRITE setMeterSVG)
    Q_PROPERTY(qreal gridsize READ gridsize WRITE setGridsize NOTIFY gridSizeChanged)
    Q_PROPERTY(qreal griddist READ griddist WRITE setGriddist NOTIFY gridDistChanged)
    Q_PROPERTY(QColor gridcolor READ gridcolor WRITE setGridcolor NOTIFY gridColorChanged)
    Q_PROPERTY(float value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QColor minColor READ minColor WRITE setMinColor NOTIFY meterColorChanged)
    Q_PROPERTY(QColor mediumColor READ mediumColor WRITE setMediumColor NOTIFY meterColorChanged)
    Q_PROPERTY(QColor maxColor READ maxColor WRITE setMaxColor NOTIFY meterColorChanged)

public:
    explicit ScalableSVGMeter(QQuickItem* parent = nullptr);
    ~ScalableSVGMeter() override;

    bool inverted() const { return m_inverted; }
    void setInverted(bool on);
    DeclarativeSvgItem* backGroundSVG() const { return m_backGroundSVG.data(); }
    void setBackGroundSVG(DeclarativeSvgItem* item);
    DeclarativeSvgItem* meterSVG() const { return m_meterSVG.data(); }
    void setMeterSVG(DeclarativeSvgItem* item);
    // The grid pen's whole width: a write is truncated; not finite or outside
    // 0..16384 is refused with a warning.
    qreal gridsize() const { return m_gridPen.width(); }
    void setGridsize(qreal size);
    // Gap between grid lines in device pixels; not finite is refused.
    qreal griddist() const { return m_griddist; }
    void setGriddist(qreal dist);
    QColor gridcolor() const { return m_gridPen.color(); }
    void setGridcolor(const QColor& color);
    float value() const { return m_value; }
    // Held at 0..1 (NaN is 0).
    void setValue(float value);
    // Told to QML only; the meter's own picture does not use them.
    QColor minColor() const { return m_minColor; }
    QColor mediumColor() const { return m_mediumColor; }
    QColor maxColor() const { return m_maxColor; }
    void setMinColor(const QColor& color);
    void setMediumColor(const QColor& color);
    void setMaxColor(const QColor& color);

    // As of the last render (for tests): orientation, and the images.
    bool isHorizontal() const { return m_horizontal; }
    const QImage& backgroundImage() const { return m_background; }
    const QImage& meterImage() const { return m_meter; }
    const QImage& gridImage() const { return m_grid; }

public slots:
    // A source changed its look: render again at the next paint.
    void backgroundChanged();

signals:
    void parentSizeChanged();
    void gridSizeChanged();
    void gridDistChanged();
    void gridColorChanged();
    void meterColorChanged();
    void valueChanged();

protected:
    void paintDevicePixels(QPainter* painter) override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void setSource(QPointer<DeclarativeSvgItem>& slot, DeclarativeSvgItem* item);
    void setMeterColor(QColor& slot, const QColor& color);
    int extentOf(float value) const;
    void render(int w, int h);
    QImage renderSource(DeclarativeSvgItem* item, int w, int h) const;

    bool m_inverted = false;
    bool m_dirty = true;
    QImage m_background;
    QImage m_meter;
    QImage m_grid;
    qreal m_lastScaleX = 1.0;
    qreal m_lastScaleY = 1.0;
    QPointer<DeclarativeSvgItem> m_backGroundSVG;
    QPointer<DeclarativeSvgItem> m_meterSVG;
    bool m_horizontal = true;
    qreal m_griddist = 1.0;
    QPen m_gridPen{Qt::black, 1};
    float m_value = 0.5f;
    int m_litExtent = 0;
    qreal m_deviceWidth = 0;
    qreal m_deviceHeight = 0;
    bool m_tooLarge = false;
    bool m_warnedTooLarge = false;
    QColor m_minColor = Qt::green;
    QColor m_mediumColor = Qt::yellow;
    QColor m_maxColor = Qt::red;
};
