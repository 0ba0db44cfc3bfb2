// The window's confirmations: which changes ask, which pass and which are
// refused, what the answers do, and changes made on a controller's thread.
// The engine's leaves are made here with their kinds; the shipped skin gives
// the message box.

#include "GuiTestSupport.h"

#include "gui/DeclarativeMessageBox.h"
#include "qml/ZorletScriptRoot.h"
#include "translators/ActionTriggerTranslator.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// What outcome() reports about one attempted change. Passes means the value was stored and no box
// opened, Refused that it was not stored and no box opened, Asks that it was held back and one box
// opened.
enum Outcome { Passes, Refused, Asks };

// The tests compare these words with EXPECT_STREQ, so a failing row prints "asks" against
// "refused" instead of two bare numbers.
const char* outcomeName(Outcome o)
{
    return o == Passes ? "passes" : o == Refused ? "refused" : "asks";
}

QString deck1(const char* leaf)
{
    return QStringLiteral("/Engine/Deck1/Deck/") + QLatin1String(leaf);
}

const char* const policyPath = "/Engine/Preferences/WarnDeckPlaying";
const char* const stretchPath = "/Engine/Master/TimeStretchMode";
const char* const refreshPath = "/Engine/ControllerDevicesControl/RefreshControllerDevices";

// The numbers are indexes into the string list that SetUp() stores under policyPath, so the two
// must keep the same order: setPolicy(Disable) selects index 2, which is "Disable".
enum Policy { Ask = 0, Enable = 1, Disable = 2 };

// Holds a map with the leaves of four decks, a GUI on top of it and helpers that change a leaf and
// tell what became of the change. Questions are queued, so a test changes a leaf first, then lets
// openBoxes(), answer() or outcome() run the events, and reads the result after that.
class ConfirmationFilterTest : public GuiMapTest
{
protected:
    void SetUp() override
    {
        // Must come first, because create() below already works on the map of the base fixture.
        GuiMapTest::SetUp();
        for (int deck = 1; deck <= 4; ++deck) {
            const QString prefix = QStringLiteral("/Engine/Deck%1/Deck/").arg(deck);
            create(prefix + "TrackName", makeStringState("", true));
            create(prefix + "DoubleInstance", makeTriggerActionState(0, 0, "", ""));
            create(prefix + "Play", makeTwoStateState(0, 0, "Pause", "Play"));
            create(prefix + "SongLoaded", makeTwoStateState(0, 0, "No Song", "Song Loaded"));
            create(prefix + "Unload", makeTriggerActionState(0, 0, "", "Unload"));
            create(prefix + "ResetQuickCues", makeTriggerActionState(0, 0, "Idle", "Reset"));
            create(prefix + "ResetTempo", makeTriggerActionState(0, 0, "Idle", "Action"));
            create(prefix + "TrackHasAnchors", makeTwoStateState(0, 0, "Off", "On"));
            create(prefix + "ExternalControl", makeTwoStateState(0, 0, "Off", "On"));
        }
        create(policyPath, makeStringListState(0, 0, {"Ask", "Enable", "Disable"}));
        create(stretchPath, makeStringListState(0, 0, {"Standard", "Elastique Transient"}));
        create(refreshPath, makeTriggerActionState(0, 0, "Idle", "Action"));
        gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
        root = gui->scriptRoot();
        // Without a message box a change that should ask is refused instead, as a later test
        // shows. Stopping here gives one clear failure in place of many misleading ones.
        ASSERT_TRUE(root->canDisplayMessageBox());
    }
    // The order matters: boxes a test left open are answered with 0, which is "No", and have to be
    // gone before the GUI is destroyed, since root is taken from that GUI. The base is torn down
    // last because the GUI works on its map.
    void TearDown() override
    {
        for (DeclarativeDialog* box : root->messageBoxes())
            box->done(0);
        // done() only begins the closing; the box stays in messageBoxes() until later events have
        // run, hence the wait.
        runUntil([this] { return root->messageBoxes().isEmpty(); });
        gui.reset();
        GuiMapTest::TearDown();
    }

    void create(const QString& path, const State& initial)
    {
        // Filled by createProperty() and then kept in leaves, so the fixture holds a reference to
        // the leaf for as long as the test runs.
        vyr::ref_ptr<Property> p;
        map->createProperty(p, path.toUtf8(), initial, true);
        leaves.push_back(p);
    }
    // Serves the trigger actions as well as the two-state leaves: setOn(true) is the press and
    // setOn(false) the change back. The translator is looked up at each call and not kept.
    TwoStateTranslator* twoState(const QString& path)
    {
        return map->property(path.toUtf8())->translator<TwoStateTranslator>().get();
    }
    StringListTranslator* list(const QString& path)
    {
        return map->property(path.toUtf8())->translator<StringListTranslator>().get();
    }
    void setOn(const QString& path, bool on) { twoState(path)->setOn(on); }
    bool isOn(const QString& path) { return twoState(path)->isOn(); }
    QString trackName() { return map->property(deck1("TrackName").toUtf8())->translator()->string(); }
    void load(const QString& file)
    {
        map->property(deck1("TrackName").toUtf8())->translator<StringTranslator>()->setString(file);
    }
    // Relies on the enumerators being the list's indexes.
    void setPolicy(Policy policy) { list(policyPath)->setIndex(policy); }
    // A track in deck 1, loaded and playing (or not).
    void prepareDeck(bool songLoaded, bool play, const QString& file = "/music/old.mp3")
    {
        // SongLoaded goes off before the name changes. Under the policy Ask, a load into a deck
        // that still counts as loaded and playing would open a box here, and the old track would
        // stay. Play may be left on from the previous row, since a deck without a song does not
        // ask.
        setOn(deck1("SongLoaded"), false);
        load(file);
        setOn(deck1("SongLoaded"), songLoaded);
        setOn(deck1("Play"), play);
    }

    // The boxes open after the queued questions have run.
    QList<DeclarativeDialog*> openBoxes()
    {
        // The filter queues its question, so no box exists right after the change. This turn of
        // the event loop lets it open.
        QCoreApplication::processEvents();
        QList<DeclarativeDialog*> open;
        // A box that has been answered can stay in the list until it is deleted; counting it would
        // make the next question look like a second one.
        for (DeclarativeDialog* box : root->messageBoxes())
            if (!box->isClosing())
                open << box;
        return open;
    }
    // Answers the one open box and waits until it is gone.
    void answer(int value)
    {
        const QList<DeclarativeDialog*> open = openBoxes();
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // own expectations still run afterwards.
        ASSERT_EQ(open.size(), 1);
        // The pointer turns null when the box is deleted, which makes it the sign that closing has
        // really ended. A plain pointer would dangle.
        QPointer<DeclarativeDialog> box(open.first());
        box->done(value);
        ASSERT_TRUE(runUntil([&] { return box.isNull(); }));
    }
    // What became of a change whose effect changed() tells; a question is
    // answered "No".
    Outcome outcome(const std::function<bool()>& changed)
    {
        // Has to run before changed() is read: it processes the queued events, so the leaf is
        // checked while the question is open and a change made too early is caught.
        const int boxes = int(openBoxes().size());
        const bool done = changed();
        if (boxes == 1) {
            EXPECT_FALSE(done) << "a change that asked was made before the answer";
            // "No" clears the box away, so the next row of a table starts with none open, and the
            // check below shows that the answer did not let the change through.
            answer(0);
            EXPECT_EQ(changed(), false) << "\"No\" made the change";
            return Asks;
        }
        // Two or more boxes for one change are reported here, whatever value is returned.
        EXPECT_EQ(boxes, 0);
        return done ? Passes : Refused;
    }

    // As a member with an initializer this is set before SetUp() runs, so the GUI already finds
    // the shipped skins and their message box.
    ScopedVariable skinsRoot{"ZORLET_GUI_SKINS_DIRECTORY", VESKLIN_SKINS_FOLDER};
    std::vector<vyr::ref_ptr<Property>> leaves;
    std::unique_ptr<ZorletGUI> gui;
    // Not owned here; it comes from gui and must not be used after gui.reset().
    ZorletScriptRoot* root = nullptr;
};

// The table starts from the one state that consults the policy, a loaded and playing deck with a
// new file name, and then switches off one condition per row. With the policy still at Ask, an
// empty name, a DoubleInstance, a stopped deck or a deck without a song is enough to let the load
// pass.
TEST_F(ConfirmationFilterTest, LoadIntoAPlayingDeckFollowsThePolicy)
{
    struct Case
    {
        Policy policy;
        bool songLoaded, play, doubleInstance;
        const char* file;
        Outcome expected;
    };
    const Case cases[] = {
        {Ask, true, true, false, "/music/new.mp3", Asks},
        {Disable, true, true, false, "/music/new.mp3", Refused},
        {Enable, true, true, false, "/music/new.mp3", Passes},
        {Ask, true, true, false, "", Passes},              // an empty path
        {Ask, true, true, true, "/music/new.mp3", Passes}, // DoubleInstance
        {Ask, true, false, false, "/music/new.mp3", Passes},
        {Ask, false, true, false, "/music/new.mp3", Passes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " loaded " << c.songLoaded << " play " << c.play
                                        << " double " << c.doubleInstance << " file " << c.file);
        // Puts back Ask, whatever the row before left, while the old track is set up. The row's
        // own policy follows once the deck is ready, so it governs the tested load alone.
        setPolicy(Ask);
        prepareDeck(c.songLoaded, c.play);
        setOn(deck1("DoubleInstance"), c.doubleInstance);
        setPolicy(c.policy);
        load(c.file);
        // The change counts as made when the leaf holds the row's file. For the row with the empty
        // path this means that the name was really cleared.
        EXPECT_STREQ(outcomeName(outcome([&] { return trackName() == c.file; })), outcomeName(c.expected));
    }
}

TEST_F(ConfirmationFilterTest, YesLoadsTheHeldTrackAndTheReSentChangePassesOnlyOnce)
{
    prepareDeck(true, true);
    load("/music/new.mp3");
    ASSERT_EQ(openBoxes().size(), 1);
    // While the question is open the leaf keeps the old value; the new one is held for the answer.
    EXPECT_EQ(trackName(), "/music/old.mp3");
    answer(1);
    EXPECT_EQ(trackName(), "/music/new.mp3");
    // The same change again, now made by the user: asked again.
    load("/music/new.mp3");
    // The "Yes" was used up by the change it allowed. The leaf already holds this very name, so
    // this also shows that an equal value does not slip past the question.
    EXPECT_EQ(openBoxes().size(), 1);
    answer(0);
    EXPECT_EQ(trackName(), "/music/new.mp3");
}

TEST_F(ConfirmationFilterTest, OnlyThePressOfAnActionAsks)
{
    prepareDeck(true, true);
    // ResetTempo asks only for a track with anchors. Together with the playing deck and its file
    // name this meets the conditions of all three leaves in the loop.
    setOn(deck1("TrackHasAnchors"), true);
    for (const char* leaf : {"Unload", "ResetTempo", "ResetQuickCues"}) {
        SCOPED_TRACE(leaf);
        setOn(deck1(leaf), true);
        EXPECT_STREQ(outcomeName(outcome([&] { return isOn(deck1(leaf)); })), outcomeName(Asks));
        // outcome() answered "No", so the leaf is still off and this is a new press. It has to ask
        // once more before the "Yes" can let it through.
        setOn(deck1(leaf), true);
        answer(1);
        // No engine reacts to these leaves here, so the "Yes" to Unload leaves name and deck state
        // alone, and the next leaf still finds what it needs to ask.
        EXPECT_TRUE(isOn(deck1(leaf)));
        // The change back never asks.
        setOn(deck1(leaf), false);
        EXPECT_STREQ(outcomeName(outcome([&] { return !isOn(deck1(leaf)); })), outcomeName(Passes));
    }
}

// The rows show three different rules. Unload looks at SongLoaded and Play and then follows the
// policy. ResetTempo needs anchors and a file name, and asks although nothing plays.
// ResetQuickCues needs just a file name, and asks even with the policy at Disable.
TEST_F(ConfirmationFilterTest, UnloadAndTempoResetAskOnlyUnderTheirConditions)
{
    struct Case
    {
        const char* leaf;
        bool songLoaded, play, anchors;
        const char* file;
        Policy policy;
        Outcome expected;
    };
    const Case cases[] = {
        {"Unload", true, true, false, "/a.mp3", Ask, Asks},
        {"Unload", true, true, false, "/a.mp3", Disable, Refused},
        {"Unload", true, true, false, "/a.mp3", Enable, Passes},
        {"Unload", true, false, false, "/a.mp3", Ask, Passes},
        {"Unload", false, true, false, "/a.mp3", Ask, Passes},
        {"ResetTempo", false, false, true, "/a.mp3", Ask, Asks},
        {"ResetTempo", false, false, false, "/a.mp3", Ask, Passes},
        {"ResetTempo", false, false, true, "", Ask, Passes},
        {"ResetQuickCues", false, false, false, "/a.mp3", Disable, Asks},
        {"ResetQuickCues", false, false, false, "", Ask, Passes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.leaf << " loaded " << c.songLoaded << " play " << c.play << " anchors "
                                        << c.anchors << " file " << c.file << " policy " << c.policy);
        prepareDeck(c.songLoaded, c.play, c.file);
        setOn(deck1("TrackHasAnchors"), c.anchors);
        setPolicy(c.policy);
        // An earlier row may have left the leaf on. Switching it off first makes the next line a
        // real press; the change back does not ask.
        setOn(deck1(c.leaf), false);
        setOn(deck1(c.leaf), true);
        EXPECT_STREQ(outcomeName(outcome([&] { return isOn(deck1(c.leaf)); })), outcomeName(c.expected));
        // The next row's prepareDeck() changes the track, and should do so under the default
        // policy and not under this row's.
        setPolicy(Ask);
    }
}

TEST_F(ConfirmationFilterTest, QuickCueResetAfterNoIsAskedAgainAlsoAsASet)
{
    // Neither loaded nor playing: the file name that prepareDeck() sets is enough for this
    // question.
    prepareDeck(false, false);
    setOn(deck1("ResetQuickCues"), true);
    answer(0);
    EXPECT_FALSE(isOn(deck1("ResetQuickCues")));
    // A whole value with the index 1: "No" left nothing that lets it through.
    Property* reset = map->property(deck1("ResetQuickCues").toUtf8()).get();
    // Goes through the property instead of the translator, so the filter must recognise a press in
    // a complete state as well as in setOn().
    reset->setValue(makeTriggerActionState(1, 0, "Idle", "Reset"), true);
    EXPECT_FALSE(isOn(deck1("ResetQuickCues")));
    ASSERT_EQ(openBoxes().size(), 1);
    answer(1);
    EXPECT_TRUE(isOn(deck1("ResetQuickCues")));
    // A yes to a press lets its value through without a second question.
    setOn(deck1("ResetQuickCues"), false);
    setOn(deck1("ResetQuickCues"), true);
    answer(1);
    EXPECT_TRUE(isOn(deck1("ResetQuickCues")));
    // One press can reach the filter as an action and again as a value. The "Yes" covers both, so
    // no second box may appear.
    EXPECT_TRUE(openBoxes().isEmpty());
}

// Follows one quit through its three signs: the GUI's quit leaf, quitRequested() and the engine's
// quit leaf. They stay off through a "No" and while a question is open, and go on together after a
// "Yes".
TEST_F(ConfirmationFilterTest, QuitAsksOnceAndPassesAfterAYes)
{
    gui->init();
    quit->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_FALSE(quitIsOn());
    answer(0);
    EXPECT_FALSE(quitIsOn());
    EXPECT_FALSE(gui->quitRequested());
    EXPECT_FALSE(engineQuitIsOn()); // a refused quit is no quit
    quit->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_FALSE(engineQuitIsOn()); // not while the question is open
    answer(1);
    EXPECT_TRUE(quitIsOn());
    EXPECT_TRUE(gui->quitRequested());
    EXPECT_TRUE(engineQuitIsOn());
    // Unlike a track load, a confirmed quit stays confirmed: off and on again stores the value at
    // once and opens nothing.
    quit->translator<TwoStateTranslator>()->setOn(false);
    quit->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_TRUE(quitIsOn());
    EXPECT_TRUE(openBoxes().isEmpty());
}

TEST_F(ConfirmationFilterTest, TheLanguageNoticeHasOnlyCloseAndTheChoiceFollowsIt)
{
    Property* language = map->property("/GUI/SelectLanguage").get();
    // Gives the leaf two entries with index 0 chosen, so that index 1 below is a valid and real
    // change. Setting the list itself opens no box, or the count of one further down would not
    // hold.
    language->setValue(makeStringListState(0, 0, {"English", "Deutsch"}), true);
    list("/GUI/SelectLanguage")->setIndex(1);
    EXPECT_EQ(list("/GUI/SelectLanguage")->index(), 0);
    const QList<DeclarativeDialog*> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    auto* box = qobject_cast<DeclarativeMessageBox*>(boxes.first());
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0].text, "Close");
    // The sole button carries the same value as a "Yes", so closing the notice is what applies the
    // language. Up to then the index stays 0.
    EXPECT_EQ(box->buttons()[0].value, 1);
    EXPECT_EQ(box->buttons()[0].keys, QList<QKeySequence>({QKeySequence(Qt::Key_C), QKeySequence(Qt::Key_Enter),
                                                           QKeySequence(Qt::Key_Return)}));
    answer(1);
    EXPECT_EQ(list("/GUI/SelectLanguage")->index(), 1);
}

// Three presses in a row show how long a "Yes" lasts. The first asks and is confirmed, the second
// passes without a box, the third asks again. The leaf is not switched off in between, so a press
// that repeats the current value still counts as a change.
TEST_F(ConfirmationFilterTest, RefreshAsksPassesOnceAfterAYesThenAsksAgain)
{
    setOn(refreshPath, true);
    EXPECT_FALSE(isOn(refreshPath));
    answer(1);
    EXPECT_TRUE(isOn(refreshPath));
    setOn(refreshPath, true);
    EXPECT_TRUE(openBoxes().isEmpty());
    setOn(refreshPath, true);
    EXPECT_EQ(openBoxes().size(), 1);
    answer(0);
}

// In the rows the change asks when a song is loaded and the deck has either Play or
// ExternalControl on. The policy matters after that: with nothing loaded, even Disable lets the
// change pass.
TEST_F(ConfirmationFilterTest, TimeStretchChangeAsksOnlyWhileADeckPlaysATrack)
{
    struct Case
    {
        bool songLoaded, play, external;
        Policy policy;
        Outcome expected;
    };
    const Case cases[] = {
        {false, false, false, Ask, Passes},   {false, true, true, Ask, Passes},
        {false, false, false, Disable, Passes}, {true, true, false, Ask, Asks},
        {true, false, true, Ask, Asks},       {true, false, false, Ask, Passes},
        {true, true, false, Disable, Refused}, {true, true, false, Enable, Passes},
    };
    // Another deck than the one the helpers use, which shows that the condition is not tied to
    // deck 1.
    const QString deck3 = QStringLiteral("/Engine/Deck3/Deck/");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loaded " << c.songLoaded << " play " << c.play << " external "
                                        << c.external << " policy " << c.policy);
        setOn(deck3 + "SongLoaded", c.songLoaded);
        setOn(deck3 + "Play", c.play);
        setOn(deck3 + "ExternalControl", c.external);
        setPolicy(c.policy);
        const int before = list(stretchPath)->index();
        // Flips between the two entries, so each row makes a real change wherever the last one
        // ended. The first three rows pass and move the index 0, 1, 0, 1; the fourth is answered
        // "No" and leaves it at 1, so the fifth tries 0.
        list(stretchPath)->setIndex(1 - before);
        EXPECT_STREQ(outcomeName(outcome([&] { return list(stretchPath)->index() != before; })),
                     outcomeName(c.expected));
    }
}

// Shows the fallback when a question cannot be shown. A track load is refused and logged, while
// resetting quick cues, choosing a language and quitting go through unasked.
TEST_F(ConfirmationFilterTest, WithoutAMessageBoxOnlyQuitQuickCuesAndTheLanguagePass)
{
    // A skin without "MessageBox.qml".
    QTemporaryDir plain;
    QDir().mkpath(plain.filePath("Default"));
    QFile scene(plain.filePath("Default/main.qml"));
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly) && scene.write(plainScene()) > 0);
    scene.close();
    // Set after the GUI was built. That canDisplayMessageBox() turns false at once shows that the
    // skin folder is looked up at the time of the question and not remembered from the start.
    ScopedVariable plainRoot("ZORLET_GUI_SKINS_DIRECTORY", plain.path().toUtf8());
    ASSERT_FALSE(root->canDisplayMessageBox());
    LogCapture log;

    prepareDeck(true, true);
    load("/music/new.mp3");
    EXPECT_EQ(outcome([&] { return trackName() == "/music/new.mp3"; }), Refused);
    const QStringList warnings = log.of(QtWarningMsg).filter("no message box could be made");
    // Exactly one warning for one refused change, and it has to name the leaf so that the log
    // tells what was refused.
    ASSERT_EQ(warnings.size(), 1) << log.of(QtWarningMsg).join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(deck1("TrackName")));

    setOn(deck1("ResetQuickCues"), true);
    EXPECT_EQ(outcome([&] { return isOn(deck1("ResetQuickCues")); }), Passes);
    Property* language = map->property("/GUI/SelectLanguage").get();
    language->setValue(makeStringListState(0, 0, {"English", "Deutsch"}), true);
    list("/GUI/SelectLanguage")->setIndex(1);
    EXPECT_EQ(outcome([&] { return list("/GUI/SelectLanguage")->index() == 1; }), Passes);
    quit->translator<TwoStateTranslator>()->setOn(true);
    EXPECT_EQ(outcome([&] { return quitIsOn(); }), Passes);
}

TEST_F(ConfirmationFilterTest, ASecondQuestionWhileOneIsOpenIsRefusedAndLogged)
{
    prepareDeck(true, true);
    load("/music/first.mp3");
    ASSERT_EQ(openBoxes().size(), 1);
    LogCapture log;
    setOn(deck1("Unload"), true);
    // This call also runs the queued second question, so the warning can be looked for only after
    // it.
    EXPECT_EQ(openBoxes().size(), 1);
    EXPECT_EQ(log.of(QtWarningMsg).filter("no message box could be made").filter(deck1("Unload")).size(), 1);
    // The "Yes" belongs to the first question. The refused press was not kept for later, so Unload
    // stays off.
    answer(1);
    EXPECT_EQ(trackName(), "/music/first.mp3");
    EXPECT_FALSE(isOn(deck1("Unload")));
}

TEST_F(ConfirmationFilterTest, ControllerThreadChangeIsRefusedAtOnceAndAskedOnTheMainThread)
{
    prepareDeck(true, true);
    // Starts as true, so the false expected below can come only from setValue() on the other
    // thread.
    bool stored = true;
    std::thread controller([&] {
        stored = map->property(deck1("TrackName").toUtf8())->setValue(makeStringState("/music/new.mp3", true), true);
    });
    // Joining before stored is read rules out a race on it, and shows that setValue() returned
    // without waiting for an answer.
    controller.join();
    EXPECT_FALSE(stored);
    EXPECT_EQ(trackName(), "/music/old.mp3");
    // Read directly and not through openBoxes(), which would run the queued question and open the
    // box just before the check.
    EXPECT_TRUE(root->messageBoxes().isEmpty());
    const QList<DeclarativeDialog*> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->thread(), QThread::currentThread());
    answer(1);
    EXPECT_EQ(trackName(), "/music/new.mp3");
}

// Runs changes on one thread against answers on the other. Which loads ask, are refused or pass
// depends on timing, so the test checks that both sides finish, that at least one question was
// answered and that the name is still a whole one.
TEST_F(ConfirmationFilterTest, ConcurrentControllerThreadLoadsAndResetsWhileTheMainThreadAnswers)
{
    prepareDeck(true, true);
    std::atomic<bool> finished{false};
    std::thread controller([&] {
        for (int i = 0; i < 200; ++i) {
            map->property(deck1("TrackName").toUtf8())
                ->setValue(makeStringState(QByteArray("/music/") + QByteArray::number(i), true), true);
            // Even rounds press and odd rounds release, giving 100 presses among the 200 loads.
            map->property(deck1("ResetQuickCues").toUtf8())->translator<TwoStateTranslator>()->setOn(i % 2 == 0);
        }
        finished = true;
    });
    int answers = 0;
    // Keeps going after the thread has ended until no box is open, since its last question may
    // still be queued. The main thread must not join earlier, or nobody would answer meanwhile.
    while (!finished || !openBoxes().isEmpty()) {
        for (DeclarativeDialog* box : openBoxes()) {
            // Alternates "No" and "Yes", beginning with "No".
            box->done(answers % 2);
            ++answers;
        }
        // No event loop is running here, and processEvents() alone may leave deferred deletions
        // waiting, so closed boxes are deleted explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    controller.join();
    EXPECT_GT(answers, 0);
    // Either the old track or one of the numbered names can win; they share this prefix.
    EXPECT_TRUE(trackName().startsWith("/music/"));
}

} // namespace
