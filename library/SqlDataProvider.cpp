/*
 * Serves folders and songs from a database, asking the controller for an engine in each operation
 * that needs one. Reads hand on what the engine finds; writes run their statements and finish
 * through commitWork, so a step that fails earlier leaves them uncommitted. The current folder is
 * shared state: cd sets it, listing, counting and moving songs need it, and new folders take it as
 * their parent.
 */
#include "library/SqlDataProvider.h"

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"

#include <QDebug>
#include <QSet>

#include <limits>

SqlDataProvider::SqlDataProvider(DatabaseController* controller, QObject* parent)
    : IDataProvider(parent), m_controller(controller)
{
}

SqlDataProvider::~SqlDataProvider() = default;

QSharedPointer<DatabaseEngine> SqlDataProvider::createEngine() const
{
    return m_controller ? m_controller->createEngine() : QSharedPointer<DatabaseEngine>();
}

bool SqlDataProvider::commitWork(DatabaseEngine& engine)
{
    // Catches failures of statements whose own result was not checked, such as the inserts in
    // addFolder and addUniqueFolder.
    return !engine.hasFailed() && engine.commit();
}

bool SqlDataProvider::changeAndCleanUp(const std::function<bool(DatabaseEngine&)>& work) const
{
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    // Stops at the first false: songs are cleaned up after successful work, and the commit comes
    // last so that it covers both.
    return engine && work(*engine) && engine->cleanUpSongs() && commitWork(*engine);
}

bool SqlDataProvider::fetchFolders(QVector<FolderPtr>& out)
{
    if (!m_currentFolder)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    return engine && engine->childFolders(m_currentFolder->id(), out);
}

FolderPtr SqlDataProvider::currentFolder() const
{
    return m_currentFolder;
}

FolderPtr SqlDataProvider::rootFolder() const
{
    return m_rootFolder;
}

FolderPtr SqlDataProvider::folderForPath(const QString& path)
{
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    return engine ? engine->folderByPath(path) : FolderPtr();
}

namespace {

FolderPtr recordCopy(const FolderPtr& folder)
{
    if (!folder)
        return FolderPtr();
    // A separate object, so that later changes to one provider's folder do not show in the
    // other's.
    FolderPtr copy(new Folder(folder->path()));
    copy->setId(folder->id());
    copy->setParentId(folder->parentId());
    copy->setName(folder->name());
    copy->setIconType(folder->iconType());
    copy->setHasChildren(folder->hasChildren());
    copy->setHasMissingFiles(folder->hasMissingFiles());
    return copy;
}

} // namespace

void SqlDataProvider::copyFoldersFrom(const SqlDataProvider& original)
{
    m_rootFolder = recordCopy(original.m_rootFolder);
    // Keeps the identity of the two pointers: when the original stands in its root, the copy's
    // current folder is its own root object, not a second copy.
    m_currentFolder = original.m_currentFolder == original.m_rootFolder ? m_rootFolder
                                                                         : recordCopy(original.m_currentFolder);
}

bool SqlDataProvider::cd(FolderPtr folder)
{
    if (folder && !folder->path().startsWith(prefix()))
        qCritical().noquote() << "SqlDataProvider::cd(). Invalid folder " + folder->path();
    // A folder with id 0 is replaced by the one stored under its path, because the queries below
    // go by id. A null folder is accepted and leaves no current folder; fetchSongs then returns
    // false and songsCount -1.
    if (folder && folder->id() == 0)
        folder = folderForPath(folder->path());
    m_currentFolder = folder;
    return true;
}

bool SqlDataProvider::fetchSongs(SongsVector& out, SongPtr after, int maxCount)
{
    if (!m_currentFolder)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    return engine && engine->fetchSongs(m_currentFolder, after, maxCount, out);
}

bool SqlDataProvider::fetchAllSongs(SongsVector& out)
{
    return fetchSongs(out, SongPtr(), std::numeric_limits<int>::max());
}

int SqlDataProvider::songsCount()
{
    if (!m_currentFolder)
        return -1;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    return engine ? engine->relationCount(m_currentFolder) : -1;
}

bool SqlDataProvider::hasSongs(const FolderPtr& folder)
{
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    // One song is enough to tell, so the limit of 1 spares reading the whole folder.
    SongsVector first;
    return engine && engine->fetchSongs(folder, SongPtr(), 1, first) && !first.isEmpty();
}

FolderPtr SqlDataProvider::addFolder(const QString& path)
{
    if (path.isEmpty())
        return FolderPtr();
    QString stored = path;
    if (!stored.startsWith(prefix())) {
        qCritical().noquote() << "SqlDataProvider::addFolder(). Invalid folder path: " + path;
        stored.prepend(prefix());
    }
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return FolderPtr();
    // A stored path is refused silently by the unique index, and the
    // existing row is the answer: so every start finds the same root row.
    engine->insertFolder(stored, m_currentFolder ? m_currentFolder->id() : 0);
    const FolderPtr folder = engine->folderByPath(stored);
    return folder && commitWork(*engine) ? folder : FolderPtr();
}

FolderPtr SqlDataProvider::addUniqueFolder(const QString& path)
{
    if (path.isEmpty())
        return FolderPtr();
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return FolderPtr();
    // Tries the plain path, then the suffixes 1 to 100. With "Mix" and "Mix (1)" stored, n = 2
    // gives "Mix (2)". When all 101 names are taken, the result is null.
    for (int n = 0; n <= 100; ++n) {
        const QString candidate = n == 0 ? path : QStringLiteral("%1 (%2)").arg(path).arg(n);
        if (engine->folderByPath(candidate))
            continue;
        // A null lookup may also come from a failed query, which must not pass for a free name.
        if (engine->hasFailed())
            return FolderPtr();
        engine->insertFolder(candidate, m_currentFolder ? m_currentFolder->id() : 0);
        const FolderPtr folder = engine->folderByPath(candidate);
        return folder && commitWork(*engine) ? folder : FolderPtr();
    }
    return FolderPtr();
}

bool SqlDataProvider::renameFolder(FolderPtr folder, const QString& path)
{
    if (!folder || path.isEmpty())
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine || !engine->setFolderPath(folder->id(), path) || !movePathsBelow(*engine, folder, path)
        || !commitWork(*engine))
        return false;
    // Set after the commit: movePathsBelow still needs the old path to build its stem, and a
    // failed rename must leave the caller's folder unchanged.
    folder->setPath(path);
    return true;
}

bool SqlDataProvider::movePathsBelow(DatabaseEngine& engine, const FolderPtr& folder, const QString& path)
{
    // Sub-crates are found by their paths: they move with their parent's name.
    const QString oldStem = folder->path() + QLatin1Char('/');
    const QString newStem = path + QLatin1Char('/');
    // Descends by id, so rewriting a parent's path first does not hide its children from the walk.
    QVector<qint64> pending{folder->id()};
    QSet<qint64> seen{folder->id()};
    while (!pending.isEmpty()) {
        QVector<FolderPtr> children;
        if (!engine.childFolders(pending.takeLast(), children))
            return false;
        for (const FolderPtr& child : qAsConst(children)) {
            if (seen.contains(child->id())) // a damaged file's loop
                continue;
            seen.insert(child->id());
            pending << child->id();
            // Renaming "A/B" to "A/C" turns "A/B/D" into "A/C/D": the stem "A/B/" is 4 characters
            // long and mid(4) leaves "D". A child outside the old stem keeps its path, but its own
            // children are still visited.
            if (child->path().startsWith(oldStem)
                && !engine.setFolderPath(child->id(), newStem + child->path().mid(oldStem.size())))
                return false;
        }
    }
    return true;
}

bool SqlDataProvider::moveSong(SongPtr anchor, SongPtr moved, bool after)
{
    if (!m_currentFolder || !anchor || !moved)
        return false;
    // Moving a song next to itself succeeds without touching the database.
    if (anchor->id() == moved->id())
        return true;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return false;
    const int from = engine->positionOf(m_currentFolder->id(), moved->id());
    const int at = engine->positionOf(m_currentFolder->id(), anchor->id());
    if (from == -1 || at == -1)
        return false;
    // The target is counted before the song is taken out: an anchor at 4 gives 4 for before and 5
    // for after, wherever the moved song stands. moveRelation gets both positions unadjusted.
    const int to = after ? at + 1 : at;
    return engine->moveRelation(m_currentFolder->id(), from, to) && commitWork(*engine);
}

// Needs no current folder: the songs go to the engine as given, and without an engine nothing
// happens.
void SqlDataProvider::updateSongs(const SongsVector& songs)
{
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return;
    engine->updateEditedSongs(songs);
    commitWork(*engine);
}
