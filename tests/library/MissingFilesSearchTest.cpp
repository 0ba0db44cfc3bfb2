/*
 * Drives the missing-files search against a library and a temporary directory tree, with a
 * scripted object standing in for the dialogs. A reported song raises a question, and the answer
 * decides whether the song is ignored, looked for by walking the folders of the search scope, or
 * replaced by a file the user picks. An accepted file takes the old song's place in the folders
 * that hold it, and the fixture records the signal that announces it. Walks run beside the main
 * thread, so tests wait on the recorded lists and on the busy counter rather than reading them
 * right after a report. Some tests call the replacement, the walk or the choice of default roots
 * directly, without a question.
 */
#include "BrowserTestSupport.h"
#include "LibraryTestSupport.h"
#include "library/MissingFilesSearch.h"

#include "tests/support/HeldClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StallingFileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

// The user, scripted: each question is answered at once unless told to hold
// it; held answers can be given later.
class ScriptedUi : public MissingFilesUi
{
public:
    // Returning false means that no question is open, and the callback is not called then. With a
    // choice set, the answer arrives before ask() returns, so the search is answered inside its
    // own call.
    bool ask(std::function<void(int)> answered) override
    {
        ++questions;
        if (!canAsk)
            return false;
        if (choice < 0)
            heldQuestion = answered;
        else
            answered(choice);
        return true;
    }
    // The offer is recorded before canOffer is checked, so one that could not be shown still
    // counts in offers. Without an accept function the answer is 0, a No.
    bool offerFile(const QString& foundPath, const QString& fileName, std::function<void(int)> answered) override
    {
        offers << foundPath;
        offeredNames << fileName;
        if (!canOffer)
            return false;
        const int answer = accept ? accept(foundPath) : 0;
        if (answer < 0)
            heldOffer = answered;
        else
            answered(answer);
        return true;
    }
    void tellNotFound(const QString& fileName) override { notFound << fileName; }
    // The directory is recorded for each dialog, the filters only for the latest one. With answers
    // queued in picks the callback runs before this returns, so one dialog can lead straight into
    // the next.
    bool pickFile(const QString& directory, const QStringList& nameFilters,
                  std::function<void(const QString&)> picked) override
    {
        pickDirectories << directory;
        filters = nameFilters;
        if (picks.isEmpty()) {
            heldPick = picked;
            return true;
        }
        picked(picks.takeFirst());
        return true;
    }

    int choice = Ignore; // -1 holds the question
    bool canAsk = true;
    bool canOffer = true;
    std::function<int(const QString&)> accept; // 1 yes, 0 no, -1 hold
    QStringList picks;                         // answers of the file dialogs, in order; none left: held

    int questions = 0;
    QStringList offers, offeredNames, notFound, pickDirectories, filters;
    // A callback stays here after it has been called, so a test can answer the same question twice
    // or answer after the search is gone.
    std::function<void(int)> heldQuestion, heldOffer;
    std::function<void(const QString&)> heldPick;
};

class MissingFilesTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(disk.isValid());
        search.reset(new MissingFilesSearch(&ui, &library, &patterns, busy.property));
        SearchScope scope;
        // Neither folder exists until a test puts something in it. Their order matters: r1 is
        // walked before r2, and the tests on candidate order rely on that.
        scope.roots << disk.filePath("r1") << disk.filePath("r2");
        search->setSearchScope(scope);
        QObject::connect(search.get(), &MissingFilesSearch::fileFound,
                         [this](const QString& provider, const QString& oldPath, const QString& newPath) {
                             // The three arguments are joined with a bar so that one comparison
                             // checks the provider, the old path and the new path together.
                             found << provider + "|" + oldPath + "|" + newPath;
                         });
    }

    // The parent folders are made first because opening a file for writing does not create them.
    // The file stays empty, as these tests go by name and not by content.
    QString file(const QString& relative)
    {
        const QString path = disk.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    QString folder(const QString& relative)
    {
        const QString path = disk.filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    // A playlist and a crate holding the missing song between two others.
    void storeMissingSong(const QString& path)
    {
        const SongsVector songs = store({"/keep/1.mp3", path, "/keep/2.mp3"});
        set = addFolder("/PlayLists/Set");
        crate = addFolder("/Crates/House");
        auto e = engine();
        // Positions count from 1, so the missing song gets 2 in both folders. A replacement that
        // lost the position would change the order that songPaths() reads back.
        for (int i = 0; i < songs.size(); ++i) {
            EXPECT_TRUE(e->addRelation(set->id(), songs.at(i), i + 1));
            EXPECT_TRUE(e->addRelation(crate->id(), songs.at(i), i + 1));
        }
        EXPECT_TRUE(e->commit());
    }

    // Builds only the object handed to a report. The path is known to the library only where the
    // test has called storeMissingSong() for it.
    SongPtr missing(const QString& path) { return SongPtr(new Song("/PlayLists/", path)); }

    // Both counts have to reach zero, so a search that ends without lowering the busy count again
    // fails here too.
    bool searchesEnded()
    {
        return waitUntil([&] { return search->activeSearches() == 0 && busy.value() == 0; });
    }

    QTemporaryDir disk;
    ScriptedUi ui;
    BusyCounter busy;
    QStringList patterns{"*.mp3", "*.wav"};
    // Declared after ui, busy and patterns, which it is built on: members are destroyed in reverse
    // order, so those outlive it. Tests may also reset it early to end a running search.
    std::unique_ptr<MissingFilesSearch> search;
    QStringList found;
    FolderPtr set, crate;
};

TEST_F(MissingFilesTest, ThreeSongsOneQuestionNeverAgain)
{
    ui.choice = -1;
    search->reportMissingSongs({missing("/gone/a.mp3"), missing("/gone/b.mp3"), missing("/gone/c.mp3")});
    search->reportMissingSong(missing("/gone/d.mp3")); // joins the open question
    EXPECT_EQ(ui.questions, 1);
    ASSERT_TRUE(ui.heldQuestion);
    ui.heldQuestion(MissingFilesUi::Ignore);
    ui.heldQuestion(MissingFilesUi::Autoscan); // a second answer finds nothing pending
    EXPECT_TRUE(searchesEnded());
    // An autoscan started by the second answer would have ended in offers or in tellNotFound(), so
    // both lists staying empty shows that the first answer stands.
    EXPECT_TRUE(ui.offers.isEmpty() && ui.notFound.isEmpty());

    // These two came in by different reports but shared one question, so Ignore covers both. The
    // song e is new and raises question 2.
    search->reportMissingSongs({missing("/gone/a.mp3"), missing("/gone/d.mp3")});
    EXPECT_EQ(ui.questions, 1);
    search->reportMissingSong(missing("/gone/e.mp3"));
    EXPECT_EQ(ui.questions, 2);
}

TEST_F(MissingFilesTest, AQuestionThatCannotBeShownLeavesTheSongsUnhandled)
{
    // ask() counts the call even when it returns false: a is refused (1), b is ignored (2), a is
    // asked about again (3). Had the refused question marked a as handled, the last count would
    // stay at 2.
    ui.canAsk = false;
    search->reportMissingSong(missing("/gone/a.mp3"));
    ui.canAsk = true;
    ui.choice = MissingFilesUi::Ignore;
    search->reportMissingSong(missing("/gone/b.mp3"));
    EXPECT_EQ(ui.questions, 2);
    search->reportMissingSong(missing("/gone/a.mp3"));
    EXPECT_EQ(ui.questions, 3);
}

TEST_F(MissingFilesTest, AutoscanOffersCandidatesInWalkOrderAndReplaces)
{
    storeMissingSong("/gone/a.mp3");
    folder("r1/a.mp3");                           // a folder of that name
    folder("r1/fifo");
    // The folder, this fifo and the link made below all carry the wanted name without being
    // regular files. None of them may be offered, which leaves r1/deep/x/a.mp3 and then r2/a.mp3.
    ASSERT_EQ(mkfifo(QFile::encodeName(disk.filePath("r1/fifo/a.mp3")).constData(), 0600), 0);
    const QString real = file("r1/deep/x/a.mp3");
    folder("r1/link");
    ASSERT_TRUE(QFile::link(real, disk.filePath("r1/link/a.mp3")));
    ASSERT_TRUE(QFile::link(disk.filePath("r1"), disk.filePath("r1/loop"))); // a loop, never followed
    const QString second = file("r2/a.mp3");
    ui.choice = MissingFilesUi::Autoscan;
    // Refusing the first candidate makes the search go on into the next root, where the second one
    // is accepted.
    ui.accept = [&](const QString& path) { return path == second ? 1 : 0; };

    search->reportMissingSong(missing("/gone/a.mp3"));
    ASSERT_TRUE(waitUntil([&] { return !found.isEmpty(); }));
    EXPECT_TRUE(searchesEnded());
    EXPECT_EQ(ui.offers, QStringList({real, second}));
    EXPECT_EQ(ui.offeredNames.first(), "a.mp3");
    EXPECT_EQ(found, QStringList("/PlayLists/|/gone/a.mp3|" + second));
    EXPECT_EQ(songPaths(set), QStringList({"/keep/1.mp3", second, "/keep/2.mp3"}));
    EXPECT_EQ(songPaths(crate), QStringList({"/keep/1.mp3", second, "/keep/2.mp3"}));
    EXPECT_TRUE(ui.notFound.isEmpty());
}

TEST_F(MissingFilesTest, ConcurrentAutoscansForSeveralSongs)
{
    storeMissingSong("/gone/a.mp3");
    file("r2/a.mp3");
    ui.choice = MissingFilesUi::Autoscan;
    ui.accept = [](const QString&) { return 1; };
    // One answer starts a search for each of the three songs. Just a.mp3 exists under the roots,
    // so one song is replaced and two are reported as not found.
    search->reportMissingSongs({missing("/gone/a.mp3"), missing("/gone/b.mp3"), missing("/gone/c.mp3")});
    EXPECT_EQ(ui.questions, 1);
    ASSERT_TRUE(waitUntil([&] { return found.size() == 1 && ui.notFound.size() == 2; }));
    EXPECT_TRUE(searchesEnded());
    // The searches run side by side and may end in any order, so the names are sorted before they
    // are compared.
    ui.notFound.sort();
    EXPECT_EQ(ui.notFound, QStringList({"b.mp3", "c.mp3"}));
}

TEST_F(MissingFilesTest, OffersThatCannotBeShownCountAsNo)
{
    storeMissingSong("/gone/a.mp3");
    file("r1/a.mp3");
    file("r2/a.mp3");
    ui.choice = MissingFilesUi::Autoscan;
    // offerFile() now returns false and never calls back, so the search must not wait. It moves on
    // from r1 to r2 and reports the song as not found after two offers.
    ui.canOffer = false;
    search->reportMissingSong(missing("/gone/a.mp3"));
    ASSERT_TRUE(waitUntil([&] { return !ui.notFound.isEmpty(); }));
    EXPECT_EQ(ui.offers.size(), 2);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(searchesEnded());
}

TEST_F(MissingFilesTest, ThreadWaitingForAnAnswerEndsOnCancel)
{
    storeMissingSong("/gone/a.mp3");
    file("r1/a.mp3");
    file("r2/a.mp3");
    ui.choice = MissingFilesUi::Autoscan;
    ui.accept = [](const QString&) { return -1; }; // the user never answers
    search->reportMissingSong(missing("/gone/a.mp3"));
    ASSERT_TRUE(waitUntil([&] { return ui.heldOffer != nullptr; }));
    EXPECT_EQ(busy.value(), 1);
    QElapsedTimer clock;
    clock.start();
    search.reset(); // cancels; the waiting search takes it as "No" and stops
    // The limit is wide on purpose: it tells a cancelled wait from one that hangs and does not
    // measure speed.
    EXPECT_LT(clock.elapsed(), 30000);
    // Still one offer, so the walk did not go on to r2/a.mp3 after the cancel.
    EXPECT_EQ(ui.offers.size(), 1);
    EXPECT_EQ(busy.value(), 0);
    ui.heldOffer(1); // a late answer reaches nothing
    QCoreApplication::processEvents();
    EXPECT_TRUE(found.isEmpty());
    EXPECT_EQ(songPaths(set), QStringList({"/keep/1.mp3", "/gone/a.mp3", "/keep/2.mp3"}));
}

TEST_F(MissingFilesTest, AnAutoscanThroughAShareThatStopsAnsweringHoldsNeitherTheSurfaceNorTheEnd)
{
    const QString backing = folder("backing");
    testsupport::StallingFileSystem share(backing, disk.filePath("share"), 60);
    // Where the stalling file system cannot be mounted, the test is skipped with the reason it
    // gives, not failed.
    if (!share.mounted())
        GTEST_SKIP() << "no share to stall here: " << share.why();
    file("backing/Sub/a.mp3");
    file("r2/b.mp3");
    storeMissingSong("/gone/a.mp3");
    SearchScope scope;
    // The share is the first root, so a stalled walk is held there before it gets to r2.
    scope.roots << share.path() << disk.filePath("r2");
    search->setSearchScope(scope);
    ui.choice = MissingFilesUi::Autoscan;
    ui.accept = [](const QString&) { return 1; };
    LogCapture log;

    // The event loop until done holds; the longest the main thread went
    // without coming back to it meanwhile.
    qint64 longest = 0;
    const auto answersUntil = [&](const std::function<bool()>& done) {
        QElapsedTimer clock;
        testsupport::HeldClock pass;
        clock.start();
        pass.start();
        QTimer waker;
        // processEvents() with WaitForMoreEvents sleeps until an event arrives. The 20 ms timer
        // supplies one, so done() and the 30 second limit are looked at even when nothing else
        // happens.
        waker.start(20);
        while (!done() && clock.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            longest = std::max(longest, pass.restart());
        }
        return done();
    };

    // The share answers again: the walk goes on in it and finds the file there.
    share.stall();
    testsupport::HeldClock report;
    search->reportMissingSong(missing("/gone/a.mp3"));
    // The report runs outside the loop, so its own duration is the starting value of longest. A
    // report that waited for the share would fail the check below.
    longest = report.elapsed();
    ASSERT_TRUE(share.waitForHeld(1)) << "the walk never reached the share";
    QElapsedTimer meanwhile;
    meanwhile.start();
    EXPECT_TRUE(answersUntil([&] { return meanwhile.elapsed() > 300; }));
    EXPECT_LT(longest, testsupport::NotWaitingForTheShareMs) << "the main thread waited for the share";
    share.answer();
    ASSERT_TRUE(waitUntil([&] { return found.size() == 1; }));
    EXPECT_EQ(found.first(), "/PlayLists/|/gone/a.mp3|" + share.path() + "/Sub/a.mp3");
    EXPECT_TRUE(searchesEnded());

    // The search ends while its walk waits for the share: it gives the walk
    // up, which ends by itself once the share answers and reaches nothing.
    share.stall();
    search->reportMissingSong(missing("/gone/b.mp3"));
    ASSERT_TRUE(share.waitForHeld(1)) << "the walk never reached the share";
    QElapsedTimer end;
    end.start();
    search.reset();
    const qint64 endMs = end.elapsed();
    RecordProperty("end_ms", int(endMs));
    EXPECT_LT(endMs, 8000) << "the end waited for the share";
    // Taken before the share answers: the quick end proves something only while a call is still
    // held.
    EXPECT_GT(share.held(), 0) << "the share answered";
    EXPECT_EQ(log.count("Quit: given up on the missing-files search"), 1);
    // b.mp3 exists in r2, so a walk that carried on after the share answered would offer it. An
    // unchanged number of offers shows that the abandoned walk reaches nothing.
    const int offers = ui.offers.size();
    share.answer();
    EXPECT_TRUE(waitUntil([&] { return share.held() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.offers.size(), offers);
    EXPECT_EQ(found.size(), 1);
}

TEST_F(MissingFilesTest, ManualPicksComeOneAfterTheOther)
{
    storeMissingSong("/gone/a.mp3");
    const QString picked = file("elsewhere/new a.mp3");
    ui.choice = MissingFilesUi::Manual;
    search->reportMissingSongs({missing("/gone/a.mp3"), missing("/gone/b.mp3"), missing("/gone/c.mp3")});
    // Three songs are reported but one dialog is open, and it starts in the folder the song was
    // in.
    EXPECT_EQ(ui.pickDirectories, QStringList("/gone"));
    EXPECT_EQ(ui.filters, patterns);
    // The first dialog answers: the next one opens.
    ui.picks << "" << disk.filePath("elsewhere/absent.mp3");
    auto first = ui.heldPick;
    // Cleared before the call, since pickFile() may store a new callback here while the old one is
    // still running.
    ui.heldPick = nullptr;
    first(picked);
    EXPECT_EQ(ui.pickDirectories.size(), 3);
    EXPECT_EQ(found, QStringList("/PlayLists/|/gone/a.mp3|" + picked));
    EXPECT_EQ(songPaths(set), QStringList({"/keep/1.mp3", picked, "/keep/2.mp3"}));
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(MissingFilesTest, ReplacementReusesAnExistingRowAndMergesFolders)
{
    storeMissingSong("/gone/a.mp3");
    const QString existing = file("r1/a.mp3");
    // The new file is known already, with tags, and the crate holds it too.
    const SongsVector known = store({existing});
    {
        auto e = engine();
        // Position 9 puts the new file last in the crate, behind the missing song at 2. After the
        // merge the crate keeps this later entry, while the playlist, which did not hold the file,
        // gets it in the missing song's place.
        EXPECT_TRUE(e->addRelation(crate->id(), known.first(), 9));
        EXPECT_TRUE(e->commit());
    }
    const qint64 rows = storedSongs();
    ASSERT_TRUE(search->replaceSong("/PlayLists/", "/gone/a.mp3", existing));
    EXPECT_EQ(engine()->songId(existing), known.first()->id());
    EXPECT_EQ(storedSongs(), rows); // the old row stays until the clean-up's two days have passed
    EXPECT_EQ(songPaths(set), QStringList({"/keep/1.mp3", existing, "/keep/2.mp3"}));
    EXPECT_EQ(songPaths(crate), QStringList({"/keep/1.mp3", "/keep/2.mp3", existing}));
    // The title is the one stored with the existing row, so the replacement took over that row's
    // tags.
    EXPECT_EQ(songIn(crate, existing)->title(), "Title " + existing);
}

TEST_F(MissingFilesTest, FailedReplacementChangesNothing)
{
    storeMissingSong("/gone/a.mp3");
    const QString candidate = file("r1/a.mp3");
    const qint64 rows = storedSongs();
    // The first call names an old song the library does not hold, the second gives no new file.
    // The candidate exists on disk, yet it must not gain a row: songId() stays -1.
    EXPECT_FALSE(search->replaceSong("/PlayLists/", "/never/stored.mp3", candidate));
    EXPECT_FALSE(search->replaceSong("/PlayLists/", "/gone/a.mp3", QString()));
    EXPECT_EQ(storedSongs(), rows);
    EXPECT_EQ(engine()->songId(candidate), -1);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_EQ(busy.value(), 0);
}

TEST_F(MissingFilesTest, WalkVisitsEachFolderOnceWithinItsLimits)
{
    const QString top = file("r1/t.mp3");
    const QString deep = file("r1/a/b/c/t.mp3");
    const QString other = file("r2/t.mp3");
    const auto candidates = [&](const SearchScope& scope) {
        QStringList seen;
        // Answering false to each candidate keeps the walk going, so seen lists them all in the
        // order of the walk. The last function is the cancel check.
        SongAutosearch::searchFolders(
            "t.mp3", scope, [&](const QString& path) { seen << path; return false; }, [] { return false; });
        return seen;
    };
    SearchScope scope;
    // r1 is named twice and r1/a lies inside it, yet each file is seen once.
    scope.roots << disk.filePath("r1") << disk.filePath("r1/a") << disk.filePath("r2") << disk.filePath("r1");
    EXPECT_EQ(candidates(scope), QStringList({top, deep, other}));
    // The folder c is three levels below r1 but only two below r1/a. Since r1/a was already
    // visited from r1, naming it as a root gives it no fresh depth, and its file is left out.
    scope.maxDepth = 2;
    EXPECT_EQ(candidates(scope), QStringList({top, other}));
    scope.maxDepth = 64;
    // The limit counts folders over all the roots together: r1 uses up the one allowed, so r2 is
    // not looked at.
    scope.maxDirectories = 1;
    EXPECT_EQ(candidates(scope), QStringList({top}));
    bool cancelled = true;
    // The candidate function would accept the first file, so an empty result shows that the cancel
    // check wins.
    EXPECT_TRUE(SongAutosearch::searchFolders(
                    "t.mp3", scope, [](const QString&) { return true; }, [&] { return cancelled; })
                    .isEmpty());
}

TEST_F(MissingFilesTest, DefaultRootsAreHomeAndDeviceMounts)
{
    // Each entry is a device and a mount point parted by the first space. The mount point may
    // contain spaces itself, as in My Drive.
    const std::vector<std::string> mounts = {"/dev/vda1 /",       "proc /proc",
                                             "sysfs /sys",        "udev /dev",
                                             "tmpfs /run",        "/dev/sdb1 /run/media/dj/STICK",
                                             "/dev/sdc1 /media/dj/My Drive", "/dev/vda1 /",
                                             "/dev/loop0 /proc",  "server:/music /mnt/nfs",
                                             "/dev/fuse /mnt/fused"};
    // Home comes first, then the mounts in their order, with the repeated / listed once. The
    // server share and /dev/fuse are left out, and so is /proc even when a /dev/ device is given
    // for it.
    EXPECT_EQ(defaultSearchRoots("/home/dj", mounts),
              QStringList({"/home/dj", "/", "/run/media/dj/STICK", "/media/dj/My Drive"}));
}

} // namespace
