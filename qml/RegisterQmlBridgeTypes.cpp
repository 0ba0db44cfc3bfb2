/*
 * Ties the names skins write in QML to the C++ classes that stand behind them, in two modules:
 * "Zorlet" for items, wrappers and models, and "Effects" for the graphics effects. The quoted
 * names are what skin files depend on: a class can be renamed freely, but a changed string stops
 * the skins that use it from loading. The work is done once per process.
 */
#include "qml/RegisterQmlBridgeTypes.h"

#include "qml/CursorHidingMouseArea.h"
#include "qml/DeclarativeMouseAndWheelArea.h"
#include "qml/DeclarativeSvgDocument.h"
#include "qml/DeclarativeSvgItem.h"
#include "qml/GraphicsEffectItems.h"
#include "qml/QObjColorProperty.h"
#include "qml/QmlDragZone.h"
#include "qml/QmlDropZone.h"
#include "qml/QmlFileDragZone.h"
#include "qml/QObjProperty.h"
#include "qml/ScalableRectangle.h"
#include "qml/ScalableRectangleBorder.h"
#include "qml/ScalableSVGMeter.h"
#include "qml/ScalableText.h"
#include "qml/ScalableTextInput.h"
#include "qml/TempoTextEdit.h"
#include "qml/VyrDeclarativeFont.h"
#include "qml/ZorletChildListPropertyModel.h"
#include "qml/ZorletFontProperty.h"
#include "qml/ZorletStringListPropertyModel.h"
#include "translators/Translator.h"

#include <QtQml>

void registerQmlBridgeTypes()
{
    // A plain flag without a lock, so calls must stay on one thread.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // The wrappers stay creatable so that a skin declaring one still loads;
    // what it gets is inert and logged.
    qmlRegisterType<VyrDeclarativeFont>("Zorlet", 1, 0, "VYRFont");
    qmlRegisterType<CursorHidingMouseArea>("Zorlet", 1, 0, "CursorHidingMouseArea");
    qmlRegisterType<DeclarativeMouseAndWheelArea>("Zorlet", 1, 0, "DeclarativeMouseAndWheelArea");
    qmlRegisterType<TempoTextEdit>("Zorlet", 1, 0, "ZorletTempoTextEdit");
    qmlRegisterType<QObjProperty>("Zorlet", 1, 0, "QObjProperty");
    qmlRegisterType<QObjColorProperty>("Zorlet", 1, 0, "QObjColorProperty");
    qmlRegisterType<ZorletFontProperty>("Zorlet", 1, 0, "FontProperty");
    qmlRegisterType<ZorletStringListPropertyModel>("Zorlet", 1, 0, "ZorletStringListPropertyModel");
    qmlRegisterType<ZorletChildListPropertyModel>("Zorlet", 1, 0, "ZorletChildListPropertyModel");
    qmlRegisterType<Translator>("Zorlet", 1, 0, "Translator");
    // From here on several QML names drop the class's prefix, so QmlDropZone is written as
    // DropZone in a skin.
    qmlRegisterType<QmlDropZone>("Zorlet", 1, 0, "DropZone");
    qmlRegisterType<QmlDragZone>("Zorlet", 1, 0, "DragZone");
    qmlRegisterType<QmlFileDragZone>("Zorlet", 1, 0, "FileDragZone");
    qmlRegisterType<ScalableRectangle>("Zorlet", 1, 0, "ScalableRectangle");
    // Registered without a name: QML must know the type to resolve border.width and border.color,
    // but a skin cannot create a border by itself.
    qmlRegisterAnonymousType<ScalableRectangleBorder>("Zorlet", 1);
    qmlRegisterType<ScalableSVGMeter>("Zorlet", 1, 0, "ScalableSVGMeter");
    // Members that QQuickText marks with a revision stay hidden from an import until that revision
    // is registered for it, which the next call does.
    qmlRegisterType<ScalableText>("Zorlet", 1, 0, "ScalableText");
    // A skin's label places its line by paddings and reads the font its fit
    // drew (QtQuick's Text of Qt 5.9 and later).
    qmlRegisterRevision<QQuickText, 9>("Zorlet", 1, 0);
    qmlRegisterType<ScalableTextInput>("Zorlet", 1, 0, "ScalableTextInput");
    qmlRegisterType<DeclarativeSvgDocument>("Zorlet", 1, 0, "SvgDocument");
    qmlRegisterType<DeclarativeSvgItem>("Zorlet", 1, 0, "SvgItem");
    // These need their own import, "Effects" 1.0; importing "Zorlet" does not bring them in.
    qmlRegisterType<BlurEffectItem>("Effects", 1, 0, "Blur");
    qmlRegisterType<ColorizeEffectItem>("Effects", 1, 0, "Colorize");
    qmlRegisterType<DropShadowEffectItem>("Effects", 1, 0, "DropShadow");
    qmlRegisterType<OpacityEffectItem>("Effects", 1, 0, "Opacity");
}
