// The QML item over the small SVG node tree: placeholder, file name writes,
// stretching, and use from QML through a test-only module.

#include "QmlTestHarness.h"
#include "SkinItemTestSupport.h"

#include "qml/QmlSvgItem.h"

#include <QQuickItem>
#include <QSignalSpy>

namespace {

// A 100 x 50 drawing: left half red, right half a blue circle.
const QByteArray kHalvesSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">
  <rect x="0" y="0" width="50" height="50" fill="#ff0000"/>
  <circle cx="75" cy="25" r="20" fill="#0000ff"/>
</svg>
)svg";

// Counts every pixel that is not fully transparent, so the faint pixels at smooth edges count too.
// The comparison yields 0 or 1, which is added up directly.
int inkPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).alpha() > 0;
    return n;
}

class QmlSvgItemTest : public QmlTest
{
protected:
    void SetUp() override
    {
        // The item type has to be registered before QML that imports the test module is loaded.
        skintest::registerTestOnlyItems();
        halves = h.writeFile("halves.svg", kHalvesSvg);
    }
    QString halves;
};

TEST_F(QmlSvgItemTest, NewItemPaintsTheBlackDiagonal)
{
    QmlSvgItem item;
    item.setSize(QSizeF(40, 20));
    const QImage image = skintest::paintAt(&item, 1, 1);
    // Black, from corner to corner (smooth, so its ends may be partly covered).
    for (const QPoint p : {QPoint(0, 0), QPoint(20, 10), QPoint(39, 19)}) {
        EXPECT_GT(image.pixelColor(p).alpha(), 100) << p.x();
        EXPECT_EQ(image.pixelColor(p).red(), 0) << p.x();
    }
    // The two other corners are empty, so there is one line from top left to bottom right and not
    // a cross or a frame.
    EXPECT_EQ(image.pixelColor(39, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 19).alpha(), 0);
    // The line crosses 40 columns, so it covers at least 40 pixels; smoothing may touch two per
    // column, which gives the upper bound of 80.
    EXPECT_GE(inkPixels(image), 40);
    EXPECT_LE(inkPixels(image), 80);
}

TEST_F(QmlSvgItemTest, FileNameWrites)
{
    QmlSvgItem item;
    item.setSize(QSizeF(100, 50));
    QSignalSpy changed(&item, &QmlSvgItem::fileNameChanged);

    // A missing file is refused, with the name left empty and no signal. The write still has an
    // effect: the placeholder diagonal is gone afterwards.
    item.setFileName(h.folder() + "/missing.svg");
    EXPECT_EQ(item.fileName(), QString());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(inkPixels(skintest::paintAt(&item, 1, 1)), 0); // no diagonal either

    item.setFileName(halves);
    item.setFileName(halves);
    EXPECT_EQ(item.fileName(), halves);
    EXPECT_EQ(changed.count(), 2); // each valid write, also of the same name
    // The point 25,25 lies in the middle of the red half at the drawing's natural size.
    EXPECT_EQ(skintest::paintAt(&item, 1, 1).pixelColor(25, 25), QColor(Qt::red));

    // A file without an svg root is stored and draws nothing.
    const QString page = h.writeFile("page.svg", "<html/>");
    item.setFileName(page);
    EXPECT_EQ(item.fileName(), page);
    // The file exists, so its name is accepted and announced, even though it holds no drawing. The
    // red half from before must not remain.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(inkPixels(skintest::paintAt(&item, 1, 1)), 0);
    h.takeWarnings();
}

TEST_F(QmlSvgItemTest, DrawingStretchesWithTheItemAndTheDeviceScale)
{
    QmlSvgItem item;
    item.setFileName(halves);
    // The points are pixels of the painted image, worked out from the 100 x 50 drawing. At 200 x
    // 50 x doubles and y stays, so the circle's centre moves from 75,25 to 150,25; at 100 x 200 it
    // is at 75,100. At scale 3 both are multiplied, giving 225,75. If the proportions were kept,
    // 150,25 would not be blue.
    const struct
    {
        QSizeF size;
        qreal scale;
        QPoint red, blue, clear;
    } cases[] = {
        {QSizeF(100, 50), 1, QPoint(10, 40), QPoint(75, 25), QPoint(98, 2)},
        {QSizeF(200, 50), 1, QPoint(90, 40), QPoint(150, 25), QPoint(198, 2)},
        {QSizeF(100, 200), 1, QPoint(40, 190), QPoint(75, 100), QPoint(75, 10)},
        {QSizeF(100, 50), 3, QPoint(140, 140), QPoint(225, 75), QPoint(295, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " at " << c.scale);
        // The same item is resized from case to case, so a picture kept from an earlier size or
        // scale would show up here.
        item.setSize(c.size);
        const QImage image = skintest::paintAt(&item, c.scale, c.scale);
        EXPECT_EQ(image.pixelColor(c.red), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(c.blue), QColor(Qt::blue));
        EXPECT_EQ(image.pixelColor(c.clear).alpha(), 0);
    }
}

TEST_F(QmlSvgItemTest, FileNameBoundFromQmlFollowsItsProperty)
{
    h.writeFile("other.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">
  <rect width="10" height="10" fill="#00ff00"/></svg>)");
    // resolvedUrl gives a file URL while the item takes a plain path, so the scheme is cut off in
    // the binding.
    QObject* root = h.load(R"(import QtQuick 2.0
import VesklinTest 1.0
Rectangle {
    width: 120; height: 60; color: "black"
    property string art: "halves.svg"
    property int changes: 0
    QmlSvgItem { objectName: "item"; width: 100; height: 50
        fileName: Qt.resolvedUrl(art).toString().replace("file://", "")
        onFileNameChanged: changes++ }
}
)");
    ASSERT_NE(root, nullptr);
    auto* item = root->findChild<QmlSvgItem*>("item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->fileName(), halves);
    QImage frame = h.view()->grabFramebuffer();
    // The grabbed frame is in device pixels, so scene coordinates are multiplied by the ratio:
    // with a ratio of 2, the point 20,20 is read at 40,40.
    const qreal r = frame.devicePixelRatio();
    EXPECT_EQ(frame.pixelColor(int(20 * r), int(20 * r)), QColor(Qt::red));

    root->setProperty("art", "other.svg");
    h.processEvents();
    EXPECT_EQ(item->fileName(), h.folder() + "/other.svg");
    // One change comes from the binding's first value during the load, the other from the new
    // name.
    EXPECT_EQ(root->property("changes").toInt(), 2);
    frame = h.view()->grabFramebuffer();
    // In the first drawing this point lies in the blue circle and the scene behind is black, so
    // green shows that the new file was both read and painted.
    EXPECT_EQ(frame.pixelColor(int(80 * r), int(20 * r)), QColor(Qt::green));
}

} // namespace
