/*
 * Sends mouse and key events to a tempo field in a shown view and checks the signals, edit mode,
 * text and focus that result. The fixture's signal connections write names into one log, so a
 * gesture is judged by the exact order of what it caused. Typing opens with a Shift-double-click
 * and ends with Return, Enter or finishEdit. The last test binds the field to a state property and
 * follows a value in both directions.
 */
#include "QmlTestHarness.h"
#include "TextItemTestSupport.h"

#include "qml/TempoTextEdit.h"
#include "translators/StringTranslator.h"

#include <QLocale>
#include <QSignalSpy>

#include <functional>

namespace {

using namespace textitems;

class TempoTextEditTest : public QmlTest
{
protected:
    void SetUp() override
    {
        QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\n"
                               "Item { ZorletTempoTextEdit { objectName: 'tempo'; width: 120; height: 30 } }\n");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use tempo
        // without checking it.
        ASSERT_NE(root, nullptr);
        tempo = root->findChild<TempoTextEdit*>("tempo");
        ASSERT_NE(tempo, nullptr);
        showView(h, 200, 60);
        // Makes a slot that appends one name to the log. The names passed in are string literals,
        // so the captured pointer stays valid.
        const auto note = [this](const char* name) { return [this, name] { log << name; }; };
        QObject::connect(tempo, &TempoTextEdit::tap, note("tap"));
        QObject::connect(tempo, &TempoTextEdit::reset, note("reset"));
        QObject::connect(tempo, &TempoTextEdit::edit, note("edit"));
        QObject::connect(tempo, &TempoTextEdit::endEdit, note("endEdit"));
        QObject::connect(tempo, &TempoTextEdit::learn, note("learn"));
        // No case below expects this name, so its arrival would fail the test: Return has to show
        // as endEdit or not at all.
        QObject::connect(tempo, &TempoTextEdit::accepted, note("accepted"));
    }

    // The gesture signals by name, in order.
    QStringList log;
    TempoTextEdit* tempo = nullptr;
};

TEST_F(TempoTextEditTest, MouseGesturesBecomeSignals)
{
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const struct
    {
        const char* name;
        std::function<void(QmlHarness&, QQuickItem*)> gesture;
        // Compared as a whole, so an extra, missing or misplaced signal fails the case.
        QStringList signalsSeen;
        bool editMode;
    } cases[] = {
        {"click", [](QmlHarness& h, QQuickItem* t) { click(h, t); }, {"tap"}, false},
        {"Shift-click", [&](QmlHarness& h, QQuickItem* t) { click(h, t, shift); }, {"reset"}, false},
        {"double-click", [](QmlHarness& h, QQuickItem* t) { doubleClick(h, t); }, {"tap", "tap"}, false},
        {"Shift-double-click", [&](QmlHarness& h, QQuickItem* t) { doubleClick(h, t, shift); },
         {"reset", "edit"}, true},
        {"two Shift-double-clicks",
         [&](QmlHarness& h, QQuickItem* t) {
             doubleClick(h, t, shift);
             // Typing is already open here. The second double-click adds one more reset but no
             // second edit.
             doubleClick(h, t, shift);
         },
         {"reset", "edit", "reset"}, true},
        {"right press",
         [](QmlHarness& h, QQuickItem* t) {
             sendMouse(h, t, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
             sendMouse(h, t, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
         },
         {"learn"}, false},
        {"right, then left with it",
         [](QmlHarness& h, QQuickItem* t) {
             sendMouse(h, t, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
             // The right button is still held, so the held set contains both. The button that
             // caused the event has to decide, giving tap rather than another learn.
             sendMouse(h, t, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
             sendMouse(h, t, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::RightButton);
             sendMouse(h, t, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
         },
         {"learn", "tap"}, false},
        {"right, then left with it and Shift",
         [&](QmlHarness& h, QQuickItem* t) {
             // Shift makes no difference to the right button, which still gives learn; it turns
             // only the left press into reset.
             sendMouse(h, t, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, shift);
             sendMouse(h, t, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton | Qt::RightButton, shift);
             sendMouse(h, t, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::RightButton, shift);
             sendMouse(h, t, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, shift);
         },
         {"learn", "reset"}, false},
        {"Return outside typing",
         [](QmlHarness& h, QQuickItem* t) {
             // Focus is given by hand so that the keys really arrive; the empty list then shows
             // that they were ignored outside typing.
             focusItem(h, t);
             typeKey(h, Qt::Key_Return, "\r");
             typeKey(h, Qt::Key_Enter, "\r");
         },
         {}, false},
        {"finishEdit outside typing",
         [](QmlHarness&, QQuickItem* t) { QMetaObject::invokeMethod(t, "finishEdit"); }, {}, false},
        {"Return ends typing once",
         [&](QmlHarness& h, QQuickItem* t) {
             doubleClick(h, t, shift);
             typeKey(h, Qt::Key_Return, "\r");
             // The first Return has closed typing, so this one must not send a second endEdit.
             typeKey(h, Qt::Key_Return, "\r");
         },
         {"reset", "edit", "endEdit"}, false},
        {"Enter ends typing",
         [&](QmlHarness& h, QQuickItem* t) {
             doubleClick(h, t, shift);
             typeKey(h, Qt::Key_Enter, "\r");
         },
         {"reset", "edit", "endEdit"}, false},
        {"finishEdit ends typing once",
         [&](QmlHarness& h, QQuickItem* t) {
             doubleClick(h, t, shift);
             QMetaObject::invokeMethod(t, "finishEdit");
             QMetaObject::invokeMethod(t, "finishEdit");
         },
         {"reset", "edit", "endEdit"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one field, and some leave typing open. Closing it and running the events
        // comes before the log is cleared, so that a leftover endEdit is not counted for the next
        // case.
        tempo->finishEdit();
        QmlHarness::processEvents();
        log.clear();
        c.gesture(h, tempo);
        QmlHarness::processEvents();
        EXPECT_EQ(log, c.signalsSeen);
        EXPECT_EQ(tempo->inEditMode(), c.editMode);
    }
}

TEST_F(TempoTextEditTest, OpeningTypingTakesTheKeyboard)
{
    // Nothing gives the field focus beforehand, so the focus checked next comes from the gesture
    // itself.
    doubleClick(h, tempo, Qt::ShiftModifier);
    EXPECT_TRUE(tempo->hasActiveFocus());
}

// Tempos from 20 to 400 with at most two decimals, "." as the point whatever
// the user's locale; out-of-range numbers may stand while typed.
TEST_F(TempoTextEditTest, TypedTemposAreCheckedAsTheyAreTyped)
{
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end. German writes the decimal point as a comma, which would show if the check followed the
    // locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    focusItem(h, tempo);
    // A third decimal is dropped, as in 128.555, and so is a comma, which turns 1,28 into 128. 15
    // has to stand although it is too low, since someone typing 150 passes through it.
    const struct
    {
        const char* typed;
        const char* stands;
        bool acceptable;
    } cases[] = {
        {"128.5", "128.5", true},  {"128.555", "128.55", true}, {"20", "20", true},
        {"400", "400", true},      {"15", "15", false},         {"401", "401", false},
        {"400.01", "400.01", false}, {"1,28", "128", true},     {"19.99", "19.99", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Typing adds to what is there, so each case starts from an empty field.
        tempo->setText(QString());
        typeText(h, c.typed);
        EXPECT_EQ(tempo->text(), c.stands);
        EXPECT_EQ(tempo->hasAcceptableInput(), c.acceptable);
    }
    // The checks in the loop do not stop the test when they fail, so this line is reached. An
    // ASSERT there would leave the German locale set for later tests.
    QLocale::setDefault(saved);
}

using TempoFieldQmlTest = QmlTest;

// The skin shows the deck's tempo and sends what was typed when typing ends.
TEST_F(TempoFieldQmlTest, FedFromAndWritingToAProperty)
{
    vyr::ref_ptr<Property> bpm = h.createProperty("/Test/Tempo", makeStringState("128.00"));
    // The text is bound to the translator's string. onEdit selects the old text so that typing
    // replaces it, and onEndEdit writes back only a tempo that passes the check.
    QObject* root = h.load("import QtQuick 2.0\nimport Zorlet 1.0\n"
                           "Item { ZorletTempoTextEdit {\n"
                           "  objectName: 'tempo'; width: 120; height: 30\n"
                           "  property QtObject w: Zorlet.getProperty('/Test/Tempo')\n"
                           "  text: w.translator.string\n"
                           "  onEdit: selectAll()\n"
                           "  onEndEdit: if (acceptableInput) w.translator.string = text\n"
                           "} }\n");
    ASSERT_NE(root, nullptr);
    auto* tempo = root->findChild<TempoTextEdit*>("tempo");
    ASSERT_NE(tempo, nullptr);
    showView(h, 200, 60);
    EXPECT_EQ(tempo->text(), "128.00");
    // A change from outside has to reach the field through the binding while nobody is typing.
    bpm->translator<StringTranslator>()->setString("126.40");
    QmlHarness::processEvents();
    EXPECT_EQ(tempo->text(), "126.40");

    doubleClick(h, tempo, Qt::ShiftModifier);
    typeText(h, "130.5");
    // The property keeps its old value while digits are typed; only the end of typing writes it.
    EXPECT_EQ(bpm->translator<StringTranslator>()->string(), "126.40");
    typeKey(h, Qt::Key_Return, "\r");
    // The text arrives as typed, 130.5, and is not padded to two decimals.
    EXPECT_EQ(bpm->translator<StringTranslator>()->string(), "130.5");
}

} // namespace
