/*
 * Checks a tree that counts audio files per folder and then tracks how many of them are done, so
 * that progress can be measured against a total. The fixture lays out five audio files, three in a
 * folder and two in its sub-folder, among entries that must be left out. Tests add folders with
 * addRootFolder, raise the done counts file by file or a whole folder at a time, and read them
 * back per folder or for the tree. After a clear, adding has no effect until resetCancelled. The
 * last test counts, reads and clears from three threads at once.
 */
#include "library/FSDataProvider.h"
#include "library/FileCountTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

namespace {

// Makes the parent folders first, so nested paths work in one call. The file stays empty, since
// the counts expected here go by name.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
}

class FileCountTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The music folder sits one level below the temporary one, so a path beside it lies
        // outside the counted tree.
        root = QDir::cleanPath(dir.path()) + "/music";
        sub = root + "/sub";
        // Three audio files of any case in the folder, two in its sub-folder;
        // hidden entries, other files and a linked folder do not count.
        for (const char* name : {"/a.wav", "/B.MP3", "/c.Flac", "/.hidden.wav", "/notes.txt"})
            touch(root + name);
        for (const char* name : {"/d.ogg", "/e.m4a"})
            touch(sub + name);
        touch(root + "/.hiddendir/x.wav");
        // The link leads to the sub-folder with its two files; following it would give 7 instead
        // of 5.
        ASSERT_TRUE(QFile::link(sub, root + "/linked"));
    }

    QTemporaryDir dir;
    QString root, sub;
    FileCountTree tree{mediaFileNamePatterns()};
};

TEST_F(FileCountTreeTest, CountsOwnFilesAndSubtree)
{
    tree.addRootFolder(root);
    const FileCountTree::Counts top = tree.counts(root);
    ASSERT_TRUE(top.found);
    EXPECT_EQ(top.ownFiles, 3);
    EXPECT_EQ(top.subtreeTotal, 5);
    EXPECT_EQ(tree.counts(sub + "/").ownFiles, 2);
    EXPECT_FALSE(tree.contains(root + "/linked"));
    EXPECT_FALSE(tree.contains(root + "/.hiddendir"));
    EXPECT_EQ(tree.totalCount(), 5);
    EXPECT_EQ(tree.doneCount(), 0);
}

TEST_F(FileCountTreeTest, DoneCountsRiseToTheTotalAndNoFurther)
{
    tree.addRootFolder(root + "/");
    // The fourth call must be ignored, or the folder would show 4 of 3 done. Its own files are
    // then finished, but it is not done until the two in the sub-folder are.
    for (int i = 0; i < 4; ++i) // one more than the folder holds
        tree.incrementFileCount(root);
    EXPECT_EQ(tree.counts(root).ownDone, 3);
    EXPECT_EQ(tree.doneCount(), 3);
    EXPECT_FALSE(tree.isFolderDone(root));
    tree.incrementFileCount(sub);
    tree.incrementFileCount(sub);
    EXPECT_EQ(tree.doneCount(), 5);
    EXPECT_TRUE(tree.isFolderDone(root));
    EXPECT_TRUE(tree.isFolderDone(sub));
}

TEST_F(FileCountTreeTest, UnknownFolderChangesNothing)
{
    tree.addRootFolder(root);
    tree.incrementFileCount(dir.path() + "/elsewhere");
    tree.completeFolder(dir.path() + "/elsewhere");
    EXPECT_EQ(tree.doneCount(), 0);
    EXPECT_FALSE(tree.isFolderDone(dir.path() + "/elsewhere"));
}

TEST_F(FileCountTreeTest, SameFolderIsCountedOnce)
{
    tree.addRootFolder(root);
    tree.addRootFolder(root + "/");
    tree.addRootFolder(sub); // inside a counted tree already
    EXPECT_EQ(tree.totalCount(), 5);
}

TEST_F(FileCountTreeTest, CompleteFolderTakesTheRestOfItsSubtree)
{
    tree.addRootFolder(root);
    tree.incrementFileCount(root);
    // One file is done already, so completing the folder adds the other four, including those in
    // the sub-folder.
    tree.completeFolder(root);
    EXPECT_EQ(tree.doneCount(), 5);
    EXPECT_TRUE(tree.isFolderDone(sub));

    FileCountTree other(mediaFileNamePatterns());
    other.addRootFolder(root);
    other.completeFolder(sub);
    EXPECT_EQ(other.doneCount(), 2);
    // Completing a sub-folder has to raise the done count of the folder above it too.
    EXPECT_EQ(other.counts(root).subtreeDone, 2);
}

TEST_F(FileCountTreeTest, CountedFolderMetAsSubfolderIsTakenOverWithItsCounts)
{
    tree.addRootFolder(sub);
    tree.incrementFileCount(sub);
    // The sub-folder already stands as a root with 2 files, 1 of them done. It must move under its
    // parent with that progress, and later increments must reach the parent as well.
    tree.addRootFolder(root);
    EXPECT_EQ(tree.totalCount(), 5); // not 7
    EXPECT_EQ(tree.doneCount(), 1);
    EXPECT_EQ(tree.counts(root).subtreeDone, 1);
    tree.incrementFileCount(sub);
    EXPECT_EQ(tree.counts(root).subtreeDone, 2);
}

TEST_F(FileCountTreeTest, ClearEmptiesAndBlocksCountsUntilReset)
{
    tree.addRootFolder(root);
    tree.clear();
    EXPECT_EQ(tree.totalCount(), 0);
    EXPECT_FALSE(tree.contains(root));
    tree.addRootFolder(root);
    EXPECT_EQ(tree.totalCount(), 0);
    tree.resetCancelled();
    tree.addRootFolder(root);
    EXPECT_EQ(tree.totalCount(), 5);
}

TEST_F(FileCountTreeTest, ListingsFollowTheListenersOrder)
{
    const QString folder = dir.path() + "/order";
    for (const char* name : {"/a.wav", "/10 b.wav", "/B.wav", "/2 a.wav", "/z.txt"})
        touch(folder + name);
    for (const char* name : {"/Zed/x.wav", "/alpha/x.wav", "/.hid/x.wav"})
        touch(folder + name);
    QStringList names;
    for (const QString& path : FileCountTree::listAudioFiles(folder, mediaFileNamePatterns()))
        names << QFileInfo(path).fileName();
    // Numbers compare by value and letters without regard to case. Plain text order would put "10
    // b.wav" before "2 a.wav" and "B.wav" before "a.wav".
    EXPECT_EQ(names, QStringList({"2 a.wav", "10 b.wav", "a.wav", "B.wav"}));
    EXPECT_EQ(FileCountTree::listSubfolders(folder), QStringList({folder + "/alpha", folder + "/Zed"}));
}

TEST_F(FileCountTreeTest, FolderKeysAreOneSpelling)
{
    // A key ends in exactly one slash, and the root's is not doubled. An empty path stays empty,
    // so it cannot be mistaken for the root.
    EXPECT_EQ(FileCountTree::folderKey("/a/b"), "/a/b/");
    EXPECT_EQ(FileCountTree::folderKey("/a/./b/"), "/a/b/");
    EXPECT_EQ(FileCountTree::folderKey("/"), "/");
    EXPECT_EQ(FileCountTree::folderKey(""), "");
}

// However the clear falls against the count, the tree ends empty: a clear
// after the count deletes it, one during the count stops and drops it.
TEST(FileCountTreeThreadTest, ClearDuringACountLeavesTheTreeEmpty)
{
    QTemporaryDir dir;
    // 200 files spread over 40 branches give the count enough to walk for the clear to have a
    // chance of falling inside it.
    for (int f = 0; f < 40; ++f)
        for (int t = 0; t < 5; ++t)
            touch(QStringLiteral("%1/f%2/g/t%3.mp3").arg(dir.path()).arg(f).arg(t));
    for (int round = 0; round < 5; ++round) {
        FileCountTree tree(mediaFileNamePatterns());
        std::thread counter([&] { tree.addRootFolder(dir.path()); });
        std::thread reader([&] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_LE(tree.doneCount(), tree.totalCount() + 0);
                tree.contains(dir.path() + "/f1");
                tree.isFolderDone(dir.path() + "/f2");
            }
        });
        tree.clear();
        // Both threads use the tree by reference, so they are joined before the final checks and
        // before it is destroyed. Nothing lifts the block set by clear, so a count that starts
        // after it must add nothing either.
        counter.join();
        reader.join();
        EXPECT_EQ(tree.totalCount(), 0);
        EXPECT_FALSE(tree.contains(dir.path()));
    }
}

} // namespace
