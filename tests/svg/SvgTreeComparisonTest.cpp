// A file inside what both readers understand looks the same drawn through the
// small node-tree reader and through the SVG engine.

#include "SvgTreeTestSupport.h"

#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

using namespace Zorlet;

namespace {

// Rectangles, circles, a transformed group, a class rule and a use; whole
// numbers for radii and stroke widths, a view box at the origin.
const QByteArray kCommonSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="80" viewBox="0 0 120 80">
  <style type="text/css">.hot { fill: #e03020; stroke: #202080 }</style>
  <defs><rect id="chip" width="20" height="12"/></defs>
  <rect x="0" y="0" width="120" height="80" fill="#f0f0e0"/>
  <rect class="hot" x="8" y="8" width="40" height="24" stroke-width="3"/>
  <circle cx="85" cy="25" r="17" fill="#208040" stroke="#000000" stroke-width="2"/>
  <g transform="translate(60,55) rotate(20) scale(1.5)">
    <rect x="-10" y="-6" width="20" height="12" fill="#3050c0"/>
    <circle class="hot" cx="14" cy="0" r="5" stroke-width="1"/>
  </g>
  <use xlink:href="#chip" transform="translate(10,50)" fill="#c0a000"/>
  <path d="M 95 50 L 115 50 L 105 75 Z" fill="#804080"/>
</svg>
)svg";

// Averages the absolute difference over four channels of each pixel, where 0 means identical and
// 100 means each channel is off by 255. In a 2 x 1 image with one red channel off by 255 the
// result is 255 / (2 * 4 * 255) * 100 = 12.5. The loops follow the size of a, so b must be at
// least as large, and neither may be empty, since that would divide zero by zero.
double meanDifferencePercent(const QImage& a, const QImage& b)
{
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))
                     + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return total / (double(a.width()) * a.height() * 4 * 255) * 100;
}

} // namespace

TEST(SvgTreeComparisonTest, CommonFileDrawsAlikeThroughBothReaders)
{
    // The natural size, an even doubling, and an uneven stretch of 2.5 across by 1.25 down, which
    // shows whether both readers scale the axes separately.
    for (const QSize size : {QSize(120, 80), QSize(240, 160), QSize(300, 100)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        auto tree = svgtree::readTree(kCommonSvg);
        const QImage ours = svgtree::paintTree(*tree, size.width(), size.height(), true);

        std::unique_ptr<QSvgTinyDocument> engine(QSvgTinyDocument::load(kCommonSvg));
        ASSERT_NE(engine, nullptr);
        QImage theirs(size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, which would count as differences wherever nothing
        // is drawn.
        theirs.fill(Qt::transparent);
        QPainter p(&theirs);
        p.setRenderHint(QPainter::Antialiasing);
        engine->draw(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        p.end();

        const double mean = meanDifferencePercent(ours, theirs.convertToFormat(QImage::Format_ARGB32));
        // Recorded before the check so that a failing run reports it too. The key repeats, so the
        // value of the last size is what remains.
        RecordProperty("meanPercent", std::to_string(mean));
        EXPECT_LT(mean, 2.0);
    }
}
