/*
 * Checks what a skin can do with the QML module Zorlet. Each test calls registerQmlTypes, hands a
 * small QML document to a component on an engine of its own, creates the root object and then
 * looks at the C++ objects behind it. Registration has to come before setData, because the import
 * and the type names are resolved when the document is compiled. A document that does not compile
 * yields a null object, with the cause in errorString().
 */
#include "app/RegisterQmlTypes.h"
#include "translators/Translator.h"
#include "waveform/QmlWaveformOverviewWidget.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/SVGMarker.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>

namespace {

TEST(RegisterQmlTypesTest, TranslatorIsATypeOfTheZorletModule)
{
    registerQmlTypes();
    // QML type registrations belong to the process, not to an engine, so tests that share a
    // process repeat the call as well.
    registerQmlTypes(); // twice is harmless
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The empty URL gives the document no base address; it needs none, as it refers to nothing but
    // the module.
    component.setData("import Zorlet 1.0\nTranslator {}\n", QUrl());
    // The caller owns what create() returns. Declared after the engine and the component, the
    // object is destroyed before both.
    QScopedPointer<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_NE(qobject_cast<Translator*>(object.data()), nullptr);
}

// A skin may name the type of a deck's sampler, never create one.
TEST(RegisterQmlTypesTest, SamplerIsAnUncreatableTypeOfTheZorletModule)
{
    registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent holder(&engine);
    // Naming the type for a property needs no instance: the property just starts out null.
    holder.setData("import QtQuick 2.0\nimport Zorlet 1.0\nItem { property Sampler sampler }\n", QUrl());
    QScopedPointer<QObject> object(holder.create());
    EXPECT_TRUE(object) << holder.errorString().toStdString();
    QQmlComponent maker(&engine);
    maker.setData("import QtQuick 2.0\nimport Zorlet 1.0\nSampler {}\n", QUrl());
    QScopedPointer<QObject> made(maker.create());
    EXPECT_FALSE(made);
    // A null object alone would also follow from a failed import, so the message is checked to
    // tell the refusal apart.
    EXPECT_TRUE(maker.errorString().contains("FATAL ERROR!!!")) << maker.errorString().toStdString();
}

// A skin's deck view: markers from its SVG items, the item's look and
// behaviour written from QML.
TEST(RegisterQmlTypesTest, SkinDeclaresADeckWaveformWithItsMarkers)
{
    registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // One marker serves as both beat and quick cue marker. The ids link objects inside the
    // document only; C++ finds them by objectName.
    component.setData("import QtQuick 2.0\nimport Zorlet 1.0\n"
                      "Item {\n"
                      "  SvgItem { id: art }\n"
                      "  SVGMarker { id: beat; objectName: 'beat'; svg: art; topMargin: 6; bottomMargin: 4 }\n"
                      "  QmlWaveformWidget { objectName: 'deck'; width: 300; height: 80; svgBeatMarker: beat;\n"
                      "    svgQuickCueMarker: beat; speed: 8; lockZoom: true; secondsToDisplay: 5;\n"
                      "    topOffset: 2; externalControl: true; quickCueMarkerFontColor: 'white' }\n"
                      "}\n",
                      QUrl());
    QScopedPointer<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    // findChild searches the whole object tree below the root and matches both class and
    // objectName, so null can mean either is wrong.
    auto* deck = root->findChild<QmlWaveformWidget*>("deck");
    auto* beat = root->findChild<SVGMarker*>("beat");
    ASSERT_TRUE(deck && beat);
    EXPECT_EQ(deck->svgBeatMarker(), beat);
    // The speed is written as a percentage and read as a factor: 8 gives 1 + 8 / 100 = 1.08.
    EXPECT_NEAR(deck->speedFactor(), 1.08, 1e-6);
    EXPECT_FLOAT_EQ(deck->secondsToDisplay(), 5.0f);
    EXPECT_DOUBLE_EQ(beat->topMargin(), 6.0);
    EXPECT_NE(beat->svg(), nullptr);
}

// A skin's track overview: every property it may write, read back.
TEST(RegisterQmlTypesTest, SkinDeclaresATrackOverview)
{
    registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // A property that is unknown or read-only stops the whole document from compiling, so even
    // those without a check below, such as waveformElapsedPenColor, are shown to be writable.
    component.setData("import QtQuick 2.0\nimport Zorlet 1.0\n"
                      "Item {\n"
                      "  SvgItem { id: art }\n"
                      "  SVGMarker { id: quick; svg: art; topMargin: 6; bottomMargin: 4 }\n"
                      "  QmlWaveformOverviewWidget { objectName: 'overview'; width: 300; height: 40;\n"
                      "    trackPosition: 5; playing: true; backgroundBrushColor: 'black';\n"
                      "    waveformRemainingPenColor: 'white'; waveformElapsedPenColor: 'grey';\n"
                      "    waveformElapsedLoopPenColor: 'green'; waveformRemainingPenWidth: 1;\n"
                      "    waveformElapsedPenWidth: 2; waveformElapsedLoopPenWidth: 3;\n"
                      "    waveformBordersPenColor: 'blue'; waveformBordersPenWidth: 1;\n"
                      "    loopMarkerPenColor: 'lime'; loopMarkerPenWidth: 2; cueMarkerPenColor: 'orange';\n"
                      "    cueMarkerPenWidth: 2; partPainterPenWidth: 3; nowLinePenColor: 'red';\n"
                      "    nowLinePenWidth: 2; tempoAnchorsPenColor: 'yellow'; tempoAnchorsPenWidth: 1;\n"
                      "    svgQuickCueMarker: quick; quickCueMarkerFont.pixelSize: 9;\n"
                      "    quickCueMarkerFontColor: 'white'; topOffset: 3; bottomOffset: 10;\n"
                      "    drawLoopMarker: false; drawCueMarker: true; drawTempoAnchors: false;\n"
                      "    drawParts: false; drawDisplayedSpan: true; quickCueMarkerLabelPosition: 2 }\n"
                      "}\n",
                      QUrl());
    QScopedPointer<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* overview = root->findChild<QmlWaveformOverviewWidget*>("overview");
    ASSERT_TRUE(overview);
    // The 5 written in the document does not come back here.
    EXPECT_EQ(overview->trackPosition(), -1); // no sampler yet
    EXPECT_TRUE(overview->playing());
    EXPECT_EQ(overview->backgroundBrushColor(), QColor("black"));
    EXPECT_EQ(overview->waveformRemainingPenColor(), QColor("white"));
    EXPECT_EQ(overview->waveformElapsedLoopPenColor(), QColor("green"));
    EXPECT_EQ(overview->waveformElapsedPenWidth(), 2);
    EXPECT_EQ(overview->waveformBordersPenColor(), QColor("blue"));
    EXPECT_EQ(overview->loopMarkerPenWidth(), 2);
    EXPECT_EQ(overview->cueMarkerPenColor(), QColor("orange"));
    EXPECT_EQ(overview->partPainterPenWidth(), 3);
    EXPECT_EQ(overview->nowLinePenColor(), QColor("red"));
    EXPECT_EQ(overview->tempoAnchorsPenColor(), QColor("yellow"));
    EXPECT_NE(overview->svgQuickCueMarker(), nullptr);
    // Setting pixelSize alone makes QML read the font, change that one field and write the font
    // back, so the property needs a working getter and setter.
    EXPECT_EQ(overview->quickCueMarkerFont().pixelSize(), 9);
    EXPECT_EQ(overview->quickCueMarkerFontColor(), QColor("white"));
    EXPECT_FLOAT_EQ(overview->topOffset(), 3.0f);
    EXPECT_FLOAT_EQ(overview->bottomOffset(), 10.0f);
    // Both true and false occur among these switches, so getters that all gave the same value
    // would fail.
    EXPECT_FALSE(overview->drawLoopMarker());
    EXPECT_TRUE(overview->drawCueMarker());
    EXPECT_FALSE(overview->drawTempoAnchors());
    EXPECT_FALSE(overview->drawParts());
    EXPECT_TRUE(overview->drawDisplayedSpan());
    EXPECT_EQ(overview->quickCueMarkerLabelPosition(), 2);
}

} // namespace
