// The browser's widget over a real library: construction, the location and
// header menus, remembered crate and playlist, columns and search columns,
// the snapshots page, the track preview, analysis progress, stopping, the
// real scanners and drives, and teardown with running jobs.

#include "ControllerFixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// The eight rows are compared as an ordered list of prefixes, so a location added, dropped or
// moved in the model fails here. The database check compares folders and leaves the file's own
// name open.
TEST_F(ControllerTest, ConstructionBuildsLocationsActionsAndTheDatabaseWhereTheSettingSays)
{
    QStringList rows;
    for (int r = 0; r < locations()->rowCount(); ++r)
        rows << locations()->item(locations()->index(r, 0))->dataProvider()->prefix();
    EXPECT_EQ(rows, QStringList({"/Snapshots/", "/Database/", "/FileSystem/", "/Music/", "/Desktop/", "/iTunes/",
                                 "/Crates/", "/PlayLists/"}));
    EXPECT_EQ(QFileInfo(browser->database()->fileName()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

    // The loop covers each enum value below ActionCount, so a new action is checked without
    // touching the test. It must start enabled, unless it is StopAnalyzing, which has nothing to
    // stop yet.
    for (int a = 0; a < ZorletBrowserController::ActionCount; ++a)
        EXPECT_EQ(browser->action(ZorletBrowserController::Action(a))->isEnabled(),
                  a != ZorletBrowserController::StopAnalyzing)
            << a;
    EXPECT_EQ(browser->action(ZorletBrowserController::StopAddingToDatabase)->text(), "Stop adding to DB");

    struct Case
    {
        const char* file;
        bool matches;
    };
    // One matching pattern is enough. The match is made against the whole file name and ignores
    // case, so "a.MP3" passes whatever case its pattern is written in, and "a.txt" must fail every
    // pattern.
    for (const Case& c : {Case{"a.ogg", true}, Case{"a.oga", true}, Case{"a.MP3", true}, Case{"a.txt", false}}) {
        bool any = false;
        for (const QString& pattern : ZorletBrowserController::supportedFilePatterns())
            any = any || QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(c.file);
        EXPECT_EQ(any, c.matches) << c.file;
    }
    // Nothing else makes the preview path: it exists, empty.
    ASSERT_TRUE(browser->trackPreviewProperty()->translator());
    EXPECT_EQ(browser->trackPreviewProperty()->translator()->string(), QString());
    EXPECT_EQ(songs()->columns(), ZorletBrowserController::columnTitles());
    EXPECT_EQ(browser->rightStack()->currentWidget(), browser->fileList());
}

TEST_F(ControllerTest, WithoutADatabaseSettingTheLibraryOpensInTheHomeFolder)
{
    QTemporaryDir home;
    // The old value is put back at the end. The checks in between are EXPECTs, so a failing one
    // still reaches that line; an ASSERT would return first and leave HOME pointing at a deleted
    // folder for the tests that follow.
    const QByteArray oldHome = qgetenv("HOME");
    // Has to come before the controller is built, since the library is already open when its
    // constructor returns.
    qputenv("HOME", home.path().toUtf8());
    StandaloneBrowserNode bare;
    FakeScriptHost bareHost(bare.map.get());
    {
        // The inner scope ends the controller and its root while HOME still names the temporary
        // folder, and before that folder is removed.
        ZorletScriptRoot bareRoot(bare.map.get(), &bareHost);
        // The second argument is the device monitor, which this test does without.
        ZorletBrowserController other(&bareRoot, nullptr, &bareRoot);
        EXPECT_EQ(QFileInfo(other.database()->fileName()).absolutePath(), QFileInfo(home.path()).absoluteFilePath());
        EXPECT_TRUE(QFileInfo::exists(other.database()->fileName()));
    }
    qputenv("HOME", oldHome);
}

TEST_F(ControllerTest, LocationMenusOfferWhatTheRowAllows)
{
    // The entries are compared in menu order, so the table pins both what a row offers and where
    // each entry stands.
    struct Case
    {
        QString path;
        QStringList entries;
    };
    const QStringList analysis = {"Analyze File(s)", "Analyze File(s) Recursively", "Force Analyze File(s)",
                                  "Force Analyze File(s) Recursively"};
    const QStringList stops = {"Stop analyzing", "Stop adding to DB"};
    // A path here is a location prefix followed by the entry's own path. "/FileSystem//" is
    // therefore the prefix "/FileSystem/" plus the root folder "/", not a slip of the pen.
    const QList<Case> cases = {
        {"/Crates/", QStringList() << analysis << "Create Crate" << stops},
        {"/Crates/House", QStringList() << analysis << "Create Crate" << "Rename" << "Duplicate" << "Remove" << stops},
        {"/PlayLists/", QStringList() << "Create Playlist" << "Load Playlist" << analysis << stops},
        {"/PlayLists/Friday", QStringList() << "Rename" << "Duplicate" << analysis << "Remove" << stops},
        {"/Database/", QStringList() << analysis << stops},
        {"/Database/" + sets, QStringList() << analysis << "Remove" << stops},
        {"/FileSystem//", QStringList() << "Add to Database" << "Add to Database Recursively" << analysis << stops},
    };
    browser->locationTree()->setFocus();
    ASSERT_TRUE(browser->locationTree()->hasFocus());
    for (const Case& c : cases) {
        const QModelIndex target = row(c.path);
        ASSERT_TRUE(target.isValid()) << c.path.toStdString();
        // ClearAndSelect drops the row of the case before, so each menu is built for a single row.
        browser->locationTree()->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect);
        // Hidden first, so that the visibility check below speaks of this row's menu and not of
        // one left open by the previous case.
        browser->contextMenu()->hide();
        browser->locationContextMenu(QPoint());
        EXPECT_EQ(menuTexts(), c.entries) << c.path.toStdString();
        EXPECT_TRUE(browser->contextMenu()->isVisible());
    }
    // The last case leaves its menu open, and it would still be visible when the next check
    // expects none.
    browser->contextMenu()->hide();

    // No view with the focus, or no selected row: no menu.
    browser->locationTree()->clearSelection();
    browser->locationContextMenu(QPoint());
    EXPECT_FALSE(browser->contextMenu()->isVisible());
}

// The fixture's host logs keyboard calls. Opening a menu must add exactly one "raise", and closing
// it must leave a "reset" as the last call, so the shortcuts are not held after the menu is gone.
TEST_F(ControllerTest, KeyboardAskedMenuOpensAtTheCurrentRowAndHoldsTheOtherShortcuts)
{
    ZorletTreeView* tree = browser->locationTree();
    tree->setFocus();
    const QModelIndex crates = locations()->indexOfLocation("/Crates/");
    tree->setCurrentIndex(crates);
    QCoreApplication::processEvents();
    // Counted as a baseline, since anything before this point may already have logged a raise.
    const int raisesBefore = host.keyboardCalls.filter("raise").size();

    // The event carries the point (1, 1) and not the row's corner, so the position check below
    // shows that the menu follows the current row and ignores the event's own point.
    QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(1, 1), tree->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(tree, &ask);
    ASSERT_TRUE(browser->contextMenu()->isVisible());
    // visualRect() answers in viewport coordinates, so the viewport does the mapping. Mapping
    // through the tree would be off by the header and frame.
    const QPoint rowCorner = tree->viewport()->mapToGlobal(tree->visualRect(crates).bottomLeft());
    EXPECT_EQ(browser->contextMenu()->pos(), rowCorner);
    EXPECT_EQ(host.keyboardCalls.filter("raise").size(), raisesBefore + 1);
    browser->contextMenu()->hide();
    EXPECT_TRUE(host.keyboardCalls.last().startsWith("reset"));

    // Shift+F10 in the file list: its menu, at its current row.
    choose("/Database/" + sets);
    ZorletTreeView* list = browser->fileList();
    QApplication::setActiveWindow(browser.get()); // the closed menu took the activation along
    list->setFocus();
    list->setCurrentIndex(songs()->index(1, 0));
    list->selectionModel()->select(songs()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Sent as a plain key press, not as a context menu event, so this covers the shortcut's own
    // path to the menu.
    QKeyEvent shiftF10(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QApplication::sendEvent(list, &shiftF10);
    ASSERT_TRUE(browser->contextMenu()->isVisible());
    EXPECT_EQ(browser->contextMenu()->pos(),
              list->viewport()->mapToGlobal(list->visualRect(songs()->index(1, 0)).bottomLeft()));
    EXPECT_TRUE(menuTexts().contains("Analyze File(s)"));
    browser->contextMenu()->hide();
}

// A row is remembered once the choice leaves its branch: House then /Database/ keeps House, and
// going on to Disco forgets it. Moving between two crates remembers no crate but leaves a
// remembered playlist alone. After House, /Database/, Friday, /FileSystem/ just Friday remains, so
// the crate gives way to the playlist.
TEST_F(ControllerTest, RememberedCrateAndPlaylistFollowTheMoves)
{
    struct Case
    {
        QStringList moves;
        QString crate;    // remembered afterwards, empty for none
        QString playlist;
    };
    const QString setsRow = "/Database/" + sets;
    const QList<Case> cases = {
        {{"/Crates/House", "/Database/"}, "/Crates/House", ""},
        {{"/Crates/House", "/Database/", "/Crates/Disco"}, "", ""},
        {{"/PlayLists/Friday", setsRow}, "", "/PlayLists/Friday"},
        {{"/PlayLists/Friday", "/Database/", "/PlayLists/Saturday"}, "", ""},
        {{"/Crates/House", "/Database/", "/PlayLists/Friday", "/FileSystem/"}, "", "/PlayLists/Friday"},
        {{"/Crates/House", "/Snapshots/"}, "", ""},
        {{"/Crates/House", "/PlayLists/"}, "/Crates/House", ""},
        {{"/PlayLists/Friday", "/Crates/House", "/Crates/Disco"}, "", "/PlayLists/Friday"},
    };
    for (const Case& c : cases) {
        choose("/Snapshots/"); // forgets both
        for (const QString& move : c.moves)
            choose(move);
        // Turns an invalid index into the empty string that the table uses for "none", so both
        // outcomes compare the same way.
        const auto pathOf = [this](const QModelIndex& i) { return i.isValid() ? locations()->item(i)->path() : QString(); };
        EXPECT_EQ(pathOf(browser->rememberedCrate()), c.crate) << c.moves.join(" > ").toStdString();
        EXPECT_EQ(pathOf(browser->rememberedPlaylist()), c.playlist) << c.moves.join(" > ").toStdString();
    }
}

TEST_F(ControllerTest, ChosenLocationIsListedAndSupersededMovesFetchNothing)
{
    choose("/Crates/House");
    // The keys have a double slash because the prefix "/FileSystem/" is followed by the absolute
    // path "/m/h1.mp3".
    EXPECT_EQ(rowPaths(), QStringList({"/FileSystem//m/h1.mp3", "/FileSystem//m/h2.mp3"}));
    EXPECT_EQ(browser->currentLocation()->path(), "/Crates/House");

    // Two moves before the queue runs: only the last one lists.
    const QModelIndex disco = row("/Crates/Disco"), friday = row("/PlayLists/Friday");
    browser->locationTree()->setCurrentIndex(disco);
    browser->locationTree()->setCurrentIndex(friday);
    QCoreApplication::processEvents();
    ASSERT_TRUE(settled());
    // The rows alone would look the same if Disco had been fetched and then replaced by Friday.
    // The log line is what shows that its fetch was dropped.
    EXPECT_TRUE(logged("skipping songs fetch for good"));
    EXPECT_EQ(rowPaths(), QStringList({"/FileSystem//m/f1.mp3"}));
    EXPECT_TRUE(waitUntil([this] { return busyValue() == 0; })); // the tag reading ends too
}

// Three things must switch together: the property that scripts see, the page on the right-hand
// stack, and the delimiter flag on the location header.
TEST_F(ControllerTest, SnapshotsPageReplacesTheFileListWhileItsLocationIsChosen)
{
    const auto pageOn = [this] { return leaf("SnapshotsPageVisible")->translator<TwoStateTranslator>()->isOn(); };
    choose("/Snapshots/");
    EXPECT_TRUE(pageOn());
    EXPECT_EQ(browser->rightStack()->currentWidget(), browser->snapshotsPage());
    EXPECT_FALSE(browser->locationHeader()->property("_zorlet_DrawRightHeaderDelimiter").toBool());
    choose("/Database/");
    EXPECT_FALSE(pageOn());
    EXPECT_EQ(browser->rightStack()->currentWidget(), browser->fileList());
    // A dynamic property that was never set also reads as false, so it is this check for true,
    // after leaving the page, that shows the flag is really written.
    EXPECT_TRUE(browser->locationHeader()->property("_zorlet_DrawRightHeaderDelimiter").toBool());
}

TEST_F(ControllerTest, HeaderMenuListsColumnsAndRefusesToHideTheLastOne)
{
    QHeaderView* header = browser->fileList()->header();
    // Hidden straight on the header, past the controller, so the check marks can be right only if
    // the menu reads the header's state when it opens.
    header->setSectionHidden(3, true);
    browser->audioDataHeaderContextMenu(QPoint());
    ASSERT_EQ(browser->headerActions().size(), 16);
    EXPECT_EQ(menuTexts(), ZorletBrowserController::columnTitles());
    for (int column = 0; column < 16; ++column)
        EXPECT_EQ(browser->headerActions()[column]->isChecked(), column != 3) << column;

    // The signal must come once for each real change: one for hiding column 5 and one for showing
    // column 3, hence a count of 2 below.
    QSignalSpy toggled(browser.get(), &ZorletBrowserController::fileListSectionVisibilityChanged);
    browser->headerActions()[5]->trigger(); // unchecks: hides column 5
    EXPECT_TRUE(header->isSectionHidden(5));
    browser->headerActions()[3]->trigger(); // shows column 3 again
    EXPECT_FALSE(header->isSectionHidden(3));
    EXPECT_EQ(toggled.count(), 2);

    // Leaves column 15 as the one visible column. The menu is then asked for again, because the
    // check marks of the earlier entries predate these changes.
    for (int column = 0; column < 15; ++column)
        header->setSectionHidden(column, true);
    header->setSectionHidden(15, false);
    browser->audioDataHeaderContextMenu(QPoint());
    // A QPointer becomes null when its object is deleted, which is how the end of the test can ask
    // about this entry without touching freed memory.
    QPointer<QAction> earlier = browser->headerActions()[15];
    toggled.clear();
    // Triggering a checkable action flips its mark before the controller hears of it. Refusing
    // therefore means setting the mark back as well as keeping the column, and no visibility
    // signal may go out.
    earlier->trigger();
    EXPECT_FALSE(header->isSectionHidden(15));
    EXPECT_TRUE(earlier->isChecked());
    EXPECT_EQ(toggled.count(), 0);

    // The next menu replaces (and deletes) the entries.
    browser->audioDataHeaderContextMenu(QPoint());
    EXPECT_TRUE(earlier.isNull());
    browser->contextMenu()->hide();
}

TEST_F(ControllerTest, ShiftClicksOnTheHeaderChooseTheSearchColumns)
{
    QHeaderView* header = browser->fileList()->header();
    QWidget* viewport = header->viewport();
    // Gives the middle of a section in viewport coordinates, the ones a mouse event on the
    // header's viewport carries.
    const auto at = [header](int column) {
        return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 5);
    };
    // Calls the event filter directly, so its answer can be checked: true means the click was
    // taken as a search choice, false that it is left to the header.
    const auto press = [&](int column, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                           QEvent::Type type = QEvent::MouseButtonPress) {
        QMouseEvent event(type, at(column), viewport->mapToGlobal(at(column)), button, button, modifiers);
        return browser->eventFilter(viewport, &event);
    };
    browser->applySearchColumns();
    // With no column hidden or marked all 16 fields are searched. This list is the reference for
    // the state after the mark is removed.
    const QStringList allVisible = songs()->searchedFields();
    ASSERT_EQ(allVisible.size(), 16);

    // Nothing marked: the visible columns; a hidden one drops out.
    header->setSectionHidden(2, true);
    browser->applySearchColumns();
    EXPECT_FALSE(songs()->searchedFields().contains(ZorletAudioDataTableModel::searchFieldName(2)));
    EXPECT_TRUE(songs()->searchedFields().contains(ZorletAudioDataTableModel::searchFieldName(1)));
    header->setSectionHidden(2, false);

    // One mark narrows the search to that column although the other fifteen stay visible, and the
    // same column becomes highlighted.
    EXPECT_TRUE(press(1, Qt::LeftButton, Qt::ShiftModifier));
    EXPECT_EQ(browser->searchColumns(), QSet<int>({1}));
    EXPECT_EQ(songs()->searchedFields(), QStringList({ZorletAudioDataTableModel::searchFieldName(1)}));
    EXPECT_EQ(songs()->highlightedSections(), QSet<int>({1}));

    // The right button, an extra Ctrl, and a missing Shift are each passed on, and none of them
    // may change the marks.
    EXPECT_FALSE(press(1, Qt::RightButton, Qt::ShiftModifier));
    EXPECT_FALSE(press(4, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_FALSE(press(4, Qt::LeftButton, Qt::NoModifier));
    EXPECT_EQ(browser->searchColumns(), QSet<int>({1}));

    // A second Shift-click on the same column takes its mark away, and with no marks left the
    // search falls back to the visible columns.
    EXPECT_TRUE(press(1, Qt::LeftButton, Qt::ShiftModifier));
    EXPECT_TRUE(browser->searchColumns().isEmpty());
    const QStringList searchedAgain = songs()->searchedFields();
    // Compared as sets, so the order in which the fields come back does not matter here.
    EXPECT_EQ(QSet<QString>(searchedAgain.begin(), searchedAgain.end()),
              QSet<QString>(allVisible.begin(), allVisible.end()));

    // A Shift double-click resets the sorting; with its press, the mark ends where it began.
    songs()->sort(0, Qt::DescendingOrder);
    // The model and the header each hold their own sorting state, so both are set here and both
    // must read -1, meaning unsorted, in the end.
    header->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_TRUE(press(2, Qt::LeftButton, Qt::ShiftModifier));
    // Qt delivers a double-click as a press followed by a double-click event. The press marks
    // column 2 and the double-click has to undo that, or each reset of the sorting would leave a
    // search mark behind.
    EXPECT_TRUE(press(2, Qt::LeftButton, Qt::ShiftModifier, QEvent::MouseButtonDblClick));
    EXPECT_TRUE(browser->searchColumns().isEmpty());
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    EXPECT_EQ(songs()->sortColumn(), -1);
}

TEST_F(ControllerTest, FileListHeaderHeightCarriesOverToTheLocationHeader)
{
    browser->fileList()->header()->setFixedHeight(37);
    // Lets posted resize and layout work run before the two heights are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(browser->locationHeader()->height(), 37);
}

TEST_F(ControllerTest, TrackPreviewWritesOnlyTheSongTheCursorRestsOn)
{
    choose("/Database/" + sets);
    ASSERT_GE(songs()->rowCount(), 2);
    // Started after the location is chosen, so the log holds just what the two cursor moves cause.
    ValueLog written(browser->trackPreviewProperty());
    ZorletTreeView* list = browser->fileList();
    list->setCurrentIndex(songs()->index(0, 0));
    // Follows the first move with no event processing in between, so the cursor does not rest on
    // row 0 and that song's path must not appear in the log.
    list->setCurrentIndex(songs()->index(1, 0));
    const QString second = songs()->itemAtRow(1)->song()->path();
    ASSERT_TRUE(waitUntil([&] { return browser->trackPreviewProperty()->translator()->string() == second; }));
    // The property also tells its observers of the message before the value.
    EXPECT_EQ(written.taken().filter(QRegularExpression(".")), QStringList({second}));
    // The preview gets the song's own path, without the location prefix that the list's keys
    // carry.
    EXPECT_FALSE(second.startsWith("/FileSystem/"));
}

TEST_F(ControllerTest, AnalysisProgressCountsSongsAndEndsAtZero)
{
    struct Case
    {
        QString key;
        int total, analysed;
        float percent;
        float fraction;
        QString text;
    };
    // The fraction is (analysed + percent / 100) / total, held at 1. Row one gives (0 + 0.5) / 4 =
    // 0.125, shown rounded as 13%. Row three would give 1.5 and is held at 1.0, while its text
    // still says 2/1, since the song number is analysed + 1 and is not capped. A leading
    // "/FileSystem/" or "/Database/" is cut from the text; a key without a prefix stays whole.
    const QList<Case> cases = {
        {"/FileSystem//music/a.mp3", 4, 0, 50.0f, 0.125f, "Analyzing /music/a.mp3 (1/4 - 13%)"},
        {"plain.mp3", 2, 1, 0.0f, 0.5f, "Analyzing plain.mp3 (2/2 - 50%)"},
        {"/Database/x.mp3", 1, 1, 50.0f, 1.0f, "Analyzing x.mp3 (2/1 - 100%)"},
    };
    DataSpider* spider = browser->analysisSpider();
    for (const Case& c : cases) {
        browser->addToAnalysisTotal(c.total);
        // Each arrival from the spider counts one song as analysed, which is how a case gets its
        // starting count.
        for (int i = 0; i < c.analysed; ++i)
            emit spider->arrivedZad(SongPtr(new Song("/Database/", "/done.mp3")), 0);
        browser->songAnalyzeStarted(SongPtr(new Song("/Database/", "/x.mp3")));
        EXPECT_TRUE(browser->action(ZorletBrowserController::StopAnalyzing)->isEnabled());
        SongPtr keyed(new Song("/Database/", "/x.mp3"));
        keyed->setFullPath(c.key);
        // A second start without an end in between replaces the current song. The raw key is kept
        // as it came, and its prefix is cut later, when the progress text is made.
        browser->songAnalyzeStarted(keyed);
        EXPECT_EQ(browser->currentAnalysisText(), c.key);
        browser->zadProgress(c.percent);
        EXPECT_FLOAT_EQ(progress(), c.fraction) << c.key.toStdString();
        EXPECT_EQ(progressText(), c.text);
        // Clears the total, the count, the text and the stop action together. The next case
        // depends on it, since addToAnalysisTotal() adds to whatever is there.
        browser->songsAnalyzeFinished();
        EXPECT_EQ(progress(), 0.0f);
        EXPECT_EQ(progressText(), QString());
        EXPECT_EQ(browser->analysisTotal(), 0);
        EXPECT_EQ(browser->analysedCount(), 0);
        EXPECT_FALSE(browser->action(ZorletBrowserController::StopAnalyzing)->isEnabled());
    }
    // No total counted: progress is ignored.
    browser->zadProgress(40.0f);
    EXPECT_EQ(progress(), 0.0f);
    EXPECT_EQ(progressText(), QString());
}

TEST_F(ControllerTest, StopAnalysisFinishesWhenThePreparationEndsWithoutANestedLoop)
{
    std::atomic<bool> release{false}, sawStop{false};
    // The job runs on another thread and uses this plain pointer, leaving the fixture's owning
    // pointer to the test's thread.
    ZorletBrowserController* running = browser.get();
    browser->addToAnalysisTotal(3);
    // The job spins until it is released, so the preparation is certain to be still running when
    // the stop is asked for.
    browser->startJob(ZorletBrowserController::AnalysisPreparationJob, [&release, &sawStop, running] {
        while (!release.load())
            std::this_thread::yield();
        sawStop = running->shouldStopJobs();
    });
    // This must return while the job still spins. If it waited here, in a nested loop or
    // otherwise, the line that releases the job would never be reached and the test would hang.
    browser->stopAnalyzeSlot();
    EXPECT_TRUE(browser->stopRequested());
    EXPECT_EQ(browser->analysisTotal(), 3); // not before the preparation ended
    EXPECT_TRUE(logged("start waiting analyze finished"));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return browser->analysisTotal() == 0; }));
    // The job reads the flag after its release, by which time the stop has been requested, so it
    // must have seen it.
    EXPECT_TRUE(sawStop.load());
    EXPECT_TRUE(logged("stop waiting analyze finished"));

    // Without a running preparation the stop finishes at once; the cancel
    // property asks for the same.
    browser->addToAnalysisTotal(2);
    leaf("BrowserAnalyzeCancel")->translator<TwoStateTranslator>()->setOn(true);
    // The property's change may reach the controller through the event queue, so the queue is run
    // before the total is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(browser->analysisTotal(), 0);
}

// Two folders analysed at once prepare side by side: the stop finishes when
// the last of them has ended, not the first.
TEST_F(ControllerTest, StopWaitsForEveryPreparationUnderWay)
{
    std::atomic<bool> releaseFirst{false}, releaseSecond{false}, firstEnded{false};
    browser->addToAnalysisTotal(4);
    // Both jobs take the same slot. Starting the second must not make the controller lose track of
    // the first, nor let the first one's end stand for both.
    browser->startJob(ZorletBrowserController::AnalysisPreparationJob, [&] {
        while (!releaseFirst.load())
            std::this_thread::yield();
        // Set inside the job's body, so it turns true before the controller can have handled that
        // job's end. This is why the wait on it is followed by a settling time.
        firstEnded = true;
    });
    browser->startJob(ZorletBrowserController::AnalysisPreparationJob, [&] {
        while (!releaseSecond.load())
            std::this_thread::yield();
    });
    browser->stopAnalyzeSlot();
    releaseFirst = true;
    ASSERT_TRUE(waitUntil([&] { return firstEnded.load(); }));
    QElapsedTimer settle;
    settle.start();
    // The next check is that something did not happen, so the first job's end gets 200 ms of event
    // processing in which a premature finish would show itself.
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(browser->analysisTotal(), 4) << "finished while the second folder was still being prepared";
    EXPECT_FALSE(logged("stop waiting analyze finished"));
    releaseSecond = true;
    ASSERT_TRUE(waitUntil([&] { return browser->analysisTotal() == 0; }));
    EXPECT_TRUE(logged("stop waiting analyze finished"));
}

// The preparation announces its end before its thread lets go of the job. A
// stop asked in between used to wait for an announcement already handled,
// and the progress then stayed up for good. The rounds run beside threads
// that keep every processor busy, so that the job's thread is often put
// aside in that gap.
TEST_F(ControllerTest, StopAskedJustAfterThePreparationAnnouncedItsEndFinishesAtOnce)
{
    // Qt delivers a queued call to an object as a MetaCall event. The filter notes it just before
    // the browser gets it, and returns false so that it is still delivered.
    struct Announcements : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MetaCall)
                seen = true;
            return false;
        }
        bool seen = false;
    } announcements;
    browser->installEventFilter(&announcements);
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    // hardware_concurrency() may return 0 when the number is unknown, so at least two threads are
    // started.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&busy] {
            // Spins without yielding, which keeps the processor occupied; giving it up would make
            // the gap rarer.
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    int stuck = 0;
    for (int round = 0; round < 400 && stuck == 0; ++round) {
        // Cleared before the job starts. Cleared later, it could wipe out this round's
        // announcement; left set, the previous round's would count for this one.
        announcements.seen = false;
        browser->addToAnalysisTotal(3);
        browser->startJob(ZorletBrowserController::AnalysisPreparationJob, [] {});
        QElapsedTimer waited;
        waited.start();
        // When this loop ends with the flag set, the announcement has been delivered but the job's
        // thread may not have finished yet. The stop below is asked in that gap.
        while (!announcements.seen && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(announcements.seen);
        browser->stopAnalyzeSlot();
        if (browser->analysisTotal() != 0) {
            // Give a missed announcement every chance to arrive.
            waitUntil([&] { return browser->analysisTotal() == 0; }, 2000);
            // Stores round + 1, so that 0 can mean "no round got stuck" and the first round can
            // still be reported. A value above 0 also ends the outer loop.
            if (browser->analysisTotal() != 0)
                stuck = round + 1;
        }
        // Puts the counts and the stop request back, so every round starts without a stop already
        // pending.
        browser->songsAnalyzeFinished();
        browser->clearStopRequest();
    }
    // Has to come before the joins: the load threads run until this flag falls, and joining them
    // earlier would block forever.
    busy = false;
    for (std::thread& thread : load)
        thread.join();
    browser->removeEventFilter(&announcements);
    EXPECT_EQ(stuck, 0) << "the stop of round " << stuck << " never finished";
}

TEST_F(ControllerTest, SongsArrivingAskForTheirTagsAndAnEmptyListAsksNothing)
{
    // An empty batch must queue no job for the tag reader.
    browser->onSongsArrived(SongsVector());
    EXPECT_EQ(browser->metadataSpider()->queuedJobs(), 0);
    choose("/Database/" + sets);
    EXPECT_EQ(songs()->rowCount(), 3);
}

TEST_F(ControllerTest, FolderDroppedOnTheDatabaseIsListedAfterTheAddition)
{
    // Cleaned because the path is later compared as text with the key in the list, where a doubled
    // or trailing slash would matter.
    const QString dropped = QDir::cleanPath(files.path()) + "/Dropped";
    ASSERT_TRUE(QDir().mkpath(dropped));
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/new%2.wav").arg(dropped).arg(i),
                                             scanfixtures::Tags{"New", QStringLiteral("New %1").arg(i)}));
    choose("/Database/");
    const int before = songs()->rowCount();
    // Attached before the drop, so the signal cannot come and go unseen.
    QSignalSpy finished(browser->addingSpider(), &DataSpider::finishedQueue);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(dropped)});
    // Row and column -1 with a valid parent is Qt's way of saying that the drop landed on the item
    // itself and not between its children.
    ASSERT_TRUE(locations()->dropMimeData(&data, Qt::CopyAction, -1, -1, locations()->indexOfLocation("/Database/")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    // The end of the queue means the songs are added, not that the list shows them. The refresh
    // comes afterwards and needs its own wait.
    ASSERT_TRUE(waitUntil([&] {
        return settled() && rowPaths().contains("/FileSystem/" + dropped + "/new2.wav");
    }));
    // An exact count, so a song listed twice fails as well as one that is missing.
    EXPECT_EQ(songs()->rowCount(), before + 2);
}

TEST_F(ControllerTest, AnalysisSpiderSignalsDriveBothProgressPropertiesAndLeaveThemAtZero)
{
    // Made only if no decoder system exists yet. Being declared first, it outlives everything else
    // in the test.
    std::unique_ptr<FModSystem> decoders;
    if (FModSystem::instance() == nullptr)
        decoders = std::make_unique<FModSystem>();
    // Remembers who made the store, so that one which was already there is left in place at the
    // end.
    bool ownStore = false;
    if (PeakFileStore::instance() == nullptr) {
        PeakFileStore::makeInstance();
        ownStore = true;
    }
    const QString loop = files.path() + "/loop.wav";
    ASSERT_TRUE(scanfixtures::taggedLoop(loop, 120.0, 8.0, scanfixtures::Tags("Loop", "Beat")));
    ValueLog progressValues(leaf("BrowserAnalyzeProgress"));
    ValueLog infoTexts(leaf("BrowserAnalyzeProgressInfo"));
    QSignalSpy finished(browser->analysisSpider(), &DataSpider::finishedQueue);
    // As the analysis command counts: one per queued song.
    browser->addToAnalysisTotal(1);
    ASSERT_TRUE(browser->analysisSpider()->createZad(SongPtr(new Song("/FileSystem/", loop)), true));
    // The spy can see the signal before the controller has handled it, so the wait also asks for
    // the total to be back at zero.
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0 && browser->analysisTotal() == 0; }));
    QCoreApplication::processEvents();
    // By now the text is empty again, so the log is searched for it. The expected entry has the
    // file's path without "/FileSystem/".
    EXPECT_FALSE(infoTexts.taken().filter("Analyzing " + loop).isEmpty());
    EXPECT_GT(progressValues.taken().size(), 1);
    EXPECT_EQ(progress(), 0.0f);
    EXPECT_EQ(progressText(), QString());
    EXPECT_EQ(browser->analysedCount(), 0);
    // The browser goes before the store and the decoders, so nothing of its analysis can still be
    // running when they are taken away.
    browser.reset();
    if (ownStore)
        PeakFileStore::deleteInstance();
}

// The library tool writes into the file the browser holds open; the rows and
// songs the browser then shows are those the tool lists.
TEST_F(ControllerTest, ToolWritesWhileTheBrowserHoldsTheFileAndBothAgree)
{
    const QString added = QDir::cleanPath(files.path()) + "/ToolAdded";
    ASSERT_TRUE(QDir().mkpath(added));
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/t%2.wav").arg(added).arg(i),
                                             scanfixtures::Tags{"Tool", QStringLiteral("T %1").arg(i)}));
    const QString m3u = files.path() + "/Warmup.m3u";
    {
        // The block closes the file and so writes it out before the tool is started to read it.
        QFile list(m3u);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write((sets + "/set1.wav\n" + sets + "/set3.wav\n").toUtf8());
    }
    choose("/Database/"); // the browser has the file open and has read it
    // Handed to the tool so that its playlists land among the test's own files.
    const QString playlists = files.path() + "/Playlists";
    ASSERT_EQ(runLibraryTool(dir.path(), {"add", added}), 0);
    ASSERT_EQ(runLibraryTool(dir.path(), {"crate", "new", "Techno"}), 0);
    ASSERT_EQ(runLibraryTool(dir.path(), {"--playlists", playlists, "playlist", "import", m3u}), 0);

    QStringList shown;
    // A std::function, because the lambda calls itself and an auto variable cannot be used in its
    // own initialiser. It returns void, which ASSERT_TRUE inside it requires.
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        // Children are loaded on demand. Without the fetch and the wait, a branch not opened
        // before would count no rows and be missing from the list.
        if (parent.isValid() && locations()->canFetchMore(parent)) {
            locations()->fetchMore(parent);
            ASSERT_TRUE(settled());
        }
        for (int r = 0; r < locations()->rowCount(parent); ++r) {
            const QModelIndex child = locations()->index(r, 0, parent);
            const QString path = locations()->item(child)->path();
            // Restricts the walk to the branches that the tool also lists, and keeps it from
            // descending into the whole file system.
            if (path.startsWith("/Crates/") || path.startsWith("/PlayLists/") || path.startsWith("/Database/")) {
                // Depth and path together, as in "1:/Crates/Techno", so an entry hanging at the
                // wrong level fails even if its path is right.
                shown << QStringLiteral("%1:%2").arg(depth).arg(path);
                walk(child, depth + 1);
            }
        }
    };
    walk(QModelIndex(), 0);
    shown.sort();
    EXPECT_TRUE(shown.contains("1:/Database/" + added));
    EXPECT_TRUE(shown.contains("1:/Crates/Techno"));
    EXPECT_TRUE(shown.contains("1:/PlayLists/Warmup"));
    EXPECT_EQ(toolRows(dir.path(), {"folders"}, {"/Crates/", "/PlayLists/", "/Database/"}), shown);
    // The colon ties the filter to the start of the path, so a database folder with "/Crates/"
    // somewhere inside its path is not picked up.
    EXPECT_EQ(toolRows(dir.path(), {"crate", "list"}, {"/Crates/"}), shown.filter(":/Crates/"));
    QStringList playlistRows;
    // The tool lists playlists without their root and at depth 0, while the tree has the root at 0
    // and playlists at 1. The root is skipped and "1:/PlayLists/Warmup" becomes
    // "0:/PlayLists/Warmup". Taking everything after the first colon keeps later colons in a name.
    for (const QString& entry : shown.filter(":/PlayLists/"))
        if (!entry.startsWith("0:"))
            playlistRows << "0:" + entry.section(':', 1);
    EXPECT_EQ(toolRows(dir.path(), {"--playlists", playlists, "playlist", "list"}, {"/PlayLists/"}), playlistRows);

    for (const QString& path : {"/Database/" + added, QStringLiteral("/PlayLists/Warmup"), QStringLiteral("/Database/")}) {
        choose(path);
        EXPECT_EQ(rowPaths(), toolSongKeys(dir.path(), path)) << path.toStdString();
        // Two empty lists would agree too, so the rows must also exist.
        EXPECT_FALSE(rowPaths().isEmpty()) << path.toStdString();
    }
}

// Runs the browser on a mount table and timers that the test moves by hand, so a drive can be
// plugged in without hardware or real waiting.
class ControllerDriveTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        // Calls this base's set-up directly and builds the root and the controller below, because
        // the controller takes the monitor when it is constructed.
        BrowserLibraryTest::SetUp();
        setText("/Engine/Locations/DatabasePath", dir.path());
        table_.ok = true;
        table_.mounts = {"/dev/sda1 /", "proc /proc"};
        // Returns a copy of the table as it stands at each call, so a later change to table_ is
        // picked up by the next poll.
        const auto snapshot = [this] { return table_; };
        ASSERT_TRUE(monitor.start(std::make_unique<PollingDeviceMonitor>(snapshot, timers, 250), snapshot));
        root.reset(new ZorletScriptRoot(properties.map.get(), &host));
        browser.reset(new ZorletBrowserController(root.get(), &monitor, root.get()));
    }

    // The table and timers are declared before the monitor that uses them, so they are destroyed
    // after it.
    DeviceSnapshot table_;
    std::shared_ptr<ManualOneShotTimers> timers = std::make_shared<ManualOneShotTimers>();
    DeviceMonitor monitor;
};

TEST_F(ControllerDriveTest, PluggedStickAppearsUnderTheFileSystem)
{
    const QModelIndex fileSystem = locations()->indexOfLocation("/FileSystem/");
    // Loads the children first, so the stick has to appear in a branch that is already listed and
    // cannot simply arrive with its first fetch.
    if (locations()->canFetchMore(fileSystem))
        locations()->fetchMore(fileSystem);
    ASSERT_TRUE(settled());
    table_.mounts.push_back("/dev/sdb1 /media/u/STICK");
    // One full polling interval, which makes the next poll due without any real time passing.
    timers->advance(250);
    // The poll's result reaches the tree through the event loop, so the row is waited for. Its
    // path is the prefix, the mount point and a closing slash.
    ASSERT_TRUE(waitUntil([&] {
        for (int r = 0; r < locations()->rowCount(fileSystem); ++r)
            if (locations()->item(locations()->index(r, 0, fileSystem))->path() == "/FileSystem//media/u/STICK/")
                return true;
        return false;
    }));
}

// Teardown: the stop flag is set, and every job, slotted or not, is waited for.
TEST_F(ControllerTest, ThreadTeardownWaitsForEveryRunningJob)
{
    std::atomic<int> ended{0};
    std::atomic<int> started{0};
    // Needed because reset() clears the owning pointer before it deletes the controller. Jobs
    // reading the flag through browser during the teardown would find null.
    ZorletBrowserController* going = browser.get();
    const auto body = [&started, &ended, going] {
        ++started;
        while (!going->shouldStopJobs())
            std::this_thread::yield();
        // Keeps each job alive for a while after it has seen the stop. A teardown that set the
        // flag without waiting would return with fewer than 3 ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ended;
    };
    browser->startJob(ZorletBrowserController::ITunesImportJob, body);
    browser->startJob(ZorletBrowserController::ITunesImportJob, body); // the first stays waited for
    browser->startJob(ZorletBrowserController::NoJobSlot, body);
    // All three must be inside their loops first, or the teardown would be tested against jobs
    // that had not begun.
    ASSERT_TRUE(waitUntil([&] { return started.load() == 3; }));
    browser.reset();
    EXPECT_EQ(ended.load(), 3);
}

} // namespace
