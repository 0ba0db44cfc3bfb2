/*
 * Checks that property values travel both ways between the C++ translators and QML bindings. Each
 * test creates a property in the harness's map, loads a small scene that looks it up by path
 * through Zorlet, changes the value from C++ and reads the bound QML property, then calls the
 * scene's edit() and reads the value back in C++. All of it runs on one thread without processing
 * events, so both directions have to work synchronously.
 */
#include "QmlTestHarness.h"

#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QVariant>

#include <functional>

namespace {

using BindingTest = QmlTest;

// A translator value bound in QML follows the map, and a QML write reaches it.
TEST_F(BindingTest, TranslatorValuesFollowTheMapAndQmlWritesReachIt)
{
    struct Case
    {
        const char* name;
        const char* path;
        State initial;
        const char* bound;       // QML expression over "w", the wrapper
        const char* write;       // QML statement over "w"
        std::function<void(Property*)> change;
        QVariant afterChange;
        std::function<QVariant(Property*)> stored;
        QVariant afterWrite;
    };
    // Two rows check more than a plain round trip. The integer row writes 250 to a property with
    // the range 0 to 100 and expects 100 to be stored. The string list row binds the text but
    // writes the index: index 2 shows "Hybrid", and the QML write then leaves index 1.
    const Case cases[] = {
        {"string", "/Test/Text", makeStringState("first"), "w.translator.string", "w.translator.string = 'typed'",
         [](Property* p) { p->translator<StringTranslator>()->setString("second"); }, "second",
         [](Property* p) { return QVariant(p->translator<StringTranslator>()->string()); }, "typed"},
        {"two-state", "/Test/Switch", makeTwoStateState(0, 0, "Off", "On"), "w.translator.state",
         "w.translator.state = false", [](Property* p) { p->translator<TwoStateTranslator>()->setOn(true); }, true,
         [](Property* p) { return QVariant(p->translator<TwoStateTranslator>()->isOn()); }, false},
        {"integer", "/Test/Count", makeIntegerState(1, 0, 100), "w.translator.value", "w.translator.value = 250",
         [](Property* p) { p->translator<IntegerTranslator>()->setValue(42); }, 42,
         [](Property* p) { return QVariant(p->translator<IntegerTranslator>()->value()); }, 100},
        {"string list", "/Test/Mode", makeStringListState(0, 0, {"Vinyl", "CDJ", "Hybrid"}), "w.translator.string",
         "w.translator.index = 1", [](Property* p) { p->translator<StringListTranslator>()->setIndex(2); },
         "Hybrid", [](Property* p) { return QVariant(p->translator<StringListTranslator>()->index()); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vyr::ref_ptr<Property> p = h.createProperty(c.path, c.initial);
        // The expressions are pasted into the source as they are, and the path sits between single
        // quotes, so a row must not use a single quote in its path.
        QObject* root = h.load(QByteArray("import QtQuick 2.0\nItem {\n    property QtObject w: Zorlet.getProperty('")
                               + c.path + "')\n    property var shown: " + c.bound
                               + "\n    function edit() { " + c.write + " }\n}\n");
        ASSERT_NE(root, nullptr);
        c.change(p.get());
        // Read straight after the change: a binding that updated only through the event loop would
        // still show the initial value here.
        EXPECT_EQ(root->property("shown"), c.afterChange);
        QMetaObject::invokeMethod(root, "edit");
        EXPECT_EQ(c.stored(p.get()), c.afterWrite);
    }
}

TEST_F(BindingTest, ColourComponentsWrittenInQmlReachTheText)
{
    vyr::ref_ptr<Property> p = h.createProperty("/Scheme/Background", makeStringState("#102030"));
    QObject* root = h.load(R"(import QtQuick 2.0
Rectangle {
    property QtObject c: Zorlet.getColorProperty('/Scheme/Background')
    color: c.color
    property int red: c.red
    function edit() { c.blue = 255; c.alpha = 128 }
}
)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("color").value<QColor>(), QColor(0x10, 0x20, 0x30));
    p->translator<StringTranslator>()->setString("#ff0000");
    EXPECT_EQ(root->property("red").toInt(), 255);
    QMetaObject::invokeMethod(root, "edit");
    // The text carries alpha last. From #ff0000, blue = 255 gives ff00ff and alpha = 128 adds 80,
    // so the second component write must keep what the first one stored.
    EXPECT_EQ(p->translator<StringTranslator>()->string(), "#ff00ff80");
    EXPECT_EQ(root->property("color").value<QColor>(), QColor(255, 0, 255, 128));
}

} // namespace
