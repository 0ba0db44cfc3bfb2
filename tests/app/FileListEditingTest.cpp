// A title typed into the file list while its folder, on a share, is still
// being read: the whole program in a fresh process of this executable, on a
// desktop (an X server, a window manager), the row double-clicked and the
// keys typed through the X server, as the user does.

#include "tests/support/SkinAppFixture.h"
#include "tests/support/StallingFileSystem.h"
#include "EventLoopWait.h"
#include "BrowserPlacement.h"
#include "tests/library/ScanFixtures.h"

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

    // A double click on the cell, as the user makes it.
    void doubleClickCell(ZorletTreeView* files, const QModelIndex& cell)
    {
        files->scrollTo(cell);
        if (onDesktop()) {
            ASSERT_TRUE(waitFor([&] { return browserPlaced(*app); }, 30000)) << "the window was never placed";
            const QPoint global = files->viewport()->mapToGlobal(files->visualRect(cell).center());
            ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                 QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                 QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        } else {
            const QPoint at = files->visualRect(cell).center();
            QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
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
    // The share is where the program looks for the user's music.
    const QString backing = folder.filePath(QStringLiteral("backing"));
    testsupport::StallingFileSystem share(backing, QDir::home().filePath(QStringLiteral("Music")), 60);
    ASSERT_TRUE(share.mounted()) << share.why();
    const QStringList titles{QStringLiteral("Local 01"), QStringLiteral("Local 02")};
    for (int i = 0; i < titles.size(); ++i)
        ASSERT_TRUE(scanfixtures::taggedTone(backing + QStringLiteral("/l0%1.wav").arg(i + 1),
                                             scanfixtures::Tags(QStringLiteral("Artist"), titles.at(i))));
    const QString track = share.path() + QStringLiteral("/l01.wav");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    app->gui()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == app->gui()->windowHandle(); }));
    ZorletBrowserController* controller = browser();
    ASSERT_NE(controller, nullptr);
    ZorletTreeView* files = controller->fileList();
    ZorletAudioDataTableModel* songs = controller->songTableModel();

    // The folder is listed; reading its songs' tags looks beside each track
    // for its analysis file, and there the share stops answering.
    share.stallAt(QStringLiteral(".zad"));
    controller->locationTree()->setCurrentIndex(controller->locationModel()->indexOfLocation(QStringLiteral("/Music/")));
    const auto rowOf = [&](const QString& path) {
        for (int r = 0; r < songs->rowCount(); ++r) {
            const MediaItemPtr item = songs->itemAtRow(r);
            if (item && item->song() && item->song()->path() == path)
                return r;
        }
        return -1;
    };
    // The share stops answering the listing's next look too: the rows stay.
    ASSERT_TRUE(waitFor([&] { return rowOf(track) >= 0; }, 30000)) << "the folder was never listed";
    ASSERT_TRUE(share.waitForHeld(1)) << "nothing read the songs' tags";
    const int row = rowOf(track);
    const QModelIndex cell = songs->index(row, MediaItem::TitleColumn);
    ASSERT_EQ(songs->data(cell).toString(), QString()) << "the row shows its song before its tags came";

    ASSERT_NO_FATAL_FAILURE(doubleClickCell(files, cell));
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
    share.answer();
    ASSERT_TRUE(waitFor([&] { return songs->data(cell).toString() == titles.at(0); }, 30000))
        << songs->data(cell).toString().toStdString();
    ASSERT_EQ(rowOf(track), row) << "the row moved";
    ASSERT_TRUE(editor && files->indexWidget(cell) == editor) << "the editor closed as the row filled in";
    EXPECT_EQ(editor->text(), QStringLiteral("Typed Early")) << "what the user typed stays in the editor";

    ASSERT_NO_FATAL_FAILURE(pressReturn());
    ASSERT_TRUE(waitFor([&] { return !editor || !editor->isVisible(); })) << "Return left the editor open";
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
    // The library takes the tags the share gave once the reading of the
    // folder's songs ends, a moment after the rows showed them.
    SongPtr stored;
    ASSERT_TRUE(waitFor([&] {
        stored = controller->database()->createEngine()->findSong(QStringLiteral("/FileSystem/"), track);
        return stored && !stored->title().isEmpty();
    }, 30000)) << (stored ? "the library never took the song's tags" : "the library lost the song");
    std::printf("after Return: the row \"%s\", the library \"%s\", the analysis file \"%s\"\n",
                qPrintable(songs->data(cell).toString()), qPrintable(stored->title()),
                qPrintable(titleInAnalysisFile(backing + QStringLiteral("/l01.wav"))));
    EXPECT_EQ(songs->data(cell).toString(), titles.at(0)) << "the row";
    EXPECT_EQ(stored->title(), titles.at(0)) << "the library";
    EXPECT_NE(titleInAnalysisFile(backing + QStringLiteral("/l01.wav")), QStringLiteral("Typed Early"))
        << "the analysis file";
}

} // namespace
