/*
 * Checks the keyboard states that decide which keys the filter captures. Each state is an instance
 * of a named definition with an id from a pool; raised instances form a stack, and the top one
 * sets the filter's capture switch and pass keys, with "Default" in force when the stack is empty.
 * The tests drive the handler by id, then send keys under each state to a recording widget, follow
 * Caps Lock into its property in the state map, and finally use the shared handles and the window,
 * which raise and reset states on the same handler.
 */
#include "GuiTestSupport.h"
#include "KeyTarget.h"

#include "gui/KeyboardHandler.h"
#include "gui/ZorletKeyboardHandler.h"
#include "qml/KeyboardState.h"
#include "qml/ZorletScriptRoot.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <map>
#include <string>

namespace {

// The keys the filter lets through under "Default". Caps Lock is in the list, yet the filter still
// keeps it from widgets, as a test below shows.
const QList<int> defaultKeys = {Qt::Key_Meta, Qt::Key_Print, Qt::Key_CapsLock};
// Built from defaultKeys, which must stay above it: variables in one file are initialised from top
// to bottom. The order counts too, because the tests compare whole lists.
const QList<int> dialogKeys = defaultKeys + QList<int>{Qt::Key_Enter,     Qt::Key_Return, Qt::Key_Escape,
                                                       Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab};

// A focused widget that notes every key press it is given; it takes no text,
// so the keyboard state alone decides what reaches it.
class KeyRecorder : public KeyTarget
{
public:
    QString text() const { return typed; }
};

// The filter's state copied at one signal; the scan code is kept so that a release made by the
// filter can be matched to its press.
struct Report
{
    bool pressed;
    int key;
    uint32_t scanCode;
    bool autoRepeat;
};

class KeyboardStatesTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // The base creates the map, which the lines below use, so it has to run first.
        GuiTest::SetUp();
        map->createProperty(capsLock, "/Engine/ControlStates/CapsLock",
                            makeStringListState(0, 0, {QStringLiteral("Unlocked"), QStringLiteral("Locked")}), true);
        handler = std::make_unique<ZorletKeyboardHandler>(map.get());
        filter()->setCapsLockReader(nullptr); // each press toggles unless a test says otherwise
        edit.show();
        QApplication::setActiveWindow(&edit);
        edit.setFocus();
        // Tied to the filter of this handler. A test that puts another handler in its place gets
        // no more reports unless it connects again.
        QObject::connect(filter(), &Zorlet::KeyboardHandler::keyTriggered, [this] {
            reports.push_back({filter()->pressed(), filter()->key(), filter()->scanCode(), filter()->autoRepeat()});
        });
    }
    void TearDown() override
    {
        // The handler goes before the base clears up, the reverse of SetUp.
        handler.reset();
        GuiTest::TearDown();
    }

    // Asked for anew at each use, because some tests replace the handler and its filter with it.
    Zorlet::KeyboardHandler* filter() const { return handler->keyFilter(); }

    // A key event as the window system delivers it.
    void send(QEvent::Type type, int key, const QString& text = QString(), bool autoRepeat = false,
              quint32 scanCode = 0)
    {
        // The long constructor is needed to give a native scan code; the native key and modifiers
        // stay 0.
        QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, text, autoRepeat);
        // Marks the event as coming from the window system. Without it the filter would take the
        // event for the program's own and let it pass.
        QSpontaneKeyEvent::setSpontaneous(&event);
        // notify() and not sendEvent(), which would clear the mark just set.
        qApp->notify(&edit, &event);
    }
    void press(int key, const QString& text = QString()) { send(QEvent::KeyPress, key, text); }
    void release(int key, const QString& text = QString()) { send(QEvent::KeyRelease, key, text); }
    void stroke(int key, const QString& text = QString())
    {
        press(key, text);
        release(key, text);
    }
    // Index into the property's strings: 0 is "Unlocked", 1 is "Locked".
    int capsIndex() const { return capsLock->translator<StringListTranslator>()->index(); }

    vyr::ref_ptr<Property> capsLock;
    std::unique_ptr<ZorletKeyboardHandler> handler;
    KeyRecorder edit;
    std::vector<Report> reports;
};

TEST_F(KeyboardStatesTest, IdsFollowTheHandlersPool)
{
    EXPECT_EQ(handler->createState("Default"), 1);
    EXPECT_EQ(handler->createState("Dialog"), 2);
    EXPECT_EQ(handler->createState("All"), 3);
    // The pool gives the last returned id first, so after 2 and then 3 come back, the next two
    // states get 3 and then 2.
    handler->destroyState(2);
    handler->destroyState(3);
    EXPECT_EQ(handler->createState("Dialog"), 3);
    EXPECT_EQ(handler->createState("Dialog"), 2);
}

// Each step: 'c' creates the named definition under a label, 'r' raises,
// 'x' resets, 'd' destroys the labelled instance.
struct Step
{
    char op;
    const char* label;
    // Read by 'c' alone; the other steps leave it empty.
    const char* definition = "";
};

// One row: the steps to run and what must hold after them. The stack is written as labels from
// bottom to top, so the last label is the state in force.
struct StackCase
{
    const char* name;
    std::vector<Step> steps;
    const char* inForce;
    bool capture;
    QList<int> passKeys;
    std::vector<const char*> stack;
};

TEST_F(KeyboardStatesTest, TopOfTheStackConfiguresTheFilter)
{
    // For example, raising A, then D, then A again gives the stack D, A: a state has one place in
    // it, and raising moves that place to the top. "All" switches capture off, so its list of pass
    // keys is empty.
    const StackCase cases[] = {
        {"nothing raised", {}, "Default", true, defaultKeys, {}},
        {"creating leaves the filter", {{'c', "D", "Dialog"}, {'c', "A", "All"}}, "Default", true, defaultKeys, {}},
        {"raising changes it", {{'c', "D", "Dialog"}, {'r', "D"}}, "Dialog", true, dialogKeys, {"D"}},
        {"reset captures again", {{'c', "D", "Dialog"}, {'r', "D"}, {'x', "D"}}, "Default", true, defaultKeys, {}},
        {"All then Default captures",
         {{'c', "A", "All"}, {'c', "F", "Default"}, {'r', "A"}, {'r', "F"}},
         "Default",
         true,
         defaultKeys,
         {"A", "F"}},
        {"resetting Default passes all",
         {{'c', "A", "All"}, {'c', "F", "Default"}, {'r', "A"}, {'r', "F"}, {'x', "F"}},
         "All",
         false,
         {},
         {"A"}},
        {"raising one on the stack moves it to the top",
         {{'c', "A", "All"}, {'c', "D", "Dialog"}, {'r', "A"}, {'r', "D"}, {'r', "A"}},
         "All",
         false,
         {},
         {"D", "A"}},
        {"raising the top again keeps one entry",
         {{'c', "D", "Dialog"}, {'r', "D"}, {'r', "D"}},
         "Dialog",
         true,
         dialogKeys,
         {"D"}},
        {"resetting one not in force changes nothing",
         {{'c', "D", "Dialog"}, {'r', "D"}, {'c', "A", "All"}, {'x', "A"}},
         "Dialog",
         true,
         dialogKeys,
         {"D"}},
        {"destroying the top re-configures from the new top",
         {{'c', "A", "All"}, {'c', "D", "Dialog"}, {'r', "A"}, {'r', "D"}, {'d', "D"}},
         "All",
         false,
         {},
         {"A"}},
        {"destroying one below the top keeps the top",
         {{'c', "A", "All"}, {'c', "D", "Dialog"}, {'r', "A"}, {'r', "D"}, {'d', "A"}},
         "Dialog",
         true,
         dialogKeys,
         {"D"}},
        {"destroying one not in force changes nothing",
         {{'c', "A", "All"}, {'c', "D", "Dialog"}, {'r', "A"}, {'d', "D"}},
         "All",
         false,
         {},
         {"A"}},
    };
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handler for each row, so that no state raised by an earlier row is left on the
        // stack.
        handler = std::make_unique<ZorletKeyboardHandler>(map.get());
        LogCapture log;
        std::map<std::string, int> ids;
        for (const Step& step : c.steps) {
            switch (step.op) {
            // Only this step adds a label. The others use at(), which throws for an unknown one,
            // so a row has to create a state before it names it.
            case 'c': ids[step.label] = handler->createState(QString::fromLatin1(step.definition)); break;
            case 'r': handler->raiseState(ids.at(step.label)); break;
            case 'x': handler->resetState(ids.at(step.label)); break;
            case 'd': handler->destroyState(ids.at(step.label)); break;
            }
        }
        // Turns the labels into the ids this run handed out, since the handler's stack holds ids.
        QVector<int> stack;
        for (const char* label : c.stack)
            stack.append(ids.at(label));
        EXPECT_EQ(handler->activeStateName(), QString::fromLatin1(c.inForce));
        EXPECT_EQ(handler->stack(), stack);
        EXPECT_EQ(filter()->keyCaptureEnabled(), c.capture);
        EXPECT_EQ(filter()->passKeys(), c.passKeys);
        // Resetting or destroying a state that exists but is not raised is allowed, so no row may
        // log a warning.
        EXPECT_TRUE(log.of(QtWarningMsg).isEmpty()) << log.of(QtWarningMsg).join('\n').toStdString();
    }
}

TEST_F(KeyboardStatesTest, UnknownNameMakesADefaultInstanceWithAWarning)
{
    LogCapture log;
    const int id = handler->createState("Typing");
    ASSERT_EQ(log.of(QtWarningMsg).size(), 1);
    EXPECT_TRUE(log.of(QtWarningMsg).at(0).contains("No state named: Typing"));
    EXPECT_TRUE(log.of(QtWarningMsg).at(0).startsWith("GUI: ZorletKeyboardHandler::createState"));
    // "All" goes first because it switches capture off. Raising the other instance must switch it
    // on again, which shows that it really has the settings of "Default".
    const int all = handler->createState("All");
    handler->raiseState(all);
    handler->raiseState(id);
    EXPECT_TRUE(filter()->keyCaptureEnabled());
    EXPECT_EQ(filter()->passKeys(), defaultKeys);

    handler->createState(""); // no name: "Default" without a word
    EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
}

TEST_F(KeyboardStatesTest, IdsNotHandedOutAreRefusedWithAWarning)
{
    // A raised state as a witness: after each refused call, the stack and the pass keys must still
    // be those of this dialog.
    const int dialog = handler->createState("Dialog");
    handler->raiseState(dialog);
    const int gone = handler->createState("All");
    handler->destroyState(gone);

    const struct
    {
        const char* what;
        int id;
    } ids[] = {{"zero", 0}, {"negative", -1}, {"never given", 42}, {"destroyed", gone}};
    // Pointers to the three methods, so that each is tried with each bad id, twelve pairs in all.
    const struct
    {
        const char* signature;
        void (ZorletKeyboardHandler::*call)(int);
    } operations[] = {{"ZorletKeyboardHandler::destroyState(int)", &ZorletKeyboardHandler::destroyState},
                      {"ZorletKeyboardHandler::raiseState(int)", &ZorletKeyboardHandler::raiseState},
                      {"ZorletKeyboardHandler::resetState(int)", &ZorletKeyboardHandler::resetState}};
    for (const auto& op : operations) {
        for (const auto& c : ids) {
            SCOPED_TRACE(std::string(op.signature) + " " + c.what);
            LogCapture log;
            (handler.get()->*op.call)(c.id);
            // Comparing with a list of one string asks for exactly one warning, with the method's
            // signature and the refused id in it.
            EXPECT_EQ(log.of(QtWarningMsg),
                      QStringList(QStringLiteral("GUI: %1 Invalid keyboard state id: %2").arg(op.signature).arg(c.id)));
            EXPECT_EQ(handler->stack(), QVector<int>{dialog});
            EXPECT_EQ(filter()->passKeys(), dialogKeys);
        }
    }
    EXPECT_EQ(handler->createState("All"), gone); // the refused calls kept the pool as it was
}

// Keys as a real keyboard delivers them, under each state.
TEST_F(KeyboardStatesTest, DefaultReportsLettersAndLetMetaAndPrintThrough)
{
    stroke(Qt::Key_A, "a");
    press(Qt::Key_Meta);
    press(Qt::Key_Print);
    // Both reports belong to A, its press and its release; Meta and Print add none.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].key, int(Qt::Key_A));
    EXPECT_TRUE(reports[0].pressed);
    EXPECT_FALSE(reports[1].pressed);
    EXPECT_TRUE(edit.text().isEmpty());
    // The widget got the two pass keys and not A.
    EXPECT_EQ(edit.keys, (QList<int>{Qt::Key_Meta, Qt::Key_Print}));
}

TEST_F(KeyboardStatesTest, DialogLetsEditingKeysThroughAndCapturesLetters)
{
    handler->raiseState(handler->createState("Dialog"));
    // Tab is seen too because the recorder notes a key in event(), before the widget would use it
    // to move the focus.
    for (int key : {Qt::Key_Enter, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Tab})
        stroke(key);
    stroke(Qt::Key_B, "b");
    // Each stroke is a press and a release, but the recorder notes presses, so six strokes leave
    // six entries.
    EXPECT_EQ(edit.keys, (QList<int>{Qt::Key_Enter, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Backspace,
                                     Qt::Key_Delete, Qt::Key_Tab}));
    EXPECT_TRUE(edit.text().isEmpty());
    // The press and the release of B; the six editing keys were not reported.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].key, int(Qt::Key_B));
}

TEST_F(KeyboardStatesTest, AllPassesKeysAndReportsOnlyModifierReleases)
{
    handler->raiseState(handler->createState("All"));
    release(Qt::Key_Shift); // never pressed: handed on unreported
    EXPECT_TRUE(reports.empty());
    // These presses go to the widget unreported, but the filter remembers the keys as held, which
    // decides what happens at their releases below.
    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt})
        press(key);
    stroke(Qt::Key_C, "c");
    EXPECT_EQ(edit.keys, (QList<int>{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_C}));
    EXPECT_EQ(edit.text(), QStringLiteral("c"));
    EXPECT_TRUE(reports.empty());

    edit.keys.clear();
    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt})
        release(key);
    // Without capture, the release of a modifier seen going down is still reported, so whoever
    // follows the reports does not take it for held.
    ASSERT_EQ(reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(reports[i].pressed);
    EXPECT_EQ(reports[2].key, int(Qt::Key_Alt));
}

TEST_F(KeyboardStatesTest, AutoRepeatIsReportedOncePerRepeat)
{
    press(Qt::Key_D, "d");
    // A held key repeats as pairs of release and press, both marked as repeats.
    for (int i = 0; i < 3; ++i) {
        send(QEvent::KeyRelease, Qt::Key_D, "d", true);
        send(QEvent::KeyPress, Qt::Key_D, "d", true);
    }
    release(Qt::Key_D, "d");
    // One press, three repeated pairs and one release: 1 + 3 * 2 + 1 = 8.
    ASSERT_EQ(reports.size(), 8u);
    int repeatedPresses = 0;
    for (const Report& r : reports)
        repeatedPresses += r.autoRepeat && r.pressed;
    EXPECT_EQ(repeatedPresses, 3);
    EXPECT_FALSE(reports.front().autoRepeat);
    EXPECT_FALSE(reports.back().autoRepeat);
}

TEST_F(KeyboardStatesTest, ShiftHeldAcrossADeactivationIsReleasedOnceWithItsScanCode)
{
    send(QEvent::KeyPress, Qt::Key_Shift, QString(), false, 50);
    reports.clear();
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    // The first deactivation released the key, so the second finds nothing held and one report
    // remains.
    QApplication::sendEvent(qApp, &deactivate);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, int(Qt::Key_Shift));
    // The scan code from the press is carried into the release, although the deactivation event
    // has none.
    EXPECT_EQ(reports[0].scanCode, 50u);
    EXPECT_FALSE(reports[0].pressed);
}

TEST_F(KeyboardStatesTest, PostedKeyEventsPassUntouched)
{
    // Qt's queue owns the posted event. It arrives without the window system's mark, so even
    // "Default", which captures letters, leaves it alone.
    QCoreApplication::postEvent(&edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e"));
    QCoreApplication::sendPostedEvents(&edit, QEvent::KeyPress);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(edit.text(), QStringLiteral("e"));
}

TEST_F(KeyboardStatesTest, CapsLockOnlyMovesTheControlStateAndNeverReachesAWidget)
{
    QSignalSpy caps(filter(), &Zorlet::KeyboardHandler::capsLockTriggered);
    handler->raiseState(handler->createState("All")); // not even with everything passed
    // Without a reader the lock toggles at each press: the index goes to 1, the release keeps it,
    // and the next stroke takes it back to 0.
    press(Qt::Key_CapsLock);
    EXPECT_EQ(capsIndex(), 1);
    release(Qt::Key_CapsLock);
    EXPECT_EQ(capsIndex(), 1);
    stroke(Qt::Key_CapsLock);
    EXPECT_EQ(capsIndex(), 0);
    // Two presses and two releases each gave a signal, though the lock changed just twice.
    EXPECT_EQ(caps.count(), 4);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(edit.keys.isEmpty());
}

TEST_F(KeyboardStatesTest, ReadableLockCountsAsOffWhileTheKeyIsDown)
{
    bool locked = false;
    // Captures the variable by reference, so a later change to it is what the filter reads next.
    filter()->setCapsLockReader([&locked] { return locked; });
    // The index is 1 when the lock reads as on and the key is up. In the first and third rows the
    // lock is on but the key is down, so the index is 0; the second row, after the release, gives
    // 1.
    const struct
    {
        const char* what;
        QEvent::Type type;
        bool lockAfter;
        int index;
    } strokes[] = {
        {"switching on: the key is down", QEvent::KeyPress, true, 0},
        {"switching on: released", QEvent::KeyRelease, true, 1},
        {"switching off: at the press", QEvent::KeyPress, true, 0},
        {"switching off: released", QEvent::KeyRelease, false, 0},
    };
    for (const auto& s : strokes) {
        SCOPED_TRACE(s.what);
        // Set before the event goes out, because the filter reads the lock while it handles the
        // key.
        locked = s.lockAfter;
        send(s.type, Qt::Key_CapsLock);
        EXPECT_EQ(capsIndex(), s.index);
    }
}

TEST_F(KeyboardStatesTest, ReadableLockIsReadAgainWhenTheApplicationBecomesActive)
{
    bool locked = true;
    filter()->setCapsLockReader([&locked] { return locked; });
    QEvent activate(QEvent::ApplicationActivate);
    // No key event comes here: the activation itself makes the filter read the lock and move the
    // property.
    QApplication::sendEvent(qApp, &activate);
    EXPECT_EQ(capsIndex(), 1);
    locked = false; // released in another program
    QApplication::sendEvent(qApp, &activate);
    EXPECT_EQ(capsIndex(), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(KeyboardStatesTest, HandlerWithoutAMapOnlyTracksTheLock)
{
    handler = std::make_unique<ZorletKeyboardHandler>(nullptr);
    filter()->setCapsLockReader(nullptr);
    press(Qt::Key_CapsLock);
    EXPECT_TRUE(filter()->capsLockOn());
    // The filter knows the lock is on, but with no map to write to, the property keeps its first
    // index, 0.
    EXPECT_EQ(capsIndex(), 0);
}

// The handles the windows hold, through the window's own script root.
TEST_F(KeyboardStatesTest, HandleCopiesShareOneStateUntilTheLastGoes)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    ZorletKeyboardHandler* states = gui.keyboardHandler();
    KeyboardState first = KeyboardState::create("Dialog", gui.scriptRoot());
    const int id = first.id();
    {
        // The copy refers to the same state, not to a new one, so it can raise what the first
        // handle resets.
        KeyboardState second = first;
        second.raise();
        EXPECT_EQ(states->stack().last(), id);
        first.reset();
        EXPECT_FALSE(states->stack().contains(id));
        first.setRaised(true);
        EXPECT_EQ(states->stack().last(), id);
    }
    EXPECT_EQ(states->stack().last(), id); // one copy left
    LogCapture log;
    // Assigning an empty handle lets go of the last reference. That destroys the state, which
    // takes it off the stack and gives its id back.
    first = KeyboardState();
    EXPECT_FALSE(states->stack().contains(id));
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
    EXPECT_EQ(states->createState("Dialog"), id); // its id went back to the pool
}

TEST_F(KeyboardStatesTest, HandleDoesNothingOnceTheRootIsGone)
{
    // Declared outside the block so that it outlives the window and its script root.
    KeyboardState orphan;
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        orphan = KeyboardState::create("Dialog", gui.scriptRoot());
        EXPECT_GT(orphan.id(), 0);
    }
    LogCapture log;
    // The handle still has its old id, but with the root gone neither these calls nor giving up
    // the handle does anything, and none of them warns.
    orphan.raise();
    orphan.reset();
    orphan = KeyboardState();
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
}

TEST_F(KeyboardStatesTest, WindowKeepsDefaultInForceWhileItIsActive)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    ZorletKeyboardHandler* states = gui.keyboardHandler();
    // The recording widget was made active in SetUp, so the new window has not raised its state
    // yet.
    EXPECT_TRUE(states->stack().isEmpty());
    gui.show();
    QApplication::setActiveWindow(&gui);
    ASSERT_TRUE(gui.isActiveWindow());
    ASSERT_EQ(states->stack().size(), 1);
    EXPECT_EQ(states->activeStateName(), QStringLiteral("Default"));

    // A script dialog's state above it, then the window loses and regains the focus.
    const int dialog = states->createState("Dialog");
    states->raiseState(dialog);
    QApplication::setActiveWindow(&edit);
    // Losing the focus takes the window's own "Default" out from under the dialog's state, which
    // stays raised.
    EXPECT_EQ(states->stack(), QVector<int>{dialog});
    states->resetState(dialog);
    EXPECT_TRUE(states->stack().isEmpty());
    QApplication::setActiveWindow(&gui);
    // Becoming active again puts "Default" back, as a single entry.
    EXPECT_EQ(states->stack().size(), 1);
    EXPECT_EQ(gui.keyFilter(), states->keyFilter());
}

} // namespace
