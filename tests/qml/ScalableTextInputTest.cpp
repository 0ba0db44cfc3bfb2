/*
 * Drives a text field with key events and checks the string property bound to it. The shared setup
 * loads a scene in which the field's text follows the property's translator string and a change of
 * the text is written back, so a typed key has to pass from the window through the field into the
 * property before mapText can read it. The item around the field records the keys that the field
 * leaves unhandled. Each test sets its own text or cursor first, since the setup leaves "abc" in
 * the field.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include "qml/ScalableTextInput.h"
#include "translators/StringTranslator.h"

#include <QVariant>

namespace {

using namespace textitems;
using ScalableTextInputTest = QmlTest;

// Reads through the string translator, so the property has to hold a string state already, as
// SetUp gives it.
QString mapText(Property* p)
{
    return p->translator<StringTranslator>()->string();
}

// A field bound both ways to a string property, with the keyboard.
class BoundFieldTest : public QmlTest
{
protected:
    // The property gets its string state before the scene loads, because the binding reads
    // w.translator.string while the field is being built. Focus comes last: typed keys go to the
    // item that has it.
    void SetUp() override
    {
        property = h.createProperty("/Test/Name", makeStringState("abc"));
        root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\n"
                      "Item {\n"
                      "  Keys.onPressed: parentKeys.push(event.key)\n"
                      "  property var parentKeys: []\n"
                      "  ScalableTextInput {\n"
                      "    objectName: 'field'; width: 200; height: 30\n"
                      "    property QtObject w: Zorlet.getProperty('/Test/Name')\n"
                      "    text: w.translator.string\n"
                      "    onTextChanged: w.translator.string = text\n"
                      "  }\n}\n");
        ASSERT_NE(root, nullptr);
        field = root->findChild<ScalableTextInput*>("field");
        ASSERT_NE(field, nullptr);
        showView(h, 300, 60);
        focusItem(h, field);
    }

    vyr::ref_ptr<Property> property;
    QObject* root = nullptr;
    ScalableTextInput* field = nullptr;
};

TEST_F(BoundFieldTest, TypedKeysReachTheMapAndMapChangesShow)
{
    // The setup text is "abc", so 3 is its end and "de" is appended; with the cursor at 0 the map
    // would hold "deabc".
    field->setCursorPosition(3);
    typeText(h, "de");
    EXPECT_EQ(mapText(property.get()), "abcde");
    // This value shows in the field only if the binding on text has outlived the typing.
    property->translator<StringTranslator>()->setString("from the map");
    QmlHarness::processEvents();
    EXPECT_EQ(field->text(), "from the map");
}

// Characters arrive as one key each (a surrogate pair in one key's text, as a
// keyboard without an input method sends it) and reach the map as the same
// UTF-8; Backspace takes one code point, so an emoji goes whole and a
// combining accent leaves its base letter.
TEST_F(BoundFieldTest, UnicodeKeysArriveInTheMapAsTheSameBytes)
{
    // The German literal is split before its "e" because a hex escape takes in every hex digit
    // that follows it, and e is one.
    const struct
    {
        const char* name;
        QStringList keys;
        QByteArray utf8;
        QByteArray afterBackspace;
    } cases[] = {
        {"German", {"G", "r", QString::fromUtf8("ö"), QString::fromUtf8("ß"), "e"}, "Gr\xc3\xb6\xc3\x9f" "e",
         "Gr\xc3\xb6\xc3\x9f"},
        {"Japanese", {QString::fromUtf8("日"), QString::fromUtf8("本"), QString::fromUtf8("語")},
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"emoji", {"a", QString::fromUtf8("\xf0\x9f\x8e\xa7")}, "a\xf0\x9f\x8e\xa7", "a"},
        {"combining accent", {"e", QString::fromUtf8("\xcc\x81")}, "e\xcc\x81", "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the field also clears the map through onTextChanged, so a case does not inherit
        // the characters of the one before.
        field->setText(QString());
        for (const QString& key : c.keys)
            typeKey(h, Qt::Key_unknown, key);
        EXPECT_EQ(mapText(property.get()).toUtf8(), c.utf8);
        typeKey(h, Qt::Key_Backspace);
        EXPECT_EQ(mapText(property.get()).toUtf8(), c.afterBackspace);
    }
}

// The cursor and Delete take a letter with its accent as one character.
TEST_F(BoundFieldTest, CursorAndDeleteActOnWholeCharacters)
{
    // Four UTF-16 units: a, e, the accent, b. From 4 the first Left goes to 3 and the second to 1,
    // skipping 2 between the e and its accent. Delete then removes units 1 and 2 together.
    field->setText(QString::fromUtf8("ae\xcc\x81" "b"));
    field->setCursorPosition(4);
    typeKey(h, Qt::Key_Left);
    typeKey(h, Qt::Key_Left);
    EXPECT_EQ(field->cursorPosition(), 1);
    typeKey(h, Qt::Key_Delete);
    EXPECT_EQ(mapText(property.get()), "ab");
}

TEST_F(BoundFieldTest, SelectOutOfRangeChangesNothing)
{
    // The text has 6 characters, so 7 is the first position past the end. Two cases pair such a
    // bad end with a valid one, and even then no half of the selection may move.
    field->setText("tempo!");
    field->select(1, 3);
    const struct
    {
        int start, end;
    } cases[] = {{-1, 2}, {0, 7}, {7, 0}, {3, -2}, {-5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.end));
        field->select(c.start, c.end);
        EXPECT_EQ(field->selectionStart(), 1);
        EXPECT_EQ(field->selectionEnd(), 3);
        EXPECT_EQ(field->selectedText(), "em");
    }
}

TEST_F(BoundFieldTest, ArrowsLeavingTheTextReachTheParent)
{
    // The item around the field sees a key only when the field does not accept it. In "ab" the
    // cursor runs from 0 to 2, so Left at 0 and Right at 2 have nowhere to go, while either key at
    // 1 moves the cursor and stays in the field.
    field->setText("ab");
    const struct
    {
        const char* name;
        int cursor;
        Qt::Key key;
        bool toParent;
    } cases[] = {
        {"Up", 1, Qt::Key_Up, true},        {"Down", 1, Qt::Key_Down, true},
        {"Left at 0", 0, Qt::Key_Left, true}, {"Right at the end", 2, Qt::Key_Right, true},
        {"Left inside", 1, Qt::Key_Left, false}, {"Right inside", 1, Qt::Key_Right, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list lives as long as the scene; without this reset the count would include the keys
        // of earlier cases.
        root->setProperty("parentKeys", QVariantList());
        field->setCursorPosition(c.cursor);
        typeKey(h, c.key);
        const QVariantList keys = root->property("parentKeys").toList();
        EXPECT_EQ(keys.size(), c.toParent ? 1 : 0);
        if (c.toParent && !keys.isEmpty()) {
            EXPECT_EQ(keys.first().toInt(), int(c.key));
        }
    }
}

} // namespace
