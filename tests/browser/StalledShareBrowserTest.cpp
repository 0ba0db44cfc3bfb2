// The browser over a music folder on a share that stops answering: what the
// user does meanwhile (choosing a folder, pressing and dragging a row, the
// quit) never holds the main thread, and what waited fills in once the
// share answers.

#include "ControllerFixture.h"

#include "tests/library/ScanFixtures.h"
#include "tests/support/AnalysedTrackFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HeldClock.h"
#include "tests/support/StallingFileSystem.h"

#include "engine/TrackFolderWork.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"

#include <QMimeData>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

namespace {

constexpr qint64 HeldLimitMs = testsupport::NotWaitingForTheShareMs;

class StalledShareBrowserTest : public ControllerTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shareRoot.isValid());
        backing = shareRoot.path() + "/backing";
        share = std::make_unique<testsupport::StallingFileSystem>(backing, shareRoot.path() + "/share", 90);
        if (!share->mounted())
            GTEST_SKIP() << "no share to stall here: " << share->why();
        ASSERT_TRUE(QDir().mkpath(backing + "/Sub"));
        ASSERT_TRUE(scanfixtures::taggedTone(backing + "/top.wav", scanfixtures::Tags{"Artist", "Top"}));
        ASSERT_TRUE(scanfixtures::taggedTone(backing + "/Sub/inner.wav", scanfixtures::Tags{"Artist", "Inner"}));
        ASSERT_NO_FATAL_FAILURE(fillBacking());
        music = share->path();
        setText("/Engine/Locations/MusicPath", music);
        ControllerTest::SetUp();
    }

    void TearDown() override
    {
        if (share)
            share->answer();
        if (browser)
            ControllerTest::TearDown();
        share.reset();
    }

    // More of the share's content, there before the browser first looks.
    virtual void fillBacking() {}

    // The event loop until done holds; longest: the longest the main thread
    // went without coming back to its loop meanwhile (the actions it ran
    // included).
    bool answersUntil(const std::function<bool()>& done, qint64* longest, int limitMs = 60000)
    {
        QElapsedTimer clock;
        testsupport::HeldClock pass;
        clock.start();
        pass.start();
        QTimer waker;
        waker.start(20);
        while (!done()) {
            if (clock.elapsed() > limitMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            *longest = std::max(*longest, pass.restart());
        }
        return true;
    }

    // The event loop until a call waits in the share, and 300 ms more;
    // longest as answersUntil. False when no call came to wait.
    bool answersWhileTheShareWaits(qint64* longest)
    {
        if (!answersUntil([this] { return share->held() > 0; }, longest, 10000))
            return false;
        QElapsedTimer meanwhile;
        meanwhile.start();
        answersUntil([&] { return meanwhile.elapsed() > 300; }, longest);
        return true;
    }

    // The location paths of the music folder's folders 1 to count, by name.
    QStringList musicFolders(int count, QString (*name)(int)) const
    {
        QStringList paths;
        for (int i = 1; i <= count; ++i)
            paths << "/Music/" + music + "/" + name(i);
        return paths;
    }

    // The location tree's rows of the folders, each found once the search
    // of the folder above it for sub-folders ended, while the share answers.
    void findRows(const QStringList& paths, QVector<QPersistentModelIndex>& rows)
    {
        for (const QString& path : paths) {
            QModelIndex found;
            ASSERT_TRUE(waitUntil([&] { return (found = row(path)).isValid(); }, 30000)) << path.toStdString();
            rows << found;
        }
    }

    QTemporaryDir shareRoot;
    QString backing;
    QString music;
    std::unique_ptr<testsupport::StallingFileSystem> share;
};

TEST_F(StalledShareBrowserTest, AFolderOnAShareThatStopsAnsweringIsShownAsBeingReadAndFillsInWhenItAnswers)
{
    struct Case
    {
        const char* what;
        QString folder;
        QString song;
    };
    const Case cases[] = {
        {"the music location itself", "/Music/" + music, "/FileSystem/" + music + "/top.wav"},
        {"a folder inside it", "/Music/" + music + "/Sub", "/FileSystem/" + music + "/Sub/inner.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows read while the share answers; the first case leaves it on the
        // Crates, the second on the location above the folder.
        const QModelIndex target = row(c.folder);
        ASSERT_TRUE(target.isValid()) << c.folder.toStdString();
        choose("/Crates/House");
        ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));

        share->stall();
        testsupport::HeldClock click;
        browser->locationTree()->setCurrentIndex(target);
        QCoreApplication::processEvents();
        qint64 longest = click.elapsed();
        EXPECT_LT(longest, HeldLimitMs) << "choosing the folder waited for the share";
        ASSERT_TRUE(share->waitForHeld(1)) << "the folder was never read";
        // Shown as being read while the share is silent, and the surface answers.
        ASSERT_TRUE(answersUntil([&] { return busyValue() > 0 && songs()->isFetching(); }, &longest, 5000));
        QElapsedTimer meanwhile;
        meanwhile.start();
        answersUntil([&] { return meanwhile.elapsed() > 300; }, &longest);
        EXPECT_LT(longest, HeldLimitMs) << "the main thread waited for the share";
        EXPECT_GT(share->held(), 0) << "the share answered";
        EXPECT_EQ(browser->currentLocation()->path(), c.folder);

        share->answer();
        EXPECT_TRUE(waitUntil([&] { return rowPaths() == QStringList({c.song}); }, 30000))
            << rowPaths().join(", ").toStdString();
        EXPECT_TRUE(settled());
    }
}

TEST_F(StalledShareBrowserTest, ARowWhoseFileStopsAnsweringIsPressedSelectedAndDraggedWithoutHoldingTheSurface)
{
    choose("/Music/" + music);
    ASSERT_EQ(rowPaths(), QStringList({"/FileSystem/" + music + "/top.wav"}));
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.0\nItem { property string text; width: 100; height: 20 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item);
    browser->setDragItem(item);
    share->stall();
    QWidget* viewport = browser->fileList()->viewport();
    const QPoint at = browser->fileList()->visualRect(songs()->index(0, 1)).center();
    const auto send = [&](QEvent::Type type, QPoint where, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, where, viewport->mapToGlobal(where), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    testsupport::HeldClock action;
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    const qint64 pressMs = action.restart();
    EXPECT_EQ(browser->fileList()->selectionModel()->selectedRows(0), QModelIndexList({songs()->index(0, 0)}));
    // What a drag of the selected row carries.
    const std::unique_ptr<QMimeData> drag(songs()->mimeData(browser->fileList()->selectionModel()->selectedRows(0)));
    const qint64 dragMs = action.restart();
    EXPECT_LT(pressMs, HeldLimitMs) << "the press waited for the share";
    EXPECT_LT(dragMs, HeldLimitMs) << "the drag waited for the share";
    ASSERT_TRUE(share->waitForHeld(1)) << "nothing looked at the row's file";
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->urls(), QList<QUrl>({QUrl::fromLocalFile(music + "/top.wav")}));
    EXPECT_EQ(item->property("text").toString(), music + "/top.wav");

    // Once the share answers, what the press left for the file gets done.
    share->answer();
    EXPECT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
        << TrackFolderWork::busyTracks().joinIntoString(", ");
}

TEST_F(StalledShareBrowserTest, TheQuitWhileTheLibraryWaitsForAShareThatStoppedAnsweringEndsWithinSeconds)
{
    choose("/Music/" + music);
    ASSERT_EQ(rowPaths(), QStringList({"/FileSystem/" + music + "/top.wav"}));
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    // The location shows its sub-folder once its search for one ended.
    QModelIndex sub;
    ASSERT_TRUE(waitUntil([&] { return (sub = row("/Music/" + music + "/Sub")).isValid(); }, 30000));

    // The share drops out: the song's tags are read again, and the folder
    // chosen next is listed.
    share->stall();
    browser->metadataSpider()->getMetaInfo(SongsVector{songs()->itemAtRow(0)->song()}, true);
    ASSERT_TRUE(share->waitForHeld(1)) << "the song's tags were never read";
    browser->locationTree()->setCurrentIndex(sub);
    ASSERT_TRUE(share->waitForHeld(2)) << "the folder was never read";

    QElapsedTimer quit;
    quit.start();
    browser.reset();
    const qint64 quitMs = quit.elapsed();
    RecordProperty("quit_ms", int(quitMs));
    EXPECT_LT(quitMs, 8000) << "the end waited for the share";
    EXPECT_GT(share->held(), 0) << "the share answered";
    EXPECT_TRUE(log.contains("Quit: given up on the library's tag reading thread")) << log.warnings().join("\n").toStdString();

    // What was given up ends by itself once the share answers, and touches
    // nothing that went.
    share->answer();
    EXPECT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
        << TrackFolderWork::busyTracks().joinIntoString(", ");
}

TEST_F(StalledShareBrowserTest, AFolderOnAShareThatStopsAnsweringIsAddedToTheLibraryWithoutHoldingTheSurface)
{
    choose("/Music/" + music);
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));
    QModelIndex sub;
    ASSERT_TRUE(waitUntil([&] { return (sub = row("/Music/" + music + "/Sub")).isValid(); }, 30000));
    QSignalSpy added(browser->addingSpider(), &DataSpider::updateFoldersTree);
    QApplication::setActiveWindow(browser.get());
    browser->locationTree()->setFocus();
    ASSERT_TRUE(browser->locationTree()->hasFocus());
    browser->locationTree()->selectionModel()->select(sub, QItemSelectionModel::ClearAndSelect);

    share->stall();
    testsupport::HeldClock action;
    browser->addToDatabaseSlot();
    EXPECT_LT(action.elapsed(), HeldLimitMs) << "adding the folder waited for the share";
    ASSERT_TRUE(share->waitForHeld(1)) << "nothing looked at the folder";
    EXPECT_TRUE(added.isEmpty());
    // Once the share answers, the folder and its song are stored.
    share->answer();
    EXPECT_TRUE(waitUntil([&] { return !added.isEmpty(); }, 30000));
}

TEST_F(StalledShareBrowserTest, APlaylistAnEditOrAnAnalysisThatNamesATrackOnAShareThatStopsAnsweringHoldsNoSurface)
{
    const bool ownStore = PeakFileStore::instance() == nullptr;
    if (ownStore)
        PeakFileStore::makeInstance();
    const std::unique_ptr<void, void (*)(void*)> storeGoes(ownStore ? this : nullptr,
                                                          [](void*) { PeakFileStore::deleteInstance(); });
    const QString track = music + "/top.wav";
    const QString lists = QDir::cleanPath(files.path()) + "/Lists";
    ASSERT_TRUE(QDir().mkpath(lists));
    const QString list = lists + "/Shared.m3u";
    QFile playlist(list);
    ASSERT_TRUE(playlist.open(QIODevice::WriteOnly));
    playlist.write((track + "\n" + lists + "/gone.wav\n").toUtf8());
    playlist.close();
    // The row shows its song, read: an edit of it is written.
    ASSERT_NO_FATAL_FAILURE(chooseAndReadTags("/Music/" + music, track));
    ASSERT_EQ(rowPaths(), QStringList({"/FileSystem/" + track}));
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0; }));

    QSignalSpy analysed(browser->analysisSpider(), &DataSpider::startedZad);
    struct Case
    {
        const char* what;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"a playlist file naming it", [&] { browser->loadNamedPlaylist(list); }},
        {"an edit of its row",
         [&] {
             MediaItem* row = songs()->itemAtRow(0).get();
             row->song()->setTitle("Edited While Away");
             browser->mediaItemEdited(row);
         }},
        {"an analysis of its row",
         [&] {
             QApplication::setActiveWindow(browser.get());
             browser->fileList()->setFocus();
             browser->fileList()->selectionModel()->select(songs()->index(0, 0), QItemSelectionModel::ClearAndSelect
                                                                                       | QItemSelectionModel::Rows);
             browser->action(ZorletBrowserController::AnalyzeFiles)->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        share->stall();
        testsupport::HeldClock action;
        c.action();
        EXPECT_LT(action.elapsed(), HeldLimitMs) << "the main thread waited for the share";
        ASSERT_TRUE(share->waitForHeld(1)) << "nothing looked at the share";
        share->answer();
        ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
            << TrackFolderWork::busyTracks().joinIntoString(", ");
    }
    // The track's analysis was queued once the share answered.
    EXPECT_TRUE(waitUntil([&] { return analysed.count() == 1; }, 30000));
    // The local file that is gone was told as missing; the silent one was not.
    EXPECT_TRUE(logged("Media file doesn't exists:/FileSystem/" + lists + "/gone.wav"));
    EXPECT_FALSE(logged("Media file doesn't exists:/FileSystem/" + track));
    // Once the share answered, the edit reached the track's analysis file.
    TrackMetaData tags;
    EXPECT_GT(PeakFileStore::instance()->readTags(juce::String(track.toStdString()), tags), 0);
    EXPECT_EQ(tags[TrackMetaData::Title], juce::String("Edited While Away"));
    // And the playlist lists both tracks.
    choose("/PlayLists/Shared");
    EXPECT_EQ(rowPaths(), QStringList({"/FileSystem/" + track, "/FileSystem/" + lists + "/gone.wav"}));
}

// The file list lists up to ten locations at once: folders the user left
// while the share is silent must not keep those places, or every location
// chosen after them (local ones too) stays "being read" until it answers.
class StalledShareFoldersTest : public StalledShareBrowserTest
{
protected:
    static constexpr int FolderCount = 20;
    static QString folderName(int i) { return QStringLiteral("Folder%1").arg(i, 2, 10, QLatin1Char('0')); }
    void fillBacking() override
    {
        for (int i = 1; i <= FolderCount; ++i)
            ASSERT_TRUE(QDir().mkpath(backing + "/" + folderName(i)));
    }
};

TEST_F(StalledShareFoldersTest, TwentyFoldersLeftWhileTheShareStopsAnsweringHoldNotTheListingOfTheDatabaseAPlaylistOrACrate)
{
    const QStringList folders = musicFolders(FolderCount, folderName);
    struct Case
    {
        const char* what;
        const char* recorded;
        QString location;
        QStringList rows;
        QPersistentModelIndex index;
    };
    Case cases[] = {
        {"the database folder", "database_ms", "/Database/" + sets,
         {"/FileSystem/" + sets + "/set1.wav", "/FileSystem/" + sets + "/set2.wav", "/FileSystem/" + sets + "/set3.wav"},
         {}},
        {"a playlist", "playlist_ms", "/PlayLists/Friday", {"/FileSystem//m/f1.mp3"}, {}},
        {"a crate", "crate_ms", "/Crates/House", {"/FileSystem//m/h1.mp3", "/FileSystem//m/h2.mp3"}, {}},
    };
    const Case& last = cases[std::size(cases) - 1];
    QVector<QPersistentModelIndex> left;
    ASSERT_NO_FATAL_FAILURE(findRows(folders, left));
    for (Case& c : cases) {
        c.index = row(c.location);
        ASSERT_TRUE(c.index.isValid()) << c.location.toStdString();
    }
    choose(last.location);
    ASSERT_EQ(rowPaths(), last.rows);
    // The searches for the folders' own sub-folders ended too.
    ASSERT_TRUE(waitUntil([this] {
        return busyValue() == 0 && settled() && TrackFolderWork::busyTracks().isEmpty();
    }, 30000)) << TrackFolderWork::busyTracks().joinIntoString(", ");

    // The user moves through the folders while the share is silent; each
    // one's listing asks the share (on the folder's own thread).
    share->stall();
    qint64 longest = 0;
    int listed = 0;
    for (int i = 0; i < left.size(); ++i) {
        const juce::String folder = juce::String((music + "/" + folderName(i + 1)).toStdString());
        browser->locationTree()->setCurrentIndex(left.at(i));
        if (!answersUntil([&] { return TrackFolderWork::busyTracks().contains(folder); }, &longest, 5000))
            break;
        ++listed;
    }
    EXPECT_EQ(listed, FolderCount) << "a folder chosen after " << listed << " others was never listed";
    EXPECT_LT(longest, HeldLimitMs) << "moving through the folders waited for the share";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer listing;
        listing.start();
        browser->locationTree()->setCurrentIndex(c.index);
        const bool shown = answersUntil([&] { return rowPaths() == c.rows && !songs()->isFetching(); }, &longest, 10000);
        const qint64 listedMs = listing.elapsed();
        RecordProperty(c.recorded, int(listedMs));
        EXPECT_TRUE(shown) << rowPaths().join(", ").toStdString();
        EXPECT_LT(listedMs, 1000) << "listed only after the folders left before it";
        EXPECT_GT(share->held(), 0) << "the share answered";
    }
    EXPECT_LT(longest, HeldLimitMs) << "the main thread waited for the share";

    // Once the share answers, what the left folders still asked it ends,
    // and none of their listings reaches the file list.
    share->answer();
    EXPECT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
        << TrackFolderWork::busyTracks().joinIntoString(", ");
    EXPECT_TRUE(settled());
    EXPECT_EQ(rowPaths(), last.rows);
}

// Folders of the share each holding one song of their own, for the file
// list to move into from other locations while the share is silent.
class StalledShareEarlierRowsTest : public StalledShareBrowserTest
{
protected:
    static constexpr int FolderCount = 3;
    static QString folderName(int i) { return QStringLiteral("Stalled%1").arg(i); }
    void fillBacking() override
    {
        for (int i = 1; i <= FolderCount; ++i) {
            ASSERT_TRUE(QDir().mkpath(backing + "/" + folderName(i)));
            ASSERT_TRUE(scanfixtures::taggedTone(backing + "/" + folderName(i) + "/own.wav",
                                                 scanfixtures::Tags{"Artist", folderName(i)}));
        }
    }

    // The song a deck's load from the file list takes: the current row's,
    // as the browser item reads it.
    QString songALoadTakes() const
    {
        const QModelIndex current = browser->fileList()->selectionModel()->currentIndex();
        const MediaItemPtr item = current.isValid() ? songs()->itemAtRow(current.row()) : MediaItemPtr();
        return item && item->song() ? item->song()->fullPath() : QString();
    }
};

TEST_F(StalledShareEarlierRowsTest, AFolderBeingReadShowsNoRowOfTheLocationShownBeforeItAndNothingActsOnThem)
{
    struct Case
    {
        const char* what;
        QString earlier;
        QStringList earlierRows;
        int folder;
    };
    const Case cases[] = {
        {"after the database folder", "/Database/" + sets,
         {"/FileSystem/" + sets + "/set1.wav", "/FileSystem/" + sets + "/set2.wav", "/FileSystem/" + sets + "/set3.wav"},
         1},
        {"after a folder", "/Music/" + music, {"/FileSystem/" + music + "/top.wav"}, 2},
        {"after a playlist", "/PlayLists/Friday", {"/FileSystem//m/f1.mp3"}, 3},
    };
    QVector<QPersistentModelIndex> folders;
    ASSERT_NO_FATAL_FAILURE(findRows(musicFolders(FolderCount, folderName), folders));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        choose(c.earlier);
        ASSERT_EQ(rowPaths(), c.earlierRows);
        ASSERT_TRUE(waitUntil([this] {
            return busyValue() == 0 && settled() && TrackFolderWork::busyTracks().isEmpty();
        }, 30000));
        // The user picks the earlier location's songs in the file list.
        QApplication::setActiveWindow(browser.get());
        browser->fileList()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(browser->fileList()->hasFocus());
        browser->fileList()->setCurrentIndex(songs()->index(0, 0));
        browser->fileList()->selectAll();
        ASSERT_EQ(songALoadTakes(), c.earlierRows.first());

        share->stall();
        const juce::String folder = juce::String((music + "/" + folderName(c.folder)).toStdString());
        browser->locationTree()->setCurrentIndex(folders.at(c.folder - 1));
        qint64 longest = 0;
        ASSERT_TRUE(answersUntil([&] { return TrackFolderWork::busyTracks().contains(folder); }, &longest, 5000))
            << "the folder was never listed";
        ASSERT_TRUE(answersUntil([&] { return share->held() > 0 && busyValue() > 0 && songs()->isFetching(); },
                                 &longest, 5000))
            << "the listing never waited for the share";

        // Being read: none of the earlier rows, nothing current or selected
        // that a load or a command could take.
        QStringList shownEarlier;
        for (const QString& path : rowPaths())
            if (c.earlierRows.contains(path))
                shownEarlier << path;
        std::printf("%s: %d rows shown while the folder is read, %d of the earlier location\n", c.what,
                    songs()->rowCount(), int(shownEarlier.size()));
        EXPECT_EQ(shownEarlier, QStringList());
        EXPECT_EQ(songALoadTakes(), QString()) << "a load takes a song of the location shown before";
        QStringList selected;
        for (const QModelIndex& index : browser->selectedRowsOfFocusedView())
            if (MediaItem* item = browser->itemOfIndex(index))
                selected << item->path();
        EXPECT_EQ(selected, QStringList()) << "a command acts on the rows of the location shown before";
        // A command on the list's selection while it is read.
        browser->addToCratesPlaylist("/Crates/", "/Crates/Disco", false);

        // Once the share answers, the folder shows its own song.
        share->answer();
        const QStringList own({"/FileSystem/" + music + "/" + folderName(c.folder) + "/own.wav"});
        EXPECT_TRUE(waitUntil([&] { return rowPaths() == own && !songs()->isFetching(); }, 30000))
            << rowPaths().join(", ").toStdString();
        ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
            << TrackFolderWork::busyTracks().joinIntoString(", ");
    }
    // The command reached none of the earlier locations' songs.
    choose("/Crates/Disco");
    EXPECT_EQ(rowPaths(), QStringList());
}

// Folders of the share each holding a song whose analysis file holds an
// analysis and a title edited in the program, and a song without one, for
// the file list to list once apiece while the share stops answering the
// reading of their tags.
class StalledShareUnreadRowsTest : public StalledShareBrowserTest
{
protected:
    static constexpr int FolderCount = 10;
    static QString folderName(int i) { return QStringLiteral("Unread%1").arg(i); }
    static const char* editedTitle() { return "Edited Title"; }

    void SetUp() override
    {
        ownStore = PeakFileStore::instance() == nullptr;
        if (ownStore)
            PeakFileStore::makeInstance();
        StalledShareBrowserTest::SetUp();
    }

    void TearDown() override
    {
        if (runnerSet)
            ZorletTreeView::setDragRunner(nullptr);
        StalledShareBrowserTest::TearDown();
        if (ownStore)
            PeakFileStore::deleteInstance();
    }

    // The tags of an analysis file as the program wrote them once the title
    // was edited.
    static TrackMetaData editedTags(const char* artist, const char* title, const char* album, const char* genre)
    {
        TrackMetaData tags;
        tags[TrackMetaData::Artist] = artist;
        tags[TrackMetaData::Title] = title;
        tags[TrackMetaData::Album] = album;
        tags[TrackMetaData::Genre] = genre;
        tags[TrackMetaData::Bpm] = "128.0";
        return tags;
    }

    void fillBacking() override
    {
        // As an earlier run of the program left them, beside the share.
        const TrackMetaData tags = editedTags("Artist 1", editedTitle(), "Album 1", "House");
        for (int i = 1; i <= FolderCount; ++i) {
            const QString folder = backing + "/" + folderName(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(scanfixtures::taggedTone(folder + "/l01.wav",
                                                 scanfixtures::Tags{"Artist 1", "Local 01", "Album 1", "House"}));
            ASSERT_TRUE(scanfixtures::taggedTone(folder + "/l02.wav", scanfixtures::Tags{"Artist 2", "Local 02"}));
            ASSERT_TRUE(testsupport::writeAnalysedTrackFile(folder + "/l01.wav", tags));
        }
    }

    // The row's text in the column, or a marker when the song is not listed.
    QString shown(const QString& path, int column) const
    {
        for (int r = 0; r < songs()->rowCount(); ++r) {
            const MediaItemPtr item = songs()->itemAtRow(r);
            if (item && item->song() && item->song()->path() == path)
                return songs()->data(songs()->index(r, column)).toString();
        }
        return QStringLiteral("<not listed>");
    }
    QString shownTitle(const QString& path) const { return shown(path, MediaItem::TitleColumn); }

    // The bytes of the folder's files by name, read beside the share.
    static QHash<QString, QByteArray> bytesOf(const QString& folder, const QStringList& names)
    {
        QHash<QString, QByteArray> bytes;
        for (const QString& name : names)
            bytes.insert(name, testsupport::readBytes(folder + "/" + name));
        return bytes;
    }
    // How many of the files differ from before, each a failure.
    static int changedFiles(const QString& folder, const QHash<QString, QByteArray>& before)
    {
        int changed = 0;
        for (auto file = before.cbegin(); file != before.cend(); ++file)
            if (testsupport::readBytes(folder + "/" + file.key()) != file.value()) {
                ++changed;
                ADD_FAILURE() << file.key().toStdString() << " changed";
            }
        return changed;
    }

    SongPtr stored(const QString& path)
    {
        const QSharedPointer<DatabaseEngine> engine = browser->database()->createEngine();
        return engine ? engine->findSong("/FileSystem/", path) : SongPtr();
    }

    // A press asks for the drag's picture, as in the program; the window
    // system's part of a drag is counted in drags and goes nowhere.
    void countDrags()
    {
        component = std::make_unique<QQmlComponent>(&qml);
        component->setData("import QtQuick 2.0\nItem { property string text; width: 100; height: 20 }", QUrl());
        picture.reset(component->create());
        ASSERT_TRUE(qobject_cast<QQuickItem*>(picture.get()));
        browser->setDragItem(qobject_cast<QQuickItem*>(picture.get()));
        ZorletTreeView::setDragRunner([this](QDrag*) {
            ++drags;
            return Qt::IgnoreAction;
        });
        runnerSet = true;
    }

    // The location tree's rows of the share's folders 1 to count, once the
    // library is done with what finding them began, and the drags counted.
    void foldersReady(int count, QString (*name)(int), QVector<QPersistentModelIndex>& folders)
    {
        ASSERT_NO_FATAL_FAILURE(findRows(musicFolders(count, name), folders));
        ASSERT_TRUE(waitUntil(
            [this] { return busyValue() == 0 && settled() && TrackFolderWork::busyTracks().isEmpty(); }, 30000));
        ASSERT_NO_FATAL_FAILURE(countDrags());
    }

    // A double click on the cell, as the user opens its editor, the text selected.
    void openEditor(const QModelIndex& cell, QPointer<QLineEdit>& line)
    {
        ZorletTreeView* files = browser->fileList();
        files->scrollTo(cell);
        const QPoint at = files->visualRect(cell).center();
        QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(waitUntil([&] { return (line = qobject_cast<QLineEdit*>(files->indexWidget(cell))); }))
            << "no editor opened on the row";
        line->selectAll();
    }

    // The cell pressed and the mouse moved on, as the user starts a drag:
    // the window system's drag takes the rest of the gesture, the release
    // with it, so one move past the start distance starts it.
    void dragFrom(const QModelIndex& cell)
    {
        ZorletTreeView* files = browser->fileList();
        QWidget* viewport = files->viewport();
        files->scrollTo(cell);
        const QPoint at = files->visualRect(cell).center();
        const auto send = [&](QEvent::Type type, QPoint where, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, where, viewport->mapToGlobal(where), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        const int dragsBefore = drags;
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, at + QPoint(1, 1), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, at + QPoint(0, 24), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(drags, dragsBefore + 1) << "the file list started no drag";
    }

    // The file list has the keyboard, as after a click into it.
    void focusFileList()
    {
        QApplication::setActiveWindow(browser.get());
        browser->fileList()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(browser->fileList()->hasFocus());
    }

    bool ownStore = false;
    int drags = 0;

private:
    QQmlEngine qml;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> picture;
    bool runnerSet = false;
};

// Nothing the user does to a row whose song's tags are still being read
// asks to write them: pressed, selected with the keys, dragged, an editor
// opened on it and closed each way, the preview following the cursor. Once
// the share answers, the song's analysis file and file are as they were, the
// song without one has none, and the library has what the analysis file
// holds, the title edited earlier among it.
TEST_F(StalledShareUnreadRowsTest, ARowStillBeingReadPressedSelectedDraggedOrEditedLeavesItsFilesAndTheLibraryAsTheyWere)
{
    enum class Act { Nothing, Press, Keys, Drag, Editor };
    enum class Close { None, Return, Tab, Escape, AnotherRowClicked };
    const struct
    {
        const char* what;
        Act act;
        int row;        // the row acted on: 0 (l01.wav, with an analysis file) or 1 (l02.wav, without)
        bool typed;     // something typed into the editor
        Close close;
        int cursorRow;  // where the cursor, and so the preview, ends; -1: nowhere
    } cases[] = {
        {"left alone", Act::Nothing, 0, false, Close::None, -1},
        {"clicked once", Act::Press, 0, false, Close::None, 0},
        {"the song without an analysis file clicked once", Act::Press, 1, false, Close::None, 1},
        {"both selected with the keys", Act::Keys, 0, false, Close::None, 1},
        {"dragged", Act::Drag, 0, false, Close::None, 0},
        {"an editor opened and closed with Return", Act::Editor, 0, false, Close::Return, 0},
        {"an editor opened and closed with Tab", Act::Editor, 0, false, Close::Tab, 1},
        {"an editor opened and closed with Escape", Act::Editor, 0, false, Close::Escape, 0},
        {"an editor opened and closed by a click on the other row", Act::Editor, 0, false, Close::AnotherRowClicked, 1},
        {"an editor typed into and closed with Return", Act::Editor, 0, true, Close::Return, 0},
    };
    static_assert(std::size(cases) == FolderCount, "one folder per case");

    QVector<QPersistentModelIndex> folders;
    ASSERT_NO_FATAL_FAILURE(foldersReady(FolderCount, folderName, folders));
    ZorletTreeView* files = browser->fileList();
    const auto preview = [this] {
        const vyr::ref_ptr<Property> path = browser->trackPreviewProperty();
        return path && path->translator() ? path->translator()->string() : QString();
    };

    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString backingFolder = backing + "/" + folderName(folder + 1);
        const QString shared = music + "/" + folderName(folder + 1);
        const QStringList tracks{shared + "/l01.wav", shared + "/l02.wav"};
        const QHash<QString, QByteArray> before = bytesOf(backingFolder, {"l01.wav", "l01.wav.zad", "l02.wav"});

        // The folder is listed; reading its songs' tags takes the lock on the
        // first one's analysis file, and there the share stops answering.
        share->stallAt(".lck");
        browser->locationTree()->setCurrentIndex(folders.at(folder++));
        const QStringList rows{"/FileSystem/" + tracks.at(0), "/FileSystem/" + tracks.at(1)};
        ASSERT_TRUE(waitUntil([&] { return rowPaths() == rows; }, 30000)) << rowPaths().join(", ").toStdString();
        ASSERT_TRUE(share->waitForHeld(1)) << "nothing read the songs' tags";
        ASSERT_EQ(shownTitle(tracks.at(0)), QString()) << "the row shows its song before its tags came";
        ASSERT_FALSE(songs()->itemAtRow(0)->song()->isRead());

        ASSERT_NO_FATAL_FAILURE(focusFileList());
        const QModelIndex cell = songs()->index(c.row, MediaItem::TitleColumn);
        files->scrollTo(cell);
        const QPoint at = files->visualRect(cell).center();
        QWidget* viewport = files->viewport();
        switch (c.act) {
        case Act::Nothing:
            break;
        case Act::Press:
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            break;
        case Act::Keys:
            QTest::keyClick(files, Qt::Key_Down);
            QTest::keyClick(files, Qt::Key_Down, Qt::ShiftModifier);
            EXPECT_EQ(files->selectionModel()->selectedRows(0).size(), 2) << "the keys selected no rows";
            break;
        case Act::Drag:
            dragFrom(cell);
            break;
        case Act::Editor: {
            QPointer<QLineEdit> line;
            ASSERT_NO_FATAL_FAILURE(openEditor(cell, line));
            if (c.typed)
                QTest::keyClicks(line, "Typed Early");
            switch (c.close) {
            case Close::Return: QTest::keyClick(line, Qt::Key_Return); break;
            case Close::Tab: QTest::keyClick(line, Qt::Key_Tab); break;
            case Close::Escape: QTest::keyClick(line, Qt::Key_Escape); break;
            case Close::AnotherRowClicked:
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier,
                                  files->visualRect(songs()->index(1, MediaItem::ArtistColumn)).center());
                break;
            case Close::None: break;
            }
            ASSERT_TRUE(waitUntil([&] { return !line || !line->isVisible(); })) << "the editor stayed open";
            // Tab opened the next cell's editor: left as it was.
            if (QWidget* next = files->indexWidget(files->currentIndex()))
                QTest::keyClick(next, Qt::Key_Escape);
            break;
        }
        }
        // The preview follows the cursor, while the share is still silent.
        const QString previewed = c.cursorRow < 0 ? QString() : tracks.at(c.cursorRow);
        EXPECT_TRUE(waitUntil([&] { return preview() == previewed; }, 10000)) << preview().toStdString();
        EXPECT_GT(share->held(), 0) << "the share answered";

        // The share answers: the rows fill in, the library takes the tags,
        // and what the share held up is done.
        share->answer();
        EXPECT_TRUE(waitUntil([&] {
            return shownTitle(tracks.at(0)) == editedTitle() && shownTitle(tracks.at(1)) == "Local 02";
        }, 30000))
            << shownTitle(tracks.at(0)).toStdString() << ", " << shownTitle(tracks.at(1)).toStdString();
        SongPtr first, second;
        EXPECT_TRUE(waitUntil([&] {
            first = stored(tracks.at(0));
            second = stored(tracks.at(1));
            return first && second && !first->title().isEmpty() && !second->title().isEmpty();
        }, 30000)) << "the library never took the songs' tags";
        ASSERT_TRUE(first && second) << "the library lost a song";
        ASSERT_TRUE(waitUntil([this] { return busyValue() == 0 && TrackFolderWork::busyTracks().isEmpty(); }, 30000))
            << TrackFolderWork::busyTracks().joinIntoString(", ");

        const int changed = changedFiles(backingFolder, before);
        const bool madeOne = QFileInfo::exists(backingFolder + "/l02.wav.zad");
        std::printf("%s: %d of %d files changed, %s analysis file made; the library \"%s\", \"%s\"\n", c.what, changed,
                    int(before.size()), madeOne ? "an" : "no", qPrintable(first->title()), qPrintable(second->title()));
        EXPECT_FALSE(madeOne) << "the song without an analysis file got one";
        EXPECT_EQ(first->title(), editedTitle());
        EXPECT_EQ(first->artist(), "Artist 1");
        EXPECT_EQ(first->genre(), "House");
        EXPECT_EQ(second->title(), "Local 02");
    }

    // Once the row shows its song, an edit typed into it is written to the
    // song's analysis file and to the library.
    const QString track = music + "/" + folderName(FolderCount) + "/l01.wav";
    ASSERT_EQ(shownTitle(track), editedTitle());
    QPointer<QLineEdit> line;
    ASSERT_NO_FATAL_FAILURE(openEditor(songs()->index(0, MediaItem::TitleColumn), line));
    QTest::keyClicks(line, "Typed Late");
    QTest::keyClick(line, Qt::Key_Return);
    SongPtr edited;
    EXPECT_TRUE(waitUntil([&] {
        edited = stored(track);
        return edited && edited->title() == "Typed Late" && TrackFolderWork::busyTracks().isEmpty();
    })) << (edited ? edited->title().toStdString() : std::string("the library lost the song"));
    TrackMetaData tags;
    EXPECT_GT(PeakFileStore::instance()->readTags(juce::String::fromUTF8(track.toUtf8().constData()), tags), 0);
    EXPECT_EQ(tags[TrackMetaData::Title], juce::String("Typed Late"));
    EXPECT_EQ(tags[TrackMetaData::Artist], juce::String("Artist 1"));
}

// Folders of the share where the first song's reads hang (a bad file on a
// NAS), so the reading of the folder's tags waits, while the other songs'
// files answer a deck: l02.wav, whose analysis file holds an analysis and
// tags edited in the program, and l03.wav without one. The decks report
// what they load as the engine's nodes do.
class StalledShareDeckReportsTest : public StalledShareUnreadRowsTest
{
protected:
    static constexpr int FolderCount = 5;
    static QString folderName(int i) { return QStringLiteral("Reports%1").arg(i); }
    static const char* editedTwo() { return "Edited Two"; }

    void SetUp() override
    {
        // The song table takes the decks' tempos only from a property there
        // at its start.
        vyr::ref_ptr<Property> p;
        properties.map->createProperty(p, "/Engine/Master/ChangedMetaDataFile", makeStringState(""), true);
        for (int d = 1; d <= 4; ++d)
            for (const char* leaf : {"TrackName", "LoadedLength"})
                properties.map->createProperty(p, deckLeaf(d, leaf), makeStringState(""), true);
        StalledShareUnreadRowsTest::SetUp();
    }

    void fillBacking() override
    {
        TrackMetaData tags = editedTags("Artist Two", editedTwo(), "Album Two", "Deep");
        tags[TrackMetaData::Type] = "WAV";
        tags[TrackMetaData::Bitrate] = "1411";
        for (int i = 1; i <= FolderCount; ++i) {
            const QString folder = backing + "/" + folderName(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            for (int n = 1; n <= 3; ++n)
                ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/l0%2.wav").arg(folder).arg(n),
                                                     scanfixtures::Tags(QStringLiteral("Artist %1").arg(n),
                                                                        QStringLiteral("Local 0%1").arg(n))));
            ASSERT_TRUE(testsupport::writeAnalysedTrackFile(folder + "/l02.wav", tags));
        }
    }

    static QByteArray deckLeaf(int deck, const char* leaf)
    {
        return QStringLiteral("/Engine/Deck%1/Deck/%2").arg(deck).arg(leaf).toUtf8();
    }
    void setLeaf(const QByteArray& path, const QString& text)
    {
        properties.map->property(path)->translator<StringTranslator>()->setString(text);
    }
    // A deck loads the track and reports the length it decoded (none while
    // it loads).
    void deckLoads(int deck, const QString& track, qint64 ms)
    {
        setLeaf(deckLeaf(deck, "LoadedLength"), QString());
        setLeaf(deckLeaf(deck, "TrackName"), track);
        setLeaf(deckLeaf(deck, "LoadedLength"), QString::number(ms));
    }
    // The tempo a deck reports for its track: brought, found or typed.
    void deckTempo(const QString& track, const QString& bpm)
    {
        setLeaf("/Engine/Master/ChangedMetaDataFile", bpm + "/" + track);
    }

    // The folder chosen while the share stops answering the reads of its
    // first song; its rows listed, and the reading of their tags waiting.
    void listWhileTheFirstSongHangs(const QPersistentModelIndex& folder, const QStringList& tracks)
    {
        share->stallOnly("l01.wav");
        browser->locationTree()->setCurrentIndex(folder);
        QStringList rows;
        for (const QString& track : tracks)
            rows << "/FileSystem/" + track;
        ASSERT_TRUE(waitUntil([&] { return rowPaths() == rows && settled(); }, 30000))
            << rowPaths().join(", ").toStdString();
        ASSERT_TRUE(share->waitForHeld(1)) << "nothing read the songs' tags";
        for (const QString& track : tracks)
            ASSERT_EQ(shown(track, MediaItem::ArtistColumn), QString()) << "the row shows its song before its tags came";
    }

    // Once the share answered: the rows show what was read of their files,
    // the library stored it, and what waited for the share is done.
    void readOnceTheShareAnswers(const QStringList& tracks)
    {
        share->answer();
        const auto read = [&] {
            for (const QString& track : tracks) {
                const SongPtr song = stored(track);
                if (shown(track, MediaItem::ArtistColumn).isEmpty() || !song || song->artist().isEmpty())
                    return false;
            }
            return busyValue() == 0 && TrackFolderWork::busyTracks().isEmpty();
        };
        EXPECT_TRUE(waitUntil(read, 30000)) << "the songs' tags were never read";
    }
};

// A deck that loaded a song whose row is still being read shows in the row
// what it reports (the length it decoded, the tempo its track brought, its
// first analysis found or the user typed), and nothing done to the row then
// (a click, a drag, the keys, an editor) writes the song's tags anywhere:
// its analysis file is as it was, byte for byte, the song without one gets
// none, and the library takes what the files hold, before and after a
// restart. The row keeps the decks' reports through the reading. Once read,
// a click writes the row's tags, the deck's tempo among them, as ever.
TEST_F(StalledShareDeckReportsTest, ADecksReportsForARowStillBeingReadWriteNothingWhateverIsDoneToTheRow)
{
    enum class Act { Click, Drag, KeysAndDrag, EditorOpenedBefore };
    const struct
    {
        const char* what;
        Act act;
        bool analysed;       // l03's first analysis saved by the deck before its reports
        QVector<int> loaded; // the songs (2: l02, 3: l03) decks loaded, reporting length and tempo
        QString tempo;       // the tempo reported
        bool length;         // the length reported too
    } cases[] = {
        {"l02 loaded, its length and tempo shown, then clicked", Act::Click, false, {2}, "126", true},
        {"l03 first analysed, saved, its length and tempo shown, then clicked", Act::Click, true, {3}, "121.5", true},
        {"a tempo typed on the deck for l02, then its row dragged", Act::Drag, false, {2}, "130", false},
        {"l02 and l03 loaded, selected with the keys and dragged", Act::KeysAndDrag, true, {2, 3}, "124", true},
        {"an editor opened on l02 before its reports, typed into after", Act::EditorOpenedBefore, false, {2}, "126",
         true},
    };
    static_assert(std::size(cases) == FolderCount, "one folder per case");
    const qint64 lengthMs = 7420;
    const QString lengthText = "00:07";

    QVector<QPersistentModelIndex> folders;
    ASSERT_NO_FATAL_FAILURE(foldersReady(FolderCount, folderName, folders));
    ZorletTreeView* files = browser->fileList();

    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString backingFolder = backing + "/" + folderName(folder + 1);
        const QString shared = music + "/" + folderName(folder + 1);
        const QStringList tracks{shared + "/l01.wav", shared + "/l02.wav", shared + "/l03.wav"};
        ASSERT_NO_FATAL_FAILURE(listWhileTheFirstSongHangs(folders.at(folder++), tracks));
        ASSERT_NO_FATAL_FAILURE(focusFileList());

        QPointer<QLineEdit> line;
        if (c.act == Act::EditorOpenedBefore) {
            ASSERT_NO_FATAL_FAILURE(openEditor(songs()->index(1, MediaItem::TitleColumn), line));
        }
        // The decks' own work: l03's first analysis saved beside it, then
        // each deck's reports, which reach the rows.
        if (c.analysed)
            testsupport::saveFirstAnalysis(tracks.at(2), c.tempo.toDouble(), lengthMs);
        int deck = 2;
        for (int song : c.loaded) {
            const QString& track = tracks.at(song - 1);
            if (c.length)
                deckLoads(deck++, track, lengthMs);
            deckTempo(track, c.tempo);
            EXPECT_TRUE(waitUntil([&] {
                return shown(track, MediaItem::BpmColumn) == c.tempo &&
                       (!c.length || shown(track, MediaItem::LengthColumn) == lengthText);
            })) << "the row never showed the deck's reports";
        }
        ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
        const QHash<QString, QByteArray> before =
            bytesOf(backingFolder, {"l01.wav", "l02.wav", "l02.wav.zad", "l03.wav", "l03.wav.zad"});

        const QModelIndex cell = songs()->index(1, MediaItem::TitleColumn);
        switch (c.act) {
        case Act::Click: {
            const QModelIndex loaded = songs()->index(c.loaded.first() - 1, MediaItem::TitleColumn);
            files->scrollTo(loaded);
            QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->visualRect(loaded).center());
            break;
        }
        case Act::Drag:
            dragFrom(cell);
            break;
        case Act::KeysAndDrag:
            QTest::keyClick(files, Qt::Key_Down);
            QTest::keyClick(files, Qt::Key_Down);
            QTest::keyClick(files, Qt::Key_Down, Qt::ShiftModifier);
            EXPECT_EQ(files->selectionModel()->selectedRows(0).size(), 2) << "the keys selected no rows";
            dragFrom(cell);
            break;
        case Act::EditorOpenedBefore:
            ASSERT_TRUE(line) << "the editor closed as the reports came";
            QTest::keyClicks(line, "Typed Over Reports");
            QTest::keyClick(line, Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return !line || !line->isVisible(); })) << "the editor stayed open";
            break;
        }
        EXPECT_GT(share->held(), 0) << "the share answered";
        ASSERT_NO_FATAL_FAILURE(readOnceTheShareAnswers(tracks));

        const int changed = changedFiles(backingFolder, before);
        const SongPtr two = stored(tracks.at(1));
        const SongPtr three = stored(tracks.at(2));
        ASSERT_TRUE(two && three) << "the library lost a song";
        std::printf("%s: %d of %d files changed; the library \"%s\", \"%s\"\n", c.what, changed, int(before.size()),
                    qPrintable(two->title()), qPrintable(three->title()));
        EXPECT_EQ(c.analysed, QFileInfo::exists(backingFolder + "/l03.wav.zad")) << "l03's analysis file";
        EXPECT_EQ(two->title(), editedTwo());
        EXPECT_EQ(two->artist(), "Artist Two");
        EXPECT_EQ(two->genre(), "Deep");
        EXPECT_EQ(two->bitrate(), "1411");
        EXPECT_EQ(three->title(), "Local 03");
        EXPECT_EQ(three->artist(), "Artist 3");
        // The rows show what was read, and keep what the decks reported.
        EXPECT_EQ(shown(tracks.at(1), MediaItem::TitleColumn), editedTwo());
        EXPECT_EQ(shown(tracks.at(2), MediaItem::TitleColumn), "Local 03");
        for (int song : c.loaded) {
            EXPECT_EQ(shown(tracks.at(song - 1), MediaItem::BpmColumn), c.tempo) << "l0" << song;
            if (c.length) {
                EXPECT_EQ(shown(tracks.at(song - 1), MediaItem::LengthColumn), lengthText) << "l0" << song;
            }
        }
    }

    // The library after a restart lists the songs with what their files hold.
    browser.reset();
    root.reset(new ZorletScriptRoot(properties.map.get(), &host));
    browser.reset(new ZorletBrowserController(root.get(), nullptr, root.get()));
    browser->resize(900, 500);
    browser->show();
    folders.clear();
    ASSERT_NO_FATAL_FAILURE(findRows(musicFolders(FolderCount, folderName), folders));
    for (int i = 1; i <= FolderCount; ++i) {
        SCOPED_TRACE(folderName(i).toStdString());
        const QString shared = music + "/" + folderName(i);
        browser->locationTree()->setCurrentIndex(folders.at(i - 1));
        EXPECT_TRUE(waitUntil([&] {
            return shown(shared + "/l02.wav", MediaItem::TitleColumn) == editedTwo()
                   && shown(shared + "/l03.wav", MediaItem::TitleColumn) == "Local 03" && busyValue() == 0;
        }, 30000)) << shown(shared + "/l02.wav", MediaItem::TitleColumn).toStdString() << ", "
                   << shown(shared + "/l03.wav", MediaItem::TitleColumn).toStdString();
    }

    // A row read takes a deck's tempo, and a click on it writes its tags,
    // the tempo among them, to the song's analysis file.
    const QString track = music + "/" + folderName(FolderCount) + "/l02.wav";
    deckTempo(track, "127");
    ASSERT_TRUE(waitUntil([&] { return shown(track, MediaItem::BpmColumn) == "127"; }));
    ASSERT_NO_FATAL_FAILURE(countDrags());
    ASSERT_NO_FATAL_FAILURE(focusFileList());
    files = browser->fileList();
    const QModelIndex cell = songs()->index(1, MediaItem::TitleColumn);
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, files->visualRect(cell).center());
    TrackMetaData tags;
    EXPECT_TRUE(waitUntil([&] {
        tags = TrackMetaData();
        return TrackFolderWork::busyTracks().isEmpty()
               && PeakFileStore::instance()->readTags(juce::String::fromUTF8(track.toUtf8().constData()), tags) > 0
               && tags[TrackMetaData::Bpm] == juce::String("127");
    })) << tags[TrackMetaData::Bpm];
    EXPECT_EQ(tags[TrackMetaData::Title], juce::String(editedTwo()));
    EXPECT_EQ(tags[TrackMetaData::Artist], juce::String("Artist Two"));
}

} // namespace

TEST_F(StalledShareBrowserTest, SearchingTheRowsAndOpeningAFolderWhileTheShareStopsAnsweringHoldNoSurface)
{
    ASSERT_TRUE(QDir().mkpath(backing + "/Sub/Deeper"));
    choose("/Music/" + music);
    ASSERT_EQ(rowPaths(), QStringList({"/FileSystem/" + music + "/top.wav"}));
    QModelIndex sub;
    ASSERT_TRUE(waitUntil([&] { return (sub = row("/Music/" + music + "/Sub")).isValid(); }, 30000));
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0 && settled(); }));
    // The row can be opened once the search for its own sub-folders ended.
    ASSERT_TRUE(waitUntil([&] { return locations()->canFetchMore(sub); }, 30000));
    browser->locationTree()->expand(sub.parent());
    ASSERT_TRUE(settled());
    share->stall();

    // The search filters the rows already read, and its end shows them all again.
    qint64 longest = 0;
    setText("/Engine/Browser/SearchTerm", "nothing of the kind");
    ASSERT_TRUE(answersUntil([&] { return songs()->rowCount() == 0 && !songs()->isFiltering(); }, &longest, 5000));
    setText("/Engine/Browser/SearchTerm", "");
    ASSERT_TRUE(answersUntil([&] { return songs()->rowCount() == 1 && !songs()->isFiltering(); }, &longest, 5000))
        << songs()->rowCount() << " rows";
    EXPECT_LT(longest, HeldLimitMs) << "the search waited for the share";

    // A folder opened in the location tree lists its own folders off the
    // surface, and shows them once the share answers.
    longest = 0;
    testsupport::HeldClock open;
    browser->locationTree()->expand(sub);
    QCoreApplication::processEvents();
    longest = open.elapsed();
    ASSERT_TRUE(answersWhileTheShareWaits(&longest)) << "the folder was never listed";
    EXPECT_LT(longest, HeldLimitMs) << "opening the folder waited for the share";
    EXPECT_GT(share->held(), 0) << "the share answered";

    share->answer();
    const auto children = [&] {
        QStringList paths;
        for (int r = 0; r < locations()->rowCount(sub); ++r)
            paths << locations()->item(locations()->index(r, 0, sub))->path();
        return paths;
    };
    EXPECT_TRUE(waitUntil([&] { return children() == QStringList({"/Music/" + music + "/Sub/Deeper"}); }, 30000))
        << children().join(", ").toStdString();
    EXPECT_EQ(rowPaths(), QStringList({"/FileSystem/" + music + "/top.wav"}));
}

TEST_F(StalledShareBrowserTest, WhatIsDroppedFromAShareThatStopsAnsweringHoldsNoSurfaceAndIsAddedOnceItAnswers)
{
    const QString track = music + "/top.wav";
    const QString inner = music + "/Sub/inner.wav";
    choose("/Music/" + music);
    ASSERT_EQ(rowPaths(), QStringList({"/FileSystem/" + track}));
    ASSERT_TRUE(waitUntil([this] { return busyValue() == 0 && settled(); }));
    // What a drag of the row carries, taken while the share answers.
    const std::unique_ptr<QMimeData> rowDrag(songs()->mimeData({songs()->index(0, 0)}));
    ASSERT_TRUE(rowDrag);
    ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }));
    // What a file manager's drag of a file or a folder carries.
    const auto fromFileManager = [](const QString& path) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls({QUrl::fromLocalFile(path)});
        data->setText(path);
        return data;
    };
    const std::unique_ptr<QMimeData> fileDrag = fromFileManager(track);
    const std::unique_ptr<QMimeData> folderDrag = fromFileManager(music + "/Sub");

    const auto listedAt = [this](const QString& path) {
        browser->locationTree()->setCurrentIndex(row(path));
        QCoreApplication::processEvents();
        return settled() ? rowPaths() : QStringList();
    };
    struct Case
    {
        const char* what;
        const QMimeData* data;
        QString target;   // a row of the location tree, or empty: the file list
        QString shown;    // the folder the list shows meanwhile
        QString added;    // where the song is listed once the share answers
        QString song;
    };
    const Case cases[] = {
        {"a row on a playlist of the location tree", rowDrag.get(), "/PlayLists/Saturday", "/Music/" + music,
         "/PlayLists/Saturday", track},
        {"a row on a crate of the location tree", rowDrag.get(), "/Crates/Disco", "/Music/" + music, "/Crates/Disco",
         track},
        {"a folder on the library's database", folderDrag.get(), "/Database/", "/Music/" + music, "/Database/", inner},
        {"a file on the file list of a playlist", fileDrag.get(), QString(), "/PlayLists/Friday", "/PlayLists/Friday",
         track},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        choose(c.shown);
        ASSERT_TRUE(waitUntil([this] { return busyValue() == 0 && settled(); }));
        ZorletTreeView* view = browser->fileList();
        QPoint at;
        if (!c.target.isEmpty()) {
            view = browser->locationTree();
            const QModelIndex target = row(c.target);
            ASSERT_TRUE(target.isValid()) << c.target.toStdString();
            view->scrollTo(target);
            at = view->visualRect(target).center();
        } else {
            at = QPoint(view->viewport()->width() / 2, view->viewport()->height() - 4);
        }

        share->stall();
        // Hovered over the target, then dropped there, as the window system
        // delivers a drag.
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        testsupport::HeldClock action;
        QDragEnterEvent enter(at, actions, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, actions, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        const qint64 hoverMs = action.restart();
        EXPECT_TRUE(move.isAccepted()) << "the target refused the drag";
        QDropEvent drop(at, actions, c.data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        qint64 longest = action.elapsed();
        EXPECT_TRUE(drop.isAccepted()) << "the target refused the drop";
        EXPECT_LT(hoverMs, HeldLimitMs) << "the hover waited for the share";
        EXPECT_LT(longest, HeldLimitMs) << "the drop waited for the share";
        ASSERT_TRUE(answersWhileTheShareWaits(&longest)) << "nothing looked at the share";
        EXPECT_LT(longest, HeldLimitMs) << "the main thread waited for the share";
        EXPECT_GT(share->held(), 0) << "the share answered";
        std::printf("%s: hover %lld ms, the longest hold from the drop on %lld ms\n", c.what,
                    static_cast<long long>(hoverMs), static_cast<long long>(longest));

        // Once the share answers, the song is where it was dropped.
        share->answer();
        EXPECT_TRUE(waitUntil([&] { return listedAt(c.added).contains("/FileSystem/" + c.song); }, 30000))
            << listedAt(c.added).join(", ").toStdString();
        ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000))
            << TrackFolderWork::busyTracks().joinIntoString(", ");
    }
}
