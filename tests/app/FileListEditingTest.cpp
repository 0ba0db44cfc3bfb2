// The file list while its folder, on a share, is still being read: a title
// typed into a row, a row clicked. The whole program in a fresh process of
// this executable, on a desktop (an X server, a window manager), the rows
// clicked and the keys typed through the X server, as the user does.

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

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cstdio>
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
    // l01.wav and l02.wav tagged "Local 01" and "Local 02"; with editedTitle,
    // l01.wav's analysis file holds an analysis and that title, as an earlier
    // run left it. Then the program, started, its window active.
    void startWithSongsOnAShare(std::unique_ptr<testsupport::StallingFileSystem>& share,
                                const QString& editedTitle = QString())
    {
        share = std::make_unique<testsupport::StallingFileSystem>(backing(),
                                                                  QDir::home().filePath(QStringLiteral("Music")), 60);
        ASSERT_TRUE(share->mounted()) << share->why();
        for (int i = 0; i < titles().size(); ++i)
            ASSERT_TRUE(scanfixtures::taggedTone(backing() + QStringLiteral("/l0%1.wav").arg(i + 1),
                                                 scanfixtures::Tags(QStringLiteral("Artist"), titles().at(i))));
        if (!editedTitle.isEmpty()) {
            TrackMetaData tags;
            tags[TrackMetaData::Artist] = "Artist";
            tags[TrackMetaData::Title] = juce::String::fromUTF8(editedTitle.toUtf8().constData());
            tags[TrackMetaData::Genre] = "House";
            ASSERT_TRUE(testsupport::writeAnalysedTrackFile(backing() + QStringLiteral("/l01.wav"), tags));
        }
        ASSERT_NO_FATAL_FAILURE(startProgram());
        app->gui()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
        ASSERT_NE(browser(), nullptr);
    }
    static QStringList titles() { return {QStringLiteral("Local 01"), QStringLiteral("Local 02")}; }

    // The music folder chosen; reading its songs' tags makes a call on a
    // path holding stallText, and there the share stops answering. The
    // listing has brought the rows, which stay: the share stops answering
    // its next look too. cell: the title cell of l01.wav's row, which shows
    // no song yet.
    void listMusicUntilTheShareStops(testsupport::StallingFileSystem& share, const QString& stallText,
                                     QModelIndex& cell)
    {
        share.stallAt(stallText);
        ZorletBrowserController* controller = browser();
        controller->locationTree()->setCurrentIndex(
            controller->locationModel()->indexOfLocation(QStringLiteral("/Music/")));
        const QString track = share.path() + QStringLiteral("/l01.wav");
        ASSERT_TRUE(waitFor([&] { return rowOf(track) >= 0; }, 30000)) << "the folder was never listed";
        ASSERT_TRUE(share.waitForHeld(1)) << "nothing read the songs' tags";
        ZorletAudioDataTableModel* songs = controller->songTableModel();
        cell = songs->index(rowOf(track), MediaItem::TitleColumn);
        ASSERT_EQ(songs->data(cell).toString(), QString()) << "the row shows its song before its tags came";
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

    // Reading the songs' tags looks beside each track for its analysis file.
    QModelIndex cell;
    ASSERT_NO_FATAL_FAILURE(listMusicUntilTheShareStops(*share, QStringLiteral(".zad"), cell));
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

    // Reading the songs' tags takes the lock on l01.wav's analysis file.
    QModelIndex cell;
    ASSERT_NO_FATAL_FAILURE(listMusicUntilTheShareStops(*share, QStringLiteral(".lck"), cell));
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

} // namespace
