// The default skin's library panel, snapshot strip, preferences and message
// box in the running application: the whole program in this process (a
// temporary home, whatever audio device there is, an empty library), its
// window showing a scene that holds the three panels as the shipped skin's
// files, input by QTest. Every QML warning of the main view and of the boxes
// fails the test.

#include "tests/support/QuickItemTree.h"
#include "tests/support/SkinAppFixture.h"
#include "EventLoopWait.h"
#include "ToneFile.h"
#include "tests/support/LogCapture.h"

#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "library/MediaItem.h"
#include "platform/DeviceChangeSource.h"
#include "platform/OneShotTimers.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "qml/DeclarativeDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/StateMap.h"
#include "translators/ChildListTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// The panels as the shipped main scene places them: strip above library,
// preferences over everything.
const char* const testScene = R"(import QtQuick 2.15
import Zorlet 1.0

Rectangle {
    width: 1280
    height: 800
    color: background.color
    StateLeaf { id: background; colorPath: "/Scheme/Background" }
    SnapshotStrip {
        objectName: "Strip"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 34
    }
    LibraryPanel {
        objectName: "Library"
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 40; bottom: parent.bottom }
    }
    PreferencesDialog {
        objectName: "Preferences"
        anchors.fill: parent
        z: 10
    }
}
)";

class SkinPanelsTest : public SkinAppTest
{
protected:
    void SetUp() override
    {
        // The shipped skin's files with the test scene as its main file, in
        // a folder of the test (the scheme tests write there).
        ASSERT_NO_FATAL_FAILURE(useSkinCopy(testScene));
        ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::AsOpened, [this](ZorletApp& application) { prepare(application); }));
    }

    // What a case gives the application before it starts.
    virtual void prepare(ZorletApp&) {}

    // A snapshot of the strip, where the strip shows it.
    void clickSnapshot(const QString& name)
    {
        QQuickItem* snapshot = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (snapshot = item("Snapshot_" + name)) != nullptr; })) << name.toStdString();
        QQuickItem* list = item(QStringLiteral("SnapshotList"));
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        ASSERT_TRUE(settleUntil([&] {
            return shown.contains(snapshot->mapRectToScene(QRectF(0, 0, snapshot->width(), snapshot->height())));
        })) << name.toStdString() << " lies outside the strip";
        click(snapshot);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(gui->view(), key, modifiers);
        settle();
    }
    // The object name of the scene's focused item, or of its nearest named
    // ancestor.
    QString focused() const
    {
        QQuickItem* focus = gui->view()->quickWindow()->activeFocusItem();
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentItem();
        return focus ? focus->objectName() : QString();
    }

    QStringList entries(const char* path) const
    {
        vyr::ref_ptr<StringListTranslator> t = leaf(path)->translator<StringListTranslator>();
        return t ? t->entries() : QStringList();
    }
    static void press(const vyr::ref_ptr<Property>& p)
    {
        vyr::ref_ptr<TwoStateTranslator> t = p->translator<TwoStateTranslator>();
        ASSERT_TRUE(t);
        t->setOn(true);
        t->setOn(false);
    }

    QTemporaryDir music; // outlives the application, which may still read its tracks
};

TEST_F(SkinPanelsTest, PanelsLoadAndReloadWithoutQmlWarnings)
{
    for (const char* name : {"Strip", "Library", "Preferences", "Browser", "LibrarySearch", "LibraryMaximize",
                             "SnapshotAdd", "SnapshotDuplicate", "SnapshotDelete", "SnapshotList"})
        EXPECT_NE(item(name), nullptr) << name;
    EXPECT_FALSE(item("Preferences")->isVisible());
    // The strip lists the snapshot list in its order.
    const QStringList names = snapshotNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_NE(item("Snapshot_" + names.first()), nullptr);
    EXPECT_EQ(qmlWarnings(warnings.takeEntries()), QStringList());

    gui->reloadQML();
    ASSERT_TRUE(settleUntil([this] { return gui->view() && gui->view()->rootObject() && item("Strip"); }));
    settle();
    EXPECT_EQ(qmlWarnings(warnings.takeEntries()), QStringList());
}

TEST_F(SkinPanelsTest, StripAddsDuplicatesAndDeletesSnapshots)
{
    const QStringList before = snapshotNames();
    click(item("SnapshotAdd"));
    const QStringList added = snapshotNames();
    ASSERT_EQ(added.size(), before.size() + 1);
    const QString made = added.last();
    EXPECT_FALSE(before.contains(made));
    // The strip shows a snapshot it gains.
    ASSERT_TRUE(settleUntil([&] { return item("Snapshot_" + made) != nullptr; }));

    // A press makes the snapshot current (and holds its Active while down).
    clickSnapshot(made);
    vyr::ref_ptr<IntegerTranslator> current = leaf("/Engine/Snapshots/CurrentSnapshot")->translator<IntegerTranslator>();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->value(), added.size() - 1);
    EXPECT_FALSE(leaf(QByteArray("/Engine/Snapshots/List/" + made.toUtf8() + "/Active"))
                     ->translator<TwoStateTranslator>()->isOn());

    click(item("SnapshotDuplicate"));
    const QStringList duplicated = snapshotNames();
    ASSERT_EQ(duplicated.size(), added.size() + 1);
    const QString copy = duplicated.last();
    EXPECT_FALSE(added.contains(copy));

    // Delete takes the current one: select the copy, delete it, then the first.
    clickSnapshot(copy);
    click(item("SnapshotDelete"));
    EXPECT_EQ(snapshotNames(), added);
    clickSnapshot(made);
    click(item("SnapshotDelete"));
    EXPECT_EQ(snapshotNames(), before);
    EXPECT_TRUE(settleUntil([&] { return item("Snapshot_" + made) == nullptr; }));
}

TEST_F(SkinPanelsTest, PreferencesOpenOnShowPreferencesTabWalksThemAndEscapeCloses)
{
    QQuickItem* preferences = item("Preferences");
    ASSERT_NE(preferences, nullptr);
    press(leaf("/GUI/ShowPreferences"));
    ASSERT_TRUE(preferences->isVisible());
    EXPECT_EQ(focused(), "PreferencesTab0");

    // The interface page: Right on the tab row turns to it.
    key(Qt::Key_Right);
    EXPECT_TRUE(item("PreferencesInterfacePage")->isVisible());
    QStringList walk;
    // Far enough round to end inside the page, which the click on the first
    // tab below hides.
    for (int i = 0; i < 16; ++i) {
        key(Qt::Key_Tab);
        walk << focused();
    }
    // A choice without entries (no packed skins, no translations here) is
    // not in the chain.
    QStringList expected = {"PreferencesTab1", "PreferencesTab2", "PreferencesTab3", "PreferencesTab4"};
    if (!entries("/GUI/SelectSkin").isEmpty())
        expected << "PreferencesSkin";
    expected << "PreferencesScheme" << "PreferencesSchemeName" << "PreferencesSchemeDelete" << "PreferencesSchemeApply";
    if (!entries("/GUI/SelectLanguage").isEmpty())
        expected << "PreferencesLanguage";
    expected << "PreferencesClose" << "PreferencesTab0" << "PreferencesTab1";
    EXPECT_EQ(walk.mid(0, expected.size()), expected);
    // Backtab walks back, also from the first tab to Close.
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), walk.at(walk.size() - 2));
    click(item("PreferencesTab0"));
    key(Qt::Key_Backtab);
    EXPECT_EQ(focused(), "PreferencesClose");

    key(Qt::Key_Escape);
    EXPECT_FALSE(preferences->isVisible());
    // A request left on is taken back to idle once shown.
    vyr::ref_ptr<TwoStateTranslator> show = leaf("/GUI/ShowPreferences")->translator<TwoStateTranslator>();
    show->setOn(true);
    EXPECT_TRUE(preferences->isVisible());
    settle();
    EXPECT_FALSE(show->isOn());
    click(item("PreferencesClose"));
    EXPECT_FALSE(preferences->isVisible());
}

TEST_F(SkinPanelsTest, PreferenceChoicesStepAndPickByMouseAndKeys)
{
    press(leaf("/GUI/ShowPreferences"));
    click(item("PreferencesTab2"));
    vyr::ref_ptr<StringListTranslator> gain = leaf("/Engine/Preferences/AutoGain")->translator<StringListTranslator>();
    ASSERT_TRUE(gain);
    gain->setIndex(0);
    settle();
    // A click opens the entry list; Down and Enter pick the next entry.
    click(quicktree::find(item("Preferences_AutoGain"), QStringLiteral("PreferencesChoiceBox")));
    QQuickItem* list = quicktree::find(item("Preferences_AutoGain"), QStringLiteral("PreferencesChoiceList"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(gain->index(), 1);
    // Right steps without the list; Escape with the list closed closes the dialog.
    key(Qt::Key_Right);
    EXPECT_EQ(gain->index(), 2);
    key(Qt::Key_Escape);
    EXPECT_FALSE(item("Preferences")->isVisible());
}

// The preferences' choices under item: the ones that show a box of entries
// (not a number field), in the order the page lays them out.
void collectChoices(QQuickItem* item, QList<QQuickItem*>& out)
{
    if (!item || !item->isVisible())
        return;
    if (item->property("labelWidth").isValid() && item->property("path").isValid()
        && item->property("count").toInt() > 0) {
        out << item;
        return;
    }
    for (QQuickItem* child : item->childItems())
        collectChoices(child, out);
}

// What every choice under item shows: its name, entry index and text.
QStringList choiceValues(QQuickItem* item)
{
    QList<QQuickItem*> choices;
    collectChoices(item, choices);
    QStringList out;
    for (QQuickItem* choice : choices)
        out << QStringLiteral("%1=%2 %3")
                   .arg(choice->objectName())
                   .arg(choice->property("currentIndex").toInt())
                   .arg(choice->property("currentText").toString());
    return out;
}

QQuickItem* scrollingAncestor(QQuickItem* item)
{
    while (item && !item->inherits("QQuickFlickable"))
        item = item->parentItem();
    return item;
}

TEST_F(SkinPanelsTest, TheWheelOverAClosedPreferenceChoiceScrollsItsPageAndLeavesTheChoice)
{
    press(leaf("/GUI/ShowPreferences"));
    // The smallest window: the pages with the most choices scroll.
    gui->setFixedUISize(800, 541);
    settle();
    const QStringList pages = {"PreferencesAudioPage", "PreferencesInterfacePage", "PreferencesEnginePage",
                               "PreferencesTimecodePage", "PreferencesControllersPage"};
    int turned = 0;
    QStringList scrolledPages;
    for (int tab = 0; tab < pages.size(); ++tab) {
        click(item(QStringLiteral("PreferencesTab%1").arg(tab)));
        QQuickItem* page = item(pages[tab]);
        ASSERT_TRUE(page && page->isVisible()) << pages[tab].toStdString();
        QList<QQuickItem*> choices;
        collectChoices(page, choices);
        EXPECT_FALSE(choices.isEmpty()) << pages[tab].toStdString();
        for (QQuickItem* choice : choices) {
            QQuickItem* box = quicktree::find(choice, QStringLiteral("PreferencesChoiceBox"));
            ASSERT_NE(box, nullptr);
            QQuickItem* flick = scrollingAncestor(choice);
            // Down, then up: a choice at either end of its entries would
            // still move the other way.
            for (const int delta : {-120, 120}) {
                const QString name = pages[tab] + QLatin1Char('/') + choice->objectName() + (delta < 0 ? " down" : " up");
                qreal top = 0;
                qreal bottom = 0;
                if (flick) {
                    // The box in the middle of the page's view where the page lets it.
                    bottom = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
                    const qreal at = choice->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
                    top = std::min(bottom, std::max(0.0, at - (flick->height() - choice->height()) / 2));
                    flick->setProperty("contentY", top);
                    settle();
                    ASSERT_TRUE(sceneRect(flick).contains(sceneRect(box))) << name.toStdString();
                }
                const QStringList before = choiceValues(page);
                const QPoint at = sceneRect(box).center().toPoint();
                QWheelEvent turn(QPointF(at), gui->view()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                                 Qt::NoModifier, Qt::NoScrollPhase, false);
                // A second apart, as a hand turns it: a page takes no turn
                // stamped with the time of its last one.
                turn.setTimestamp(ulong(++turned) * 1000);
                QCoreApplication::sendEvent(gui->view()->quickWindow(), &turn);
                settle();
                EXPECT_EQ(choiceValues(page), before) << name.toStdString();
                if (flick && (delta < 0 ? top < bottom - 0.5 : top > 0.5)) {
                    const auto moved = [&] {
                        return std::abs(flick->property("contentY").toReal() - top) > 0.5
                               && !flick->property("moving").toBool();
                    };
                    ASSERT_TRUE(settleUntil(moved)) << name.toStdString() << ": the page stayed at " << top;
                    const qreal now = flick->property("contentY").toReal();
                    EXPECT_TRUE(delta < 0 ? now > top : now < top) << name.toStdString() << ": " << top << " -> " << now;
                    if (!scrolledPages.contains(pages[tab]))
                        scrolledPages << pages[tab];
                }
            }
        }
    }
    EXPECT_GT(turned, 40);
    // The page of many choices is longer than the dialog at this size.
    EXPECT_TRUE(scrolledPages.contains(QStringLiteral("PreferencesEnginePage"))) << scrolledPages.join('|').toStdString();
}

TEST_F(SkinPanelsTest, PreferencesMakeAndDeleteAColourScheme)
{
    press(leaf("/GUI/ShowPreferences"));
    click(item("PreferencesTab1"));
    click(item("PreferencesSchemeName"));
    QTest::keyClicks(gui->view(), QStringLiteral("Night"));
    settle();
    click(item("PreferencesSchemeNew"));
    ASSERT_TRUE(entries("/GUI/SelectScheme").contains(QStringLiteral("Night")));
    EXPECT_EQ(leaf("/GUI/SelectScheme")->translator<StringListTranslator>()->string(), QStringLiteral("Night"));
    EXPECT_TRUE(QFile::exists(skins.filePath(QStringLiteral("Default/Schemes/Night.scheme"))));

    click(item("PreferencesSchemeDelete"));
    EXPECT_FALSE(entries("/GUI/SelectScheme").contains(QStringLiteral("Night")));
    EXPECT_FALSE(QFile::exists(skins.filePath(QStringLiteral("Default/Schemes/Night.scheme"))));
}

TEST_F(SkinPanelsTest, SearchFieldWritesTheSearchTermAndEscapeClearsIt)
{
    vyr::ref_ptr<StringTranslator> term = leaf("/Engine/Browser/SearchTerm")->translator<StringTranslator>();
    ASSERT_TRUE(term);
    click(item("LibrarySearch"));
    EXPECT_EQ(leaf("/Engine/Browser/CurrentView")->translator<StringListTranslator>()->string(), "Search");
    QTest::keyClicks(gui->view(), QStringLiteral("abc"));
    settle();
    EXPECT_EQ(term->string(), "abc");
    term->setString(QStringLiteral("xyz"));
    settle();
    EXPECT_EQ(item("LibrarySearch")->property("text").toString(), "xyz");
    key(Qt::Key_Escape);
    EXPECT_EQ(term->string(), "");
    // Back to the song table, or to the locations when the browser refuses
    // the empty table: either hands the keys back to the mapping.
    EXPECT_NE(leaf("/Engine/Browser/CurrentView")->translator<StringListTranslator>()->string(), "Search");

    vyr::ref_ptr<TwoStateTranslator> maximized = leaf("/GUI/MaximizedBrowser")->translator<TwoStateTranslator>();
    ASSERT_TRUE(maximized);
    EXPECT_FALSE(maximized->isOn());
    click(item("LibraryMaximize"));
    EXPECT_TRUE(maximized->isOn());
    click(item("LibraryMaximize"));
    EXPECT_FALSE(maximized->isOn());
}

TEST_F(SkinPanelsTest, MessageBoxAnsweredNoLeavesTheTrackName)
{
    const QString first = music.filePath(QStringLiteral("first.wav"));
    const QString second = music.filePath(QStringLiteral("second.wav"));
    ASSERT_TRUE(writeSineWav(first, 440.0, 4.0));
    ASSERT_TRUE(writeSineWav(second, 220.0, 4.0));
    vyr::ref_ptr<StringTranslator> name = leaf("/Engine/Deck1/Deck/TrackName")->translator<StringTranslator>();
    ASSERT_TRUE(name);
    name->setString(first);
    vyr::ref_ptr<TwoStateTranslator> loaded = leaf("/Engine/Deck1/Deck/SongLoaded")->translator<TwoStateTranslator>();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(waitFor([&] { return loaded->isOn(); }));
    vyr::ref_ptr<TwoStateTranslator> play = leaf("/Engine/Deck1/Deck/Play")->translator<TwoStateTranslator>();
    ASSERT_TRUE(play);
    play->setOn(true);
    ASSERT_TRUE(waitFor([&] { return play->isOn(); }));

    name->setString(second);
    ASSERT_TRUE(waitFor([&] { return gui->scriptRoot()->messageBoxes().size() == 1; }));
    QPointer<DeclarativeDialog> box(gui->scriptRoot()->messageBoxes().first());
    ASSERT_TRUE(waitFor([&] { return box && box->view() && box->view()->rootObject(); }));
    QQuickItem* no = quicktree::find(box->view()->rootObject(), QStringLiteral("MessageBoxButton1"));
    ASSERT_NE(no, nullptr);
    const QPoint centre = no->mapToScene(QPointF(no->width() / 2, no->height() / 2)).toPoint();
    QTest::mouseClick(box->view(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(waitFor([&] { return box.isNull(); }));
    settle();
    EXPECT_EQ(name->string(), first);
    EXPECT_TRUE(play->isOn());
}

} // namespace

namespace {

// The program's own start-up with a mount table the test changes.
class SkinPanelsDriveTest : public SkinPanelsTest
{
protected:
    void prepare(ZorletApp& application) override
    {
        table->ok = true;
        table->mounts = {"/dev/sda1 /", "proc /proc"};
        auto snapshot = [table = table] { return *table; };
        application.setDriveMonitorInputs(
            [snapshot, timers = timers] {
                return std::make_unique<vyr::platform::PollingDeviceMonitor>(snapshot, timers, 250);
            },
            snapshot);
    }

    bool fileSystemShows(const QString& path)
    {
        auto* browserItem = qobject_cast<BrowserDeclarativeItem*>(item(QStringLiteral("Browser")));
        if (!browserItem || !browserItem->controller())
            return false;
        ZorletBrowserModel* locations = browserItem->controller()->locationModel();
        const QModelIndex fileSystem = locations->indexOfLocation(QStringLiteral("/FileSystem/"));
        if (locations->canFetchMore(fileSystem))
            locations->fetchMore(fileSystem);
        for (int r = 0; r < locations->rowCount(fileSystem); ++r)
            if (locations->item(locations->index(r, 0, fileSystem))->path() == path)
                return true;
        return false;
    }

    std::shared_ptr<vyr::platform::DeviceSnapshot> table = std::make_shared<vyr::platform::DeviceSnapshot>();
    std::shared_ptr<vyr::platform::ManualOneShotTimers> timers =
        std::make_shared<vyr::platform::ManualOneShotTimers>();
};

} // namespace

TEST_F(SkinPanelsDriveTest, AStickMountedWhileTheProgramRunsShowsUnderFiles)
{
    const QString stick = QStringLiteral("/FileSystem//media/u/STICK/");
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("Browser")) != nullptr; }));
    EXPECT_FALSE(fileSystemShows(stick));

    table->mounts.push_back("/dev/sdb1 /media/u/STICK");
    timers->advance(250);
    EXPECT_TRUE(settleUntil([&] { return fileSystemShows(stick); }));
}

// The pull may come while "Files" is still being read, with the stick in
// the listing: that listing must not bring the stick back.
TEST_F(SkinPanelsDriveTest, APulledStickGoesFromFiles)
{
    const QString stick = QStringLiteral("/FileSystem//media/u/STICK/");
    ASSERT_TRUE(settleUntil([&] { return item(QStringLiteral("Browser")) != nullptr; }));
    table->mounts.push_back("/dev/sdb1 /media/u/STICK");
    timers->advance(250);
    ASSERT_TRUE(settleUntil([&] { return fileSystemShows(stick); }));

    table->mounts.pop_back();
    timers->advance(250);
    EXPECT_TRUE(settleUntil([&] { return !fileSystemShows(stick); }));
}
