// The crate location: songs belong to their crate and every enclosing crate,
// leave them by branch, and removing a sub-crate with songs asks the user,
// one answer per question, from whichever thread removes.
#include "LibraryTestSupport.h"
#include "library/CrateProvider.h"
#include "tests/support/LogCapture.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The fixtures build crate trees through a CrateProvider on the test library and check which songs
// each crate lists after adding and removing. The later fixture runs removals on threads of their
// own, through clones. A removal that has a question emits the watch's signal and waits, the test
// sees that through a recorder, and then answers from its own thread through
// onRemoveFolderDialogFinished. A test must therefore wait until the question is recorded before
// it answers.
class CrateLocationTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        crates.reset(new CrateProvider(watch, &library));
        root = crates->rootFolder();
        ASSERT_TRUE(root);
    }

    // Takes the full path of the new crate, not just its name, and leaves the provider's current
    // folder at parent.
    FolderPtr crate(const QString& path, const FolderPtr& parent)
    {
        crates->cd(parent);
        return crates->addFolder(path);
    }

    // Leaves folder as the provider's current folder, so tests that go on to remove songs or add
    // single ones call cd themselves.
    void add(const FolderPtr& folder, const QStringList& paths)
    {
        crates->cd(folder);
        crates->addSongs(makeSongs(paths));
    }

    // Declared before crates, so it is destroyed after the provider that was built with it.
    QSharedPointer<CrateStateWatch> watch{new CrateStateWatch};
    std::unique_ptr<CrateProvider> crates;
    FolderPtr root;
};

} // namespace

TEST_F(CrateLocationTest, RootIsFoundAgainAndNamed)
{
    EXPECT_EQ(root->path(), "/Crates/");
    EXPECT_EQ(root->name(), "Crates");
    EXPECT_EQ(crates->stateWatch(), watch.data());
    EXPECT_STREQ(crates->metaObject()->className(), "CrateProvider");
    const FolderPtr a = crate("/Crates/A", root);
    crates->cd(a);
    std::unique_ptr<IDataProvider> copy(crates->clone());
    EXPECT_EQ(copy->stateWatch(), watch.data());
    // The clone starts in the folder where its source stood, here A and not the root. Ids are
    // compared because the clone may hold folder objects of its own.
    EXPECT_EQ(copy->currentFolder()->id(), a->id());
    EXPECT_EQ(copy->rootFolder()->id(), root->id());
}

TEST_F(CrateLocationTest, SongInBInsideABelongsToBothButNeverToTheRoot)
{
    const FolderPtr a = crate("/Crates/A", root);
    const FolderPtr b = crate("/Crates/A/B", a);
    EXPECT_EQ(b->parentId(), a->id());
    add(b, {"/m/s.mp3"});
    EXPECT_EQ(songPaths(b), QStringList{"/m/s.mp3"});
    // The song was added to B only; adding also links it to the enclosing crate A, but stops short
    // of the root.
    EXPECT_EQ(songPaths(a), QStringList{"/m/s.mp3"});
    EXPECT_TRUE(songPaths(root).isEmpty());

    add(root, {"/m/at-root.mp3"});
    EXPECT_EQ(engine()->songId("/m/at-root.mp3"), -1); // not even a song row
    crates->cd(root);
    // The argument is the provider prefix followed by the song's own path, hence the double slash:
    // "/Crates/" and "/m/at-root.mp3".
    EXPECT_FALSE(crates->addSong("/Crates//m/at-root.mp3"));
}

TEST_F(CrateLocationTest, AddSongReturnsNullForASongTheCrateHolds)
{
    const FolderPtr a = crate("/Crates/A", root);
    crates->cd(a);
    const SongPtr added = crates->addSong("/FileSystem//m/s.mp3");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->provider(), "/FileSystem/");
    EXPECT_EQ(added->path(), "/m/s.mp3");
    EXPECT_NE(added->id(), -1);
    // A null result here means that the crate already holds the song, not that the path was bad;
    // the listing below still has one entry.
    EXPECT_FALSE(crates->addSong("/FileSystem//m/s.mp3"));
    EXPECT_EQ(songPaths(a), QStringList{"/m/s.mp3"});
    // With no current folder there is no crate to add to, so even a new song gives null.
    crates->cd(FolderPtr());
    EXPECT_FALSE(crates->addSong("/FileSystem//m/t.mp3"));
}

TEST_F(CrateLocationTest, RemovingFromBLeavesTheParentsThatHoldTheSongOnlyThroughB)
{
    // With C also holding the song, A must keep it after B lets go. Without C, B was A's only
    // source and A loses it too.
    for (const bool alsoInC : {true, false}) {
        SCOPED_TRACE(alsoInC);
        // Each pass gets a top-level crate of its own, so the same song path left over from the
        // first pass cannot affect what the second one sees.
        const QString top = alsoInC ? "/Crates/With" : "/Crates/Without";
        const FolderPtr a = crate(top, root);
        const FolderPtr b = crate(top + "/B", a);
        const FolderPtr c = crate(top + "/C", a);
        add(b, {"/m/s.mp3"});
        if (alsoInC)
            add(c, {"/m/s.mp3"});
        crates->cd(b);
        EXPECT_TRUE(crates->removeSongs({songIn(b, "/m/s.mp3")}));
        EXPECT_TRUE(songPaths(b).isEmpty());
        EXPECT_EQ(songPaths(a), alsoInC ? QStringList{"/m/s.mp3"} : QStringList());
        EXPECT_EQ(songPaths(c), alsoInC ? QStringList{"/m/s.mp3"} : QStringList());
    }
}

TEST_F(CrateLocationTest, RemovingCratesWithoutSubCrateSongsAsksNothing)
{
    int asked = 0;
    QObject::connect(watch.data(), &CrateStateWatch::removeFolderDialogCalled, [&] { ++asked; });
    const FolderPtr a = crate("/Crates/A", root);
    const FolderPtr b = crate("/Crates/A/B", a);
    const FolderPtr empty = crate("/Crates/A/Empty", a);
    add(b, {"/m/s.mp3"});
    QVector<FolderPtr> removed;
    // The empty sub-crate needs no answer; A is top-level and takes B along.
    EXPECT_TRUE(crates->removeFolders({root, empty, a}, removed));
    EXPECT_EQ(asked, 0);
    // The root is skipped without making the call fail. Only folders that were passed in are
    // reported, in the order given, so B, which went along with A, is not in the list.
    EXPECT_EQ(removed, (QVector<FolderPtr>{empty, a}));
    EXPECT_TRUE(folderAt("/Crates/"));
    EXPECT_FALSE(folderAt("/Crates/A"));
    EXPECT_FALSE(folderAt("/Crates/A/B"));
    // Deleting the folders must also delete their links to songs; a leftover link would count
    // here.
    EXPECT_EQ(engine()->libraryInfo().relations, 0);
}

TEST_F(CrateLocationTest, ASubCrateHoldingWhatItsParentLacksIsStillRemoved)
{
    const FolderPtr a = crate("/Crates/A", root);
    const FolderPtr b = crate("/Crates/A/B", a);
    const SongsVector stray = store({"/m/stray.mp3"});
    {
        auto e = engine();
        // The link is written straight through the engine because the provider's addSongs would
        // have put the song into A as well. The change is committed and the engine dropped before
        // the provider starts its removal.
        ASSERT_TRUE(e->addRelation(b->id(), stray[0], 1)); // B holds it, A does not
        ASSERT_TRUE(e->commit());
    }
    EXPECT_TRUE(crates->removeCrate(a, false));
    EXPECT_FALSE(folderAt("/Crates/A"));
    EXPECT_FALSE(folderAt("/Crates/A/B"));
}

TEST_F(CrateLocationTest, AFailedStepRollsThatCrateBack)
{
    const FolderPtr kept = crate("/Crates/Kept", root);
    const FolderPtr gone = crate("/Crates/Gone", root);
    add(kept, {"/m/a.mp3"});
    add(gone, {"/m/b.mp3"});
    // The trigger makes SQLite refuse to delete the row of Kept, which makes one step of that
    // crate's removal fail and leaves Gone unaffected.
    rawValue(library.fileName(), "CREATE TRIGGER KeepIt BEFORE DELETE ON Folders WHEN old.path = '/Crates/Kept' "
                                 "BEGIN SELECT RAISE(ABORT, 'kept'); END");
    QVector<FolderPtr> removed;
    // Kept comes first on purpose: its failure makes the whole call return false, yet the loop
    // must go on and remove Gone.
    EXPECT_FALSE(crates->removeFolders({kept, gone}, removed));
    EXPECT_EQ(removed, QVector<FolderPtr>{gone});
    EXPECT_TRUE(folderAt("/Crates/Kept"));
    EXPECT_EQ(songPaths(kept), QStringList{"/m/a.mp3"}); // its songs came back with it
    EXPECT_FALSE(folderAt("/Crates/Gone"));
}

TEST_F(CrateLocationTest, WithoutAReceiverTheQuestionIsCancelledAtOnce)
{
    const FolderPtr a = crate("/Crates/A", root);
    const FolderPtr b = crate("/Crates/A/B", a);
    add(b, {"/m/s.mp3"});
    LogCapture log;
    QVector<FolderPtr> removed;
    // Nothing is connected to the watch's signal in this fixture, and the call runs on the test's
    // own thread, so waiting for an answer would hang the test.
    EXPECT_FALSE(crates->removeFolders({b}, removed));
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(log.count("Nobody answers"), 1);
    EXPECT_EQ(songPaths(b), QStringList{"/m/s.mp3"});
}

namespace {

// Records which threads asked, in order, and lets the test wait for them.
class Askers
{
public:
    void note()
    {
        // Runs on whichever thread asks, while the test thread reads the same list, so each access
        // takes the mutex.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    // False when fewer asked within a generous time (a hang, not a timing).
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate is checked before sleeping, so a question asked before this call still
        // counts and no wake-up is missed.
        return m_changed.wait_for(hold, 30s, [&] { return m_threads.size() >= count; });
    }
    std::thread::id at(size_t index)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Throws when fewer than index + 1 threads have asked, so call waitFor first.
        return m_threads.at(index);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread::id> m_threads;
};

// What a removal thread hands back: the outcome, and its id for matching it against the order kept
// in Askers.
struct RemovalResult
{
    bool removed = false;
    std::thread::id thread;
};

class CrateQuestionThreadTest : public CrateLocationTest
{
protected:
    void SetUp() override
    {
        CrateLocationTest::SetUp();
        // The direct connection makes note() run on the asking thread. A queued one would record
        // the wrong thread id and would need an event loop, which the test thread does not run
        // while it waits.
        QObject::connect(watch.data(), &CrateStateWatch::removeFolderDialogCalled, watch.data(), [this] { askers.note(); },
                         Qt::DirectConnection);
    }

    // A top-level crate with a sub-crate holding one song: removing the
    // sub-crate asks. Returns the sub-crate.
    FolderPtr subCrateWithSong(const QString& name)
    {
        const FolderPtr a = crate("/Crates/" + name, root);
        const FolderPtr b = crate("/Crates/" + name + "/B", a);
        add(b, {"/m/" + name + ".mp3"});
        return b;
    }

    // Removes the folder on a thread of its own, through a clone, as the
    // browser's background task does.
    std::future<RemovalResult> removeOnThread(const FolderPtr& folder, IDataProvider* source = nullptr)
    {
        // The clone is made on the calling thread and shared with the task, so the source provider
        // itself is never used from the removal thread.
        std::shared_ptr<IDataProvider> clone((source ? source : crates.get())->clone());
        // A future from std::async waits for its task when destroyed, so a question left
        // unanswered would block the test on leaving.
        return std::async(std::launch::async, [clone, folder] {
            QVector<FolderPtr> removed;
            RemovalResult result;
            result.removed = dynamic_cast<IDataStore*>(clone.get())->removeFolders({folder}, removed);
            result.thread = std::this_thread::get_id();
            return result;
        });
    }

    Askers askers;
};

} // namespace

TEST_F(CrateQuestionThreadTest, AnswerFromAnotherThreadDecidesOrCancels)
{
    struct Case
    {
        int answer;
        bool removed;
        bool songStaysInParent;
    };
    // Answer 1 removes the sub-crate but leaves its song in the parent, 0 takes the song out of
    // the parent too, and 2 and -1 cancel, leaving everything as it was.
    const Case cases[] = {{1, true, true}, {0, true, false}, {2, false, true}, {-1, false, true}};
    size_t asked = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const QString name = QString("Case%1").arg(n++);
        const FolderPtr b = subCrateWithSong(name);
        std::future<RemovalResult> removal = removeOnThread(b);
        // The recorder is not reset between cases, so the count to wait for grows: the third case
        // waits for three questions in all.
        ASSERT_TRUE(askers.waitFor(++asked));
        // The answer goes to the fixture's provider although a clone is the one waiting, so it has
        // to reach the clone from there.
        crates->onRemoveFolderDialogFinished(c.answer);
        EXPECT_EQ(removal.get().removed, c.removed);
        EXPECT_EQ(bool(folderAt("/Crates/" + name + "/B")), !c.removed);
        EXPECT_EQ(songPaths(folderAt("/Crates/" + name)).size(), c.songStaysInParent ? 1 : 0);
    }
}

TEST_F(CrateQuestionThreadTest, AnAnswerWithoutQuestionIsNotKeptForTheNextOne)
{
    crates->onRemoveFolderDialogFinished(1); // nobody asked: dropped
    const FolderPtr b = subCrateWithSong("A");
    std::future<RemovalResult> removal = removeOnThread(b);
    ASSERT_TRUE(askers.waitFor(1));
    crates->onRemoveFolderDialogFinished(0);
    EXPECT_TRUE(removal.get().removed);
    EXPECT_TRUE(songPaths(folderAt("/Crates/A")).isEmpty()); // the 0, not the stale 1
}

TEST_F(CrateQuestionThreadTest, OwnersTeardownCancelsAWaitingRemoval)
{
    QObject browser;
    CrateProvider* owner = new CrateProvider(watch, &library, &browser);
    const FolderPtr b = subCrateWithSong("A");
    std::future<RemovalResult> removal = removeOnThread(b, owner);
    ASSERT_TRUE(askers.waitFor(1));
    // Deleting the owner also detaches it from browser, so it is not deleted twice. The clone's
    // question must end as cancelled, since no answer will follow.
    delete owner;
    ASSERT_EQ(removal.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(removal.get().removed);
    EXPECT_TRUE(folderAt("/Crates/A/B"));
}

TEST_F(CrateQuestionThreadTest, TwoRemovalsAtOnceEachGetTheirOwnAnswer)
{
    const FolderPtr first = subCrateWithSong("One");
    const FolderPtr second = subCrateWithSong("Two");
    std::future<RemovalResult> one = removeOnThread(first);
    std::future<RemovalResult> two = removeOnThread(second);
    ASSERT_TRUE(askers.waitFor(2));
    // Answers go to the questions in the order they were asked.
    crates->onRemoveFolderDialogFinished(1);
    crates->onRemoveFolderDialogFinished(0);
    const RemovalResult resultOne = one.get();
    const RemovalResult resultTwo = two.get();
    EXPECT_TRUE(resultOne.removed);
    EXPECT_TRUE(resultTwo.removed);
    // Starting order does not tell which thread asked first, so the recorded ids decide. If Two
    // asked first it got the 1 and keeps its song in the parent, while One got the 0 and loses it.
    const bool oneAskedFirst = askers.at(0) == resultOne.thread;
    EXPECT_EQ(songPaths(folderAt("/Crates/One")).size(), oneAskedFirst ? 1 : 0);
    EXPECT_EQ(songPaths(folderAt("/Crates/Two")).size(), oneAskedFirst ? 0 : 1);
}
