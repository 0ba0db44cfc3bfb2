/*
 * Loads small QML scenes built from the skin items and checks them by the objects made, their
 * property values and the pixels of the grabbed frame. The fixture writes the drawings first,
 * since the scenes name them by relative file name. State properties made in C++ feed bindings in
 * a scene, and one test sends a value back from QML. Pixel checks use scene coordinates converted
 * by the frame's device-pixel ratio, and a frame has to be grabbed after each change before its
 * result can be read. The last test compares one panel drawn at two device scales.
 */
#include "QmlTestHarness.h"
#include "SkinItemTestSupport.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "qml/ScalableRectangle.h"
#include "qml/ScalableSVGMeter.h"
#include "translators/DoubleTranslator.h"

#include <QQuickItem>

namespace {

// A knob: dark body, white pointer from the centre straight up.
const QByteArray kKnobSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <circle id="body" cx="50" cy="50" r="48" fill="#303030"/>
  <rect id="pointer" x="45" y="6" width="10" height="46" fill="#ffffff"/>
</svg>
)svg";

// A meter graphic: one solid bar, recoloured per item.
const QByteArray kBarSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <rect id="body" width="10" height="10" fill="#00ff00"/>
</svg>
)svg";

// Drawn through the small node-tree reader: a group, a class rule, a use.
const QByteArray kTreeSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 100 100">
  <style>.lamp { fill: #e0c020; stroke: #ffffff }</style>
  <defs><rect id="tile" width="30" height="30"/></defs>
  <rect x="0" y="0" width="100" height="100" fill="#204060"/>
  <g transform="translate(50,50) rotate(30)"><circle class="lamp" r="30" stroke-width="4"/></g>
  <use xlink:href="#tile" transform="translate(5,60)" fill="#c03030"/>
</svg>
)svg";

// Shared by the tests below. The harness h comes from QmlTest, and the frame helpers read whatever
// scene was loaded last.
class SkinItemsQmlTest : public QmlTest
{
protected:
    void SetUp() override
    {
        // Has to come before a load: a scene that imports VesklinTest 1.0 cannot be made until the
        // type is registered. Repeating it for each test is harmless, as the static inside
        // registers once per process.
        skintest::registerTestOnlyItems();
        h.writeFile("knob.svg", kKnobSvg);
        h.writeFile("bar.svg", kBarSvg);
        // The path is kept because QmlSvgItem gets its fileName from C++, while the other drawings
        // are named inside the scenes.
        treeFile = h.writeFile("tree.svg", kTreeSvg);
    }
    QString treeFile;

    // The view's frame, and the colour at a point of the scene.
    QImage frame() { return h.view()->grabFramebuffer(); }
    static QColor at(const QImage& image, int x, int y)
    {
        // Scene points become image pixels here: at ratio 2 the point (20, 16) reads pixel (40,
        // 32).
        const qreal r = image.devicePixelRatio();
        return image.pixelColor(int(x * r), int(y * r));
    }
};

TEST_F(SkinItemsQmlTest, EachTypeIsMadeFromQmlByItsName)
{
    QObject* root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    SvgDocument { id: art; objectName: "doc"; source: "knob.svg" }
    SvgItem { objectName: "item"; document: art; width: art.width; height: art.height }
    ScalableRectangle { objectName: "rect"; width: 10; height: 10; radius: 2; border.width: 1; border.color: "red"
        gradient: Gradient { GradientStop { position: 0; color: "black" } GradientStop { position: 1; color: "white" } } }
    ScalableSVGMeter { objectName: "meter"; width: 10; height: 50; gridsize: 2.9 }
    property int knobWidth: art.nodeWidth("pointer")
}
)");
    ASSERT_NE(root, nullptr);
    const struct
    {
        const char* name;
        const char* className;
    } cases[] = {{"doc", "DeclarativeSvgDocument"},
                 {"item", "DeclarativeSvgItem"},
                 {"rect", "ScalableRectangle"},
                 {"meter", "ScalableSVGMeter"}};
    for (const auto& c : cases) {
        QObject* made = root->findChild<QObject*>(c.name);
        ASSERT_NE(made, nullptr) << c.name;
        // The class name must match exactly, so a subclass registered under the same QML name
        // would fail.
        EXPECT_STREQ(made->metaObject()->className(), c.className);
    }
    // The width is bound to the document's, which is the 100 declared in knob.svg.
    EXPECT_EQ(root->findChild<QQuickItem*>("item")->width(), 100);
    EXPECT_EQ(root->property("knobWidth").toInt(), 10);
    EXPECT_EQ(root->findChild<ScalableRectangle*>("rect")->border()->width(), 1);
    // The scene writes 2.9 and the meter keeps 2: the fraction is cut off, not rounded.
    EXPECT_EQ(root->findChild<ScalableSVGMeter*>("meter")->gridsize(), 2);
    frame(); // paints every item once
}

TEST_F(SkinItemsQmlTest, MeterAndKnobFollowStatePropertiesAndQmlWritesReachTheMap)
{
    // Both properties are made before the load, so that the scene's getProperty calls find them by
    // path.
    vyr::ref_ptr<Property> level = h.createProperty("/Test/Level", makeDoubleState(0.25));
    vyr::ref_ptr<Property> turn = h.createProperty("/Test/Turn", makeDoubleState(0.0));
    QObject* root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Rectangle {
    color: "black"
    property QtObject level: Zorlet.getProperty("/Test/Level")
    property QtObject turn: Zorlet.getProperty("/Test/Turn")
    SvgDocument { id: knobArt; source: "knob.svg" }
    SvgDocument { id: barArt; source: "bar.svg" }
    SvgItem { id: unlit; document: barArt; visible: false; Component.onCompleted: setFill("body", "#0000ff") }
    SvgItem { id: lit; document: barArt; visible: false }
    ScalableSVGMeter {
        x: 10; y: 10; width: 100; height: 12
        backGroundSVG: unlit; meterSVG: lit; gridsize: 0
        value: level.translator.value
    }
    SvgItem {
        id: knob
        x: 150; y: 10; width: 60; height: 60
        document: knobArt
        property real angle: turn.translator.value * 180
        onAngleChanged: setRotateAroundPoint("pointer", angle, 50, 50, true)
    }
    function turnKnob(v) { turn.translator.value = v }
}
)");
    ASSERT_NE(root, nullptr);
    QImage image = frame();
    // The meter spans x 10 to 110. At 0.25 it is lit up to x 35, so 20 shows the lit green and 60
    // the unlit blue.
    EXPECT_EQ(at(image, 20, 16), QColor(0, 255, 0));
    EXPECT_EQ(at(image, 60, 16), QColor(0, 0, 255));
    // The knob draws 100 units in 60 pixels from (150, 10), so (180, 22) is the drawing's (50,
    // 20), on the upright pointer, and (198, 40) is (80, 50), on the body.
    EXPECT_EQ(at(image, 180, 22), QColor(Qt::white)); // pointer up
    EXPECT_NE(at(image, 198, 40), QColor(Qt::white));

    level->translator<DoubleTranslator>()->setValue(0.75);
    turn->translator<DoubleTranslator>()->setValue(0.5);
    // The new values have to pass through the bindings and onAngleChanged before the next grab.
    h.processEvents();
    image = frame();
    // At 0.75 the lit part ends at x 85, so 60 has turned green while 100 is still blue.
    EXPECT_EQ(at(image, 60, 16), QColor(0, 255, 0));
    EXPECT_EQ(at(image, 100, 16), QColor(0, 0, 255));
    // 0.5 times 180 is 90 degrees clockwise about (50, 50), which carries the pointer's (50, 20)
    // to (80, 50), the point sampled here.
    EXPECT_EQ(at(image, 198, 40), QColor(Qt::white)); // pointer right
    EXPECT_NE(at(image, 180, 22), QColor(Qt::white));

    // The argument travels as a QVariant because parameters of a QML function are untyped.
    QMetaObject::invokeMethod(root, "turnKnob", Q_ARG(QVariant, 1.0));
    // Checked before events are processed: the write from QML reaches the translator within the
    // call.
    EXPECT_EQ(turn->translator<DoubleTranslator>()->value(), 1.0);
    h.processEvents();
    image = frame();
    // 1.0 gives 180 degrees, so the pointer now covers the drawing's (50, 80), which is scene
    // point (180, 58).
    EXPECT_EQ(at(image, 180, 58), QColor(Qt::white)); // pointer down
    EXPECT_NE(at(image, 198, 40), QColor(Qt::white));
}

TEST_F(SkinItemsQmlTest, TextureFollowsTheParentsScaleEachFrame)
{
    QObject* root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    SvgDocument { id: art; source: "knob.svg" }
    Item {
        objectName: "holder"
        transformOrigin: Item.TopLeft
        scale: 2
        SvgItem { objectName: "probe"; width: 30; height: 20; document: art }
    }
}
)");
    ASSERT_NE(root, nullptr);
    auto* holder = root->findChild<QQuickItem*>("holder");
    auto* probe = root->findChild<DevicePixelPaintedItem*>("probe");
    ASSERT_TRUE(holder && probe);
    const qreal ratio = frame().devicePixelRatio();

    // The device-pixel ratio enters the expected device scale but not the texture size: 30 x 20 at
    // scale 3 asks for 90 x 60 at either ratio. Scale 0 asks for an empty size.
    const struct
    {
        qreal scale, rotation;
        QSizeF deviceScale;
        QSize texture;
    } cases[] = {
        {2, 0, QSizeF(2 * ratio, 2 * ratio), QSize(60, 40)},
        {3, 0, QSizeF(3 * ratio, 3 * ratio), QSize(90, 60)},
        {1.5, 90, QSizeF(1.5 * ratio, 1.5 * ratio), QSize(45, 30)}, // rotation leaves the lengths
        {0, 0, QSizeF(0, 0), QSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " rotation " << c.rotation);
        holder->setScale(c.scale);
        holder->setRotation(c.rotation);
        // The probe's values are those of a rendered frame; without this grab the checks would see
        // the case before.
        frame();
        EXPECT_EQ(probe->deviceScale(), c.deviceScale);
        EXPECT_EQ(probe->requestedTextureSize(), c.texture);
        // QSize() counts as empty, so at scale 0 the texture in use is expected to be 1 x 1
        // although none was requested.
        EXPECT_EQ(probe->textureSize(), c.texture.isEmpty() ? QSize(1, 1) : c.texture);
    }
}

// One deck panel at device scale 1 and 2: the 2x frame, each 2 x 2 block
// averaged, is the 1x frame. Run once as is (the 2x frame under a parent
// scaled by 2) and once with QT_SCALE_FACTOR=2 (the 2x frame at device-pixel
// ratio 2, the 1x frame under a parent scaled by 0.5).
class SkinSharpnessTest : public SkinItemsQmlTest
{
};

TEST_F(SkinSharpnessTest, TwiceTheDevicePixelsDownsampledEqualTheSingleFrame)
{
    // The panel puts each kind of skin item side by side: rounded, cut and gradient rectangles, a
    // turned knob, a horizontal and a vertical meter, and a drawing read as a node tree. Only the
    // inner Item is scaled, so the window keeps its size.
    QObject* root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
import VesklinTest 1.0
Rectangle {
    color: "#202020"
    property real panelScale: 1
    property string treeFile
    SvgDocument { id: knobArt; source: "knob.svg" }
    SvgDocument { id: barArt; source: "bar.svg" }
    SvgItem { id: unlit; document: barArt; visible: false; Component.onCompleted: setFill("body", "#203080") }
    SvgItem { id: lit; document: barArt; visible: false }
    Item {
        width: 200; height: 150
        transformOrigin: Item.TopLeft
        scale: panelScale
        ScalableRectangle { x: 10; y: 10; width: 80; height: 50; radius: 8; color: "#3060a0"
            border.width: 2; border.color: "#e0e0e0"; descaleBorder: true }
        ScalableRectangle { x: 100; y: 10; width: 90; height: 30; radius: 6; cutBottom: true; color: "#a04020" }
        ScalableRectangle { x: 100; y: 45; width: 90; height: 20
            gradient: Gradient { GradientStop { position: 0; color: "#000000" } GradientStop { position: 1; color: "#ffffff" } } }
        SvgItem { id: knob; x: 10; y: 70; width: 60; height: 60; document: knobArt
            Component.onCompleted: setRotateAroundPoint("pointer", 30, 50, 50, true) }
        ScalableSVGMeter { x: 80; y: 80; width: 110; height: 12; backGroundSVG: unlit; meterSVG: lit; gridsize: 0; value: 0.6 }
        ScalableSVGMeter { x: 80; y: 100; width: 12; height: 40; backGroundSVG: unlit; meterSVG: lit; gridsize: 0; value: 0.3 }
        ScalableRectangle { objectName: "thin"; x: 150; y: 100; width: 40; height: 40; color: "black"
            border.width: 1; border.color: "white" }
        QmlSvgItem { x: 100; y: 100; width: 44; height: 40; fileName: treeFile }
    }
}
)");
    ASSERT_NE(root, nullptr);
    // The path is known only at run time, so it is handed in after the load and before the first
    // frame.
    root->setProperty("treeFile", treeFile);
    const qreal ratio = frame().devicePixelRatio();
    // Makes sure the variable took effect; otherwise the second run would only repeat the
    // arrangement of the first.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == "2") {
        ASSERT_EQ(ratio, 2.0);
    }

    const auto panelAt = [&](qreal deviceScale) {
        // The parent's scale makes up for the window's ratio. At ratio 2, device scale 1 needs a
        // parent scale of 0.5 and device scale 2 needs 1; at ratio 1 they are 1 and 2.
        root->setProperty("panelScale", deviceScale / ratio);
        const QImage image = frame();
        const int w = int(200 * deviceScale);
        // From here to the end of the lambda, h is this height and hides the fixture's harness.
        const int h = int(150 * deviceScale);
        // The frame must cover the panel, because QImage::copy fills whatever lies beyond the
        // image with blank pixels, which would then enter the comparison.
        EXPECT_GE(image.width(), w);
        EXPECT_GE(image.height(), h);
        return image.copy(0, 0, w, h);
    };
    const QImage single = panelAt(1);
    const QImage twice = panelAt(2);
    // The thin border below is one device pixel at both scales by design, so
    // its rectangle takes no part in the comparison.
    QImage reduced = skintest::boxDownsample(twice).convertToFormat(QImage::Format_ARGB32);
    QImage reference = single.convertToFormat(QImage::Format_ARGB32);
    for (QImage* image : {&reduced, &reference}) {
        // A painter scales its coordinates by the ratio an image carries. With a ratio of 2 left
        // on, the blackened area would start at pixel (300, 200) instead of (150, 100).
        image->setDevicePixelRatio(1);
        QPainter p(image);
        p.fillRect(QRect(150, 100, 40, 40), Qt::black);
    }
    // Uses the default tolerance of 16 per channel.
    const skintest::FrameDifference d = skintest::compareFrames(reduced, reference);
    // The figures go into the test report, so they can be read there even when the limits hold.
    RecordProperty("meanPercent", std::to_string(d.meanPercent));
    RecordProperty("withinPercent", std::to_string(d.withinPercent));
    EXPECT_LT(d.meanPercent, 2.0);
    // Of the 200 x 150 = 30000 pixels, at most 300 may have a channel that is off by more than the
    // tolerance.
    EXPECT_GE(d.withinPercent, 99.0);

    // A one-pixel border that is not descaled stays one device pixel: the
    // picture is drawn at the device size, not magnified.
    const int row = 240;
    // The thin rectangle covers x 150 to 190, so columns 300 to 379 at 2x, and row 240 crosses its
    // middle. A magnified border would be two pixels wide and leave 301 and 378 white.
    EXPECT_EQ(twice.pixelColor(300, row), QColor(Qt::white));
    EXPECT_EQ(twice.pixelColor(301, row), QColor(Qt::black));
    EXPECT_EQ(twice.pixelColor(379, row), QColor(Qt::white));
    EXPECT_EQ(twice.pixelColor(378, row), QColor(Qt::black));
    // This colour is the background fill of tree.svg. Had that item drawn nothing, the panel's
    // #202020 would show instead.
    EXPECT_EQ(single.pixelColor(102, 102), QColor(0x20, 0x40, 0x60)); // the node-tree item took part
    EXPECT_EQ(single.pixelColor(150, 120), QColor(Qt::white));
    EXPECT_EQ(single.pixelColor(151, 120), QColor(Qt::black));
}

} // namespace
