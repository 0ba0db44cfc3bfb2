#pragma once
// Reading the overview's painted images: which columns and rows hold
// anything at all.

#include <QImage>

#include <utility>

inline QImage blankImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline bool columnDrawn(const QImage& image, int x)
{
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) != 0)
            return true;
    }
    return false;
}

inline int drawnColumns(const QImage& image)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        n += columnDrawn(image, x);
    return n;
}

// First and last drawn row of a column; -1, -1 for an empty one.
inline std::pair<int, int> drawnRows(const QImage& image, int x)
{
    int lo = -1, hi = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) != 0) {
            if (lo < 0)
                lo = y;
            hi = y;
        }
    }
    return {lo, hi};
}
