#pragma once
// Helpers for the skin item tests: SVG files written by the test, items
// painted straight into images at a chosen device scale, and frame
// comparisons.

#include "qml/DevicePixelPaintedItem.h"
#include "qml/QmlSvgItem.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

namespace skintest {

// Items the program builds but does not offer to skins, registered for the
// tests only: "import VesklinTest 1.0".
inline void registerTestOnlyItems()
{
    static const bool registered = (qmlRegisterType<QmlSvgItem>("VesklinTest", 1, 0, "QmlSvgItem"), true);
    Q_UNUSED(registered);
}

// A 100 x 100 drawing: a background square "back" (grey), a red square "led"
// inside a group moved by (10, 20), a stroked line "rim" and a pointer
// "pointer" (white, from the centre up), with its own translation.
inline const QByteArray kPanelSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <rect id="back" x="0" y="0" width="100" height="100" fill="#808080"/>
  <g id="group" transform="translate(10,20)">
    <rect id="led" x="0" y="0" width="20" height="20" fill="#ff0000"/>
  </g>
  <line id="rim" x1="0" y1="95" x2="100" y2="95" stroke="#0000ff" stroke-width="4" stroke-dasharray="10 10"/>
  <rect id="pointer" x="48" y="10" width="4" height="40" fill="#ffffff" transform="translate(0,0)"/>
</svg>
)svg";

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

inline QUrl fileUrl(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// The item painted as the scene graph would at device scale (sx, sy): a
// transparent image of the item's size times the scale, the painter scaled.
inline QImage paintAt(DevicePixelPaintedItem* item, qreal sx, qreal sy)
{
    QImage image(int(std::ceil(item->width() * sx)), int(std::ceil(item->height() * sy)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(sx, sy);
    item->paint(&p);
    return image;
}

// Each 2 x 2 block averaged into one pixel.
inline QImage boxDownsample(const QImage& source)
{
    const QImage in = source.convertToFormat(QImage::Format_ARGB32);
    QImage out(in.width() / 2, in.height() / 2, QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb c = in.pixel(2 * x + dx, 2 * y + dy);
                    sum[0] += qRed(c);
                    sum[1] += qGreen(c);
                    sum[2] += qBlue(c);
                    sum[3] += qAlpha(c);
                }
            }
            out.setPixel(x, y, qRgba((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4, (sum[3] + 2) / 4));
        }
    }
    return out;
}

struct FrameDifference
{
    double meanPercent = 100; // mean channel difference, % of full scale
    double withinPercent = 0; // pixels whose every channel is within the tolerance
};

inline FrameDifference compareFrames(const QImage& a, const QImage& b, int tolerance = 16)
{
    FrameDifference d;
    if (a.size() != b.size() || a.isNull())
        return d;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double total = 0;
    long within = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int diffs[4] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))};
            int worst = 0;
            for (int c : diffs) {
                total += c;
                worst = std::max(worst, c);
            }
            within += worst <= tolerance;
        }
    }
    const double pixels = double(x.width()) * x.height();
    d.meanPercent = total / (pixels * 4 * 255) * 100;
    d.withinPercent = within / pixels * 100;
    return d;
}

} // namespace skintest
