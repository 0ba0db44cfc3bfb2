/*
 * Draws the Blur, Colorize, DropShadow and Opacity items over a white QML scene and checks single
 * pixels of the grabbed frame. load() builds and shows the scene, settledFrame() grabs it, and
 * at() looks up a colour in scene units. The source starts at (20, 20), so positions written as 20
 * + n mean n units into the source. Colorize is also compared pixel by pixel with Qt's own
 * graphics effect, and the default values are read from items created directly in C++.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include "qml/GraphicsEffectItems.h"

#include <QGraphicsColorizeEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>

#include <cmath>

// Runs once more under QT_SCALE_FACTOR=2 (a ctest entry of its own): the
// pixels are looked up in item units, so both ratios must show the same.
namespace {

class EffectsTest : public QmlTest
{
protected:
    // A white scene with the source "src" (60x60 at 20,20) holding a 40x40
    // square "square" at (inset, inset), and the effect over it.
    QObject* load(const QByteArray& effect, const QByteArray& settings = QByteArray(), int inset = 0)
    {
        // The settings are pasted into the QML text, so they must be valid QML. With inset 0 the
        // square covers 20 to 60 of the scene on both axes, with inset 10 it covers 30 to 70.
        QObject* root = h.load("import QtQuick 2.0\nimport Effects 1.0\nItem { width: 120; height: 120\n"
                               "    Rectangle { anchors.fill: parent; color: 'white' }\n"
                               "    Item { id: src; x: 20; y: 20; width: 60; height: 60\n"
                               "        Rectangle { objectName: 'square'; x: "
                               + QByteArray::number(inset) + "; y: " + QByteArray::number(inset)
                               + "; width: 40; height: 40; color: 'red' } }\n    " + effect
                               + " { objectName: 'effect'; source: src; anchors.fill: src; " + settings + " }\n}\n");
        // If the QML fails to load, the null goes back to the caller, whose ASSERT must stop the
        // test before a frame is grabbed.
        if (root)
            textitems::showView(h, 120, 120);
        return root;
    }
    QColor at(const QImage& frame, qreal x, qreal y) const
    {
        // The scene is 120 units wide, so a frame of 240 pixels gives a ratio of 2, and x = 68.5
        // then reads pixel 137; at a ratio of 1 it reads pixel 68.
        const qreal ratio = qreal(frame.width()) / 120;
        return QColor(frame.pixel(int(std::floor(x * ratio)), int(std::floor(y * ratio))));
    }
    // Compares each colour channel on its own and leaves alpha out.
    static bool near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
               && std::abs(a.blue() - b.blue()) <= tolerance;
    }
    QImage settledFrame() { return textitems::grabFrame(h); }
};

TEST_F(EffectsTest, DropShadowDarkensThePixelsOffsetByEight)
{
    ASSERT_NE(load("DropShadow"), nullptr);
    const QImage frame = settledFrame();
    EXPECT_EQ(at(frame, 20 + 20, 20 + 20), QColor("red"));
    // The square covers 0 to 40 of the source and its shadow, moved by 8, covers 8 to 48. At 44
    // there is shadow alone, 52 is past it, and (44, 4) lies above its top edge.
    const QColor shadow = at(frame, 20 + 44, 20 + 44); // under the offset square, off the square
    // The default shadow colour (63, 63, 63) with alpha 180 over white gives about 63 * 180/255 +
    // 255 * 75/255 = 119, well below this limit.
    EXPECT_LT(shadow.red(), 170);
    EXPECT_TRUE(near(shadow, QColor(shadow.red(), shadow.red(), shadow.red()), 2)) << shadow.name().toStdString();
    EXPECT_EQ(at(frame, 20 + 52, 20 + 52), QColor("white")); // beyond the shadow
    EXPECT_EQ(at(frame, 20 + 44, 20 + 4), QColor("white"));  // beside the square, above its shadow
}

TEST_F(EffectsTest, BlurSpreadsTheEdge)
{
    ASSERT_NE(load("Blur", "", 10), nullptr);
    const QImage frame = settledFrame();
    // The middle is 20 units from every edge of the square, too far for the default radius of 5 to
    // wash it out.
    EXPECT_TRUE(near(at(frame, 20 + 30, 20 + 30), QColor("red"), 8));
    const QColor outside = at(frame, 20 + 51, 20 + 30); // one unit beyond the right edge
    // White has equal red and green, so a red clearly above the green means that colour has spread
    // past the edge.
    EXPECT_GT(outside.red(), outside.green() + 20) << outside.name().toStdString();
    const QColor inside = at(frame, 20 + 48.5, 20 + 30); // one unit inside
    // Plain red has no green at all; what is found here has come in from the white around the
    // square.
    EXPECT_GT(inside.green(), 20) << inside.name().toStdString();
}

TEST_F(EffectsTest, ColorizeEqualsQtsColorizeEffectOnTheSameImage)
{
    QObject* root = load("Colorize", "color: '#2080c0'; strength: 0.8", 10);
    ASSERT_NE(root, nullptr);
    const QImage frame = settledFrame();
    auto* effect = root->findChild<ColorizeEffectItem*>("effect");
    ASSERT_NE(effect, nullptr);
    // The reference is computed from the very image the effect worked on, so differences in how
    // the source was drawn cannot disturb the comparison.
    const QImage captured = effect->capturedImage();
    ASSERT_FALSE(captured.isNull());

    // Qt's effect on the capture, then laid over the white scene.
    QImage colourised(captured.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and painting only blends over them, so it has to be
    // cleared first.
    colourised.fill(Qt::transparent);
    {
        // The block ends the painter before the image is read. The scene owns the item and the
        // item owns its effect, so all of them go here too.
        QGraphicsScene scene;
        auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(captured));
        auto* colorize = new QGraphicsColorizeEffect;
        colorize->setColor(QColor("#2080c0"));
        colorize->setStrength(0.8);
        item->setGraphicsEffect(colorize);
        scene.addItem(item);
        QPainter painter(&colourised);
        // Target and source are the same rectangle, so the scene is drawn one to one without
        // scaling.
        scene.render(&painter, QRectF(colourised.rect()), QRectF(colourised.rect()));
    }
    QImage expected(captured.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    QPainter(&expected).drawImage(0, 0, colourised);
    const qreal ratio = qreal(frame.width()) / 120;
    EXPECT_EQ(captured.width(), qRound(60 * ratio)); // captured as finely as the screen shows it
    // The effect fills the source, whose corner is at (20, 20); in frame pixels that is 40 at a
    // ratio of 2.
    const int left = int(20 * ratio), top = int(20 * ratio);
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QColor a(frame.pixel(left + x, top + y));
            const QColor b(expected.pixel(x, y));
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue())});
        }
    }
    // Holds the largest difference found in any channel of any pixel; 2 steps leave room for
    // rounding.
    EXPECT_LE(worst, 2);
    EXPECT_FALSE(near(at(frame, 40, 40), QColor("red"), 20)); // coloured, not the plain source
}

TEST_F(EffectsTest, OpacityHalvesAlphaAndFollowsTheSource)
{
    QObject* root = load("Opacity", "opacity: 0.5");
    ASSERT_NE(root, nullptr);
    QImage frame = settledFrame();
    // Half of red over white keeps red at 255 and lifts green and blue to 255 * 0.5, about 128.
    // Were the source still drawn at full strength underneath, they would be 0.
    EXPECT_TRUE(near(at(frame, 30, 30), QColor(255, 128, 128), 2)) << at(frame, 30, 30).name().toStdString();
    // A change of the source shows in the next frame.
    root->findChild<QObject*>("square")->setProperty("color", QColor("blue"));
    frame = textitems::grabFrame(h);
    EXPECT_TRUE(near(at(frame, 30, 30), QColor(128, 128, 255), 2)) << at(frame, 30, 30).name().toStdString();
}

TEST_F(EffectsTest, DefaultsAreQtsEffects)
{
    BlurEffectItem blur;
    EXPECT_EQ(blur.blurRadius(), 5);
    EXPECT_EQ(blur.blurHints(), QGraphicsBlurEffect::PerformanceHint);
    ColorizeEffectItem colorize;
    EXPECT_EQ(colorize.color(), QColor("#0000c0"));
    EXPECT_EQ(colorize.strength(), 1);
    DropShadowEffectItem shadow;
    EXPECT_EQ(shadow.blurRadius(), 1);
    EXPECT_EQ(shadow.color(), QColor(63, 63, 63, 180));
    EXPECT_EQ(QPointF(shadow.xOffset(), shadow.yOffset()), QPointF(8, 8));
    OpacityEffectItem opacity;
    // A plain Item has an opacity of 1; this one starts at the default of Qt's opacity effect.
    EXPECT_DOUBLE_EQ(opacity.opacity(), 0.7);
}

TEST_F(EffectsTest, EachEffectLoadsFromQmlWithoutWarnings)
{
    // The settings mix number, enum and colour properties; blurHints is given as a plain 1, the
    // value of QualityHint.
    const struct
    {
        const char* type;
        const char* settings;
    } effects[] = {{"Blur", "blurRadius: 2; blurHints: 1"},
                   {"Colorize", ""},
                   {"DropShadow", "xOffset: 2; color: Qt.rgba(0, 0, 0, 0.5)"},
                   {"Opacity", ""}};
    for (const auto& e : effects) {
        SCOPED_TRACE(e.type);
        ASSERT_NE(load(e.type, e.settings), nullptr);
        // The image itself is not looked at; the grab is there to have the effect drawn once.
        settledFrame();
    }
}

} // namespace
