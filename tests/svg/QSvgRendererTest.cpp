/*
 * Drives a QSvgRenderer through its load, render, frame and rate calls and checks the result
 * through its getters, its repaintNeeded signal, its child timer and the pixels of an off-screen
 * image. Two constant documents, one still and one with a two-second animation, feed most tests;
 * which of them is loaded decides whether the repaint timer runs. The drawing tests paint on a
 * transparent image, end the painter and then compare the rectangle of painted pixels. The final
 * test fixes the order of methods and properties in the meta-object.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgRenderer.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <QXmlStreamReader>

using namespace Zorlet;
using namespace svgtest;

namespace {

// The view box has fractional values and differs from width and height, so the tests can tell
// viewBox(), the rounded viewBoxRect() and defaultSize() apart.
const QByteArray kStill = svgText(QStringLiteral("<rect id=\"r\" x=\"10\" y=\"20\" width=\"30\" height=\"40\" fill=\"red\"/>"),
                                  QStringLiteral("width=\"100\" height=\"80\" viewBox=\"0.4 0.6 200.5 160.4\""));
const QByteArray kAnimated = svgText(QStringLiteral("<rect width=\"10\" height=\"10\">"
                                                    "<animateColor attributeName=\"fill\" from=\"red\" to=\"blue\" dur=\"2s\"/>"
                                                    "</rect>"));

// Finds the timer through QObject parentage, so it gives null as long as the renderer has created
// none. The renderer keeps ownership of the result.
QTimer* timerOf(const QSvgRenderer& renderer)
{
    return renderer.findChild<QTimer*>();
}

} // namespace

TEST(QSvgRendererTest, AnEmptyRendererAnswersWithFixedValues)
{
    QSvgRenderer renderer;
    EXPECT_FALSE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize(), QSize(-1, -1));
    EXPECT_EQ(renderer.viewBoxRect(), QRect());
    EXPECT_EQ(renderer.viewBox(), QRectF(0, 0, 0, 0));
    EXPECT_FALSE(renderer.animated());
    EXPECT_EQ(renderer.boundsOnElement(QStringLiteral("r")), QRectF(0, 0, 0, 0));
    EXPECT_FALSE(renderer.elementExists(QStringLiteral("r")));
    EXPECT_TRUE(renderer.matrixForElement(QStringLiteral("r")).isIdentity());
    EXPECT_EQ(renderer.currentFrame(), 0);
    EXPECT_EQ(renderer.animationDuration(), 0);
    // Without a document there is nothing to hold a frame or a view box, so both setters are
    // dropped without effect. The rate reads 30 even so, as it does not need a document.
    renderer.setCurrentFrame(10);
    renderer.setViewBox(QRectF(1, 2, 3, 4));
    EXPECT_EQ(renderer.currentFrame(), 0);
    EXPECT_EQ(renderer.viewBox(), QRectF(0, 0, 0, 0));
    EXPECT_EQ(renderer.framesPerSecond(), 30);

    QImage image = transparentImage(10, 10);
    QPainter p(&image);
    // Both calls must return without painting; inkBounds then reports a null rectangle.
    renderer.render(&p);
    renderer.render(&p, QStringLiteral("r"));
    p.end();
    EXPECT_EQ(inkBounds(image), QRect());
}

TEST(QSvgRendererTest, LoadsReplaceTheDocumentAndAlwaysAskForARepaint)
{
    QSvgRenderer renderer;
    // The spy is attached before the first load, and its count runs on through the test: each load
    // call adds one, whether it succeeds or fails.
    QSignalSpy repaint(&renderer, &QSvgRenderer::repaintNeeded);
    {
        LogCapture log;
        EXPECT_FALSE(renderer.load(QStringLiteral("/nonexistent/skin.svg")));
        EXPECT_EQ(log.count(QStringLiteral("Cannot open file '/nonexistent/skin.svg'")), 1);
    }
    EXPECT_EQ(repaint.count(), 1);
    EXPECT_EQ(renderer.defaultSize(), QSize(-1, -1));

    EXPECT_TRUE(renderer.load(kStill));
    EXPECT_EQ(repaint.count(), 2);
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.defaultSize(), QSize(100, 80));
    EXPECT_EQ(renderer.viewBox(), QRectF(0.4, 0.6, 200.5, 160.4));
    // Each value is rounded to the nearest integer: 0.4 to 0, 0.6 to 1, 200.5 to 201 and 160.4 to
    // 160.
    EXPECT_EQ(renderer.viewBoxRect(), QRect(0, 1, 201, 160));
    EXPECT_TRUE(renderer.elementExists(QStringLiteral("r")));
    EXPECT_EQ(renderer.boundsOnElement(QStringLiteral("r")), QRectF(10, 20, 30, 40));
    renderer.setViewBox(QRect(0, 0, 50, 40));
    EXPECT_EQ(renderer.viewBox(), QRectF(0, 0, 50, 40));

    // Well-formed XML whose root is not an svg element fails to load. The document loaded before
    // is gone too, since isValid() turns false instead of still answering for the old one.
    EXPECT_FALSE(renderer.load(QByteArray("<g/>")));
    EXPECT_EQ(repaint.count(), 3);
    EXPECT_FALSE(renderer.isValid());

    QXmlStreamReader reader(kStill);
    EXPECT_TRUE(renderer.load(&reader));
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(repaint.count(), 4);

    QSvgRenderer fromBytes(kStill);
    EXPECT_TRUE(fromBytes.isValid());
}

TEST(QSvgRendererTest, RenderingStretchesTheViewBoxOrOneElementOverTheDevice)
{
    QSvgRenderer renderer(svgText(QStringLiteral("<rect id=\"r\" x=\"10\" y=\"20\" width=\"30\" height=\"40\" fill=\"red\"/>")));
    ASSERT_TRUE(renderer.isValid());
    // The expected rectangles follow from a 100 x 100 view box. Over the whole 200 x 100 image x
    // is scaled by 2 and y by 1, so the rectangle 10, 20, 30 x 40 becomes 20, 20, 60 x 40. Drawing
    // by id stretches the element itself over the target, and null bounds mean the whole device.
    const struct {
        const char* name;
        std::function<void(QPainter*)> draw;
        QRect ink;
    } cases[] = {
        {"whole", [&](QPainter* p) { renderer.render(p); }, QRect(20, 20, 60, 40)},
        {"bounds", [&](QPainter* p) { renderer.render(p, QRectF(0, 0, 100, 100)); }, QRect(10, 20, 30, 40)},
        {"element", [&](QPainter* p) { renderer.render(p, QStringLiteral("r")); }, QRect(0, 0, 200, 100)},
        {"element null bounds",
         [&](QPainter* p) { renderer.render(p, QStringLiteral("r"), QRectF()); },
         QRect(0, 0, 200, 100)},
        {"element into bounds",
         [&](QPainter* p) { renderer.render(p, QStringLiteral("r"), QRectF(50, 10, 20, 30)); },
         QRect(50, 10, 20, 30)},
    };
    for (const auto& c : cases) {
        // A fresh image per case keeps the ink of one case out of the next. The painter is ended
        // before the pixels are read.
        QImage image = transparentImage(200, 100);
        QPainter p(&image);
        c.draw(&p);
        p.end();
        EXPECT_EQ(inkBounds(image, 200), c.ink) << c.name;
    }
}

TEST(QSvgRendererTest, AnimatedDocumentsRunTheRepaintTimerAtTheRate)
{
    QSvgRenderer renderer;
    EXPECT_TRUE(renderer.load(kStill));
    // The timer is created on demand, so a still document leaves the renderer without one.
    EXPECT_EQ(timerOf(renderer), nullptr);

    EXPECT_TRUE(renderer.load(kAnimated));
    EXPECT_TRUE(renderer.animated());
    EXPECT_EQ(renderer.animationDuration(), 2000);
    QTimer* timer = timerOf(renderer);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // 1000 ms divided by 30 frames is 33.3, cut to whole milliseconds.
    EXPECT_EQ(timer->interval(), 33);

    // The rate applies at the next load; a still document stops the timer.
    renderer.setFramesPerSecond(10);
    EXPECT_EQ(timer->interval(), 33);
    EXPECT_TRUE(renderer.load(kAnimated));
    // A later load reuses the same timer object, so the pointer taken above stays good for the
    // rest of the test.
    EXPECT_EQ(timerOf(renderer), timer);
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_TRUE(renderer.load(kStill));
    EXPECT_FALSE(timer->isActive());

    // Rate 0: no timer runs.
    EXPECT_TRUE(renderer.load(kAnimated));
    EXPECT_TRUE(timer->isActive());
    // Changing the rate does not touch the running timer; the load that follows stops it.
    renderer.setFramesPerSecond(0);
    EXPECT_TRUE(renderer.load(kAnimated));
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(renderer.load(QByteArray("<bad")));
    EXPECT_FALSE(timer->isActive());

    // A renderer whose rate is 0 before its first animated load does not even create a timer.
    QSvgRenderer zero;
    zero.setFramesPerSecond(0);
    EXPECT_TRUE(zero.load(kAnimated));
    EXPECT_EQ(timerOf(zero), nullptr);
}

TEST(QSvgRendererTest, EveryTickAsksForARepaint)
{
    QSvgRenderer renderer;
    renderer.setFramesPerSecond(100);
    ASSERT_TRUE(renderer.load(kAnimated));
    // Attached after the load, so the signal sent by load() itself is not counted and the one seen
    // below must come from a timer tick. wait() returns at the first signal, hence the count of
    // exactly 1.
    QSignalSpy repaint(&renderer, &QSvgRenderer::repaintNeeded);
    // Waits for the event, not for a time: the bound only ends a failure.
    ASSERT_TRUE(repaint.wait(10000));
    EXPECT_EQ(repaint.count(), 1);
}

TEST(QSvgRendererTest, ANegativeRateIsRefusedWithAWarning)
{
    QSvgRenderer renderer;
    // 12 differs from the default of 30, so the check below can tell a refused value from a reset
    // to the default.
    renderer.setFramesPerSecond(12);
    LogCapture log;
    renderer.setFramesPerSecond(-5);
    EXPECT_EQ(renderer.framesPerSecond(), 12);
    EXPECT_EQ(log.lines(), QStringList({"QSvgRenderer::setFramesPerSecond: Cannot set negative value -5"}));
}

TEST(QSvgRendererTest, FramesFollowTheDocumentsClock)
{
    QSvgRenderer renderer(kAnimated);
    ASSERT_TRUE(renderer.isValid());
    renderer.setCurrentFrame(15);
    EXPECT_EQ(renderer.currentFrame(), 15);
    // Access by property name goes through the meta-object. setProperty() returns true only for a
    // declared property that accepts the value, so these lines also check the declarations.
    EXPECT_EQ(renderer.property("currentFrame").toInt(), 15);
    EXPECT_TRUE(renderer.setProperty("framesPerSecond", 24));
    EXPECT_EQ(renderer.framesPerSecond(), 24);
    EXPECT_TRUE(renderer.setProperty("viewBox", QRectF(0, 0, 5, 5)));
    EXPECT_EQ(renderer.viewBox(), QRectF(0, 0, 5, 5));
}

TEST(QSvgRendererTest, TheMetaObjectListsTheSignalAndSlotsInOrder)
{
    const QMetaObject* meta = &QSvgRenderer::staticMetaObject;
    EXPECT_STREQ(meta->className(), "Zorlet::QSvgRenderer");
    QStringList methods;
    // Starting at methodOffset() leaves out what QObject contributes. The signal comes first
    // because moc lists signals ahead of slots.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        methods << QString::fromLatin1(meta->method(i).methodSignature());
    EXPECT_EQ(methods, QStringList({"repaintNeeded()", "load(QString)", "load(QByteArray)", "load(QXmlStreamReader*)",
                                    "render(QPainter*)", "render(QPainter*,QRectF)", "render(QPainter*,QString,QRectF)",
                                    "render(QPainter*,QString)"}));
    QStringList properties;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        properties << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(properties, QStringList({"viewBox", "framesPerSecond", "currentFrame"}));
}
