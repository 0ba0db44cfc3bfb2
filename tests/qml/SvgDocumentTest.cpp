/*
 * Checks the SVG document object: the size it reports, the geometry of its nodes, the signals it
 * sends and what happens to items bound to it. Each test writes its drawings into the fixture's
 * temporary directory and loads them through setSource. The drawing is held by shared pointers, in
 * the document and in its items, so a reload or the document's destruction does not by itself free
 * a drawing that an item still holds. Failed loads are part of the tests and show as a size of -1.
 */
#include "SkinItemTestSupport.h"
#include "tests/support/LogCapture.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgItem.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// The temporary directory lives as long as the fixture object, so each test starts with an empty
// one.
class SvgDocumentTest : public ::testing::Test
{
protected:
    // Returns a URL even when the file cannot be written, which a test below uses to get a load
    // that fails.
    QUrl file(const char* name, const QByteArray& svg)
    {
        return skintest::fileUrl(skintest::writeFile(dir, name, svg));
    }

    QTemporaryDir dir;
};

TEST_F(SvgDocumentTest, SizeComesFromTheDeclaredSizeElseTheViewBox)
{
    // The declared size wins over the view box. A view box of 40.6 x 20.4 is rounded to 41 x 20.
    // With neither, the bounds of the content count without their offset, so the rectangle at (2,
    // 3) gives 30 x 12. Unreadable text gives -1 both ways.
    const struct
    {
        const char* name;
        QByteArray svg;
        QSize size;
    } cases[] = {
        {"declared", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" viewBox="0 0 7 3"><rect width="7" height="3"/></svg>)svg",
         QSize(100, 50)},
        {"view box", R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40.6 20.4"><rect width="5" height="5"/></svg>)svg",
         QSize(41, 20)},
        {"bounds", R"svg(<svg xmlns="http://www.w3.org/2000/svg"><rect x="2" y="3" width="30" height="12"/></svg>)svg",
         QSize(30, 12)},
        {"unreadable", "<svg <<<", QSize(-1, -1)},
    };
    LogCapture log; // the failed load warns
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeclarativeSvgDocument doc;
        doc.setSource(file(c.name, c.svg));
        EXPECT_EQ(doc.size(), c.size);
        EXPECT_EQ(doc.width(), c.size.width());
        EXPECT_EQ(doc.height(), c.size.height());
        // Read by name as QML does, to check that the declared property agrees with the getter.
        EXPECT_EQ(doc.property("width").toInt(), c.size.width());
    }
}

TEST_F(SvgDocumentTest, NodeGeometryIsInDocumentCoordinates)
{
    DeclarativeSvgDocument doc;
    // For "inner", x is 1 + 3 = 4, times 2 is 8, plus 10 is 18; y is 1 times 2 plus 20 = 22. The
    // group's scale also doubles the 5 x 4 size to 10 x 8.
    doc.setSource(file("nodes.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <rect id="plain" x="1" y="2" width="12.9" height="7.5"/>
  <g transform="translate(10,20) scale(2)">
    <rect id="inner" x="1" y="1" width="5" height="4" transform="translate(3,0)"/>
  </g>
</svg>)svg"));
    // Node sizes are whole numbers with the fraction cut off, 12.9 to 12 and 7.5 to 7, while
    // nodeRect keeps the exact values.
    EXPECT_EQ(doc.nodeWidth("plain"), 12);
    EXPECT_EQ(doc.nodeHeight("plain"), 7);
    EXPECT_EQ(doc.nodeRect("plain"), QRectF(1, 2, 12.9, 7.5));
    // Own translation, then the group's scale and translation.
    EXPECT_EQ(doc.nodeRect("inner"), QRectF(18, 22, 10, 8));
    EXPECT_EQ(doc.nodeWidth("inner"), 10);
    // An unknown id gives -1 for a single size but an empty rectangle from nodeRect, so callers
    // have to test for each differently.
    EXPECT_EQ(doc.nodeWidth("none"), -1);
    EXPECT_EQ(doc.nodeHeight("none"), -1);
    EXPECT_EQ(doc.nodeRect("none"), QRectF(0, 0, 0, 0));
}

TEST_F(SvgDocumentTest, LoadsFollowEveryNonEmptySourceWrite)
{
    LogCapture log;
    DeclarativeSvgDocument doc;
    QSignalSpy sources(&doc, &DeclarativeSvgDocument::sourceChanged);
    QSignalSpy loads(&doc, &DeclarativeSvgDocument::drawingReplaced);
    QSignalSpy widths(&doc, &DeclarativeSvgDocument::widthChanged);
    QSignalSpy heights(&doc, &DeclarativeSvgDocument::heightChanged);
    EXPECT_EQ(doc.nodeWidth("led"), -1); // no document yet

    const QUrl panel = file("panel.svg", skintest::kPanelSvg);
    doc.setSource(panel);
    EXPECT_EQ(doc.width(), 100);
    // The step from -1 to 100 counts as one change.
    EXPECT_EQ(widths.count(), 1);
    EXPECT_EQ(heights.count(), 1);
    // Kept for its address only. The next load may release this drawing, so the pointer must not
    // be followed after that.
    const Zorlet::QSvgTinyDocument* first = doc.drawing().data();

    // The same URL loads again; the size stays, so no size signal.
    doc.setSource(panel);
    EXPECT_EQ(loads.count(), 2);
    EXPECT_NE(doc.drawing().data(), first);
    EXPECT_EQ(widths.count(), 1);

    // An empty URL keeps the drawing.
    doc.setSource(QUrl());
    // The source signal counts writes, not loads: two writes of the panel and the empty one make
    // 3, while the loads stay at 2.
    EXPECT_EQ(sources.count(), 3);
    EXPECT_EQ(loads.count(), 2);
    EXPECT_EQ(doc.width(), 100);

    // Another scheme has no local file: no drawing afterwards.
    doc.setSource(QUrl("http://example.invalid/panel.svg"));
    EXPECT_TRUE(doc.drawing().isNull());
    EXPECT_EQ(doc.width(), -1);
    // Losing the drawing takes the width from 100 to -1, which is the second change.
    EXPECT_EQ(widths.count(), 2);
    EXPECT_EQ(heights.count(), 2);

    // A good load in between, so that the -1 checked below can only come from the failure that
    // follows.
    doc.setSource(panel);
    doc.setSource(file("missing-dir/none.svg", "")); // cannot be written: fails
    EXPECT_EQ(doc.width(), -1);
    EXPECT_EQ(doc.size(), QSize(-1, -1));
}

TEST_F(SvgDocumentTest, ANewSourceRebindsItsItemsWhichNeverHoldAReleasedDrawing)
{
    DeclarativeSvgDocument doc;
    doc.setSource(file("panel.svg", skintest::kPanelSvg));
    DeclarativeSvgItem item;
    item.setDocument(&doc);
    item.setFill("led", Qt::green);
    ASSERT_NE(item.layer(), nullptr);
    EXPECT_EQ(item.drawing(), doc.drawing());

    // The spy starts after the first binding and fill, so it counts only what the reload sends.
    QSignalSpy changed(&item, &DeclarativeSvgItem::itemChanged);
    // Holding the earlier drawing keeps its address in use, so the new one cannot land there and
    // the inequality below means something.
    const QSharedPointer<Zorlet::QSvgTinyDocument> before = item.drawing();
    doc.setSource(file("panel2.svg", skintest::kPanelSvg));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(item.drawing(), doc.drawing());
    EXPECT_NE(item.drawing(), before);
    // A fresh layer: the green fill is gone.
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The 100 x 100 drawing fills a 100 x 100 target, one unit per pixel. The "led" square spans x
    // 10 to 30 and y 20 to 40, so (20, 30) is its centre.
    item.renderInto(&p, QRectF(0, 0, 100, 100));
    // Painting must be finished before the image is read.
    p.end();
    EXPECT_EQ(image.pixelColor(20, 30), QColor(Qt::red));

    // The document object goes; the item keeps drawing's memory alive but
    // draws nothing any more.
    const QSharedPointer<Zorlet::QSvgTinyDocument> shared = item.drawing();
    {
        // Destroyed at the end of this block while the item is still bound to it. The item must
        // then report no document yet keep its own share of the drawing.
        DeclarativeSvgDocument other;
        other.setSource(file("panel3.svg", skintest::kPanelSvg));
        item.setDocument(&other);
    }
    EXPECT_EQ(item.document(), nullptr);
    ASSERT_FALSE(item.drawing().isNull());
    item.setFill("led", Qt::blue); // still reaches a live drawing
    item.resetTransform("pointer");
}

} // namespace
