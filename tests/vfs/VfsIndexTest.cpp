// The merged index: merge order, case-insensitive look-ups, folder scans and
// folder watching.
#include "VfsTestSupport.h"
#include "vfs/tools/VfsbWriter.h"

#include "vfs/vyrVfs.h"
#include "vfs/vyrVfsFileProxy.h"
#include "vfs/vyrVfsIndex.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

namespace {

// Returns a marker and not an empty array when the look-up or open fails, so a missing file is not
// mistaken for an empty one. It keeps no state of its own and is also called from the reader
// thread below.
QByteArray contentOf(const vyrVfs& vfs, const QByteArray& path)
{
    std::unique_ptr<vyrVfsFileProxy> p = vfs.lookup(path);
    if (!p || !p->open())
        return QByteArray("<missing>");
    QByteArray out(int(p->size()), '\0');
    out.truncate(int(p->read(out.data(), out.size())));
    return out;
}

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// Counts the records in the merged folder itself, including those a look-up never reaches because
// an earlier one has the same name. A missing folder counts as 0.
int filesNamed(const vyrVfs& vfs, const QString& folder, const QString& name)
{
    auto index = vfs.index();
    const auto* dir = index->findDir(index->root, folder);
    int n = 0;
    if (dir) {
        for (const auto& ref : dir->files)
            n += vyrVfsIndex::sameName(ref.entry->name, name);
    }
    return n;
}

class VfsIndexTest : public VfsTest
{
protected:
    vyr::ref_ptr<vyrVfs> vfs{new vyrVfs};
};

} // namespace

TEST_F(VfsIndexTest, ContainerFirstByNameIgnoringCaseServesASharedFile)
{
    VfsbWriter a, b;
    a.addFile("Skins/Default/main.qml", "from a");
    b.addFile("Skins/Default/main.qml", "from B");
    b.addFile("Skins/Default/only-b.qml", "b only");
    // B is written first and would also sort first by character code ('B' is 0x42, 'a' is 0x61).
    // Only an order by name that ignores case puts a.vfsb in front.
    ASSERT_TRUE(b.writeTo(path("B.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(a.writeTo(path("a.vfsb"), VfsbWriter::Scrambled));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    EXPECT_EQ(contentOf(*vfs, "Skins/Default/main.qml"), "from a");
    EXPECT_EQ(contentOf(*vfs, "skins/DEFAULT/Main.QML"), "from a");
    EXPECT_EQ(contentOf(*vfs, "Skins/Default/only-b.qml"), "b only");
    // Merging keeps both records side by side; the look-up takes the first.
    EXPECT_EQ(filesNamed(*vfs, "Skins/Default", "main.qml"), 2);
}

TEST_F(VfsIndexTest, ALaterScanAddsOnlyNamesThatWereMissing)
{
    VfsbWriter b;
    b.addFile("Skins/Default/main.qml", "first");
    ASSERT_TRUE(b.writeTo(path("b.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));

    VfsbWriter a; // sorts before b.vfsb, but arrives later
    a.addFile("Skins/Default/main.qml", "second");
    a.addFile("Skins/Default/new.qml", "new");
    ASSERT_TRUE(a.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    // Name order counts only among containers found by the same scan. What an earlier scan merged
    // stays in front, so a.vfsb can add new.qml but not replace main.qml.
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    EXPECT_EQ(contentOf(*vfs, "Skins/Default/main.qml"), "first");
    EXPECT_EQ(contentOf(*vfs, "Skins/Default/new.qml"), "new");
}

TEST_F(VfsIndexTest, FoldersOfDifferentCaseMergeUnderTheFirstSpelling)
{
    VfsbWriter a, b;
    a.addFile("Skins/One/main.qml", "1");
    b.addFile("skins/Two/main.qml", "2");
    ASSERT_TRUE(a.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(b.writeTo(path("b.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    auto index = vfs->index();
    ASSERT_EQ(index->root.dirs.size(), 1u);
    const auto& skins = index->root.dirs[0];
    EXPECT_EQ(skins.name, "Skins");
    ASSERT_EQ(skins.dirs.size(), 2u);
    EXPECT_EQ(skins.dirs[0].name, "One");
    EXPECT_EQ(skins.dirs[1].name, "Two");
    // The path holds the merged parent with a slash at its end, in the first spelling, although
    // b.vfsb itself says "skins".
    EXPECT_EQ(skins.dirs[1].path, "Skins/");
    EXPECT_EQ(contentOf(*vfs, "SKINS/two/main.qml"), "2");
}

TEST_F(VfsIndexTest, RescanningRegisteredContainersChangesNothing)
{
    VfsbWriter a;
    a.addFile("Devices/KnownDevices.xml", "old");
    ASSERT_TRUE(a.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    // Holding the old index keeps its address in use, so the pointer comparison below cannot
    // succeed by a new index landing in the same place.
    const auto before = vfs->index();

    VfsbWriter changed;
    changed.addFile("Other/x.txt", "x");
    ASSERT_TRUE(changed.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    EXPECT_EQ(vfs->index(), before); // the container was not read again
    EXPECT_EQ(vfs->entryType("Other"), vyrVfs::NoEntry);
}

TEST_F(VfsIndexTest, AFileWithoutAContainerTagIsExaminedAgainAtTheNextScan)
{
    ASSERT_TRUE(VfsbWriter::writeBytes(path("x.vfsb"), "not a container"));
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    // The folder scan above succeeds in spite of this file, while adding it directly reports the
    // failure.
    EXPECT_FALSE(vfs->addContainer(utf8(path("x.vfsb"))));
    EXPECT_EQ(vfs->entryType("Devices"), vyrVfs::NoEntry);

    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "now");
    ASSERT_TRUE(w.writeTo(path("x.vfsb"), VfsbWriter::Plain));
    // Unlike a registered container, a file that was turned down is not remembered by its path, so
    // the new content is read.
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    EXPECT_EQ(contentOf(*vfs, "Devices/KnownDevices.xml"), "now");
}

TEST_F(VfsIndexTest, EntryTypesAndLookupsResolveWithoutRegardToCase)
{
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "<x/>");
    w.addDir("Skins/Default");
    w.addFile("Skins/Default/main.qml", "q");
    w.addFile("Skins/Default.txt", "t");
    w.addFile("Clash/same", "file");
    w.addDir("Clash/same");
    ASSERT_TRUE(w.writeTo(path("c.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addContainer(utf8(path("c.vfsb"))));

    struct Case { const char* path; int type; };
    // The empty path is the root, and a slash at the end is accepted. Where a file and a folder
    // share a name, the folder wins. "." and ".." are ordinary names that match nothing, so a path
    // cannot climb out of the tree.
    for (const Case& k : {Case{"", vyrVfs::FolderEntry}, Case{"Skins", vyrVfs::FolderEntry},
                          Case{"skins/default", vyrVfs::FolderEntry}, Case{"SKINS/", vyrVfs::FolderEntry},
                          Case{"skins/DEFAULT.TXT", vyrVfs::FileEntry},
                          Case{"Devices/KnownDevices.xml", vyrVfs::FileEntry},
                          Case{"Devices/missing.xml", vyrVfs::NoEntry}, Case{"Missing/x", vyrVfs::NoEntry},
                          Case{"Clash/same", vyrVfs::FolderEntry}, Case{"../Devices", vyrVfs::NoEntry},
                          Case{"./Devices", vyrVfs::NoEntry}})
        EXPECT_EQ(vfs->entryType(k.path), k.type) << k.path;

    LogCapture log;
    // The parent folder exists but holds no file of this name, and that is the case which is
    // logged. The path appears as the caller spelled it.
    EXPECT_FALSE(vfs->lookup("skins/default"));
    EXPECT_TRUE(log.has(QtDebugMsg, "Couldn't find file! \"skins/default\""));
    EXPECT_FALSE(vfs->lookup("nothing/here")); // a missing folder says nothing
    EXPECT_EQ(log.count(QtDebugMsg), 1);
    EXPECT_FALSE(vfs->lookup("KnownDevices.xml"));
    EXPECT_TRUE(vfs->lookup("devices/KNOWNDEVICES.XML"));
}

TEST_F(VfsIndexTest, AddingAMissingFolderFails)
{
    EXPECT_FALSE(vfs->addPath(utf8(path("does-not-exist"))));
    EXPECT_FALSE(vfs->addContainer(utf8(path("does-not-exist/a.vfsb"))));
}

TEST_F(VfsIndexTest, AContainerDroppedIntoAWatchedFolderIsPickedUpOnce)
{
    ASSERT_TRUE(vfs->addPath(utf8(folder())));
    EXPECT_EQ(vfs->entryType("Devices"), vyrVfs::NoEntry);

    // Written under another name first, so the folder sees a whole file appear.
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "dropped");
    ASSERT_TRUE(w.writeTo(path("drop.tmp"), VfsbWriter::Plain));
    ASSERT_TRUE(QFile::rename(path("drop.tmp"), path("drop.vfsb")));
    // The change is noticed some time after the rename, so the test waits for the entry to appear.
    ASSERT_TRUE(waitFor([&] { return vfs->entryType("Devices/KnownDevices.xml") == vyrVfs::FileEntry; }));
    EXPECT_EQ(contentOf(*vfs, "Devices/KnownDevices.xml"), "dropped");

    // A second change rescans the folder; the first container stays single.
    VfsbWriter z;
    z.addFile("Skins/Default/main.qml", "z");
    ASSERT_TRUE(z.writeTo(path("z.tmp"), VfsbWriter::Plain));
    ASSERT_TRUE(QFile::rename(path("z.tmp"), path("z.vfsb")));
    // Once z's file is visible the rescan has taken place, so the count below would show a
    // container merged twice.
    ASSERT_TRUE(waitFor([&] { return vfs->entryType("Skins/Default/main.qml") == vyrVfs::FileEntry; }));
    EXPECT_EQ(filesNamed(*vfs, "Devices", "KnownDevices.xml"), 1);
}

TEST_F(VfsIndexTest, ReadersOnOtherThreadsSeeConsistentSnapshotsDuringMerges)
{
    VfsbWriter base;
    base.addFile("Devices/KnownDevices.xml", "base");
    ASSERT_TRUE(base.writeTo(path("a0.vfsb"), VfsbWriter::Plain));
    // Registered before the reader starts and ahead of the others, so the right answer is "base"
    // at every moment; the "later" copies must not take its place.
    ASSERT_TRUE(vfs->addContainer(utf8(path("a0.vfsb"))));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (contentOf(*vfs, "Devices/KnownDevices.xml") != "base")
                bad.fetch_add(1);
            // Keeping the snapshot in a local variable holds the tree in place for the loop,
            // whatever is merged meanwhile.
            auto index = vfs->index();
            for (const auto& d : index->root.dirs)
                bad.fetch_add(d.name.isEmpty() ? 1 : 0);
        }
    });
    // Each round adds one new folder and one duplicate file, so the tree grows while the reader
    // walks it.
    for (int i = 1; i <= 40; ++i) {
        VfsbWriter w;
        w.addFile(QString("Skins/Skin%1/main.qml").arg(i), "q");
        w.addFile("Devices/KnownDevices.xml", "later");
        const QString name = path(QString("a%1.vfsb").arg(i));
        ASSERT_TRUE(w.writeTo(name, VfsbWriter::Plain));
        ASSERT_TRUE(vfs->addContainer(utf8(name)));
    }
    // Has to come before join(), or the reader would never end. The result is read after it, when
    // the last count is in.
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // One folder from each of the 40 merges, so none was lost.
    EXPECT_EQ(vfs->index()->findDir(vfs->index()->root, "Skins")->dirs.size(), 40u);
}

TEST_F(VfsIndexTest, TheLastReferenceMayGoOnAnotherThread)
{
    VfsbWriter w;
    w.addFile("Devices/KnownDevices.xml", "x");
    ASSERT_TRUE(w.writeTo(path("a.vfsb"), VfsbWriter::Plain));
    ASSERT_TRUE(vfs->addPath(utf8(folder()))); // the watcher now holds a notifier of this thread

    LogCapture log;
    // The reference is moved into the lambda so that the test keeps none, and reset() on the
    // worker is what destroys the object there. mutable is needed because it changes the captured
    // value.
    std::thread worker([held = std::move(vfs)]() mutable { held.reset(); });
    worker.join();
    // Objects handed to deleteLater() wait for their own thread's events, and no event loop runs
    // here, so the deletions are carried out by hand. Only after join() are they all posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Qt warns when a notifier is switched off from a thread other than its own, so an empty log
    // shows that the clean-up was left to this thread.
    EXPECT_EQ(log.count(QtWarningMsg), 0) << log.lines().join("\n").toStdString();
}
