// Editing the library from the browser: adding to the database, crates and
// playlists, creating, renaming and duplicating crates and playlists, the
// removal questions answered by keys, and the item delegate's editors and
// colours.

#include "ControllerFixture.h"
#include "tests/support/DropPrivileges.h"
#include "tests/media/MediaTestSupport.h"
#include "tests/media/TaggedFixtures.h"

#include "browser/ZorletBrowserItemDelegate.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "qml/DeclarativeDialog.h"
#include "media/TagReader.h"
#include "media/TrackMetaData.h"
#include "qml/QObjColorProperty.h"
#include "translators/StringListTranslator.h"

#include <QLineEdit>
#include <QPointer>
#include <sys/stat.h>
#include <QTest>

namespace {

// These tests drive the browser controller as a user would and then compare what it did with the
// library on disk. A typical test chooses a location, waits until the listing has settled, gives
// one of the two views the focus, triggers an action and waits until busyValue is back at zero.
// Results are read twice where it matters: from the tree and song models in memory, and through
// toolRows and toolSongKeys, which look at the library directory. The helpers for focus, editors,
// message boxes and sub-crates come first, and the delegate's editors and colours are tested last.
class EditingTest : public ControllerTest
{
protected:
    // An ASSERT that fails in this helper returns from the helper alone; the calling test carries
    // on with its next statement unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
    void editSongFieldsAndCheck(int at, const QString& track, const SongPtr& before, const QString& key);
    QString rowTitle(const QString& track);

    // Gives view the keyboard focus, as a click does.
    void focus(QWidget* view)
    {
        // The window has to be active before setFocus: a widget in an inactive window is merely
        // noted as its window's future focus widget, and hasFocus would stay false. The events are
        // processed so that the focus change has arrived when the check runs.
        QApplication::setActiveWindow(browser.get());
        view->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(view->hasFocus());
    }

    // Chooses the location and selects all its songs in the focused file list.
    void selectAllSongsOf(const QString& location)
    {
        // selectAll can select just the rows that exist at that moment, so the listing must have
        // rows and be settled first. The focus goes to the file list because actions work on the
        // focused view, as the rename cases show with one and the same crate.
        choose(location);
        ASSERT_TRUE(waitUntil([this] { return songs()->rowCount() > 0 && settled(); }));
        focus(browser->fileList());
        browser->fileList()->selectAll();
    }

    // The in-place editor open on the location tree's current row, if any.
    QWidget* editorOnCurrentRow() const
    {
        // indexWidget gives null both for an invalid current index and for a row with no editor
        // open, so callers need no check of their own before asking.
        return browser->locationTree()->indexWidget(browser->locationTree()->currentIndex());
    }
    void leaveEditor()
    {
        // With no editor open no key is sent, so this can follow cases that opened none. Escape
        // drops the edit, which leaves a newly made crate with the name it was given.
        if (QWidget* editor = editorOnCurrentRow())
            QTest::keyClick(editor, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }

    // Each row reads as depth, colon, path: a crate directly below /Crates/ is "1:/Crates/A" and
    // one inside it "2:/Crates/A/B". Expected lists in the tests therefore check the nesting
    // together with the name.
    QStringList crates() { return toolRows(dir.path(), {"crate", "list"}, {"/Crates/"}); }
    QStringList keysOf(const QString& path) { return toolSongKeys(dir.path(), path); }
    // The list is taken by value, so the caller's keys stay as they are. A key such as
    // "/FileSystem//m/h1.mp3" becomes "h1.mp3". Sorting makes comparisons independent of the
    // stored order, while duplicates are kept, so a song that is listed twice makes a comparison
    // fail.
    static QStringList fileNames(QStringList keys)
    {
        for (QString& key : keys)
            key = key.section('/', -1);
        keys.sort();
        return keys;
    }

    // A skin with a message box, so that the questions can be asked.
    void giveSkinAMessageBox()
    {
        // Tests that skip this helper run without a message box, and then no question is put to
        // the user. The file is closed before the host learns of the folder, so its text is on
        // disk by the time the skin is looked at.
        ASSERT_TRUE(skin.isValid());
        QFile qml(skin.path() + "/MessageBox.qml");
        ASSERT_TRUE(qml.open(QIODevice::WriteOnly));
        qml.write("import QtQuick 2.0\nItem { width: 100; height: 40 }\n");
        qml.close();
        host.skinFolder = skin.path();
    }

    // Presses key in the newest box; its chosen value, -1 when none.
    int answer(int key)
    {
        // The chosen values seen in these tests are 0, 1 and 2, so -1 cannot be mistaken for one
        // of them. It covers three cases: no request so far, a box that is gone, and a key that
        // did not close the box.
        if (host.messageBoxRequests.isEmpty() || !host.messageBoxRequests.last().box)
            return -1;
        DeclarativeDialog* box = host.messageBoxRequests.last().box;
        // The spy must exist before the key is pressed, since the box finishes while the key is
        // being handled. The first argument of the first signal is the dialog's result.
        QSignalSpy finished(box, &QDialog::finished);
        QApplication::setActiveWindow(box);
        QTest::keyClick(box, Qt::Key(key));
        QCoreApplication::processEvents();
        return finished.isEmpty() ? -1 : finished.first().first().toInt();
    }

    // Deep, Drop and Keep below House, each with a song of its name.
    void addSubCrates()
    {
        // The writer adds songs to its current folder, so it first enters House, then the crate it
        // has just made there. Deep receives /m/deep.mp3, and the next round goes back to House,
        // or the crates would be nested in one another.
        CrateProvider writer(crateWatch, &library);
        for (const QString name : {"Deep", "Drop", "Keep"}) {
            writer.cd(writer.folderForPath("/Crates/House"));
            writer.cd(writer.addFolder("/Crates/House/" + name));
            writer.addSongs(makeSongs({"/m/" + name.toLower() + ".mp3"}, "/FileSystem/"));
        }
        // The crates were written through a provider of the test's own and not through the
        // browser, so the tree is told that /Crates/ changed before a test looks for the new rows.
        locations()->itemChanged(DeviceMonitor::eStatus(4), "/Crates/");
        ASSERT_TRUE(settled());
    }

    // Stays empty unless giveSkinAMessageBox writes into it. The directory is deleted together
    // with the fixture object, so the host's skinFolder is good for the length of one test.
    QTemporaryDir skin;
};

TEST_F(EditingTest, AddToDatabaseTakesSongsAtOnceAndQueuesFolders)
{
    // Selected songs are added within the trigger itself: the log and the database are checked
    // right after it with no wait between. The double slash in the logged keys comes from joining
    // the location prefix "/FileSystem/" with the absolute path "/m/h1.mp3".
    selectAllSongsOf("/Crates/House");
    browser->action(ZorletBrowserController::AddToDatabase)->trigger();
    EXPECT_TRUE(logged("Adding song to DB: \"/FileSystem//m/h1.mp3\""));
    EXPECT_TRUE(logged("Adding song to DB: \"/FileSystem//m/h2.mp3\""));
    const QStringList inDatabase = fileNames(keysOf("/Database/"));
    EXPECT_TRUE(inDatabase.contains("h1.mp3") && inDatabase.contains("h2.mp3")) << inDatabase.join(", ").toStdString();

    // A database folder row names a directory: it goes to the adding spider.
    QSignalSpy queued(browser->addingSpider(), &DataSpider::finishedQueue);
    const QString more = files.path() + "/More";
    ASSERT_TRUE(QDir().mkpath(more));
    ASSERT_TRUE(scanfixtures::taggedTone(more + "/m1.wav", scanfixtures::Tags{"A", "M1"}));
    choose("/Database/" + sets);
    focus(browser->locationTree());
    // This trigger merely hands the folder over; the songs arrive while the spider works. The spy
    // was set up beforehand, so a queue that finishes quickly is still counted, and the database
    // is compared after that signal.
    browser->action(ZorletBrowserController::AddToDatabaseRecursively)->trigger();
    ASSERT_TRUE(waitUntil([&] { return queued.count() > 0; }));
    EXPECT_EQ(fileNames(keysOf("/Database/" + sets)), QStringList({"set1.wav", "set2.wav", "set3.wav"}));
}

TEST_F(EditingTest, FoldersTheSpiderReportsAppearBelowTheirLocation)
{
    // Rows count from 0, so the old row count is also the index at which an appended row is found.
    // With 3 rows before, the reported folder must be row 3 and the count 4.
    const QModelIndex database = locations()->indexOfLocation("/Database/");
    const int before = locations()->rowCount(database);
    FolderPtr folder(new Folder("/Database//tmp/Reported"));
    browser->updateTree(folder);
    ASSERT_EQ(locations()->rowCount(database), before + 1);
    EXPECT_EQ(locations()->item(locations()->index(before, 0, database))->path(), "/Database//tmp/Reported");
    // A path that starts with no location's prefix has no parent to go below, so the call must
    // leave the tree as it is: the count stays at the old value plus one.
    browser->updateTree(FolderPtr(new Folder("nowhere")));
    EXPECT_EQ(locations()->rowCount(database), before + 1);
}

TEST_F(EditingTest, AddToNewCrateHandsEachSongOnceAndOpensTheNameForEditing)
{
    // The location is chosen and focused but no song is selected, so this first trigger has to do
    // nothing. It comes before the others because afterwards a crate of that name exists and its
    // absence could no longer be checked.
    choose("/Crates/House");
    focus(browser->fileList());
    browser->action(ZorletBrowserController::AddToNewCrate)->trigger();
    EXPECT_FALSE(crates().join(' ').contains("NewCrate")) << "nothing selected, nothing made";

    selectAllSongsOf("/Crates/House");
    browser->action(ZorletBrowserController::AddToNewCrate)->trigger();
    // The tree's current row is now the new crate, with its name open for editing. Escape keeps
    // the proposed name, so the second run finds it taken and has to pick another one. House has
    // to be chosen again for the same reason: the current row has moved.
    EXPECT_NE(editorOnCurrentRow(), nullptr);
    leaveEditor();
    selectAllSongsOf("/Crates/House");
    browser->action(ZorletBrowserController::AddToNewCrate)->trigger();
    const QStringList made = crates().filter("NewCrate");
    ASSERT_EQ(made.size(), 2) << made.join(", ").toStdString();
    // section(':', 1) cuts the depth off the tool's row, turning "1:/Crates/X" into "/Crates/X".
    // Both crates must hold exactly the two selected songs, so neither a song handed over twice
    // nor a second run that filled the first crate would pass.
    for (const QString& crate : made)
        EXPECT_EQ(fileNames(keysOf(crate.section(':', 1))), QStringList({"h1.mp3", "h2.mp3"})) << crate.toStdString();

    selectAllSongsOf("/Crates/House");
    browser->action(ZorletBrowserController::AddToNewPlaylist)->trigger();
    EXPECT_EQ(fileNames(keysOf("/PlayLists/NewPlaylist")), QStringList({"h1.mp3", "h2.mp3"}));
}

TEST_F(EditingTest, AddToCratesFillsTheChosenTargetAndRemembersIt)
{
    struct Case
    {
        QString prefix, target;   // the entry's path
        QString filled;           // the location that then holds the songs, empty for none
        QString crate, playlist;  // remembered afterwards
    };
    // The order of the cases counts, since what is remembered carries over. Filling a playlist
    // clears the remembered crate and the other way round. The third case gives a bare name, which
    // is resolved below the prefix. The fourth names a crate that does not exist: nothing is
    // remembered anew, and /Crates/Disco is still there from the third.
    const Case cases[] = {
        {"/Crates/", "/Crates/Disco", "/Crates/Disco", "/Crates/Disco", ""},
        {"/PlayLists/", "/PlayLists/Saturday", "/PlayLists/Saturday", "", "/PlayLists/Saturday"},
        {"/Crates/", "Disco", "/Crates/Disco", "/Crates/Disco", ""},
        {"/Crates/", "/Crates/Nowhere", "", "/Crates/Disco", ""},
    };
    // An invalid index, meaning nothing is remembered, becomes a null string. Qt treats null and
    // empty strings as equal, so it matches the "" in the table.
    auto pathOf = [this](const QModelIndex& index) {
        return index.isValid() ? locations()->item(index)->path() : QString();
    };
    row("/PlayLists/Saturday");  // shown, as the menu's entries are
    for (const Case& c : cases) {
        selectAllSongsOf("/Crates/House");
        // The action lives for one round, and its connection ends with it, so an entry from an
        // earlier case cannot fire again. The prefix decides which of the two slots it is
        // connected to.
        QAction entry(c.target);
        entry.setWhatsThis(c.target);
        QObject::connect(&entry, &QAction::triggered, browser.get(),
                c.prefix == "/Crates/" ? &ZorletBrowserController::addToCratesSlot
                                       : &ZorletBrowserController::addToPlaylistSlot);
        entry.trigger();
        // Disco is filled in the first and again in the third case, yet must hold each song once.
        // For the last case there is no location to look into, so just the remembered paths are
        // compared.
        if (!c.filled.isEmpty()) {
            EXPECT_EQ(fileNames(keysOf(c.filled)), QStringList({"h1.mp3", "h2.mp3"})) << c.target.toStdString();
        }
        EXPECT_EQ(pathOf(browser->rememberedCrate()), c.crate) << c.target.toStdString();
        EXPECT_EQ(pathOf(browser->rememberedPlaylist()), c.playlist) << c.target.toStdString();
    }
}

TEST_F(EditingTest, CratesNestPlaylistsDoNotAndNamesAreMadeUnique)
{
    choose("/Crates/House");
    focus(browser->locationTree());
    // With House chosen the new crate goes inside it. House is chosen again before the second one
    // because the first has become the current row; otherwise the second crate would be nested in
    // the first.
    browser->action(ZorletBrowserController::CreateCrate)->trigger();
    EXPECT_NE(editorOnCurrentRow(), nullptr);
    leaveEditor();
    choose("/Crates/House");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::CreateCrate)->trigger();
    choose("/Crates/");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::CreateCrate)->trigger();
    // Names are made unique among siblings and not across the tree. The second crate in House
    // becomes "New Crate (1)", while the one made at /Crates/ keeps the plain name, although House
    // already has a "New Crate".
    const QStringList made = crates().filter("New Crate");
    EXPECT_EQ(made, QStringList({"1:/Crates/New Crate", "2:/Crates/House/New Crate", "2:/Crates/House/New Crate (1)"}))
        << made.join(", ").toStdString();

    // Playlists do not nest: with Friday chosen, the new one is placed beside it. The parent is
    // compared as well, so a row that turned up somewhere else in the tree would not do.
    choose("/PlayLists/Friday");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::CreatePlaylist)->trigger();
    EXPECT_TRUE(row("/PlayLists/New Playlist").isValid());
    EXPECT_EQ(row("/PlayLists/New Playlist").parent(), locations()->indexOfLocation("/PlayLists/"));
}

TEST_F(EditingTest, RenameOpensTheEditorOnlyOnCratesAndPlaylists)
{
    // House appears twice with opposite results. With the focus in the file list Rename opens no
    // editor on the crate; with the focus in the tree it does. The top of the crates and a
    // database folder refuse in either case.
    const struct
    {
        QString path;
        bool fileList;
        bool edits;
    } cases[] = {
        {"/Crates/", false, false},   {"/Database/" + sets, false, false}, {"/Crates/House", true, false},
        {"/Crates/House", false, true}, {"/PlayLists/Friday", false, true},
    };
    for (const auto& c : cases) {
        if (c.fileList) {
            selectAllSongsOf(c.path);
        } else {
            choose(c.path);
            focus(browser->locationTree());
            // The row is made the sole selected one here, so whatever an earlier case left
            // selected cannot influence this one.
            browser->locationTree()->selectionModel()->select(row(c.path), QItemSelectionModel::ClearAndSelect
                                                                                | QItemSelectionModel::Rows);
        }
        browser->action(ZorletBrowserController::Rename)->trigger();
        EXPECT_EQ(editorOnCurrentRow() != nullptr, c.edits) << c.path.toStdString();
        // An editor left open would still be found on the current row and could make a following
        // case look as if Rename had opened it.
        leaveEditor();
    }
}

TEST_F(EditingTest, DuplicateCopiesTheWholeCrateTreeWithItsSongs)
{
    {
        // Builds A with the sub-crates B and C, and D inside B. Each crate gets one song named
        // after itself, so a copy that put songs into the wrong crate is noticed. The braces end
        // the writer's life before the browser starts its own work on the crates.
        CrateProvider writer(crateWatch, &library);
        writer.cd(writer.rootFolder());
        const FolderPtr a = writer.addFolder("/Crates/A");
        writer.cd(a);
        writer.addSongs(makeSongs({"/m/a.mp3"}, "/FileSystem/"));
        const FolderPtr b = writer.addFolder("/Crates/A/B");
        const FolderPtr c = writer.addFolder("/Crates/A/C");
        writer.cd(b);
        writer.addSongs(makeSongs({"/m/b.mp3"}, "/FileSystem/"));
        const FolderPtr d = writer.addFolder("/Crates/A/B/D");
        writer.cd(c);
        writer.addSongs(makeSongs({"/m/c.mp3"}, "/FileSystem/"));
        writer.cd(d);
        writer.addSongs(makeSongs({"/m/d.mp3"}, "/FileSystem/"));
        writer.cd(writer.rootFolder());
        // House 1 and House 2 take the first two names that a duplicate of House would get. The
        // copy made further down therefore has to be called House 3.
        writer.addFolder("/Crates/House 1");
        writer.addFolder("/Crates/House 2");
    }
    browser->refreshCurrentLocation();
    locations()->itemChanged(DeviceMonitor::eStatus(4), "/Crates/");
    ASSERT_TRUE(settled());
    choose("/Crates/A");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::Duplicate)->trigger();
    // The copy's row is looked up before the wait, the copied contents after it: the copying goes
    // on after the trigger has returned, and busyValue falls to zero when it is done.
    EXPECT_TRUE(row("/Crates/A 1").isValid());
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    EXPECT_EQ(crates().filter("/Crates/A 1"),
              QStringList({"1:/Crates/A 1", "2:/Crates/A 1/B", "2:/Crates/A 1/C", "3:/Crates/A 1/B/D"}));
    EXPECT_EQ(fileNames(keysOf("/Crates/A 1/B/D")), QStringList({"d.mp3"}));
    EXPECT_EQ(fileNames(keysOf("/Crates/A 1/C")), QStringList({"c.mp3"}));

    choose("/Crates/House");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::Duplicate)->trigger();
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    EXPECT_EQ(fileNames(keysOf("/Crates/House 3")), QStringList({"h1.mp3", "h2.mp3"}));

    // The top of the crates is not a crate itself and cannot be duplicated. "/Crates/ 1" is the
    // path the numbering would produce if it were tried.
    choose("/Crates/");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::Duplicate)->trigger();
    EXPECT_FALSE(row("/Crates/ 1").isValid());
}

TEST_F(EditingTest, TeardownWaitsForALargeDuplicateToFinish)
{
    // The number is large so that copying is likely to be still running when the browser is
    // destroyed in the statement after the trigger.
    QStringList paths;
    for (int i = 0; i < 400; ++i)
        paths << QStringLiteral("/m/big%1.mp3").arg(i);
    {
        CrateProvider writer(crateWatch, &library);
        writer.cd(writer.rootFolder());
        writer.cd(writer.addFolder("/Crates/Big"));
        writer.addSongs(makeSongs(paths, "/FileSystem/"));
    }
    locations()->itemChanged(DeviceMonitor::eStatus(4), "/Crates/");
    ASSERT_TRUE(settled());
    choose("/Crates/Big");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::Duplicate)->trigger();
    // There is deliberately no wait before this. Destroying the browser has to let the running
    // copy finish; if it were cut short, the new crate would hold fewer than 400 songs. The check
    // reads the library directory, so it needs no browser.
    browser.reset();
    EXPECT_EQ(keysOf("/Crates/Big 1").size(), 400);
}

TEST_F(EditingTest, CrateRemovalQuestionIsAnsweredByKeys)
{
    giveSkinAMessageBox();
    const struct
    {
        // Yes is 1, No is 0 and Escape is 2, so cancelling can be told from refusing. Enter and
        // Return give the same value as Y, which makes Yes the default answer.
        int key;
        int value;
    } keys[] = {{Qt::Key_Y, 1}, {Qt::Key_Enter, 1}, {Qt::Key_Return, 1}, {Qt::Key_N, 0}, {Qt::Key_Escape, 2}};
    for (const auto& k : keys) {
        // The question is raised directly and no crate is being removed, so the same box can be
        // asked for in each round. The requests pile up in the host, and answer takes the newest.
        browser->onCrateRemove();
        ASSERT_FALSE(host.messageBoxRequests.isEmpty());
        const auto& request = host.messageBoxRequests.last();
        EXPECT_EQ(request.type, "Default");
        EXPECT_EQ(request.title, "Warning");
        EXPECT_EQ(request.message, "Would like to move the songs in the sub-crate into the parent crate? ");
        EXPECT_EQ(answer(k.key), k.value) << k.key;
    }
}

TEST_F(EditingTest, RemovingASubCrateMovesItsSongsOnlyWhenTheUserSaysYes)
{
    giveSkinAMessageBox();
    addSubCrates();
    // Escape keeps the crate, N removes it and lets its song go, Y removes it and moves the song
    // into House. One crate per answer keeps the cases independent of one another.
    const struct
    {
        QString crate;
        int key;
        bool removed;
        bool moved;  // its song then sits in House itself
    } cases[] = {{"Deep", Qt::Key_Escape, false, false}, {"Drop", Qt::Key_N, true, false},
                 {"Keep", Qt::Key_Y, true, true}};
    for (const auto& c : cases) {
        choose("/Crates/House/" + c.crate);
        focus(browser->locationTree());
        // Boxes from earlier rounds stay in the list, so the wait is for the list to grow beyond
        // its present size and not merely for it to be filled.
        const int asked = host.messageBoxRequests.size();
        browser->action(ZorletBrowserController::RemoveLocation)->trigger();
        ASSERT_TRUE(waitUntil([&] { return host.messageBoxRequests.size() > asked; })) << c.key;
        answer(c.key);
        ASSERT_TRUE(settled());
        // The answer releases a removal that then works on by itself. Looking at the crates before
        // busyValue is zero could still show the old state.
        ASSERT_TRUE(waitUntil([&] { return busyValue() == 0; }));
        EXPECT_EQ(!crates().contains("2:/Crates/House/" + c.crate), c.removed) << c.key;
        const QString song = c.crate.toLower() + ".mp3";
        // The listing of House also includes the songs of its sub-crates. So deep.mp3 is expected
        // although it was not moved, because its crate is still there; drop.mp3 is gone with its
        // crate; keep.mp3 now sits in House itself.
        EXPECT_EQ(fileNames(keysOf("/Crates/House")).contains(song), c.removed ? c.moved : true) << c.key;
    }
}

TEST_F(EditingTest, WithoutAMessageBoxTheWaitingRemovalIsCancelledAtOnce)
{
    // The skin is left without a message box here, so the question cannot be shown. This has to
    // count as cancelling: the removal must end, which busyValue returning to zero proves, and the
    // crate must still be there.
    addSubCrates();
    choose("/Crates/House/Deep");
    focus(browser->locationTree());
    browser->action(ZorletBrowserController::RemoveLocation)->trigger();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    EXPECT_TRUE(host.messageBoxRequests.isEmpty());
    EXPECT_TRUE(crates().contains("2:/Crates/House/Deep"));
}

TEST_F(EditingTest, RemovingTheSessionPlaylistWithTwoOthersWarnsOnce)
{
    giveSkinAMessageBox();
    // The session playlist's exact name is not known to the test, so it is found by "Session" in
    // its path among the siblings of Friday.
    const QModelIndex lists = row("/PlayLists/Friday").parent();
    QModelIndex session;
    for (int r = 0; r < locations()->rowCount(lists); ++r)
        if (locations()->item(locations()->index(r, 0, lists))->path().contains("Session"))
            session = locations()->index(r, 0, lists);
    ASSERT_TRUE(session.isValid());
    // The path is copied now because it is compared after the removal, when rows have gone and an
    // index taken earlier can no longer be relied on.
    const QString sessionPath = locations()->item(session)->path();
    focus(browser->locationTree());
    QItemSelectionModel* selection = browser->locationTree()->selectionModel();
    // The first call clears the selection and leaves the session playlist selected; the two that
    // follow use Select without Clear and add to it. All three rows are then removed in one go.
    selection->setCurrentIndex(session, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    for (const QString path : {"/PlayLists/Friday", "/PlayLists/Saturday"})
        selection->select(row(path), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    browser->action(ZorletBrowserController::RemoveLocation)->trigger();
    ASSERT_TRUE(waitUntil([this] { return !host.messageBoxRequests.isEmpty(); }));
    // The box may show up while the other playlists are still being removed. Counting the requests
    // after the work has ended makes sure that a second warning would be counted too.
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    ASSERT_EQ(host.messageBoxRequests.size(), 1);
    EXPECT_EQ(host.messageBoxRequests.last().title, "Warning");
    EXPECT_EQ(host.messageBoxRequests.last().message, "Cannot delete active session playlist");
    EXPECT_EQ(answer(Qt::Key_Return), 1);
    // One refused playlist must not hold up the rest: Friday and Saturday are gone, and the
    // session playlist remains.
    const QStringList left = toolRows(dir.path(), {"folders"}, {"/PlayLists/"});
    EXPECT_FALSE(left.join(' ').contains("Friday")) << left.join(", ").toStdString();
    EXPECT_FALSE(left.join(' ').contains("Saturday"));
    EXPECT_TRUE(left.join(' ').contains(sessionPath)) << left.join(", ").toStdString();
}

// The title the file list shows for the track's row; empty without a row.
QString EditingTest::rowTitle(const QString& track)
{
    // A row whose item or song has not arrived yet is skipped. The empty result thus also covers a
    // song that is listed but still has no title, and callers can wait for both with one check.
    for (int r = 0; r < songs()->rowCount(); ++r) {
        const MediaItemPtr item = songs()->itemAtRow(r);
        if (item && item->song() && item->song()->path() == track)
            return item->song()->title();
    }
    return QString();
}

// Edits five fields of the song at row through the file list: the database
// and the analysis file take them, the other fields stay as before.
void EditingTest::editSongFieldsAndCheck(int at, const QString& track, const SongPtr& before, const QString& key)
{
    const struct
    {
        int column;
        QString text;
    } edits[] = {{MediaItem::ArtistColumn, "Edited Artist"}, {MediaItem::BpmColumn, "124.5"},
                 {MediaItem::KeyColumn, key},               {MediaItem::YearColumn, "1997"},
                 {MediaItem::Custom1Column, "warm-up"}};
    // The fields are set one at a time at the same row number, as a user goes from cell to cell.
    // The row must therefore keep its place while it is being edited.
    for (const auto& e : edits)
        ASSERT_TRUE(songs()->setData(songs()->index(at, e.column), e.text, Qt::EditRole)) << e.column;

    // The song is looked up by its file path in /FileSystem/, although it is listed below
    // /Database/, because that is the location its key names. The five edited fields come first,
    // then those that no edit touched.
    const SongPtr stored = engine()->findSong("/FileSystem/", track);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->artist(), "Edited Artist");
    EXPECT_EQ(stored->bpm(), "124.5");
    EXPECT_EQ(stored->key(), key);
    EXPECT_EQ(stored->year(), "1997");
    EXPECT_EQ(stored->custom1(), "warm-up");
    EXPECT_EQ(stored->title(), before->title());
    EXPECT_EQ(stored->album(), before->album());
    EXPECT_EQ(stored->genre(), before->genre());
    EXPECT_EQ(stored->label(), before->label());
    EXPECT_EQ(stored->track(), before->track());
    EXPECT_EQ(stored->length(), before->length());

    TrackMetaData tags;
    // A negative result means that the tags could not be read. The values are compared with the
    // stored song and not with the typed text, so the analysis file and the database must agree
    // with each other.
    ASSERT_GE(PeakFileStore::instance()->readTags(juce::String(track.toStdString()), tags), 0);
    const auto text = [&tags](int field) { return QString::fromStdString(tags[field].toStdString()); };
    EXPECT_EQ(text(TrackMetaData::Artist), stored->artist());
    EXPECT_EQ(text(TrackMetaData::Bpm), stored->bpm());
    EXPECT_EQ(text(TrackMetaData::Key), stored->key());
    EXPECT_EQ(text(TrackMetaData::Year), stored->year());
    EXPECT_EQ(text(TrackMetaData::Title), stored->title());
    EXPECT_EQ(text(TrackMetaData::Album), stored->album());
    EXPECT_EQ(text(TrackMetaData::Genre), stored->genre());
    // The custom field is looked for inside the comment. The check asks for contains, as the
    // comment may hold other text around it.
    EXPECT_TRUE(text(TrackMetaData::Comment).contains("warm-up"));
}

TEST_F(EditingTest, EditedSongFieldsReachTheDatabaseAndTheAnalysisFileOnly)
{
    // The store is a single shared instance. The test makes one if there is none and deletes it at
    // the end in that case alone, so an instance set up elsewhere is left in place.
    bool ownStore = false;
    if (PeakFileStore::instance() == nullptr) {
        PeakFileStore::makeInstance();
        ownStore = true;
    }
    const QString track = sets + "/set1.wav";
    QFile audio(track);
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    // The whole file is kept in memory, so the comparison at the end covers tags and sound alike,
    // down to the last byte.
    const QByteArray audioBefore = audio.readAll();
    audio.close();
    // The listing asks for the songs' tags; edits come after that reading,
    // which would otherwise store the file's own tags over them.
    ASSERT_NO_FATAL_FAILURE(chooseAndReadTags("/Database/" + sets, track));
    ASSERT_NO_FATAL_FAILURE(focus(browser->fileList()));
    browser->fileList()->selectAll();
    int at = -1;
    for (int r = 0; r < songs()->rowCount(); ++r)
        if (songs()->itemAtRow(r)->path().endsWith("/set1.wav"))
            at = r;
    // The start value -1 stands for a row that was not found; stopping here keeps it from being
    // used as a row number.
    ASSERT_GE(at, 0);
    const SongPtr before = engine()->findSong("/FileSystem/", track);
    ASSERT_TRUE(before);

    editSongFieldsAndCheck(at, track, before, "Am");

    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    EXPECT_EQ(audio.readAll(), audioBefore) << "the audio file is never written";
    // The browser goes first and the store after it, so nothing of the browser is left that could
    // still use the store.
    browser.reset();
    if (ownStore)
        PeakFileStore::deleteInstance();
}

TEST_F(EditingTest, EditsOfTaggedMp3AndFlacKeepOtherFieldsAndAnUnwritableAnalysisFileStays)
{
    bool ownStore = false;
    if (PeakFileStore::instance() == nullptr) {
        PeakFileStore::makeInstance();
        ownStore = true;
    }
    const struct
    {
        const char* format;
        const char* fileName;
    } cases[] = {{"MP3", "tagged.mp3"}, {"FLAC16", "tagged.flac"}};

    DBDataProvider writer(&library);
    ASSERT_TRUE(writer.cd(writer.folderForPath("/Database/" + sets)));
    // tracks, audioBefore and cases run in parallel: position k is the same file in all three. The
    // loops below rely on this, so a case must add exactly one entry to each list.
    QStringList tracks;
    QList<QByteArray> audioBefore;
    for (const auto& c : cases) {
        const QString generated = QString::fromStdString(tagged::taggedCopy(c.format, c.fileName, tagged::sampleTags()));
        const QString track = sets + "/" + c.fileName;
        // QFile::copy does not overwrite, so the name must be free in the folder. The bytes are
        // read before the song is added to the database, which gives the state before the browser
        // has seen the file.
        ASSERT_TRUE(QFile::copy(generated, track)) << c.format;
        QFile audio(track);
        ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
        audioBefore << audio.readAll();
        tracks << track;
        writer.addSongs(SongsVector{SongPtr(new Song("/FileSystem/", track))});
    }

    // Edits come after the listing's reading of the files' own tags.
    selectAllSongsOf("/Database/" + sets);
    // Tags are read in the background and reach the stored song and the row separately. The wait
    // asks for a title in both places for both files before any edit is made.
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& track : tracks) {
            const SongPtr song = engine()->findSong("/FileSystem/", track);
            // The row too: an edit stores the row's song as it stands.
            if (!song || song->title().isEmpty() || rowTitle(track).isEmpty())
                return false;
        }
        return true;
    }));

    for (int k = 0; k < tracks.size(); ++k) {
        SCOPED_TRACE(cases[k].format);
        const QString& track = tracks[k];
        int at = -1;
        for (int r = 0; r < songs()->rowCount(); ++r)
            if (songs()->itemAtRow(r)->path().endsWith(track))
                at = r;
        ASSERT_GE(at, 0) << rowPaths().join(", ").toStdString() << " / " << track.toStdString();
        const SongPtr before = engine()->findSong("/FileSystem/", track);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->title(), QString::fromStdString(tagged::sampleTags().title));
        editSongFieldsAndCheck(at, track, before, "Gm");

        QFile audio(track);
        ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
        EXPECT_EQ(audio.readAll(), audioBefore[k]) << "the audio file is never written";
    }

    // The same write for a user who may not change the analysis file: it
    // stays byte for byte as it was and the refusal is logged.
    const QString zad = songZadPath(tracks.first());
    QFile zadFile(zad);
    ASSERT_TRUE(zadFile.open(QIODevice::ReadOnly));
    const QByteArray zadBefore = zadFile.readAll();
    zadFile.close();
    // The folders are opened for passing through and the file for reading by others, with writing
    // left to the owner. The refusal then comes from the missing write permission and not from a
    // path that cannot be reached.
    ASSERT_EQ(::chmod(QFile::encodeName(files.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(sets).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(zad).constData(), 0644), 0);
    const SongPtr edited = engine()->findSong("/FileSystem/", tracks.first());
    ASSERT_TRUE(edited);
    // The function runs in a child process without the privileges, so its log has to be captured
    // in there too. An empty string reports success; otherwise the text carries the child's whole
    // log back for the failure message.
    const std::string failed = testsupport::runUnprivileged({}, [&]() -> std::string {
        mediatest::JuceLogCapture log;
        edited->setArtist("Refused Artist"); // in the child's copy only
        writeSongToPeakFile(edited);
        return log.contains("cannot be written") ? "" : "no failure logged: " + log.all().toStdString();
    });
    EXPECT_EQ(failed, "");
    ASSERT_TRUE(zadFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(zadFile.readAll(), zadBefore);

    browser.reset();
    if (ownStore)
        PeakFileStore::deleteInstance();
}

// ---- The delegate

TEST_F(EditingTest, DelegateEditorsValidateEachColumn)
{
    // Both views share one delegate object, so what is tested here on the file list's cells is the
    // same object that serves the location tree.
    auto* delegate = qobject_cast<ZorletBrowserItemDelegate*>(browser->fileList()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    ASSERT_EQ(browser->locationTree()->itemDelegate(), delegate);
    selectAllSongsOf("/Crates/House");
    // The flags say whether the column gets an editor and whether the typed text is taken over.
    // Columns 7, 11, 12 and 15 have no editor, so their remaining entries play no part. An emptied
    // year is taken over like any other value.
    const struct
    {
        int column;
        QString typed;
        bool editor;
        bool saved;
    } cases[] = {
        {4, "128", true, false},  {4, "128.0", true, true},  {4, ".5", true, true},   {13, "1999", true, true},
        {13, "", true, true},     {13, "19999", true, true}, {0, "Someone", true, true}, {7, "", false, false},
        {11, "", false, false},   {12, "", false, false},    {15, "", false, false},
    };
    for (const auto& c : cases) {
        const QModelIndex index = songs()->index(0, c.column);
        QStyleOptionViewItem option;
        // The editor is made by the delegate directly and not through the view, so the test owns
        // it and the unique_ptr deletes it at the end of the round.
        std::unique_ptr<QWidget> editor(delegate->createEditor(browser->fileList()->viewport(), option, index));
        ASSERT_EQ(editor != nullptr, c.editor) << c.column;
        if (!editor)
            continue;
        auto* line = qobject_cast<QLineEdit*>(editor.get());
        ASSERT_NE(line, nullptr);
        delegate->setEditorData(line, index);
        // The first setModelData comes before any typing and must report no edit: opening a cell
        // and leaving it again is not a change. The same spy then counts from zero for the typed
        // text.
        QSignalSpy edited(songs(), &ZorletAudioDataTableModel::itemEdited);
        delegate->setModelData(line, songs(), index);
        EXPECT_EQ(edited.count(), 0) << "unchanged text, column " << c.column;
        line->selectAll();
        QTest::keyClicks(line, c.typed);
        // Typing an empty string sends no keys, so the line is cleared by the program. The
        // modified flag, which a user's own deleting would set, is set by hand.
        if (c.typed.isEmpty()) {
            line->clear();
            line->setModified(true);
        }
        delegate->setModelData(line, songs(), index);
        EXPECT_EQ(edited.count() > 0, c.saved) << c.column << " " << c.typed.toStdString();
        // The column takes four characters at most: of "19999" the line keeps "1999", while
        // shorter entries stay whole because left(4) does not pad.
        if (c.column == 13) {
            EXPECT_EQ(line->text(), c.typed.left(4)) << "a fifth digit cannot be typed";
        }
        delegate->closeEditorSlot(line, QAbstractItemDelegate::NoHint);
    }
}

// A row's song can be updated while its cell is edited (a listing filling
// in, an analysis or a tag read ending): the text the user is typing stays
// theirs, and an editor nobody typed into yet shows the new value.
TEST_F(EditingTest, AnUpdateOfTheRowKeepsWhatTheUserTypesInItsCell)
{
    selectAllSongsOf("/Crates/House");
    ZorletTreeView* files = browser->fileList();
    const QModelIndex title = songs()->index(0, 0);
    const QModelIndex rowEnd = songs()->index(0, songs()->columnCount() - 1);
    // The typed round comes first and ends with Escape, so the title is still the original one
    // when the untouched round opens its editor. That second round really changes the title.
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed into" : "untouched");
        files->setCurrentIndex(title);
        files->edit(title);
        auto* line = qobject_cast<QLineEdit*>(files->indexWidget(title));
        ASSERT_NE(line, nullptr) << "no editor on the cell";
        const QString shown = line->text();
        if (typed) {
            line->selectAll();
            QTest::keyClicks(line, "Some");
        }
        if (typed) {
            // The update is announced once for the single cell and once for the whole row, as a
            // view may refresh an open editor in either case. The data itself is unchanged, so
            // just the editor's text is at stake.
            for (const QModelIndex& last : {title, rowEnd}) {
                emit songs()->dataChanged(title, last);
                EXPECT_EQ(line->text(), QString("Some"));
            }
        } else {
            ASSERT_TRUE(songs()->setData(title, shown + " (Edit)", Qt::EditRole));
            EXPECT_EQ(line->text(), shown + " (Edit)");
        }
        QTest::keyClick(line, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
}

// A location whose listing's later chunks wait until the test lets them
// come: the first chunk brings the first song, the provider counts them all,
// so the rows after it are shown empty until the gate opens.
class GatedProvider : public MemoryProvider
{
public:
    // Shared by the test and the threads that fetch songs. The mutex guards opened, while waiting
    // is atomic because the test polls it without the lock. Once open, a gate stays open, and
    // later fetches pass straight through.
    struct Gate
    {
        void open()
        {
            // The flag is changed under the lock so that a fetch which has just found the gate
            // closed, but is not asleep yet, cannot miss the wake-up.
            std::lock_guard<std::mutex> hold(mutex);
            opened = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool opened = false;
        std::atomic<int> waiting{0};
    };

    GatedProvider(std::shared_ptr<const Contents> contents, std::shared_ptr<Gate> gate)
        : MemoryProvider(contents), m_contents(std::move(contents)), m_gate(std::move(gate))
    {
    }
    IDataProvider* clone() const override
    {
        // The clone shares contents and gate with the original, so a single open() releases
        // whichever of them is fetching, and its waiting count is seen by the test. The current
        // folder is carried over, as a new provider does not start in it.
        auto* copy = new GatedProvider(m_contents, m_gate);
        copy->cd(currentFolder());
        return copy;
    }
    bool fetchSongs(SongsVector& out, SongPtr after, int maxCount) override
    {
        // No previous song means the first chunk, and it is cut to one song whatever maxCount asks
        // for. With two songs in the folder, the second can come by a later fetch alone.
        if (!after)
            return MemoryProvider::fetchSongs(out, after, 1);
        // Counted before the lock is taken, so a value above zero tells the test that a later
        // chunk has been asked for. The number is not lowered again when the fetch goes on.
        ++m_gate->waiting;
        std::unique_lock<std::mutex> hold(m_gate->mutex);
        // The condition is checked before sleeping and after each wake-up, so a gate that is
        // already open does not block and a stray wake-up does not let the fetch through.
        m_gate->changed.wait(hold, [this] { return m_gate->opened; });
        return MemoryProvider::fetchSongs(out, after, maxCount);
    }

private:
    const std::shared_ptr<const Contents> m_contents;
    const std::shared_ptr<Gate> m_gate;
};

// The file list fills its empty rows as a listing's later chunks come: an
// editor the user opened and typed into on such a row writes to no song
// that arrives there; one left untouched shows the song that came and
// edits it.
TEST_F(EditingTest, ACellEditorOnARowStillFillingInWritesNothingToTheSongThatArrivesThere)
{
    ZorletTreeView* files = browser->fileList();
    // Away from the database, whose changes list it again.
    selectAllSongsOf("/Crates/House");
    const struct
    {
        const char* what;
        bool typedBeforeTheSong;
    } cases[] = {{"typed into before the song came", true}, {"untouched until the song came", false}};
    int listing = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("/Gated/List%1").arg(++listing);
        auto contents = std::make_shared<MemoryProvider::Contents>();
        contents->prefix = "/Gated/";
        contents->songs.insert(folder, numberedSongs("/FileSystem/", folder.mid(1), 2));
        // Songs are numbered from 0, so the second one, at index 1, carries the title "Song 1". It
        // belongs to the row that is still empty when the editor opens.
        const SongPtr arriving = contents->songs.value(folder).at(1);
        auto gate = std::make_shared<GatedProvider::Gate>();
        // A failing ASSERT leaves the test early, and a fetch would then be stuck at the closed
        // gate. This guard opens the gate on the way out in any case. Its deleter deletes nothing;
        // the gate belongs to the shared_ptr declared before it, which is therefore destroyed
        // later.
        const std::unique_ptr<GatedProvider::Gate, void (*)(GatedProvider::Gate*)> opensAtTheEnd(
            gate.get(), [](GatedProvider::Gate* g) { g->open(); });
        auto* location = new GatedProvider(contents, gate);
        location->cd(location->folderForPath(folder));
        songs()->setDataProvider(location);
        // This is the exact state under test: both rows counted, the first filled, the second
        // empty, and a fetch held at the gate. Opening the editor earlier could find no second row
        // at all.
        ASSERT_TRUE(waitUntil([&] {
            return songs()->rowCount() == 2 && songs()->itemAtRow(0) && !songs()->itemAtRow(1) && gate->waiting > 0;
        })) << songs()->rowCount() << " rows";

        focus(files);
        const QModelIndex cell = songs()->index(1, MediaItem::TitleColumn);
        files->setCurrentIndex(cell);
        files->edit(cell);
        auto* line = qobject_cast<QLineEdit*>(files->indexWidget(cell));
        ASSERT_NE(line, nullptr) << "no editor on the empty row";
        QSignalSpy edited(songs(), &ZorletAudioDataTableModel::itemEdited);
        if (c.typedBeforeTheSong) {
            line->selectAll();
            QTest::keyClicks(line, "Typed Early");
        }
        gate->open();
        ASSERT_TRUE(waitUntil([&] { return songs()->itemAtRow(1) && songs()->itemAtRow(1)->song() == arriving; }));
        // The same widget must still be on the cell. An editor that was closed and opened again
        // would have lost the typed text and the knowledge of when it was typed.
        ASSERT_EQ(files->indexWidget(cell), line) << "the editor closed";
        if (c.typedBeforeTheSong) {
            EXPECT_EQ(line->text(), "Typed Early") << "what the user typed stays in the editor";
        } else {
            EXPECT_EQ(line->text(), "Song 1");
            line->selectAll();
            QTest::keyClicks(line, "Typed Late");
        }
        QTest::keyClick(line, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Text typed before the song came belongs to no song: the title stays "Song 1" with 0
        // edits. Text typed after the song was shown is meant for it: the title becomes "Typed
        // Late" with exactly 1 edit.
        const QString expected = c.typedBeforeTheSong ? "Song 1" : "Typed Late";
        std::printf("%s: %d edits, the arrived song's title \"%s\"\n", c.what, int(edited.count()),
                    qPrintable(arriving->title()));
        EXPECT_EQ(arriving->title(), expected);
        EXPECT_EQ(songs()->data(cell).toString(), expected);
        EXPECT_EQ(edited.count(), c.typedBeforeTheSong ? 0 : 1);
        ASSERT_TRUE(settled());
    }
}

// A folder's rows come with their files' records at once; a file the
// library meets for the first time shows nothing until its tags are read,
// and the reading fills its row in where it stands (on a share, whenever the
// share answers). An editor typed into on such a row writes to no song,
// whichever way it commits; one left untouched until the row filled in edits
// the song it then shows. On a row that showed its song, an update of that
// song under the editor keeps the edit, which is written.
TEST_F(EditingTest, ACellEditorOnARowFilledInWhereItStandsWritesNothingWhicheverWayItCommits)
{
    ZorletTreeView* files = browser->fileList();
    // Away from the database, whose changes list it again.
    selectAllSongsOf("/Crates/House");
    // The ways an editor can commit take different routes: two keys pressed in it, the focus
    // moving to the other view, and a click on another row of the same list.
    enum class Commit { Return, Tab, FocusLeaves, AnotherRowClicked };
    const struct
    {
        const char* what;
        bool rowShowedItsSong;
        bool typedBeforeTheTags;
        Commit commit;
    } cases[] = {
        {"unread row, typed into, Return", false, true, Commit::Return},
        {"unread row, typed into, Tab", false, true, Commit::Tab},
        {"unread row, typed into, the focus leaves", false, true, Commit::FocusLeaves},
        {"unread row, typed into, another row clicked", false, true, Commit::AnotherRowClicked},
        {"unread row, untouched until its tags came, Return", false, false, Commit::Return},
        {"row showing its song, typed into, Return", true, true, Commit::Return},
        {"row showing its song, typed into, another row clicked", true, true, Commit::AnotherRowClicked},
    };
    int listing = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QStringLiteral("/Unread/List%1").arg(++listing);
        auto contents = std::make_shared<MemoryProvider::Contents>();
        contents->prefix = "/Unread/";
        SongsVector listed;
        for (const char* name : {"l01.mp3", "l02.mp3"}) {
            SongPtr song(new Song("/FileSystem/", folder + "/" + name));
            // A title together with the read mark makes a row that shows its song from the start.
            // Without them the song has just its path, and the title cell is empty until the tags
            // come.
            if (c.rowShowedItsSong) {
                song->setTitle(QStringLiteral("Old %1").arg(name));
                song->setRead(true);
            }
            listed << song;
        }
        contents->songs.insert(folder, listed);
        auto* location = new MemoryProvider(contents);
        location->cd(location->folderForPath(folder));
        songs()->setDataProvider(location);
        ASSERT_TRUE(waitUntil([&] { return songs()->rowCount() == 2 && songs()->itemAtRow(1) && settled(); }));
        // Kept to prove later that the reading filled in this very item. A replaced row would be
        // the situation of the test before this one.
        const MediaItemPtr row = songs()->itemAtRow(0);
        ASSERT_TRUE(row && row->song());

        focus(files);
        const QModelIndex cell = songs()->index(0, MediaItem::TitleColumn);
        files->setCurrentIndex(cell);
        files->edit(cell);
        // The view gets rid of the editor once it has committed, at a moment the test does not
        // control. The QPointer then turns null, and the wait below accepts either that or a
        // hidden editor.
        QPointer<QLineEdit> line = qobject_cast<QLineEdit*>(files->indexWidget(cell));
        ASSERT_TRUE(line) << "no editor on the row";
        QSignalSpy edited(songs(), &ZorletAudioDataTableModel::itemEdited);
        if (c.typedBeforeTheTags) {
            line->selectAll();
            QTest::keyClicks(line, "Typed Early");
        }
        // The tag reading's result: the row fills in where it stands.
        SongPtr read(new Song("/FileSystem/", row->song()->path()));
        // The result is a separate song object with the same path, handed straight to the model,
        // so the moment at which the row fills in lies exactly between typing and committing.
        read->setTitle("Local 01");
        read->setArtist("Local Artist");
        read->setLength("0:01");
        songs()->songMetadataAnalyzed(read, 0);
        ASSERT_EQ(songs()->itemAtRow(0), row) << "the row was replaced";
        ASSERT_EQ(songs()->data(cell).toString(), "Local 01");
        ASSERT_EQ(files->indexWidget(cell), line.data()) << "the editor closed";
        if (c.typedBeforeTheTags) {
            EXPECT_EQ(line->text(), "Typed Early") << "what the user typed stays in the editor";
        } else {
            EXPECT_EQ(line->text(), "Local 01") << "the untouched editor shows the song that came";
            line->selectAll();
            QTest::keyClicks(line, "Typed Late");
        }

        switch (c.commit) {
        case Commit::Return:
            QTest::keyClick(line, Qt::Key_Return);
            break;
        case Commit::Tab:
            QTest::keyClick(line, Qt::Key_Tab);
            break;
        case Commit::FocusLeaves:
            browser->locationTree()->setFocus(Qt::MouseFocusReason);
            break;
        case Commit::AnotherRowClicked: {
            // The click lands in the other row and in another column, well away from the cell
            // being edited, so the editor itself does not receive it.
            const QRect other = files->visualRect(songs()->index(1, MediaItem::ArtistColumn));
            QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, other.center());
            break;
        }
        }
        ASSERT_TRUE(waitUntil([&] { return !line || !line->isVisible(); })) << "the editor stayed open";
        // Tab opened the next cell's editor: left as it was.
        if (QWidget* next = files->indexWidget(files->currentIndex()))
            QTest::keyClick(next, Qt::Key_Escape);
        QCoreApplication::processEvents();

        // Three outcomes: text typed after the tags came is written as "Typed Late"; text typed on
        // a row that showed its song is written as "Typed Early", even though the tags changed the
        // title meanwhile; text typed on an unread row is dropped and "Local 01" stays.
        const QString expected = !c.typedBeforeTheTags ? "Typed Late" : c.rowShowedItsSong ? "Typed Early" : "Local 01";
        std::printf("%s: %d edits, the song's title \"%s\"\n", c.what, int(edited.count()),
                    qPrintable(row->song()->title()));
        EXPECT_EQ(row->song()->title(), expected);
        EXPECT_EQ(songs()->data(cell).toString(), expected);
        if (expected == "Local 01") {
            EXPECT_EQ(edited.count(), 0) << "a song was edited";
        } else {
            // At least one edit is asked for and not exactly one, since the titles checked above
            // already show that the right text was written.
            EXPECT_GE(edited.count(), 1) << "the edit was not written";
        }
        ASSERT_TRUE(settled());
    }
}

TEST_F(EditingTest, DelegateColoursCurrentSelectedAndRememberedRows)
{
    auto* delegate = qobject_cast<ZorletBrowserItemDelegate*>(browser->locationTree()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The six colours all differ, so a role taken for another, or an active colour for its
    // inactive partner, shows up in the comparisons.
    const struct
    {
        const char* path;
        QColor color;
    } scheme[] = {{"/Scheme/Highlight", Qt::red},           {"/Scheme/Browser/InactiveHighlight", Qt::darkRed},
                  {"/Scheme/Browser/Current", Qt::green},   {"/Scheme/Browser/InactiveCurrent", Qt::darkGreen},
                  {"/Scheme/Browser/Retained", Qt::blue},   {"/Scheme/Browser/InactiveRetained", Qt::darkBlue}};
    for (const auto& s : scheme)
        if (QObjColorProperty* color = root->getColorProperty(s.path))
            color->setColor(s.color);

    // Disco is remembered, House current and selected.
    choose("/Crates/House");
    browser->addToCratesPlaylist("/Crates/", "/Crates/Disco", true);
    ASSERT_TRUE(browser->rememberedCrate().isValid());
    const QModelIndex house = row("/Crates/House"), disco = row("/Crates/Disco");
    browser->locationTree()->selectionModel()->select(house, QItemSelectionModel::Select);

    // Starts from a fresh option with the tree's own palette for each index, as the delegate
    // changes the palette it is given. A row without a special role must come back with the
    // highlight it started with.
    auto highlight = [&](const QModelIndex& index) {
        QStyleOptionViewItem option;
        option.initFrom(browser->locationTree());
        delegate->_tunePaletteForIndex(option.palette, index);
        return option.palette.color(QPalette::Active, QPalette::Highlight);
    };
    const QColor original = browser->locationTree()->palette().color(QPalette::Active, QPalette::Highlight);
    vyr::ref_ptr<Property> currentView = properties.map->property("/Engine/Browser/CurrentView");
    auto setView = [&](int entry) {
        auto list = currentView->translator<StringListTranslator>();
        ASSERT_TRUE(list);
        list->setIndex(entry);
    };
    // Entry 1 makes the location tree the current view, so the active colours apply. House is both
    // current and selected and must show the current colour, not the red highlight; Disco shows
    // the remembered one; Friday, which is neither, keeps the original.
    setView(1);
    browser->locationTree()->viewport()->repaint();
    EXPECT_EQ(delegate->_locateCurrentViewType(), ZorletBrowserItemDelegate::LocationView);
    EXPECT_EQ(highlight(house), QColor(Qt::green));
    EXPECT_EQ(highlight(disco), QColor(Qt::blue));
    EXPECT_EQ(highlight(row("/PlayLists/Friday")), original);
    // With another entry chosen the tree is no longer the current view, and the same two rows must
    // change to the inactive partners of their colours. The repaint happens at once, so the tree
    // has been painted with the new setting before the palette is asked for.
    setView(2);
    browser->locationTree()->viewport()->repaint();
    EXPECT_EQ(highlight(house), QColor(Qt::darkGreen));
    EXPECT_EQ(highlight(disco), QColor(Qt::darkBlue));
}

} // namespace
