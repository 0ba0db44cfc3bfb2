/*
 * Walks folders on disk into a tree of file counters and keeps each node's subtree sums current,
 * so that overall progress can be read from the roots alone. A count gathers its nodes in a
 * pending map without holding m_mutex during the disk walk, and new nodes enter m_nodes together
 * once the count is complete. The maps own the nodes; the parent and child links between them are
 * plain pointers, so a whole tree has to move or go together. After clear, further counts add
 * nothing until resetCancelled.
 */
#include "library/FileCountTree.h"

#include "media/AudioHelpers.h"
#include "platform/NativePath.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Sorts a listing (in the order of the name bytes) by the names as
// compareFileNames orders them, stably, so that names that compare equal
// (differing only in case) keep one order from run to run; returns the paths.
QStringList sortedPaths(const std::vector<vyr::platform::NativeEntry>& entries)
{
    // Each name is converted once here rather than again in every comparison of the sort.
    std::vector<std::pair<juce::String, QString>> keyed;
    keyed.reserve(entries.size());
    for (const vyr::platform::NativeEntry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        keyed.emplace_back(juce::String::fromUTF8(name.constData(), name.size()), entry.path);
    }
    // The byte order of the listing settles ties: "Song.mp3" stays before "song.mp3", because "S"
    // is the smaller byte.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compareFileNames(a.first, b.first) < 0; });
    QStringList paths;
    paths.reserve(int(keyed.size()));
    for (const auto& entry : keyed)
        paths << entry.second;
    return paths;
}

bool isHiddenName(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

} // namespace

FileCountNode::FileCountNode(const QString& path, FileCountNode* parent) : m_path(path), m_parent(parent) {}

qint64 FileCountNode::increment()
{
    // The limit keeps done from passing total when more files are added than were counted: with 2
    // own files, a third call changes nothing.
    if (m_ownDone < m_ownFiles) {
        ++m_ownDone;
        addUpwards(0, 1);
    }
    return m_ownDone;
}

void FileCountNode::addUpwards(qint64 total, qint64 done)
{
    // Starts at this node itself, so its own subtree sums change along with those of its
    // ancestors. Once the node is in the tree, the caller must hold the tree's m_mutex.
    for (FileCountNode* node = this; node != nullptr; node = node->m_parent) {
        node->m_subtreeTotal += total;
        node->m_subtreeDone += done;
    }
}

FileCountTree::FileCountTree(const QStringList& nameFilters) : m_nameFilters(nameFilters) {}

FileCountTree::~FileCountTree()
{
    clear();
}

QString FileCountTree::folderKey(const QString& path)
{
    // An empty path keeps an empty key, which addRootFolder ignores.
    if (path.isEmpty())
        return QString();
    QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The disk root already ends with a slash after cleaning, so its key stays "/" and does not
    // become "//".
    if (!key.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    return key;
}

QStringList FileCountTree::listAudioFiles(const QString& folder, const QStringList& nameFilters)
{
    // Listed as bytes, so that names which are not UTF-8 are kept (Qt's own
    // listing leaves them out). Hidden files stay out; the patterns ignore
    // case, so "X.MP3" is an mp3.
    std::vector<vyr::platform::NativeEntry> files;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (vyr::platform::NativeEntry& entry : vyr::platform::listNativeFolder(absolute))
        if (entry.isFile && !isHiddenName(entry.name) && QDir::match(nameFilters, entry.name))
            files.push_back(std::move(entry));
    return sortedPaths(files);
}

QStringList FileCountTree::listSubfolders(const QString& folder)
{
    std::vector<vyr::platform::NativeEntry> folders;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // Leaving out links also keeps countFolder's recursion finite, as a link to a folder above
    // would lead it round in a circle.
    for (vyr::platform::NativeEntry& entry : vyr::platform::listNativeFolder(absolute))
        if (entry.isDir && !entry.isSymLink && !isHiddenName(entry.name))
            folders.push_back(std::move(entry));
    return sortedPaths(folders);
}

void FileCountTree::addRootFolder(const QString& path)
{
    const QString key = folderKey(path);
    if (key.isEmpty())
        return;
    // Taken before the contains check, so that two threads handing in the same folder cannot both
    // count it. The order is m_countMutex first, then m_mutex; contains locks m_mutex itself and
    // must be called without it.
    std::lock_guard<std::mutex> counting(m_countMutex);
    if (contains(key))
        return;
    NodeMap pending;
    std::shared_ptr<FileCountNode> root;
    const bool counted = countFolder(key, nullptr, pending, root);
    std::lock_guard<std::mutex> hold(m_mutex);
    // A clear() after the count keeps the tree empty: the count is dropped.
    if (!counted || m_cancelled.load())
        return;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        m_nodes.insert(it.key(), it.value());
}

// Works depth first: a child's sums are complete before they are added to its parent. A folder
// with 3 own files and subfolders holding 5 and 2 ends with a subtree total of 10. On false,
// pending may hold part of a tree, which the caller drops.
bool FileCountTree::countFolder(const QString& key, FileCountNode* parent, NodeMap& pending,
                                std::shared_ptr<FileCountNode>& made)
{
    if (m_cancelled.load())
        return false;
    auto node = std::make_shared<FileCountNode>(key, parent);
    node->m_ownFiles = listAudioFiles(key, m_nameFilters).size();
    node->m_subtreeTotal = node->m_ownFiles;
    pending.insert(key, node);

    for (const QString& subfolder : listSubfolders(key)) {
        if (m_cancelled.load())
            return false;
        const QString subKey = folderKey(subfolder);
        std::shared_ptr<FileCountNode> existing;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            existing = m_nodes.value(subKey);
            if (existing && existing->m_parent == nullptr)
                takeOver(existing, pending);
        }
        std::shared_ptr<FileCountNode> child;
        if (existing) {
            // A node inside another counted tree stays there: its files
            // would otherwise count twice.
            if (existing->m_parent != nullptr)
                continue;
            existing->m_parent = node.get();
            child = existing;
        } else if (!countFolder(subKey, node.get(), pending, child)) {
            return false;
        }
        node->m_children.push_back(child.get());
        node->m_subtreeTotal += child->m_subtreeTotal;
        // Only a child taken over from an earlier count can bring done files along; freshly
        // counted ones start at 0.
        node->m_subtreeDone += child->m_subtreeDone;
    }
    made = node;
    return true;
}

// The caller holds m_mutex. An explicit stack replaces recursion, and each shared pointer goes
// straight from one map to the other, which keeps the node alive while its children are read.
void FileCountTree::takeOver(const std::shared_ptr<FileCountNode>& root, NodeMap& pending)
{
    std::vector<FileCountNode*> walk{root.get()};
    while (!walk.empty()) {
        FileCountNode* node = walk.back();
        walk.pop_back();
        pending.insert(node->m_path, m_nodes.take(node->m_path));
        walk.insert(walk.end(), node->m_children.begin(), node->m_children.end());
    }
}

bool FileCountTree::contains(const QString& path) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_nodes.contains(folderKey(path));
}

FileCountTree::Counts FileCountTree::counts(const QString& path) const
{
    // All four numbers are copied under one lock, so they belong to the same moment.
    Counts counts;
    std::lock_guard<std::mutex> hold(m_mutex);
    const std::shared_ptr<FileCountNode> node = m_nodes.value(folderKey(path));
    if (node) {
        counts.found = true;
        counts.ownFiles = node->m_ownFiles;
        counts.ownDone = node->m_ownDone;
        counts.subtreeTotal = node->m_subtreeTotal;
        counts.subtreeDone = node->m_subtreeDone;
    }
    return counts;
}

bool FileCountTree::isFolderDone(const QString& path) const
{
    const Counts node = counts(path);
    // A folder whose subtree has no matching files counts as done, since 0 equals 0.
    return node.found && node.subtreeDone == node.subtreeTotal;
}

void FileCountTree::incrementFileCount(const QString& path)
{
    // Held for the whole climb to the root, so no reader sees a folder raised but its parents not
    // yet.
    std::lock_guard<std::mutex> hold(m_mutex);
    const std::shared_ptr<FileCountNode> node = m_nodes.value(folderKey(path));
    if (node)
        node->increment();
    else
        qWarning("Tried to increment count of files for Dir which does Not Exist: %s", path.toLocal8Bit().constData());
}

void FileCountTree::completeFolder(const QString& path)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    const std::shared_ptr<FileCountNode> node = m_nodes.value(folderKey(path));
    if (!node)
        return;
    // Each node of the subtree takes what is missing below it; the nodes
    // above take the whole missing amount.
    struct Completer
    {
        // Returns how much the subtree's done sum grew. With 4 own files, 1 done, and a child with
        // 5 files, 2 done, the child adds 3 and the node 3 of its own: its sum goes from 3 to 9
        // and 6 is returned. A second call adds 0.
        static qint64 complete(FileCountNode* n)
        {
            qint64 added = n->m_ownFiles - n->m_ownDone;
            n->m_ownDone = n->m_ownFiles;
            for (FileCountNode* child : n->m_children)
                added += complete(child);
            n->m_subtreeDone += added;
            return added;
        }
    };
    const qint64 added = Completer::complete(node.get());
    // Starts at the parent because complete has already raised this node's own sum.
    if (node->m_parent != nullptr)
        node->m_parent->addUpwards(0, added);
}

// A root's subtree sums already include its descendants, so adding the other nodes would count
// their files again.
qint64 FileCountTree::rootSum(qint64 FileCountNode::*counter) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    qint64 sum = 0;
    for (const std::shared_ptr<FileCountNode>& node : m_nodes)
        if (node->m_parent == nullptr)
            sum += (*node).*counter;
    return sum;
}

qint64 FileCountTree::doneCount() const
{
    return rootSum(&FileCountNode::m_subtreeDone);
}

qint64 FileCountTree::totalCount() const
{
    return rootSum(&FileCountNode::m_subtreeTotal);
}

void FileCountTree::clear()
{
    // Set before the nodes are taken: a count about to finish either sees the flag under m_mutex
    // and drops its nodes, or has already inserted them and they are swapped out below.
    m_cancelled.store(true);
    NodeMap gone;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Swapped out so that the nodes are destroyed after the lock is released, and readers do
        // not wait for it.
        gone.swap(m_nodes);
    }
}

// Call this only after a cancelled count has returned; a count that has not yet looked at the flag
// would otherwise carry on.
void FileCountTree::resetCancelled()
{
    m_cancelled.store(false);
}
