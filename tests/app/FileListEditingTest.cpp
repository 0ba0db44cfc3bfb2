// The file list while its folder, on a share, is still being read: a title
// typed into a row, a row clicked, rows a deck loaded meanwhile clicked. The
// whole program in a fresh process of this executable, on a desktop (an X
// server, a window manager), the rows clicked and the keys typed through the
// X server, as the user does.

#include "tests/support/SkinAppFixture.h"
#include "tests/support/StallingFileSystem.h"
#include "EventLoopWait.h"
#include "BrowserPlacement.h"
#include "tests/library/ScanFixtures.h"
#include "tests/support/AnalysedTrackFile.h"
#include "tests/support/FileBytes.h"

#include "app/ZorletApp.h"
#include "browser/BrowserDeclarativeItem.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "engine/TrackFolderWork.h"
#include "gui/ZorletGUI.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/MediaItem.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaData.h"
#include "qml/ZorletScriptRoot.h"
#include "translators/StringTranslator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The share fills the rows in where they stand: a title typed into an empty
// row before its song's tags came, then Return, changes no song.
TEST(FileListEditingTest, ATitleTypedIntoARowStillBeingReadGoesToNoSong)
{
    runSkinChild("FileListEditingChild", "TitleTypedIntoARowStillBeingRead");
}

TEST(FileListEditingTest, ATitleTypedIntoARowStillBeingReadOnADesktopGoesToNoSong)
{
    runSkinChildUnderWindowManager("FileListEditingChild", "TitleTypedIntoARowStillBeingRead", QSize(1366, 768));
}

// Nothing the user asked writes a song's tags: a row clicked once while
// they are read leaves the song's analysis file (an analysis and a title
// edited in the program) as it was, and the library takes that title.
TEST(FileListEditingTest, ARowClickedWhileItsTagsAreReadLeavesItsAnalysisFile)
{
    runSkinChild("FileListEditingChild", "RowClickedWhileItsTagsAreRead");
}

TEST(FileListEditingTest, ARowClickedWhileItsTagsAreReadOnADesktopLeavesItsAnalysisFile)
{
    runSkinChildUnderWindowManager("FileListEditingChild", "RowClickedWhileItsTagsAreRead", QSize(1366, 768));
}

// Nor does what the decks report into a row still being read: rows whose
// songs decks loaded (one with an analysis file holding an edited title,
// one analysed for the first time, a tempo typed as it loaded), showing the
// decks' lengths and tempos, clicked once, leave both analysis files as
// they were, and the library, once the share answered and after a restart,
// has the edited title and the other song's own tags.
TEST(FileListEditingTest, RowsDecksLoadedWhileTheirTagsAreReadClickedLeaveTheirAnalysisFiles)
{
    runSkinChild("FileListEditingChild", "RowsDecksLoadedWhileTheirTagsAreReadClicked");
}

TEST(FileListEditingTest, RowsDecksLoadedWhileTheirTagsAreReadClickedOnADesktopLeaveTheirAnalysisFiles)
{
    runSkinChildUnderWindowManager("FileListEditingChild", "RowsDecksLoadedWhileTheirTagsAreReadClicked",
                                   QSize(1366, 768));
}

class FileListEditingChild : public SkinProgramChild
{
protected:
    ZorletBrowserController* browser() const
    {
        auto* item = qobject_cast<BrowserDeclarativeItem*>(app->gui()->scriptRoot()->browserItem());
        return item ? item->controller() : nullptr;
    }

    static bool onDesktop() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    static bool xdotool(const QStringList& arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    // One click on the cell, or a double click, as the user makes it.
    void clickCell(ZorletTreeView* files, const QModelIndex& cell, int clicks)
    {
        files->scrollTo(cell);
        if (onDesktop()) {
            ASSERT_TRUE(waitFor([&] { return browserPlaced(*app); }, 30000)) << "the window was never placed";
            const QPoint global = files->viewport()->mapToGlobal(files->visualRect(cell).center());
            ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                 QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
                                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        } else {
            const QPoint at = files->visualRect(cell).center();
            QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            if (clicks > 1)
                QTest::mouseDClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
    }

    // Keys typed into the window that has the keyboard.
    static void typeText(const QString& text)
    {
        if (onDesktop()) {
            ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}));
        } else {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << "nothing has the keyboard";
            QTest::keyClicks(focus, text);
        }
    }
    static void pressReturn()
    {
        if (onDesktop()) {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        } else {
            QWindow* focus = QGuiApplication::focusWindow();
            ASSERT_NE(focus, nullptr) << "no window has the keyboard";
            QTest::keyClick(focus, Qt::Key_Return);
        }
    }

    QString backing() const { return folder.filePath(QStringLiteral("backing")); }

    // The share, where the program looks for the user's music, holding
    // l01.wav, l02.wav and l03.wav, four-second loops at 120 BPM tagged
    // "Local 01" to "Local 03"; with editedTitle, the analysis file of
    // editedTrack holds an analysis and that title, as an earlier run left
    // it. Then the program, started, its window active.
    void startWithSongsOnAShare(std::unique_ptr<testsupport::StallingFileSystem>& share,
                                const QString& editedTitle = QString(),
                                const QString& editedTrack = QStringLiteral("l01.wav"))
    {
        share = std::make_unique<testsupport::StallingFileSystem>(backing(),
                                                                  QDir::home().filePath(QStringLiteral("Music")), 60);
        ASSERT_TRUE(share->mounted()) << share->why();
        for (int i = 0; i < titles().size(); ++i)
            ASSERT_TRUE(scanfixtures::taggedLoop(backing() + QStringLiteral("/l0%1.wav").arg(i + 1), 120.0, 4.0,
                                                 scanfixtures::Tags(QStringLiteral("Artist"), titles().at(i))));
        if (!editedTitle.isEmpty()) {
            TrackMetaData tags;
            tags[TrackMetaData::Artist] = "Artist";
            tags[TrackMetaData::Title] = juce::String::fromUTF8(editedTitle.toUtf8().constData());
            tags[TrackMetaData::Genre] = "House";
            ASSERT_TRUE(testsupport::writeAnalysedTrackFile(backing() + QLatin1Char('/') + editedTrack, tags));
        }
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(activate());
    }
    static QStringList titles()
    {
        return {QStringLiteral("Local 01"), QStringLiteral("Local 02"), QStringLiteral("Local 03")};
    }

    // The program's window takes the keyboard.
    void activate()
    {
        app->gui()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
        ASSERT_NE(browser(), nullptr);
    }

    // The music folder chosen while the share holds up the reading of its
    // songs' tags (stalled as the caller armed it): the listing has brought
    // the rows, which stay. cell: the title cell of track's row, which shows
    // no song yet.
    void listMusicWhileTheReadingWaits(testsupport::StallingFileSystem& share, const QString& track,
                                       QModelIndex& cell)
    {
        ZorletBrowserController* controller = browser();
        controller->locationTree()->setCurrentIndex(
            controller->locationModel()->indexOfLocation(QStringLiteral("/Music/")));
        ASSERT_TRUE(waitFor([&] { return rowOf(track) >= 0; }, 30000)) << "the folder was never listed";
        ASSERT_TRUE(share.waitForHeld(1)) << "nothing read the songs' tags";
        ZorletAudioDataTableModel* songs = controller->songTableModel();
        cell = songs->index(rowOf(track), MediaItem::TitleColumn);
        ASSERT_EQ(songs->data(cell).toString(), QString()) << "the row shows its song before its tags came";
    }

    // The row's text in the column; empty when the song is not listed.
    QString shown(const QString& track, int column) const
    {
        const int row = rowOf(track);
        ZorletAudioDataTableModel* songs = browser()->songTableModel();
        return row < 0 ? QString() : songs->data(songs->index(row, column)).toString();
    }

    // The track's row dragged onto the deck's waveform, as the mouse does;
    // the window system's part of the drag drops it there, and asItLoads
    // runs right after the drop.
    void dragOntoDeck(const QString& track, int deck, const std::function<void()>& asItLoads = {})
    {
        QQuickItem* target = item(QStringLiteral("Deck%1Waveform").arg(deck));
        ASSERT_TRUE(target);
        const QPoint at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).center().toPoint();
        bool accepted = false;
        ZorletTreeView::setDragRunner([&](QDrag* drag) {
            accepted = dropOnView(drag->mimeData(), at);
            if (accepted && asItLoads)
                asItLoads();
            return accepted ? Qt::CopyAction : Qt::IgnoreAction;
        });
        ZorletTreeView* files = browser()->fileList();
        const QModelIndex cell = browser()->songTableModel()->index(rowOf(track), MediaItem::TitleColumn);
        files->scrollTo(cell);
        const QPoint from = files->visualRect(cell).center();
        QWidget* viewport = files->viewport();
        const auto send = [viewport](QEvent::Type type, QPoint where, Qt::MouseButton button,
                                     Qt::MouseButtons buttons) {
            QMouseEvent event(type, where, viewport->mapToGlobal(where), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        // The window system's drag takes the rest of the gesture, the release
        // with it: one move past the start distance starts it.
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(1, 1), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(0, 24), Qt::NoButton, Qt::LeftButton);
        ZorletTreeView::setDragRunner(nullptr);
        ASSERT_TRUE(accepted) << "deck " << deck << " refused the row";
    }

    void setText(const char* path, const QString& text)
    {
        auto t = map->property(path)->translator<StringTranslator>();
        ASSERT_TRUE(t) << path;
        t->setString(text);
    }
    QString text(const char* path) const
    {
        vyr::ref_ptr<Translator> t = map->property(path)->translator();
        return t ? t->string() : QString();
    }

    // The file list's row of the song; -1 when it is not listed.
    int rowOf(const QString& path) const
    {
        ZorletAudioDataTableModel* songs = browser()->songTableModel();
        for (int r = 0; r < songs->rowCount(); ++r) {
            const MediaItemPtr item = songs->itemAtRow(r);
            if (item && item->song() && item->song()->path() == path)
                return r;
        }
        return -1;
    }

    // The song as the library stores it, once the library took the tags the
    // share gave (the reading of the folder's songs ends a moment after the
    // rows show them); null when it never did.
    SongPtr storedOnceRead(const QString& track) const
    {
        SongPtr stored;
        const bool read = waitFor([&] {
            stored = browser()->database()->createEngine()->findSong(QStringLiteral("/FileSystem/"), track);
            return stored && !stored->title().isEmpty();
        }, 30000);
        EXPECT_TRUE(read) << (stored ? "the library never took the song's tags" : "the library lost the song");
        return read ? stored : SongPtr();
    }

    // The title the analysis file beside the track holds; empty without one.
    static QString titleInAnalysisFile(const QString& track)
    {
        if (!QFileInfo::exists(track + QStringLiteral(".zad")))
            return QString();
        TrackMetaData tags;
        if (PeakFileStore::instance()->readTags(juce::String(track.toStdString()), tags) < 0)
            return QStringLiteral("(unreadable)");
        return QString::fromStdString(tags[TrackMetaData::Title].toStdString());
    }
};

TEST_F(FileListEditingChild, DISABLED_TitleTypedIntoARowStillBeingRead)
{
    std::unique_ptr<testsupport::StallingFileSystem> share;
    ASSERT_NO_FATAL_FAILURE(startWithSongsOnAShare(share));
    const QString track = share->path() + QStringLiteral("/l01.wav");
    ZorletBrowserController* controller = browser();
    ZorletTreeView* files = controller->fileList();
    ZorletAudioDataTableModel* songs = controller->songTableModel();

    // Reading the songs' tags looks beside each track for its analysis
    // file, and there the share stops answering, its next look too.
    share->stallAt(QStringLiteral(".zad"));
    QModelIndex cell;
    ASSERT_NO_FATAL_FAILURE(listMusicWhileTheReadingWaits(*share, track, cell));
    const int row = cell.row();

    ASSERT_NO_FATAL_FAILURE(clickCell(files, cell, 2));
    QPointer<QLineEdit> editor;
    ASSERT_TRUE(waitFor([&] {
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && files->isAncestorOf(editor);
    })) << "no editor opened on the row";
    ASSERT_EQ(files->indexWidget(cell), editor.data()) << "the editor opened on another cell: "
                                                       << files->currentIndex().row() << ", "
                                                       << files->currentIndex().column();
    ASSERT_NO_FATAL_FAILURE(typeText(QStringLiteral("Typed Early")));
    ASSERT_TRUE(waitFor([&] { return editor && editor->text() == QLatin1String("Typed Early"); }))
        << (editor ? editor->text().toStdString() : std::string("the editor closed"));

    // The share answers: the row fills in where it stands, under the editor.
    share->answer();
    ASSERT_TRUE(waitFor([&] { return songs->data(cell).toString() == titles().at(0); }, 30000))
        << songs->data(cell).toString().toStdString();
    ASSERT_EQ(rowOf(track), row) << "the row moved";
    ASSERT_TRUE(editor && files->indexWidget(cell) == editor) << "the editor closed as the row filled in";
    EXPECT_EQ(editor->text(), QStringLiteral("Typed Early")) << "what the user typed stays in the editor";

    ASSERT_NO_FATAL_FAILURE(pressReturn());
    ASSERT_TRUE(waitFor([&] { return !editor || !editor->isVisible(); })) << "Return left the editor open";
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
    const SongPtr stored = storedOnceRead(track);
    ASSERT_TRUE(stored);
    std::printf("after Return: the row \"%s\", the library \"%s\", the analysis file \"%s\"\n",
                qPrintable(songs->data(cell).toString()), qPrintable(stored->title()),
                qPrintable(titleInAnalysisFile(backing() + QStringLiteral("/l01.wav"))));
    EXPECT_EQ(songs->data(cell).toString(), titles().at(0)) << "the row";
    EXPECT_EQ(stored->title(), titles().at(0)) << "the library";
    EXPECT_NE(titleInAnalysisFile(backing() + QStringLiteral("/l01.wav")), QStringLiteral("Typed Early"))
        << "the analysis file";
}

TEST_F(FileListEditingChild, DISABLED_RowClickedWhileItsTagsAreRead)
{
    std::unique_ptr<testsupport::StallingFileSystem> share;
    const QString edited = QStringLiteral("Edited Title");
    ASSERT_NO_FATAL_FAILURE(startWithSongsOnAShare(share, edited));
    const QString track = share->path() + QStringLiteral("/l01.wav");
    const QString analysis = backing() + QStringLiteral("/l01.wav.zad");
    const QByteArray before = testsupport::readBytes(analysis);
    ZorletBrowserController* controller = browser();
    ZorletTreeView* files = controller->fileList();
    ZorletAudioDataTableModel* songs = controller->songTableModel();

    // Reading the songs' tags takes the lock on l01.wav's analysis file, and
    // there the share stops answering.
    share->stallAt(QStringLiteral(".lck"));
    QModelIndex cell;
    ASSERT_NO_FATAL_FAILURE(listMusicWhileTheReadingWaits(*share, track, cell));
    const int row = cell.row();
    ASSERT_NO_FATAL_FAILURE(clickCell(files, cell, 1));
    ASSERT_TRUE(waitFor([&] { return files->currentIndex().row() == row; })) << "the click never reached the row";
    EXPECT_GT(share->held(), 0) << "the share answered";

    // The share answers: the row fills in with what the analysis file holds.
    share->answer();
    EXPECT_TRUE(waitFor([&] { return songs->data(cell).toString() == edited; }, 30000))
        << songs->data(cell).toString().toStdString();
    const SongPtr stored = storedOnceRead(track);
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
    const bool kept = testsupport::readBytes(analysis) == before;
    std::printf("after the click: the analysis file %s, its title \"%s\", the library \"%s\"\n",
                kept ? "as it was" : "changed", qPrintable(titleInAnalysisFile(backing() + QStringLiteral("/l01.wav"))),
                stored ? qPrintable(stored->title()) : "");
    EXPECT_TRUE(kept) << "the analysis file changed";
    EXPECT_FALSE(QFileInfo::exists(backing() + QStringLiteral("/l02.wav.zad")))
        << "the other song got an analysis file";
    EXPECT_EQ(stored ? stored->title() : QString(), edited) << "the library";
}

TEST_F(FileListEditingChild, DISABLED_RowsDecksLoadedWhileTheirTagsAreReadClicked)
{
    std::unique_ptr<testsupport::StallingFileSystem> share;
    const QString edited = QStringLiteral("Edited Two");
    ASSERT_NO_FATAL_FAILURE(startWithSongsOnAShare(share, edited, QStringLiteral("l02.wav")));
    const QString two = share->path() + QStringLiteral("/l02.wav");
    const QString three = share->path() + QStringLiteral("/l03.wav");
    const QStringList analysisFiles{backing() + QStringLiteral("/l02.wav.zad"),
                                    backing() + QStringLiteral("/l03.wav.zad")};
    ZorletTreeView* files = browser()->fileList();
    ZorletAudioDataTableModel* songs = browser()->songTableModel();

    // The folder's first song is a bad file: its opens and reads wait, so
    // the reading of the folder's tags waits from its first song on, while
    // the other songs answer the decks.
    share->stallOnly(QStringLiteral("l01.wav"));
    QModelIndex cell;
    ASSERT_NO_FATAL_FAILURE(listMusicWhileTheReadingWaits(*share, two, cell));
    ASSERT_EQ(shown(three, MediaItem::TitleColumn), QString()) << "the row shows its song before its tags came";

    // l02.wav onto deck B, which shows its title; its row shows the length
    // and the tempo the deck reports.
    ASSERT_NO_FATAL_FAILURE(dragOntoDeck(two, 2));
    EXPECT_TRUE(waitFor([&] { return text("/Engine/Deck2/Deck/SongName") == edited; }, 30000))
        << text("/Engine/Deck2/Deck/SongName").toStdString();
    EXPECT_TRUE(waitFor([&] {
        return !shown(two, MediaItem::BpmColumn).isEmpty() && !shown(two, MediaItem::LengthColumn).isEmpty();
    }, 30000)) << "deck B's reports never reached the row";
    // l03.wav, new, onto deck A, a tempo typed as it loads: the deck's first
    // analysis is saved beside it, and the row shows the typed tempo.
    ASSERT_NO_FATAL_FAILURE(
        dragOntoDeck(three, 1, [&] { setText("/Engine/Deck1/Deck/SetOriginalTempo", QStringLiteral("130")); }));
    EXPECT_TRUE(waitFor([&] {
        return shown(three, MediaItem::BpmColumn) == QLatin1String("130")
               && !shown(three, MediaItem::LengthColumn).isEmpty() && QFileInfo::exists(analysisFiles.at(1))
               && TrackFolderWork::busyTracks().isEmpty();
    }, 60000)) << "deck A's reports never reached the row: " << shown(three, MediaItem::BpmColumn).toStdString();
    std::printf("before the clicks: l02 %s BPM %s, l03 %s BPM %s\n", qPrintable(shown(two, MediaItem::LengthColumn)),
                qPrintable(shown(two, MediaItem::BpmColumn)), qPrintable(shown(three, MediaItem::LengthColumn)),
                qPrintable(shown(three, MediaItem::BpmColumn)));
    QList<QByteArray> before;
    for (const QString& file : analysisFiles)
        before << testsupport::readBytes(file);

    // Each row clicked once.
    for (const QString& track : {two, three}) {
        const QModelIndex row = songs->index(rowOf(track), MediaItem::TitleColumn);
        ASSERT_NO_FATAL_FAILURE(clickCell(files, row, 1));
        ASSERT_TRUE(waitFor([&] { return files->currentIndex().row() == row.row(); }))
            << "the click never reached the row";
    }
    EXPECT_GT(share->held(), 0) << "the share answered";

    // The share answers: the rows fill in with what the files hold.
    share->answer();
    EXPECT_TRUE(waitFor([&] {
        return shown(two, MediaItem::TitleColumn) == edited && shown(three, MediaItem::TitleColumn) == titles().at(2);
    }, 30000)) << shown(two, MediaItem::TitleColumn).toStdString() << ", "
               << shown(three, MediaItem::TitleColumn).toStdString();
    SongPtr stored = storedOnceRead(two);
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
    int changed = 0;
    for (int i = 0; i < analysisFiles.size(); ++i)
        if (testsupport::readBytes(analysisFiles.at(i)) != before.at(i)) {
            ++changed;
            ADD_FAILURE() << analysisFiles.at(i).toStdString() << " changed";
        }
    std::printf("after the clicks: %d of %d analysis files changed, the library \"%s\"\n", changed,
                int(analysisFiles.size()), stored ? qPrintable(stored->title()) : "");
    EXPECT_EQ(stored ? stored->title() : QString(), edited) << "the library";

    // After a restart, the library has what the files hold.
    app.reset();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(activate());
    browser()->locationTree()->setCurrentIndex(browser()->locationModel()->indexOfLocation(QStringLiteral("/Music/")));
    EXPECT_TRUE(waitFor([&] {
        return shown(two, MediaItem::TitleColumn) == edited && shown(three, MediaItem::TitleColumn) == titles().at(2);
    }, 30000)) << shown(two, MediaItem::TitleColumn).toStdString() << ", "
               << shown(three, MediaItem::TitleColumn).toStdString();
    for (const QString& track : {two, three}) {
        stored = storedOnceRead(track);
        EXPECT_EQ(stored ? stored->title() : QString(), track == two ? edited : titles().at(2)) << track.toStdString();
        EXPECT_EQ(stored ? stored->artist() : QString(), QStringLiteral("Artist")) << track.toStdString();
    }
}

} // namespace
