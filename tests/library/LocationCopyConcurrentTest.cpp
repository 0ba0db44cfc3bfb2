// Copies of the database, crate and playlist locations, made on the GUI
// thread for a background task, while a scan's batch write holds the
// library: the copy must not wait for it.
#include "LibraryTestSupport.h"

#include "library/CrateProvider.h"
#include "library/CrateStateWatch.h"
#include "library/DBDataProvider.h"
#include "library/PlayListProvider.h"
#include "library/PlaylistStateWatch.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class LocationCopyConcurrentTest : public LibraryTest
{
protected:
    // A batch write on its own thread: it holds an engine until released (or
    // until the guard time runs out, so that a copy that waits fails the
    // test instead of hanging it).
    void holdTheLibrary()
    {
        writer = std::thread([this] {
            QSharedPointer<DatabaseEngine> batch = library.createEngine();
            ASSERT_TRUE(batch);
            batch->insertFolder(QStringLiteral("/Database//scan/in/progress"), 0);
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            timedOut = !released;
            lock.unlock();
            batch->commit();
        });
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    void releaseTheLibrary()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        }
        writer.join();
    }

    std::thread writer;
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::atomic<bool> timedOut{false};
};

} // namespace

TEST_F(LocationCopyConcurrentTest, CopiesMadeDuringABatchWriteTakeTheRootRowsWithoutWaiting)
{
    DBDataProvider database(&library);
    CrateProvider crates(QSharedPointer<CrateStateWatch>::create(), &library);
    PlayListProvider playlists(QSharedPointer<PlaylistStateWatch>::create(), nullptr, &library);
    const FolderPtr house = crates.addFolder(QStringLiteral("/Crates/House"));
    ASSERT_TRUE(house);
    crates.cd(house);
    ASSERT_TRUE(database.rootFolder() && crates.rootFolder() && playlists.rootFolder());
    const int foldersBefore = rawValue(library.fileName(), "SELECT COUNT(*) FROM Folders").toInt();

    holdTheLibrary();
    QElapsedTimer copying;
    copying.start();
    std::unique_ptr<IDataProvider> copies[] = {std::unique_ptr<IDataProvider>(database.clone()),
                                               std::unique_ptr<IDataProvider>(crates.clone()),
                                               std::unique_ptr<IDataProvider>(playlists.clone())};
    const qint64 took = copying.elapsed();
    releaseTheLibrary();
    EXPECT_FALSE(timedOut.load()) << "a copy waited for the batch write";
    EXPECT_LT(took, 1000);

    // Each copy stands on the original's rows, current folder included.
    const IDataProvider* originals[] = {&database, &crates, &playlists};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(originals[i]->prefix().toStdString());
        ASSERT_TRUE(copies[i]->rootFolder());
        EXPECT_EQ(copies[i]->rootFolder()->id(), originals[i]->rootFolder()->id());
        EXPECT_EQ(copies[i]->rootFolder()->path(), originals[i]->rootFolder()->path());
        EXPECT_EQ(copies[i]->rootFolder()->name(), originals[i]->rootFolder()->name());
        EXPECT_NE(copies[i]->rootFolder(), originals[i]->rootFolder()) << "a record shared across threads";
        ASSERT_TRUE(copies[i]->currentFolder());
        EXPECT_EQ(copies[i]->currentFolder()->id(), originals[i]->currentFolder()->id());
    }
    EXPECT_EQ(copies[1]->currentFolder()->path(), QStringLiteral("/Crates/House"));

    // The copies work once the write is done, and added no row of their own.
    QVector<FolderPtr> children;
    ASSERT_TRUE(copies[1]->cd(copies[1]->rootFolder()));
    EXPECT_TRUE(copies[1]->fetchFolders(children));
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0]->path(), QStringLiteral("/Crates/House"));
    EXPECT_EQ(rawValue(library.fileName(), "SELECT COUNT(*) FROM Folders").toInt(), foldersBefore + 1);
}
