#pragma once
// Small helpers for the SVG engine tests: transparent images to draw into,
// where the ink landed, styles built in one line, documents parsed from text.

#include "svg/QSvgFillStyle.h"
#include "svg/QSvgStrokeStyle.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTransformStyle.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QVector>

#include <memory>

namespace svgtest {

inline QImage transparentImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The smallest rectangle holding every pixel whose alpha exceeds threshold.
inline QRect inkBounds(const QImage& image, int threshold = 0)
{
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > threshold) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Lengths of the alternating inked and empty runs along one row, starting
// with the first inked pixel.
inline QVector<int> rowRuns(const QImage& image, int y, int threshold = 127)
{
    QVector<int> runs;
    bool inked = true;
    int x = 0;
    while (x < image.width() && qAlpha(image.pixel(x, y)) <= threshold)
        ++x;
    int length = 0;
    for (; x < image.width(); ++x) {
        const bool now = qAlpha(image.pixel(x, y)) > threshold;
        if (now == inked) {
            ++length;
        } else {
            runs << length;
            inked = now;
            length = 1;
        }
    }
    if (length > 0 && inked)
        runs << length;
    return runs;
}

inline Zorlet::QSvgFillStyle* fillOf(const QColor& color)
{
    auto* fill = new Zorlet::QSvgFillStyle;
    fill->setBrush(color);
    return fill;
}

inline Zorlet::QSvgStrokeStyle* strokeOf(const QColor& color, qreal width)
{
    auto* stroke = new Zorlet::QSvgStrokeStyle;
    stroke->setStroke(color);
    stroke->setWidth(width);
    return stroke;
}

inline Zorlet::QSvgTransformStyle* transformOf(const QTransform& t)
{
    return new Zorlet::QSvgTransformStyle(t);
}

} // namespace svgtest

namespace svgtest {

// An SVG document whose root holds body; the root is 100 x 100 unless
// rootAttributes say otherwise.
inline QByteArray svgText(const QString& body,
                          const QString& rootAttributes = QStringLiteral("width=\"100\" height=\"100\""))
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" %1>%2</svg>")
        .arg(rootAttributes, body)
        .toUtf8();
}

inline std::unique_ptr<Zorlet::QSvgTinyDocument> loadSvg(const QString& body,
                                                         const QString& rootAttributes
                                                         = QStringLiteral("width=\"100\" height=\"100\""))
{
    return std::unique_ptr<Zorlet::QSvgTinyDocument>(
        Zorlet::QSvgTinyDocument::load(svgText(body, rootAttributes)));
}

// The document drawn over a transparent image of its size (or the given one).
inline QImage render(Zorlet::QSvgTinyDocument& doc, QSize size = QSize())
{
    if (size.isEmpty())
        size = doc.size();
    QImage image = transparentImage(size.width(), size.height());
    QPainter p(&image);
    doc.draw(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return image;
}

} // namespace svgtest

namespace svgtest {

inline QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An image reference holding the bytes as Base64.
inline QByteArray dataUri(const QByteArray& bytes, const char* type = "image/png")
{
    return QByteArray("data:") + type + ";base64," + bytes.toBase64();
}

// A solid image of one colour.
inline QImage solidImage(int w, int h, const QColor& color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The start of a PNG file that states the given size: signature, header
// chunk and an image-data chunk that is never decoded. Readers learn the size
// from it without any pixels existing.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xffffffffu;
        for (char byte : data) {
            crc ^= quint8(byte);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    auto chunk = [&](const char* type, const QByteArray& body) {
        QByteArray typed = QByteArray(type) + body;
        QByteArray out(4, '\0');
        qToBigEndian(quint32(body.size()), out.data());
        out += typed;
        QByteArray crc(4, '\0');
        qToBigEndian(crc32(typed), crc.data());
        return out + crc;
    };
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, 'x'))
        + chunk("IEND", QByteArray());
}

} // namespace svgtest
