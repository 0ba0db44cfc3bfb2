/*
 * Exercises the script root that QML sees as Zorlet, along with the property, colour, font and
 * keyboard-state objects it hands out. The tests reach the root, the property map and a fake host
 * through the harness member h, call the root, and check what arrived in the map's translators,
 * the host's records, signal spies or captured log messages. Tests about object lifetime or a null
 * map build a FakeScriptHost and a root of their own, so that they can destroy the root and still
 * read what the host recorded. Those that inspect learner properties create them first, because
 * learn is also expected to work without them.
 */
#include "QmlTestHarness.h"
#include "tests/support/LogCapture.h"

#include "qml/KeyboardState.h"
#include "qml/QObjColorProperty.h"
#include "qml/QObjProperty.h"
#include "qml/ZorletFontProperty.h"
#include "state/PathFunctions.h"
#include "state/StateTypes.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QUrl>

#include <limits>

namespace {

class ScriptRootTest : public QmlTest
{
protected:
    // The marker text keeps a property without a string translator apart from one that holds an
    // empty string, which the learn tests expect after stopLearning.
    QString text(const char* path) const
    {
        vyr::ref_ptr<StringTranslator> t = h.map()->property(path)->translator<StringTranslator>();
        return t ? t->string() : QStringLiteral("<no text>");
    }
    // Calls a protected slot the way QML's meta-object calls reach it.
    QString textFromFile(const QUrl& url)
    {
        QString result;
        // A name or argument type that doesn't match makes invokeMethod return false and leaves
        // result empty. The check tells that apart from a file without text.
        EXPECT_TRUE(QMetaObject::invokeMethod(h.root(), "getTextFromFile", Q_RETURN_ARG(QString, result),
                                              Q_ARG(QUrl, url)));
        return result;
    }
    // Stands in for the learner by making the properties that learn writes to. The string
    // properties start out empty, which is the state in which no request is waiting.
    void createLearnProperties()
    {
        for (const char* name : {"LearnPath", "LearnPathOnlyContValue", "LearnPathOnlyOnOffValue", "LearnPathShift",
                                 "LearnPathOutput"})
            h.createProperty((QByteArray("/Engine/AssignmentLearner/") + name).constData(), makeStringState(""));
        // Four entries make 0 to 3 the valid indexes, so a later 2 selects Knob and a 9 lies
        // outside the list.
        h.createProperty("/Engine/AssignmentLearner/LearnButtonType",
                         makeStringListState(0, 0, {"Auto", "Button", "Knob", "Slider"}));
        h.createProperty("/Engine/AssignmentLearner/LearnActionCurrentId", makeIntegerState(0, 0, 1000000));
    }
};

// ---------------------------------------------------------------- property access

TEST_F(ScriptRootTest, OneWrapperOfEachClassPerProperty)
{
    ZorletScriptRoot* root = h.root();
    QObjProperty* plain = root->getProperty("/Engine/Master/Crossfader");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(root->getProperty("/Engine/Master/Crossfader"), plain);
    QObjColorProperty* colour = root->getColorProperty("/Engine/Master/Crossfader");
    ASSERT_NE(colour, nullptr);
    // The cast brings both pointers to the base class so they can be compared. They must be two
    // objects, although both wrap the same Property.
    EXPECT_NE(static_cast<QObjProperty*>(colour), plain);
    EXPECT_EQ(root->getColorProperty("/Engine/Master/Crossfader"), colour);
    EXPECT_EQ(colour->property(), plain->property());
    EXPECT_EQ(plain->path(), "/Engine/Master/Crossfader");
    // Being a QObject child of the root means the wrapper is deleted with it, so callers must not
    // delete it themselves.
    EXPECT_EQ(plain->parent(), root);
}

// getProperty must refuse a path without a leading slash, while getColorProperty accepts it and
// makes the property. An empty path gives null from both.
TEST_F(ScriptRootTest, PathsWithoutLeadingSlashAreForColoursOnly)
{
    ZorletScriptRoot* root = h.root();
    EXPECT_EQ(root->getProperty("Engine/Master/Crossfader"), nullptr);
    EXPECT_EQ(root->getProperty(""), nullptr);
    EXPECT_EQ(root->getColorProperty(""), nullptr);
    // Has to come before the colour lookup, which adds this same path to the map.
    EXPECT_FALSE(h.map()->hasProperty("Engine/Master/Crossfader"));
    QObjColorProperty* colour = root->getColorProperty("Engine/Master/Crossfader");
    ASSERT_NE(colour, nullptr);
    EXPECT_TRUE(h.map()->hasProperty("Engine/Master/Crossfader"));
    EXPECT_EQ(colour->path(), "Engine/Master/Crossfader");
}

// A wrapper can be asked for before anything has made the state behind it. Type -1 and a null
// translator mark that case, so a non-null wrapper does not yet mean there is a value to read.
TEST_F(ScriptRootTest, WrapperOfAPropertyNothingMadeIsUnset)
{
    QObjProperty* w = h.root()->getProperty("/Nobody/Made/This");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->translatorType(), -1);
    EXPECT_EQ(w->translator(), nullptr);
    EXPECT_EQ(h.map()->property("/Nobody/Made/This")->type(), -1);
}

// The rows run in order against one map: the second Title is refused only because the first was
// created. Names are relative and end up below /GUI/Scripted/.
TEST_F(ScriptRootTest, CreatePropertyRefusalsAndDefaults)
{
    const struct
    {
        const char* name;
        int type;
        bool created;
        const char* warning; // part of the one warning, or null
    } cases[] = {
        {"a/b", 7, false, "The path a/b could not be created, all properties have to start with /GUI/Scripted/!"},
        {"", 7, false, "the name is empty"},
        {"Title", 7, true, nullptr},
        {"Title", 7, false, "The path Title could not be created because it already exists"},
        {"Fire", 3, false, "Couldn't create state of type 3 for path Fire"},
        {"Odd", 99, false, "Couldn't create state of type 99 for path Odd"},
        {"Switch", 1, true, nullptr},
        {"Choice", 4, true, nullptr},
        {"Count", 9, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        // Made anew for each row, so the number of warnings belongs to that row alone.
        LogCapture log;
        EXPECT_EQ(h.root()->createProperty(c.name, true, c.type), c.created);
        const QStringList warnings = log.of(QtWarningMsg);
        if (c.warning) {
            // Must be an ASSERT, since the lines after it index the first warning and the list
            // could be empty.
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings[0].startsWith("GUI: ZorletScriptRoot::createProperty(QString,bool,int)"));
            EXPECT_TRUE(warnings[0].contains(c.warning)) << warnings[0].toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty());
            EXPECT_EQ(h.map()->property(QStringLiteral("/GUI/Scripted/") + c.name)->type(), c.type);
        }
    }
    EXPECT_EQ(text("/GUI/Scripted/Title"), "");
    // Title, Switch, Choice and Count succeed, which makes 4. The host must hear nothing of the
    // refused rows, so the duplicate Title may not add an entry.
    ASSERT_EQ(h.host().scripted.size(), 4);
    EXPECT_EQ(h.host().scripted[0].name, "Title");
    EXPECT_TRUE(h.host().scripted[0].list);
    EXPECT_FALSE(h.map()->hasProperty("/GUI/Scripted/Fire"));
}

// The lookup appends _win and must share its wrapper with a plain font lookup of that longer path.
// The test has no platform condition, so the suffix is expected wherever it runs.
TEST_F(ScriptRootTest, PlatformFontIsTheWindowsVariantOfTheSchemeFont)
{
    ZorletFontProperty* platform = h.root()->getPlatformFontProperty("/Scheme/Fonts/Title");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform, h.root()->getFontProperty("/Scheme/Fonts/Title_win"));
    EXPECT_EQ(platform->property()->pathString(), "/Scheme/Fonts/Title_win");
}

TEST_F(ScriptRootTest, FontLookupsWarnAboutEmptyPathsAndAMissingMap)
{
    {
        // The block ends this capture before the next one begins. Unlike getProperty, the font
        // lookup still returns a wrapper for an empty path, but with a warning.
        LogCapture log;
        EXPECT_NE(h.root()->getFontProperty(""), nullptr);
        ASSERT_EQ(log.of(QtWarningMsg).size(), 1);
        EXPECT_EQ(log.of(QtWarningMsg)[0], "GUI: ZorletScriptRoot::getFontProperty(QString) Path is empty");
    }
    // This root has no map at all. Construction and each lookup must cope with that, the lookups
    // by returning null.
    FakeScriptHost host(nullptr);
    ZorletScriptRoot orphan(nullptr, &host);
    LogCapture log;
    EXPECT_EQ(orphan.getProperty("/A"), nullptr);
    EXPECT_EQ(orphan.getColorProperty("/A"), nullptr);
    // Checked before the font lookup because the property and colour lookups stay silent without a
    // map, whereas the font lookup warns.
    EXPECT_TRUE(log.of(QtWarningMsg).isEmpty());
    EXPECT_EQ(orphan.getPlatformFontProperty("/A"), nullptr);
    EXPECT_EQ(log.of(QtWarningMsg),
              QStringList{"GUI: ZorletScriptRoot::getPlatformFontProperty(QString) No StateMap"});
    EXPECT_FALSE(orphan.createProperty("A", false, 7));
}

TEST_F(ScriptRootTest, WrappersLiveUntilTheRootGoes)
{
    FakeScriptHost host(h.map());
    auto* root = new ZorletScriptRoot(h.map(), &host);
    // QPointer turns null when its object is destroyed, so it can show after the delete that the
    // root took its wrappers along.
    QPointer<QObjProperty> plain = root->getProperty("/A");
    QPointer<QObjColorProperty> colour = root->getColorProperty("/A");
    QPointer<ZorletFontProperty> font = root->getFontProperty("/A");
    vyr::ref_ptr<Property> a = h.map()->property("/A");
    // The plain, colour and font wrappers each observe the property, which makes 3. The count must
    // drop to 0 with them, or the property would be left pointing at destroyed observers.
    EXPECT_EQ(a->observerCount(), 3);
    delete root;
    EXPECT_TRUE(plain.isNull() && colour.isNull() && font.isNull());
    EXPECT_EQ(a->observerCount(), 0);
}

// ---------------------------------------------------------------- keyboard states

TEST_F(ScriptRootTest, RootHoldsAnAllStateForItsLife)
{
    FakeScriptHost host(h.map());
    {
        // The inner block destroys the root while the host is still there to be read. Id 1 goes to
        // the root's own All state, so Dialog gets 2.
        ZorletScriptRoot root(h.map(), &host);
        EXPECT_EQ(host.keyboardCalls, QStringList{"create All 1"});
        EXPECT_EQ(root.createKeyboardState("Dialog"), 2);
        root.raiseKeyboardState(2);
        root.resetKeyboardState(2);
        root.destroyKeyboardState(2);
    }
    // The root's end adds only destroy 1. State 2 was already given up by the explicit call and
    // must not be destroyed twice.
    EXPECT_EQ(host.keyboardCalls,
              QStringList({"create All 1", "create Dialog 2", "raise 2", "reset 2", "destroy 2", "destroy 1"}));
}

TEST_F(ScriptRootTest, KeyboardStateCopiesShareOneInstance)
{
    QStringList& calls = h.host().keyboardCalls;
    // Drops what the harness root recorded for its own All state. As calls is a reference, the
    // checks below see new entries as they are added.
    calls.clear();
    {
        KeyboardState first = KeyboardState::create("Dialog", h.root());
        EXPECT_EQ(first.id(), 2);
        {
            // Copying must not create a second state, and the end of this copy must not destroy
            // state 2 while first still holds it. Hence the list after the block has neither
            // entry.
            KeyboardState second = first;
            // setRaised(true) must reach the host as raise and setRaised(false) as reset. Sending
            // one through each copy shows that both address id 2.
            second.setRaised(true);
            first.setRaised(false);
        }
        EXPECT_EQ(calls, QStringList({"create Dialog 2", "raise 2", "reset 2"}));
        first.raise();
    }
    EXPECT_EQ(calls, QStringList({"create Dialog 2", "raise 2", "reset 2", "raise 2", "destroy 2"}));

    // A default-made state has id 0 and belongs to no root. Calls on it must do nothing, so
    // holders need no null check first.
    KeyboardState empty;
    empty.raise();
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ(empty.id(), 0);
}

TEST_F(ScriptRootTest, KeyboardStateDoesNothingOnceTheRootIsGone)
{
    FakeScriptHost host(h.map());
    auto* root = new ZorletScriptRoot(h.map(), &host);
    KeyboardState state = KeyboardState::create("Dialog", root);
    delete root;
    // Forgets the calls from the root's life and its deletion. The host is still alive and would
    // record any call that a leftover state let through, including the destroy when the last copy
    // is replaced.
    host.keyboardCalls.clear();
    state.raise();
    state.reset();
    state = KeyboardState();
    EXPECT_TRUE(host.keyboardCalls.isEmpty());
}

// ---------------------------------------------------------------- learn mode and the browser view

TEST_F(ScriptRootTest, LearnWritesItsPropertiesAndNumbersTheRequests)
{
    // The fourth argument of learn picks the path that receives the request: 0 for LearnPath, 1
    // for LearnPathOnlyContValue, 2 for LearnPathOnlyOnOffValue. The fifth is the index for
    // LearnButtonType. Accepted requests are numbered from 1, and the number is also written to
    // LearnActionCurrentId.
    createLearnProperties();
    ZorletScriptRoot* root = h.root();
    EXPECT_EQ(root->learn("/Engine/Deck1/Deck/Play", "/Shift", "/Out", 0, 2), 1);
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPath"), "/Engine/Deck1/Deck/Play");
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathShift"), "/Shift");
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathOutput"), "/Out");
    EXPECT_EQ(h.map()->property("/Engine/AssignmentLearner/LearnButtonType")->translator<StringListTranslator>()->index(), 2);
    EXPECT_EQ(h.map()->property("/Engine/AssignmentLearner/LearnActionCurrentId")->translator<IntegerTranslator>()->value(), 1);

    EXPECT_EQ(root->learn("/Other", "", "", 0, 0), -1); // already learning
    // The refused call must leave the waiting path untouched. It also uses up no number, as the
    // next accepted request gets 2 rather than 3.
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPath"), "/Engine/Deck1/Deck/Play");

    root->stopLearning();
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPath"), "");
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathShift"), "");
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathOutput"), "");

    EXPECT_EQ(root->learn("/Knob", "", "", 1, 9), 2); // an index outside the list is ignored
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathOnlyContValue"), "/Knob");
    // Still 2 from the first request: the 9 was ignored, and stopLearning does not reset the
    // button type.
    EXPECT_EQ(h.map()->property("/Engine/AssignmentLearner/LearnButtonType")->translator<StringListTranslator>()->index(), 2);
    root->stopLearning();
    EXPECT_EQ(root->learn("/Button", "", "", 2, 1), 3);
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathOnlyOnOffValue"), "/Button");
    // Emptied by the first stopLearning, and a request of kind 2 must not fill it again.
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPath"), "");
    root->stopLearning();
    // The "only" paths are left as they were.
    EXPECT_EQ(text("/Engine/AssignmentLearner/LearnPathOnlyContValue"), "/Knob");
}

TEST_F(ScriptRootTest, LearnThatTheLearnerEndedLetsTheNextOneStart)
{
    // The learner empties the path it was handed when a device has learned
    // (or the learn was escaped); each kind of request in turn.
    createLearnProperties();
    ZorletScriptRoot* root = h.root();
    struct Case
    {
        int allowedTypes;
        const char* leaf;
    };
    // The numbering runs on across the kinds, so the three rows expect 1 and 2, then 3 and 4, then
    // 5 and 6. Refused calls leave it alone.
    int id = 0;
    for (const Case& c : {Case{0, "/Engine/AssignmentLearner/LearnPath"},
                          Case{1, "/Engine/AssignmentLearner/LearnPathOnlyContValue"},
                          Case{2, "/Engine/AssignmentLearner/LearnPathOnlyOnOffValue"}}) {
        EXPECT_EQ(root->learn("/First", "", "", c.allowedTypes, 0), ++id) << c.leaf;
        EXPECT_EQ(root->learn("/Refused", "", "", c.allowedTypes, 0), -1) << c.leaf; // still waiting
        // Plays the learner's part, with no call to stopLearning. The root has to notice from the
        // emptied path that its request is over.
        h.map()->property(c.leaf)->translator<StringTranslator>()->setString(QString());
        EXPECT_EQ(root->learn("/Second", "", "", c.allowedTypes, 0), ++id) << c.leaf;
        EXPECT_EQ(text(c.leaf), "/Second");
        // Ends the second request too; otherwise the next row's first learn would be refused as
        // still waiting.
        h.map()->property(c.leaf)->translator<StringTranslator>()->setString(QString());
    }
}

// With no learner properties there is nowhere to write a request, yet it still gets its number,
// and stopLearning still clears the way for the next.
TEST_F(ScriptRootTest, LearnWithoutTheLearnerStillNumbers)
{
    EXPECT_EQ(h.root()->learn("/A", "", "", 0, 0), 1);
    h.root()->stopLearning();
    EXPECT_EQ(h.root()->learn("/A", "", "", 0, 0), 2);
}

TEST_F(ScriptRootTest, BrowserViewIsGrabbedAndReleased)
{
    vyr::ref_ptr<Property> view = h.createProperty(
        "/Engine/Browser/CurrentView", makeStringListState(2, 0, {"No Focus", "Location", "FileList", "Search", "Filter"}));
    auto index = [&] { return view->translator<StringListTranslator>()->index(); };
    // Grabbing remembers the current index 2 and switches to 0, No Focus; releasing puts the 2
    // back.
    h.root()->grabCurrentView();
    EXPECT_EQ(index(), 0);
    h.root()->releaseCurrentView();
    EXPECT_EQ(index(), 2);
    // The first release has used up the remembered 2. Starting from 3 shows that a second release
    // really moves to 0 instead of leaving the view as it is.
    view->translator<StringListTranslator>()->setIndex(3);
    h.root()->releaseCurrentView(); // without a grab: view 0
    EXPECT_EQ(index(), 0);
}

// ---------------------------------------------------------------- samplers, tool tip, readiness, debug values

TEST_F(ScriptRootTest, SamplersOfDecksZeroToThreeOnly)
{
    // Comparing addresses shows that the root hands out the host's own samplers, not copies.
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_EQ(h.root()->getSampler(deck), &h.host().samplers[deck]);
    // The nearest index on either side of the range, plus the largest int. Each must give null and
    // one warning instead of reading past the host's samplers.
    for (int deck : {-1, 4, std::numeric_limits<int>::max()}) {
        LogCapture log;
        EXPECT_EQ(h.root()->getSampler(deck), nullptr);
        EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
    }
    EXPECT_EQ(h.root()->waveformViewControl(), &h.host().viewControl);
}

TEST_F(ScriptRootTest, ToolTipPositionIsTheCursorInWindowCoordinates)
{
    // The offset from the screen's corner makes window and screen coordinates differ, so returning
    // the raw cursor position would not pass.
    h.host().window.setGeometry(100, 50, 300, 200);
    h.host().window.show();
    QCursor::setPos(150, 90);
    const QPoint first = h.root()->toolTipPos();
    QCursor::setPos(170, 95);
    const QPoint second = h.root()->toolTipPos();
    EXPECT_NE(first, second);
    // The cursor moved by 170 - 150 = 20 and 95 - 90 = 5. This difference holds wherever the
    // platform has really placed the window.
    EXPECT_EQ(second - first, QPoint(20, 5));
    // Uses mapFromGlobal instead of a fixed 70, 45, because a window manager need not honour the
    // requested position.
    EXPECT_EQ(second, h.host().window.mapFromGlobal(QPoint(170, 95)));

    QSignalSpy changed(h.root(), &ZorletScriptRoot::toolTipChanged);
    // The position shares toolTipChanged with the text. Setting the same point again is no change
    // and must not signal.
    h.root()->setToolTipPosition(QPoint(1, 2));
    h.root()->setToolTipPosition(QPoint(1, 2));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ScriptRootTest, ToolTipReadinessAndDebugValuesSignalChangesOnly)
{
    ZorletScriptRoot* root = h.root();
    QSignalSpy tip(root, &ZorletScriptRoot::toolTipChanged);
    root->setToolTip("Play");
    root->setToolTip("Play");
    EXPECT_EQ(tip.count(), 1);
    EXPECT_EQ(root->toolTip(), "Play");

    QSignalSpy ready(root, &ZorletScriptRoot::zorletReadyChanged);
    EXPECT_FALSE(root->zorletReady());
    root->setZorletReady();
    root->setZorletReady();
    EXPECT_TRUE(root->zorletReady());
    EXPECT_EQ(ready.count(), 1);

    QSignalSpy debug(root, &ZorletScriptRoot::debugValueChanged);
    EXPECT_EQ(root->debugValue("fps"), "not set");
    // Two different values under one name give two signals, and the later one wins. A name that
    // was never set reads as "not set", not as an empty string.
    root->setDebugValue("fps", "60");
    root->setDebugValue("fps", "59");
    EXPECT_EQ(root->debugValue("fps"), "59");
    EXPECT_EQ(debug.count(), 2);
    EXPECT_EQ(root->version(), "1.0.0.0ca6d5c");
}

TEST_F(ScriptRootTest, ScriptsReachTheToolsFromQml)
{
    QObject* item = h.load(R"(import QtQuick 2.0
Item {
    property string version: Zorlet.version()
    property string tip: Zorlet.toolTip
    property bool ready: Zorlet.zorletReady
    property int popups: 0
    Connections { target: Zorlet; function onCloseAllPopups() { popups++ } }
    Component.onCompleted: { Zorlet.setDebugValue("from", "qml"); Zorlet.closeAllPopups() }
}
)");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("version").toString(), "1.0.0.0ca6d5c");
    EXPECT_EQ(h.root()->debugValue("from"), "qml");
    // Component.onCompleted runs once the whole item exists, so the Connections element is already
    // listening and catches the one closeAllPopups call.
    EXPECT_EQ(item->property("popups").toInt(), 1);
    // Both are set after loading, so tip and ready follow only if the change signals make QML
    // evaluate their bindings again.
    h.root()->setToolTip("Cue");
    h.root()->setZorletReady();
    EXPECT_EQ(item->property("tip").toString(), "Cue");
    EXPECT_TRUE(item->property("ready").toBool());
}

// ---------------------------------------------------------------- colours and texts

TEST_F(ScriptRootTest, HoverColourDarkensBrightAndLightensDarkColours)
{
    ZorletScriptRoot* root = h.root();
    // The factor is a plain multiplier, while QColor counts in percent, so 1.5 corresponds to 150.
    const QColor white(Qt::white);
    EXPECT_EQ(root->hoverColor(white, 1.5f), white.darker(150));
    // A value of 100 out of 255 has to count as dark. Lightening by 150 percent raises it to about
    // 150, hence the check for more than 100.
    const QColor dark = QColor::fromHsv(200, 100, 100);
    EXPECT_EQ(root->hoverColor(dark, 1.5f), dark.lighter(150));
    EXPECT_GT(root->hoverColor(dark, 1.5f).value(), 100);
    // Converting NaN or infinity to an integer percentage is undefined in C++, so these factors
    // must give the colour back unchanged.
    for (float hostile : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()})
        EXPECT_EQ(root->hoverColor(dark, hostile), dark);
    // Finite, but as a percentage far beyond the range of int. The test asks only for a valid
    // colour, not for a particular one.
    EXPECT_TRUE(root->hoverColor(dark, 1.0e30f).isValid());
}

TEST_F(ScriptRootTest, AbbreviateShortensOnlyWhatDoesNotFit)
{
    const QFont font;
    const QFontMetrics metrics(font);
    ZorletScriptRoot* root = h.root();
    EXPECT_EQ(root->abbreviate("Deck Volume", 10000, font), "Deck Volume");
    // No vowel to drop: one middle character goes, and shortening ends there.
    EXPECT_EQ(root->abbreviate("BPMXYZ", 1, font), "BPMYZ");
    // The width is measured from the expected result in the same font, so the test does not depend
    // on which fonts are installed. Dropping spaces and the vowels a, e, o, u and e leaves
    // MstrVlm.
    const QString shortened = root->abbreviate("Master   Volume", metrics.tightBoundingRect("MstrVlm").width(), font);
    EXPECT_EQ(shortened, "MstrVlm");
    // Hostile lengths are cut before any measuring.
    EXPECT_EQ(root->abbreviate(QString(5000, 'x'), std::numeric_limits<int>::max(), font).size(),
              ZorletScriptRoot::AbbreviateMaxLength);
    // Empty text has nothing left to drop, so even a negative width must end at once.
    EXPECT_EQ(root->abbreviate("", -5, font), "");
}

TEST_F(ScriptRootTest, TextFromFileReadsRegularFilesOfBoundedSize)
{
    const QString small = h.writeFile("notes.txt", "Grüße\nzwei");
    const QString big = h.writeFile("big.txt", "");
    {
        QFile file(big);
        // One byte over the bound must be refused, while the second file sits exactly on it and
        // must still be read.
        ASSERT_TRUE(file.resize(ZorletScriptRoot::TextFileMaxSize + 1)); // sparse: costs no disk
    }
    const QString limit = h.writeFile("limit.txt", "");
    {
        QFile file(limit);
        ASSERT_TRUE(file.resize(ZorletScriptRoot::TextFileMaxSize));
    }
    EXPECT_EQ(textFromFile(QUrl::fromLocalFile(small)), QString::fromUtf8("Grüße\nzwei"));
    // The bytes added by resize are zero, and each decodes to one character, so the text is as
    // long as the file.
    EXPECT_EQ(textFromFile(QUrl::fromLocalFile(limit)).size(), ZorletScriptRoot::TextFileMaxSize);
    const QString missing = h.folder() + "/missing.txt";
    // A refusal is returned as text naming the local path, and is logged once. The http URL has no
    // local path, so nothing follows "Couldn't find ".
    const struct
    {
        QUrl url;
        QString expected;
    } refused[] = {
        {QUrl::fromLocalFile(missing), "Couldn't find " + missing},
        {QUrl::fromLocalFile(h.folder()), "Couldn't find " + h.folder()},
        {QUrl::fromLocalFile(big), "Couldn't find " + big},
        {QUrl("http://example.invalid/skin.txt"), "Couldn't find "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url.toString().toStdString());
        LogCapture log;
        EXPECT_EQ(textFromFile(c.url), c.expected);
        EXPECT_EQ(log.of(QtWarningMsg).size(), 1);
    }
}

TEST_F(ScriptRootTest, ScreenShotGoesToTheUserDataFolder)
{
    const QString file = QDir(userDataPath("Vesklin")).filePath("screenshot.png");
    // A picture left from an earlier run would make the existence check below meaningless.
    QFile::remove(file);
    QPixmap shot;
    LogCapture log; // a platform without screen grabs says so
    ASSERT_TRUE(QMetaObject::invokeMethod(h.root(), "getScreenShot", Q_RETURN_ARG(QPixmap, shot)));
    // Whether the platform can grab the screen is not known beforehand, so the results are tied
    // together: a picture, a file and no warning, or no picture, no file and a warning.
    EXPECT_EQ(QFile::exists(file), !shot.isNull());
    EXPECT_EQ(log.of(QtWarningMsg).isEmpty(), !shot.isNull());
}

TEST_F(ScriptRootTest, EventLogLinesAreDebugMessages)
{
    LogCapture log;
    h.root()->addToEventLog("skin loaded");
    // Comparing the whole list shows that the line arrives once and without the GUI prefix that
    // the root's warnings carry.
    EXPECT_EQ(log.of(QtDebugMsg), QStringList{"skin loaded"});
}

} // namespace
