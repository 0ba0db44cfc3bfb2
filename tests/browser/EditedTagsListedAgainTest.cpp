// A song's tags edited in the file list, then its folder listed again: the
// list shows what the edit wrote, whether the folder lies on the machine or
// on a share, and however soon the user comes back.

#include "ControllerFixture.h"

#include "tests/library/ScanFixtures.h"
#include "tests/support/StallingFileSystem.h"

#include "engine/TrackFolderWork.h"
#include "media/TrackMetaData.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

namespace {

struct Where
{
    const char* name;
    bool onShare;
};

void PrintTo(const Where& where, std::ostream* os)
{
    *os << where.name;
}

class EditedTagsListedAgainTest : public ControllerTest, public ::testing::WithParamInterface<Where>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        if (GetParam().onShare) {
            share = std::make_unique<testsupport::StallingFileSystem>(root.path() + "/backing", root.path() + "/share", 90);
            if (!share->mounted())
                GTEST_SKIP() << "no share here: " << share->why();
            music = share->path();
        } else {
            music = QDir::cleanPath(root.path()) + "/music";
            ASSERT_TRUE(QDir().mkpath(music));
        }
        track = music + "/drive.wav";
        ASSERT_TRUE(scanfixtures::taggedTone(track, scanfixtures::Tags{"Artist", "Night Drive"}));
        ownStore = PeakFileStore::instance() == nullptr;
        if (ownStore)
            PeakFileStore::makeInstance();
        setText("/Engine/Locations/MusicPath", music);
        ControllerTest::SetUp();
    }

    void TearDown() override
    {
        if (browser)
            ControllerTest::TearDown();
        if (ownStore)
            PeakFileStore::deleteInstance();
        share.reset();
    }

    // The title the file list shows for the track; empty without its row.
    QString shownTitle() const
    {
        for (int r = 0; r < songs()->rowCount(); ++r) {
            const MediaItemPtr item = songs()->itemAtRow(r);
            if (item && item->song() && item->song()->path() == track)
                return songs()->data(songs()->index(r, MediaItem::TitleColumn)).toString();
        }
        return QString();
    }

    // Lists the music folder and waits until the track's tags were read.
    void listMusic() { chooseAndReadTags("/Music/" + music, track); }

    // Types the title into the track's title cell and presses Return, as the user does.
    void typeTitle(const QString& title)
    {
        ZorletTreeView* files = browser->fileList();
        QApplication::setActiveWindow(browser.get());
        files->setFocus();
        int at = -1;
        for (int r = 0; r < songs()->rowCount(); ++r)
            if (songs()->itemAtRow(r)->song()->path() == track)
                at = r;
        ASSERT_GE(at, 0);
        const QModelIndex cell = songs()->index(at, MediaItem::TitleColumn);
        files->setCurrentIndex(cell);
        files->edit(cell);
        auto* line = qobject_cast<QLineEdit*>(files->indexWidget(cell));
        ASSERT_NE(line, nullptr) << "no editor on the cell";
        line->selectAll();
        QTest::keyClicks(line, title);
        QTest::keyClick(line, Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    QTemporaryDir root;
    std::unique_ptr<testsupport::StallingFileSystem> share;
    QString music;
    QString track;
    bool ownStore = false;
};

TEST_P(EditedTagsListedAgainTest, AFolderListedAgainAfterATitleEditShowsTheEditedTitle)
{
    ASSERT_NO_FATAL_FAILURE(listMusic());
    ASSERT_EQ(shownTitle(), "Night Drive");

    // Each edit is followed by a way to the database and back: at once, or
    // two seconds later.
    const struct
    {
        QString title;
        int awayMs;
    } cases[] = {{"Late Drive", 0}, {"Later Drive", 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.awayMs);
        ASSERT_NO_FATAL_FAILURE(typeTitle(c.title));
        ASSERT_EQ(shownTitle(), c.title);
        ASSERT_TRUE(waitUntil([] { return TrackFolderWork::busyTracks().isEmpty(); }, 30000));
        // What the folder's next listing reads holds the edit at once: the
        // library's song and the analysis file.
        const SongPtr stored = engine()->findSong("/FileSystem/", track);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title(), c.title) << "the library";
        TrackMetaData tags;
        ASSERT_GE(PeakFileStore::instance()->readTags(juce::String(track.toStdString()), tags), 0);
        EXPECT_EQ(QString::fromStdString(tags[TrackMetaData::Title].toStdString()), c.title) << "the analysis file";

        choose("/Database/" + sets);
        QTest::qWait(c.awayMs);
        ASSERT_NO_FATAL_FAILURE(listMusic());
        std::printf("%s, back after %d ms: \"%s\" (edited \"%s\")\n", GetParam().name, c.awayMs,
                    qPrintable(shownTitle()), qPrintable(c.title));
        EXPECT_EQ(shownTitle(), c.title);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, EditedTagsListedAgainTest,
                         ::testing::Values(Where{"a folder on the machine", false}, Where{"a folder on a share", true}),
                         [](const ::testing::TestParamInfo<Where>& info) {
                             return info.param.onShare ? std::string("OnAShare") : std::string("OnTheMachine");
                         });

} // namespace
