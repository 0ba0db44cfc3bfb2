// Lifetimes of the skin items: drawings, layers, documents and meter sources
// going away in every order. Run under AddressSanitizer by the test script.
#include "QmlTestHarness.h"
#include "SkinItemTestSupport.h"

#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "qml/ScalableSVGMeter.h"

#include <memory>

namespace {

// One solid 10 x 10 rectangle whose id, "body", is what the setFill, setNodeRotate and setClipX
// calls below address.
const QByteArray kBarSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <rect id="body" width="10" height="10" fill="#00ff00"/>
</svg>
)svg";

TEST(SkinItemTeardownTest, ItemsOutliveTheirDocumentsAndReloads)
{
    QTemporaryDir dir;
    const QUrl url = skintest::fileUrl(skintest::writeFile(dir, "bar.svg", kBarSvg));
    auto doc = std::make_unique<DeclarativeSvgDocument>();
    doc->setSource(url);
    auto item = std::make_unique<DeclarativeSvgItem>();
    item->setSize(QSizeF(10, 10));
    item->setDocument(doc.get());
    item->setFill("body", Qt::red);
    item->setNodeRotate("body", 10, false);

    // Reloads release the earlier drawing under a layer made for it.
    for (int i = 0; i < 3; ++i) {
        // Writing the same URL loads the drawing again, so each pass swaps the drawing while the
        // item still holds the layer that an earlier fill made for it.
        doc->setSource(url);
        item->setFill("body", Qt::blue);
        skintest::paintAt(item.get(), 2, 2);
    }
    // A failed load leaves the item a layer over no drawing.
    doc->setSource(QUrl("http://example.invalid/x.svg"));
    // No node "body" can be found here; the fill and the paint must return without reading the
    // drawing released before.
    item->setFill("body", Qt::blue);
    skintest::paintAt(item.get(), 1, 1);
    // A good load again, so that the item has a drawing when its document is destroyed next.
    doc->setSource(url);

    // The document dies while the item is bound to it. The item must drop its pointer, or the
    // calls after this would read freed memory.
    doc.reset();
    EXPECT_EQ(item->document(), nullptr);
    item->setFill("body", Qt::green);
    item->setClipX("body", 2);
    skintest::paintAt(item.get(), 1, 1);
    item.reset();
}

TEST(SkinItemTeardownTest, MeterSourcesMayGoBeforeOrAfterTheMeter)
{
    QTemporaryDir dir;
    DeclarativeSvgDocument doc;
    doc.setSource(skintest::fileUrl(skintest::writeFile(dir, "bar.svg", kBarSvg)));
    // Both orders of destruction run against one document, which outlives every source and meter
    // made in the loop.
    for (bool sourcesFirst : {true, false}) {
        auto source = std::make_unique<DeclarativeSvgItem>();
        source->setDocument(&doc);
        auto meter = std::make_unique<ScalableSVGMeter>();
        meter->setSize(QSizeF(30, 8));
        // One item serves as background and as meter graphic, so its destruction has to clear two
        // references in the meter.
        meter->setBackGroundSVG(source.get());
        meter->setMeterSVG(source.get());
        skintest::paintAt(meter.get(), 1, 1);
        if (sourcesFirst) {
            source.reset();
            skintest::paintAt(meter.get(), 1, 1);
            meter.reset();
        } else {
            meter.reset();
            // Were the meter still registered with the source, this change could reach a destroyed
            // object.
            source->setFill("body", Qt::red); // told nobody
            source.reset();
        }
    }
}

using SkinItemSceneTeardownTest = QmlTest;

TEST_F(SkinItemSceneTeardownTest, ScenesOfSkinItemsAreReplacedAndTornDownCleanly)
{
    h.writeFile("bar.svg", kBarSvg);
    // The scene refers forward on purpose: the meter names "on", and both drawings name "art",
    // before those objects are declared.
    const QByteArray scene = R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    SvgItem { id: off; document: art; visible: false }
    ScalableSVGMeter { width: 40; height: 10; backGroundSVG: off; meterSVG: on; value: 0.5 }
    SvgItem { id: on; document: art; width: 10; height: 10 }
    SvgDocument { id: art; source: "bar.svg" }
    ScalableRectangle { width: 10; height: 10; radius: 3; cutTop: true }
}
)";
    // Loading again replaces the scene of the pass before, and each grab renders the scene first,
    // so items go away after they have been drawn.
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(h.load(scene), nullptr);
        h.view()->grabFramebuffer();
    }
    h.processEvents();
}

} // namespace
