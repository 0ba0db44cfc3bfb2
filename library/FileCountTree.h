#pragma once
// How many audio files a scanner's adding jobs will add, per disk folder and
// in total, and how many they have added: what the adding progress shows.
// A folder handed to the scanner is counted once with addRootFolder (one
// node per folder of its tree); each file the adding job stores raises the
// done counts of its folder and of every folder above it.
//
//   FileCountTree tree(mediaFileNamePatterns());
//   tree.addRootFolder("/music");               // walks the whole tree
//   tree.incrementFileCount("/music/house");    // one file of that folder added
//   float shown = float(tree.doneCount()) / float(tree.totalCount());
//
// Folders are listed as the adding job lists them (listAudioFiles,
// listSubfolders). A folder counted on its own and met later inside another
// one being counted is taken over, with its subtree and its done counts.
//
// Threads: counting (addRootFolder) runs on one thread at a time and walks
// the disk without holding the tree's lock; every other call may come from
// any thread. One lock covers the set of nodes and all counters, so clear()
// on another thread never pulls a node from under a reader. clear() also
// marks the tree cancelled: a count in progress stops at its next entry and
// is thrown away, until resetCancelled().

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class FileCountTree;

// One disk folder: its own matching files and the sums over its subtree.
class FileCountNode
{
public:
    FileCountNode(const QString& path, FileCountNode* parent);
    FileCountNode(const FileCountNode&) = delete;
    FileCountNode& operator=(const FileCountNode&) = delete;

    // Counts one own file as added (never beyond ownFiles), here and in
    // every node above; returns the new own done count.
    qint64 increment();

    const QString& path() const { return m_path; }
    FileCountNode* parent() const { return m_parent; }
    qint64 ownFiles() const { return m_ownFiles; }
    qint64 ownDone() const { return m_ownDone; }
    qint64 subtreeTotal() const { return m_subtreeTotal; }
    qint64 subtreeDone() const { return m_subtreeDone; }

private:
    friend class FileCountTree;
    // Raises the subtree sums of this node and every node above.
    void addUpwards(qint64 total, qint64 done);

    const QString m_path; // absolute, "/" separators, trailing "/"
    FileCountNode* m_parent;
    std::vector<FileCountNode*> m_children;
    qint64 m_ownFiles = 0;
    qint64 m_ownDone = 0;
    qint64 m_subtreeTotal = 0;
    qint64 m_subtreeDone = 0;
};

class FileCountTree
{
public:
    // A snapshot of one node's counters; found is false without a node.
    struct Counts
    {
        bool found = false;
        qint64 ownFiles = 0;
        qint64 ownDone = 0;
        qint64 subtreeTotal = 0;
        qint64 subtreeDone = 0;
    };

    explicit FileCountTree(const QStringList& nameFilters);
    ~FileCountTree();
    FileCountTree(const FileCountTree&) = delete;
    FileCountTree& operator=(const FileCountTree&) = delete;

    // "/music/house" and "/music/house/" both give "/music/house/": the key
    // of a folder, made absolute and cleaned.
    static QString folderKey(const QString& path);
    // The files of folder whose names match one of the patterns (any case),
    // hidden ones left out, as absolute paths in the order listeners expect
    // (compareFileNames), so that every run takes them in the same order.
    static QStringList listAudioFiles(const QString& folder, const QStringList& nameFilters);
    // The sub-folders of folder: not hidden, no links, same order.
    static QStringList listSubfolders(const QString& folder);

    // Counts the folder's tree unless the folder is counted already.
    void addRootFolder(const QString& path);
    // True when a node exists for the folder (as a root or inside one).
    bool contains(const QString& path) const;
    Counts counts(const QString& path) const;
    // False without a node; otherwise whether every file of its subtree is done.
    bool isFolderDone(const QString& path) const;
    // One file of the folder added; a folder without a node is logged.
    void incrementFileCount(const QString& path);
    // Every file of the folder's subtree counted as added.
    void completeFolder(const QString& path);
    // Sums over the root nodes.
    qint64 doneCount() const;
    qint64 totalCount() const;

    // Marks the tree cancelled and deletes every node.
    void clear();
    void resetCancelled();
    bool isCancelled() const { return m_cancelled.load(); }

private:
    using NodeMap = QHash<QString, std::shared_ptr<FileCountNode>>;

    // Counts folder (key form) into a node owned by pending; false when the
    // tree was cancelled meanwhile.
    bool countFolder(const QString& key, FileCountNode* parent, NodeMap& pending,
                     std::shared_ptr<FileCountNode>& made);
    qint64 rootSum(qint64 FileCountNode::*counter) const;
    // Moves a registered root node and its subtree from the tree into pending.
    void takeOver(const std::shared_ptr<FileCountNode>& root, NodeMap& pending);

    const QStringList m_nameFilters;
    mutable std::mutex m_mutex; // m_nodes and every node's counters
    NodeMap m_nodes;
    std::mutex m_countMutex; // one count at a time
    std::atomic<bool> m_cancelled{false};
};
