#pragma once
// How far two pictures of the same size are apart, as the picture tests judge
// it: the mean absolute difference over all colour channels and the share of
// pixels whose every channel lies within a tolerance. Header-only, shared by
// the test executables that compare rendered frames.

#include <QImage>

#include <algorithm>
#include <cstdlib>

struct PictureDifference
{
    double meanFraction;   // mean absolute difference over all channels, of full scale
    double withinFraction; // pixels whose every channel is within the tolerance
};

// Pictures of different sizes are as far apart as can be.
inline PictureDifference comparePictures(const QImage& a, const QImage& b, int tolerance)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size() || x.isNull())
        return {1.0, 0.0};
    double sum = 0;
    qint64 within = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = std::abs(qRed(p[col]) - qRed(q[col]));
            const int dg = std::abs(qGreen(p[col]) - qGreen(q[col]));
            const int db = std::abs(qBlue(p[col]) - qBlue(q[col]));
            sum += dr + dg + db;
            if (std::max({dr, dg, db}) <= tolerance)
                ++within;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {sum / (pixels * 3 * 255), within / pixels};
}
