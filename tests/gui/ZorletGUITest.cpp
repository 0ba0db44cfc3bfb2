/*
 * Builds real ZorletGUI windows on the fixture's property map and checks both directions of their
 * link: what a window writes under /GUI and the engine's properties, and how it reacts when those
 * change. A typical test prepares properties, a saved-state reader or skins first, constructs the
 * window, then works through the map and reads the result back through typed translators. Tests
 * that need a loaded skin call init() and then loadZorletUI(), in that order. The expected leaves
 * stand in one table, guiLeaves(), shared by the tests on start values and on restored values.
 */
#include "GuiTestSupport.h"

#include "gui/KeyboardHandler.h"
#include "gui/ZorletKeyboardHandler.h"
#include "gui/ZorletStyle.h"
#include "gui/ZorletDeclarativeView.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/ChildList.h"
#include "tests/state/StateTestSupport.h"
#include "state/StateTypes.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "waveform/WaveformViewControl.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

#include <climits>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

using ZorletGUITest = GuiTest;

// One row of the expected /GUI tree. observed says whether the window itself watches the property,
// listed whether the name appears in the child list, and forced whether a saved value is
// overridden at start. Listing and forcing are separate: SaveScheme is listed yet still starts
// empty.
struct Leaf
{
    const char* name;
    // Compared as a whole State, so the second number, the texts and the entries count as well as
    // the current value.
    State initial;
    State saved; // another value of the same kind
    bool observed;
    bool listed;
    // A saved value survives when listed is true and this is false; an unlisted leaf starts afresh
    // whatever stands here, as SamplerScrollIndex does.
    bool forced;
};

// Builds the table anew on each call. A saved state has to differ from the initial one, or the
// restore test could not tell them apart; for SchemeColorList the entries alone make that
// difference, since both of its indexes are 0.
std::vector<Leaf> guiLeaves()
{
    const QStringList fx = {"1-2", "3-4", "FX", "VST", "UNITED"};
    const QStringList racks = {"A", "B", "C", "D"};
    // MaximizedBrowser may come back on from a saved state while MaximizedWaveforms is forced off.
    // The two therefore cannot both be on after a restore, which fits the rule that they exclude
    // each other.
    std::vector<Leaf> leaves = {
        {"SelectLanguage", makeStringListState(-1, -1, {}), makeStringListState(0, 0, {"Deutsch"}), true, false, true},
        {"SelectScheme", makeStringListState(0, 0, {}), makeStringListState(1, 1, {"a", "b"}), true, false, true},
        {"SaveScheme", makeStringState(""), makeStringState("x.scheme"), true, true, true},
        {"NewScheme", makeStringState(""), makeStringState("New"), true, true, true},
        {"DuplicateScheme", makeStringState(""), makeStringState("Copy"), true, true, true},
        {"DeleteScheme", makeTriggerActionState(0, 0, "", ""), makeTriggerActionState(1, 0, "", ""), true, true, true},
        {"ApplySchemeChange", makeTriggerActionState(0, 0, "", ""), makeTriggerActionState(1, 0, "", ""), true, true,
         true},
        {"ShowDeckAssignment", makeTwoStateState(1, 1, "No", "Yes"), makeTwoStateState(0, 1, "No", "Yes"), true, true,
         false},
        {"HideMixer", makeTwoStateState(0, 0, "Shown", "Hidden"), makeTwoStateState(1, 0, "Shown", "Hidden"), true, true,
         false},
        {"HideSampler", makeTwoStateState(0, 0, "Shown", "Hidden"), makeTwoStateState(1, 0, "Shown", "Hidden"), true,
         true, false},
        {"MaximizedBrowser", makeTwoStateState(0, 0, "Normal", "Maximized"),
         makeTwoStateState(1, 0, "Normal", "Maximized"), true, true, false},
        {"MaximizedWaveforms", makeTwoStateState(0, 0, "Normal", "Maximized"),
         makeTwoStateState(1, 0, "Normal", "Maximized"), true, true, true},
        {"ShowPreferences", makeTriggerActionState(0, 0, "Idle", "Show"), makeTriggerActionState(1, 0, "Idle", "Show"),
         false, false, true},
        {"LockZoom", makeTwoStateState(0, 0, "Yes", "No"), makeTwoStateState(1, 0, "Yes", "No"), true, true, false},
        {"SchemeColorList", makeStringListState(0, 0, {}), makeStringListState(0, 0, {"/Background"}), false, false,
         true},
        {"SamplerScrollIndex", makeIntegerState(0, INT32_MIN, INT32_MAX), makeIntegerState(7, INT32_MIN, INT32_MAX),
         false, false, false},
        {"IncrementSamplerScrollIndex", makeHoldActionState(0, 0, "", ""), makeHoldActionState(1, 0, "", ""), false,
         false, false},
        {"DecrementSamplerScrollIndex", makeHoldActionState(0, 0, "", ""), makeHoldActionState(1, 0, "", ""), false,
         false, false},
    };
    // Leaf holds a bare const char*, so the composed names need storage that outlives this
    // function. Each call assigns the arrays again, so names taken from an earlier result must not
    // be used after a later call. Six view names and two rack names fill the eight places.
    static QByteArray names[8];
    for (int i = 0; i < 6; ++i) {
        names[i] = QByteArray("FxViewStates") + QByteArray::number(i);
        // Starts at index 2, "FX", and is saved at index 4, "UNITED"; the second number stays 2 in
        // both states.
        leaves.push_back({names[i].constData(), makeStringListState(2, 2, fx), makeStringListState(4, 2, fx), false,
                          true, false});
    }
    for (int i = 0; i < 2; ++i) {
        // The racks take places 6 and 7, behind the six view names. A longer first loop needs this
        // offset and the array size changed with it.
        names[6 + i] = QByteArray("FxRackViewStates") + QByteArray::number(i);
        leaves.push_back({names[6 + i].constData(), makeStringListState(0, 0, racks),
                          makeStringListState(3, 0, racks), false, true, false});
    }
    return leaves;
}

// A missing child list counts as not listed instead of being dereferenced, so a test reports a
// failed expectation rather than crashing.
bool isListed(const vyr::ref_ptr<Property>& children, const char* name)
{
    return children && ChildList::contains(children->state(), name);
}

TEST_F(ZorletGUITest, IsTheGuiNodeAndPublishesTheProcessId)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.path(), QByteArray("/GUI"));
    // The process id is published as text, hence the comparison with a string. The constructor
    // alone must do this, as init() is not called here.
    EXPECT_EQ(pid->translator<StringTranslator>()->string(), QString::number(getpid()));
    EXPECT_EQ(gui.windowTitle(), QStringLiteral("Vesklin"));
    EXPECT_EQ(gui.size(), QSize(815, 706));
    ASSERT_NE(gui.keyFilter(), nullptr);
}

// Runs without a reader, so what it sees are the window's own start values. The type is checked
// apart from the state to make a wrong kind of property easy to tell from a wrong value.
TEST_F(ZorletGUITest, EveryGuiLeafStartsWithItsKindValueAndListing)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    for (const Leaf& leaf : guiLeaves()) {
        vyr::ref_ptr<Property> p = map->property(QByteArray("/GUI/") + leaf.name);
        EXPECT_EQ(p->type(), leaf.initial._type) << leaf.name;
        EXPECT_TRUE(p->state() == leaf.initial) << leaf.name;
        EXPECT_EQ(isListed(gui.childrenProperty(), leaf.name), leaf.listed) << leaf.name;
        EXPECT_EQ(p->hasObserver(&gui), leaf.observed) << leaf.name;
    }
    EXPECT_TRUE(isListed(gui.childrenProperty(), "Scripted"));
    // The Scripted branch has a child list of its own even before a script has created anything in
    // it.
    EXPECT_EQ(map->property("/GUI/Scripted/children")->type(), StateType::ChildList);
}

TEST_F(ZorletGUITest, SavedStateStaysOnlyForListedUnforcedLeaves)
{
    std::map<QString, State> saved;
    // Every leaf gets a saved value, including those that must ignore it; otherwise a fresh start
    // would prove nothing.
    for (const Leaf& leaf : guiLeaves())
        saved[QStringLiteral("/GUI/") + leaf.name] = leaf.saved;
    vyr::ref_ptr<statetest::MemoryReader> reader(new statetest::MemoryReader(saved));
    reader->map = map;
    // Has to be in place before the window is constructed, because the leaves are created in the
    // constructor and take up saved values there.
    map->setDeSerializer(reader.get());
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        // Taken away as soon as the leaves exist, so the lookups below read what the constructor
        // left and the second window finds no reader.
        map->setDeSerializer(nullptr);
        for (const Leaf& leaf : guiLeaves()) {
            // HideMixer is listed and unforced and keeps its 1. ApplySchemeChange is listed but
            // forced and goes back to 0. IncrementSamplerScrollIndex is neither and starts at 0
            // too.
            const bool keepsSaved = leaf.listed && !leaf.forced;
            EXPECT_TRUE(map->property(QByteArray("/GUI/") + leaf.name)->state() == (keepsSaved ? leaf.saved : leaf.initial))
                << leaf.name << (keepsSaved ? " should keep the saved value" : " should start afresh");
        }
    }
    // Without a reader, the next window starts every leaf afresh.
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    for (const Leaf& leaf : guiLeaves())
        EXPECT_TRUE(map->property(QByteArray("/GUI/") + leaf.name)->state() == leaf.initial) << leaf.name;
}

TEST_F(ZorletGUITest, ScriptedPropertiesAreListedWhenPersistentAndNeverForced)
{
    vyr::ref_ptr<statetest::MemoryReader> reader(new statetest::MemoryReader(
        {{"/GUI/Scripted/Kept", makeTwoStateState(1, 0, "Off", "On")},
         {"/GUI/Scripted/Passing", makeTwoStateState(1, 0, "Off", "On")}}));
    reader->map = map;
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    // Set after the window is built, so the reader can affect just the two properties created
    // next.
    map->setDeSerializer(reader.get());
    // The last argument makes the property persistent: it is then listed and takes the saved 1
    // over the 0 given here. With false, the saved 1 is ignored and the 0 stays.
    gui.createScriptedProperty("Kept", makeTwoStateState(0, 0, "Off", "On"), true);
    gui.createScriptedProperty("Passing", makeTwoStateState(0, 0, "Off", "On"), false);
    map->setDeSerializer(nullptr);

    vyr::ref_ptr<Property> children = map->property("/GUI/Scripted/children");
    EXPECT_TRUE(isListed(children, "Kept"));
    EXPECT_FALSE(isListed(children, "Passing"));
    EXPECT_TRUE(map->property("/GUI/Scripted/Kept")->translator<TwoStateTranslator>()->isOn());
    EXPECT_FALSE(map->property("/GUI/Scripted/Passing")->translator<TwoStateTranslator>()->isOn());
    EXPECT_FALSE(map->property("/GUI/Scripted/Kept")->hasObserver(&gui));
}

TEST_F(ZorletGUITest, MaximizedBrowserAndWaveformsExcludeEachOther)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    // These references keep the translators alive for the raw pointers in the cases below.
    auto browser = map->property("/GUI/MaximizedBrowser")->translator<TwoStateTranslator>();
    auto waveforms = map->property("/GUI/MaximizedWaveforms")->translator<TwoStateTranslator>();
    struct Case
    {
        TwoStateTranslator* first;
        TwoStateTranslator* second;
    } cases[] = {{browser.get(), waveforms.get()}, {waveforms.get(), browser.get()}};
    // Both directions are tried, since each property needs its own reaction. A round ends with
    // both off, which is the start the next round needs.
    for (const Case& c : cases) {
        c.first->setOn(true);
        EXPECT_TRUE(c.first->isOn());
        c.second->setOn(true);
        EXPECT_TRUE(c.second->isOn());
        EXPECT_FALSE(c.first->isOn());
        c.second->setOn(false);
        // Switching one off must not bring the other back; the exclusion works on switching on
        // alone.
        EXPECT_FALSE(c.first->isOn());
    }
}

// Flashing and editable are stored in the same State as the value, so changing them notifies
// observers too. The window has to compare values before it acts, or a flag would clear the other
// maximized property, reload the skin or quit.
TEST_F(ZorletGUITest, FlagOnlyChangesDoNothing)
{
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()},
                                                  {"Skins/Other/main.qml", plainScene()}}));
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    gui.loadZorletUI();
    const ZorletDeclarativeView* view = gui.view();
    ASSERT_NE(view, nullptr);

    // Both on at once, past the window: only a value change may act on it.
    vyr::ref_ptr<Property> browser = map->property("/GUI/MaximizedBrowser");
    vyr::ref_ptr<Property> waveforms = map->property("/GUI/MaximizedWaveforms");
    waveforms->translator<TwoStateTranslator>()->setOn(true);
    // Writes the state with notification of the window left out, which is how both can be on. If a
    // later flag change were taken for switching on, waveforms would go off and the check below
    // would fail.
    browser->assignState(makeTwoStateState(1, 0, "Normal", "Maximized"), false);
    browser->translator<TwoStateTranslator>()->setFlashing(true);
    browser->translator<TwoStateTranslator>()->setEditable(false);
    EXPECT_TRUE(waveforms->translator<TwoStateTranslator>()->isOn());

    // The first choice of a skin reloads, but a flag is no choice.
    map->property("/GUI/SelectSkin")->translator<StringListTranslator>()->setEditable(false);
    quit->translator<TwoStateTranslator>()->setFlashing(true);
    // Gives a reload or quit that was wrongly queued the chance to happen before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(gui.view(), view);
    EXPECT_FALSE(gui.quitRequested());

    // A choice made after the flag change still counts as the first one.
    auto select = map->property("/GUI/SelectSkin")->translator<StringListTranslator>();
    // Chooses the index that is already set, so the value does not change; the reload comes from
    // this being the first choice.
    select->setIndex(select->index());
    // The old view goes at once and the new one arrives through the event loop. Waiting for null
    // first matters, as a new view could get the old one's address and a comparison of pointers
    // would prove nothing.
    EXPECT_EQ(gui.view(), nullptr);
    EXPECT_TRUE(runUntil([&] { return gui.view() != nullptr; }));
}

// Follows the whole way out: the close event is refused and sets the quit property, the window
// reacts to that property, the engine's quit goes on, and the event loop returns.
TEST_F(ZorletGUITest, CloseButtonOnlySetsQuitAndTheAcceptedQuitEndsTheEventLoop)
{
    ASSERT_TRUE(skins.addContainer("skins.vfsb", {{"Skins/Default/main.qml", plainScene()}}));
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    gui.init();
    gui.loadZorletUI();
    EXPECT_TRUE(gui.isVisible());
    EXPECT_FALSE(gui.quitRequested());

    // A zero timer fires once exec() is running, so the close comes from inside the loop that it
    // has to end.
    QTimer::singleShot(0, &gui, [&] { gui.close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // a hung test fails instead of hanging
    const int code = QCoreApplication::exec();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(quitIsOn());
    EXPECT_TRUE(gui.quitRequested());
    EXPECT_TRUE(engineQuitIsOn());
    EXPECT_TRUE(gui.isVisible()); // the close event was refused
}

// The constructor leaves an already set quit alone; init() catches up on it. Without that step a
// quit set early would be lost, since no further change would announce it.
TEST_F(ZorletGUITest, QuitSetBeforeInitIsActedOnAtInit)
{
    quit->translator<TwoStateTranslator>()->setOn(true);
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_FALSE(gui.quitRequested());
    EXPECT_FALSE(engineQuitIsOn());
    gui.init();
    EXPECT_TRUE(gui.quitRequested());
    EXPECT_TRUE(engineQuitIsOn());
    // Left in the queue, it would end an event loop started by a later test.
    QCoreApplication::removePostedEvents(QCoreApplication::instance()); // the queued quit
}

TEST_F(ZorletGUITest, ActivationIsPublishedAndClearedAtTeardown)
{
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
        gui.show();
        gui.activateWindow();
        // Sent by hand because a platform may not activate the window at all. The check therefore
        // compares with isActiveWindow() and does not demand true.
        QEvent change(QEvent::ActivationChange);
        QCoreApplication::processEvents();
        QCoreApplication::sendEvent(&gui, &change);
        EXPECT_EQ(active->translator<TwoStateTranslator>()->isOn(), gui.isActiveWindow());
        // Switched on by force so that the clearing at teardown shows even when the window was
        // never active.
        active->translator<TwoStateTranslator>()->setOn(true);
    }
    EXPECT_FALSE(active->translator<TwoStateTranslator>()->isOn());
}

TEST_F(ZorletGUITest, SchemeBackgroundPaintsTheWindow)
{
    vyr::ref_ptr<Property> background;
    // Exists before the window does, so the first check covers reading the colour at construction
    // and the second covers following a change. Between them they look at both the Active and the
    // Inactive palette group.
    map->createProperty(background, "/Scheme/Background", makeStringState("#102030"), true);
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.palette().color(QPalette::Active, QPalette::Window), QColor("#102030"));
    background->translator<StringTranslator>()->setString("#405060");
    EXPECT_EQ(gui.palette().color(QPalette::Inactive, QPalette::Window), QColor("#405060"));
}

TEST_F(ZorletGUITest, MakesTheScriptRootAndServesItAsItsHost)
{
    // Declared outside the inner scope so that it outlives the window and can show that its link
    // to the script root is cleared.
    vyr::ref_ptr<WaveformViewControl> waveforms(new WaveformViewControl(map.get()));
    // Turns null by itself when the root is destroyed, which is how the end of the test sees that
    // the window took the root with it.
    QPointer<ZorletScriptRoot> root;
    {
        ZorletGUI gui(nullptr, map.get(), nullptr, waveforms.get());
        root = gui.scriptRoot();
        ASSERT_FALSE(root.isNull());
        EXPECT_EQ(waveforms->scriptRoot(), root.data());
        EXPECT_EQ(root->host(), static_cast<IScriptHost*>(&gui));
        EXPECT_EQ(root->waveformViewControl(), waveforms.get());
        // Skins reach each deck's one sampler.
        EXPECT_EQ(root->getSampler(2), waveforms->getSampler(2));
        EXPECT_NE(root->getSampler(0), root->getSampler(1));
        EXPECT_EQ(root->getProperty("/Engine/GuiPid")->path(), "/Engine/GuiPid");

        // A script gives a bare name, and the property appears under /GUI/Scripted with the
        // requested type.
        EXPECT_TRUE(root->createProperty("SkinFlag", true, 1));
        EXPECT_EQ(map->property("/GUI/Scripted/SkinFlag")->type(), 1);

        // The root's own "All" state is the first, the window's "Default" the
        // second; further ids follow them and a freed id comes back first.
        EXPECT_EQ(root->createKeyboardState("Dialog"), 3);
        // Frees 3 while 1 and 2 stay in use, so the window's next state gets 3 again and the one
        // after it 4. The root, the window and the keyboard handler thus draw on one set of ids.
        root->destroyKeyboardState(3);
        EXPECT_EQ(gui.createKeyboardState("Dialog"), 3);
        EXPECT_EQ(gui.keyboardHandler()->createState("Dialog"), 4);

        // Script dialogs get a view of the window's own kind.
        QWidget parent;
        EXPECT_NE(qobject_cast<ZorletDeclarativeView*>(gui.createDialogView(&parent)), nullptr);
        EXPECT_EQ(gui.widgetStyle(), static_cast<QStyle*>(gui.zorletStyle()));
    EXPECT_NE(gui.zorletStyle(), nullptr);
    }
    EXPECT_TRUE(root.isNull());
    EXPECT_EQ(waveforms->scriptRoot(), nullptr);
}

TEST_F(ZorletGUITest, PostedEventsArriveInOrderFromAnyThread)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    struct Receiver : QObject
    {
        QList<int> seen;
        bool event(QEvent* e) override
        {
            // Qt's own events go to the base class; recording them would put stray numbers into
            // the list.
            if (e->type() < QEvent::User)
                return QObject::event(e);
            seen << int(e->type()) - QEvent::User;
            return true;
        }
    } receiver;
    std::thread other([&] {
        for (int i = 0; i < 3; ++i)
            gui.postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + i)));
    });
    // All three events are queued before the main thread looks, so the checks do not depend on
    // timing.
    other.join();
    // The window's idle delivers them, not Qt's queue.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_TRUE(receiver.seen.isEmpty());
    // Delivery happens inside this call and on its thread, so the receiver needs no lock although
    // another thread posted.
    gui.idle();
    EXPECT_EQ(receiver.seen, QList<int>({0, 1, 2}));
}

TEST_F(ZorletGUITest, DialogFolderIsKeptAbsoluteInTheSettings)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    EXPECT_EQ(gui.dialogFolder(), QSettings().value("DialogFolder", QDir::homePath()).toString());
    gui.setDialogFolder("music/sets");
    // A relative folder is resolved against the current directory when it is set, so a later
    // change of directory does not move it.
    EXPECT_EQ(gui.dialogFolder(), QDir::current().absoluteFilePath("music/sets"));
    EXPECT_EQ(QSettings().value("DialogFolder").toString(), gui.dialogFolder());
    // The settings outlast the process, so the key must go or the next run would start with this
    // folder.
    QSettings().remove("DialogFolder");
}

} // namespace
