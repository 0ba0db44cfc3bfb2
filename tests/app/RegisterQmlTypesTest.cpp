#include "app/RegisterQmlTypes.h"
#include "translators/Translator.h"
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
    registerQmlTypes(); // twice is harmless
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Zorlet 1.0\nTranslator {}\n", QUrl());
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
    holder.setData("import QtQuick 2.0\nimport Zorlet 1.0\nItem { property Sampler sampler }\n", QUrl());
    QScopedPointer<QObject> object(holder.create());
    EXPECT_TRUE(object) << holder.errorString().toStdString();
    QQmlComponent maker(&engine);
    maker.setData("import QtQuick 2.0\nimport Zorlet 1.0\nSampler {}\n", QUrl());
    QScopedPointer<QObject> made(maker.create());
    EXPECT_FALSE(made);
    EXPECT_TRUE(maker.errorString().contains("FATAL ERROR!!!")) << maker.errorString().toStdString();
}

// A skin's deck view: markers from its SVG items, the item's look and
// behaviour written from QML.
TEST(RegisterQmlTypesTest, SkinDeclaresADeckWaveformWithItsMarkers)
{
    registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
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
    auto* deck = root->findChild<QmlWaveformWidget*>("deck");
    auto* beat = root->findChild<SVGMarker*>("beat");
    ASSERT_TRUE(deck && beat);
    EXPECT_EQ(deck->svgBeatMarker(), beat);
    EXPECT_NEAR(deck->speedFactor(), 1.08, 1e-6);
    EXPECT_FLOAT_EQ(deck->secondsToDisplay(), 5.0f);
    EXPECT_DOUBLE_EQ(beat->topMargin(), 6.0);
    EXPECT_NE(beat->svg(), nullptr);
}

} // namespace
