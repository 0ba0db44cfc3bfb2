/*
 * Checks what QML sees of the types behind "import Zorlet 1.0": that the listed ones can be
 * created by name, that an effect is not among them, and that wrappers declared straight in QML do
 * no harm. Each test loads a small scene through the fixture's harness and reads results back as
 * properties of the root object. The fixture fails on leftover warnings, so a test that expects a
 * load error has to take them itself.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "qml/VyrDeclarativeFont.h"
#include "qml/ZorletChildListPropertyModel.h"
#include "qml/ZorletFontProperty.h"
#include "qml/ZorletStringListPropertyModel.h"
#include "translators/StringTranslator.h"
#include "translators/Translator.h"

#include <QFont>
#include <QVariant>

namespace {

using QmlTypesTest = QmlTest;

TEST_F(QmlTypesTest, EachBridgeTypeIsCreatedFromQmlByItsName)
{
    // The QML name and the C++ class often differ, as with DropZone and QmlDropZone, so both are
    // spelled out.
    const struct
    {
        const char* name;
        const char* className;
    } cases[] = {
        {"VYRFont", "VyrDeclarativeFont"},
        {"QObjProperty", "QObjProperty"},
        {"QObjColorProperty", "QObjColorProperty"},
        {"FontProperty", "ZorletFontProperty"},
        {"ZorletStringListPropertyModel", "ZorletStringListPropertyModel"},
        {"ZorletChildListPropertyModel", "ZorletChildListPropertyModel"},
        {"Translator", "Translator"},
        {"ZorletTempoTextEdit", "TempoTextEdit"},
        {"ScalableText", "ScalableText"},
        {"ScalableTextInput", "ScalableTextInput"},
        {"DropZone", "QmlDropZone"},
        {"DragZone", "QmlDragZone"},
        {"FileDragZone", "QmlFileDragZone"},
        {"CursorHidingMouseArea", "CursorHidingMouseArea"},
        {"DeclarativeMouseAndWheelArea", "DeclarativeMouseAndWheelArea"},
    };
    LogCapture log; // the declared wrappers and translator log their misuse
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The object is the value of a QtObject property, not a child of the Item, so types that
        // are not visual fit as well and C++ can fetch each one as "made".
        QObject* root = h.load(QByteArray("import QtQuick 2.0\nimport Zorlet 1.0\nItem {\n"
                                          "    property QtObject made: ")
                               + c.name + " {}\n}\n");
        ASSERT_NE(root, nullptr) << h.takeWarnings().join('\n').toStdString();
        QObject* made = root->property("made").value<QObject*>();
        ASSERT_NE(made, nullptr);
        // This works because the braces are empty: an object that declares properties of its own
        // in QML gets a generated class name instead.
        EXPECT_STREQ(made->metaObject()->className(), c.className);
    }
}

TEST_F(QmlTypesTest, EffectsAreUnknownWithOnlyZorletImported)
{
    EXPECT_EQ(h.load("import QtQuick 2.0\nimport Zorlet 1.0\nBlur {}\n"), nullptr);
    const QStringList warnings = h.takeWarnings();
    // An assertion, since first() must not be called on an empty list.
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().contains("Blur is not a type")) << warnings.first().toStdString();
}

TEST_F(QmlTypesTest, DeclaredWrappersLogTheFatalLineAndStayInert)
{
    h.createProperty("/Test/Colour", makeStringState("#00ff00"));
    // Has to exist before the load, because the wrappers log while the scene is being created.
    LogCapture log;
    QObject* root = h.load(R"(import QtQuick 2.0
import Zorlet 1.0
Item {
    QObjProperty { id: plain }
    QObjColorProperty { id: colour }
    property int plainType: plain.translatorType
    property bool plainHasTranslator: plain.translator !== null
    property color colourValue: colour.color
    function paint() { colour.green = 255 }
}
)");
    ASSERT_NE(root, nullptr);
    const QStringList critical = log.of(QtCriticalMsg);
    // One line for each of the two declared wrappers; the one for the colour is expected second.
    ASSERT_EQ(critical.size(), 2);
    EXPECT_TRUE(critical[0].startsWith("FATAL ERROR!!!")) << critical[0].toStdString();
    EXPECT_TRUE(critical[1].contains("QObjColorProperty"));

    // The scene runs on around wrappers that stand for nothing.
    EXPECT_EQ(root->property("plainType").toInt(), -1);
    EXPECT_FALSE(root->property("plainHasTranslator").toBool());
    EXPECT_EQ(root->property("colourValue").value<QColor>(), QColor(255, 0, 0));
    // The call runs at once, on the same thread. Had the write been taken, red (255, 0, 0) would
    // have become (255, 255, 0).
    QMetaObject::invokeMethod(root, "paint");
    EXPECT_EQ(root->property("colourValue").value<QColor>(), QColor(255, 0, 0));
}

TEST_F(QmlTypesTest, DeclaredFontPropertyHasTheDefaultFont)
{
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\nItem {\n"
                           "    FontProperty { id: f }\n    property font shown: f.font\n}\n");
    ASSERT_NE(root, nullptr);
    // The font passes through a QML binding first, so this also shows that the wrapper's font can
    // be read from a scene.
    EXPECT_EQ(root->property("shown").value<QFont>(), QFont());
}

} // namespace
