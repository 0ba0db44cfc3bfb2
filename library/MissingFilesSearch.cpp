/*
 * Looks for song files that have gone missing and moves their database relations to the file
 * found. reportMissingSongs() collects songs and asks the user once; the answer sends each song to
 * a disk walk on a pool thread or to a file dialog, or drops it, and both searches end in
 * replaceSong(). A walk leaves UI and database work to the main thread by posting calls into a
 * locked queue, which runPosted() empties. Each walk shares an Exchange with that thread, through
 * which answers and cancellation reach it while it waits.
 */
#include "library/MissingFilesSearch.h"

#include "library/BusyCounterGuard.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/FolderCall.h"

#include "engine/KeepUntilExit.h"
#include "platform/DeviceSnapshot.h"
#include "platform/MountPoints.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Debug lines of the search carry the local time at their end.
void searchLog(const QString& text)
{
    qDebug().noquote() << text + QStringLiteral("[") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                              QStringLiteral("] ");
}

bool isPseudoFileSystemPath(const QString& point)
{
    for (const char* tree : {"/proc", "/sys", "/dev", "/run"}) {
        const QLatin1String root(tree);
        // The slash keeps the match to whole path components: "/dev" and "/dev/shm" match,
        // "/development" does not.
        if (point == root || point.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

// An inode number is unique only within its device, so both together identify a directory whatever
// path led to it. The ordering exists for std::set.
struct DirectoryId
{
    dev_t device;
    ino_t inode;
    bool operator<(const DirectoryId& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// Walks depth first, testing each folder for the file name before going into its subfolders; the
// first candidate that the accept callback takes ends the walk. The scope and both callbacks are
// held by reference, so they must outlive the walker.
class Walker
{
public:
    Walker(const QString& fileName, const SearchScope& scope, const std::function<bool(const QString&)>& accept,
           const std::function<bool()>& cancelled)
        : m_fileName(fileName), m_scope(scope), m_accept(accept), m_cancelled(cancelled)
    {
    }

    QString walk()
    {
        for (const QString& root : m_scope.roots) {
            // Running out of the folder budget under one root also ends the search for the roots
            // after it.
            if (m_cancelled() || m_exhausted)
                return QString();
            const QString found = folder(QDir::cleanPath(root), 0, true);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }

private:
    QString folder(const QString& path, int depth, bool isRoot)
    {
        if (m_cancelled() || m_exhausted)
            return QString();
        struct stat info;
        const QByteArray local = QFile::encodeName(path);
        // lstat does not follow links, so a root that is itself a symbolic link is passed over, as
        // is a folder that has vanished or cannot be read.
        if (::lstat(local.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return QString();
        // A search root may be a pseudo file system only by being one itself;
        // below a root, those trees are passed over.
        if (!isRoot && isPseudoFileSystemPath(path))
            return QString();
        // Overlapping roots are common: with the home folder first and "/" after it, the second
        // walk reaches home again and stops there. Bind mounts of a folder already seen are caught
        // the same way.
        if (!m_visited.insert({info.st_dev, info.st_ino}).second)
            return QString();
        // The limit counts folders over all roots together. With a limit of 3, the fourth new
        // folder sets m_exhausted and is not searched itself.
        if (++m_directories > m_scope.maxDirectories) {
            searchLog(QStringLiteral("Missing file search stops after %1 folders ").arg(m_scope.maxDirectories));
            m_exhausted = true;
            return QString();
        }

        // Only "/" still ends in a slash after cleaning; without the test its candidates would
        // begin with "//".
        const QString candidate = (path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/')) + m_fileName;
        struct stat entry;
        // A link or folder of the right name is not offered. The accept callback comes last
        // because it may block until the user answers; a refusal lets the walk go on from here.
        if (::lstat(QFile::encodeName(candidate).constData(), &entry) == 0 && S_ISREG(entry.st_mode) &&
            m_accept(candidate))
            return candidate;

        // The file test above has already run, so folders at the limit are still searched, just
        // not entered further. With maxDepth 2, a root (0), its children (1) and grandchildren (2)
        // are looked at, and nothing below.
        if (depth >= m_scope.maxDepth) {
            if (!m_depthLogged)
                searchLog(QStringLiteral("Missing file search goes no deeper than %1 folders below %2 ")
                              .arg(m_scope.maxDepth)
                              .arg(path));
            m_depthLogged = true;
            return QString();
        }
        // Links are left out so that the walk cannot be led out of the root or round in circles.
        // Sorting by name makes the order of offers repeatable.
        const QStringList children =
            QDir(path).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                 QDir::Name);
        for (const QString& child : children) {
            if (m_cancelled())
                return QString();
            const QString found = folder(QDir(path).filePath(child), depth + 1, false);
            if (!found.isEmpty())
                return found;
        }
        return QString();
    }

    const QString m_fileName;
    const SearchScope& m_scope;
    const std::function<bool(const QString&)>& m_accept;
    const std::function<bool()>& m_cancelled;
    std::set<DirectoryId> m_visited;
    qint64 m_directories = 0;
    bool m_exhausted = false;
    bool m_depthLogged = false;
};

} // namespace

// Builds the list from its arguments alone. Home comes first, so it is searched before the mounts,
// and a mount point equal to an earlier root is not added again.
QStringList defaultSearchRoots(const QString& home, const std::vector<std::string>& mounts)
{
    QStringList roots;
    if (!home.isEmpty())
        roots << QDir::cleanPath(home);
    for (const std::string& mount : mounts) {
        // "<source> <mount point>"; the point may hold blanks, a device path does not.
        const size_t blank = mount.find(' ');
        // Splitting at the first blank keeps later ones in the mount point: "/dev/sdb1 /media/My
        // Disk" gives "/media/My Disk". Entries whose source is not a local device, such as
        // network shares, are dropped.
        if (blank == std::string::npos || !vyr::platform::namesLocalDevice(mount.substr(0, blank)))
            continue;
        const QString point = QDir::cleanPath(QString::fromStdString(mount.substr(blank + 1)));
        if (point == QLatin1String("/proc") || point == QLatin1String("/sys") || point == QLatin1String("/dev") ||
            point == QLatin1String("/run") || roots.contains(point))
            continue;
        roots << point;
    }
    return roots;
}

QStringList defaultSearchRoots()
{
    return defaultSearchRoots(QDir::homePath(), vyr::platform::takeMountSnapshot().mounts);
}

// --- automatic search ---

SongAutosearch::SongAutosearch(MissingFilesSearch* owner, SongPtr song, SearchScope scope,
                               vyr::ref_ptr<Property> busyCounter)
    : m_owner(owner),
      m_posts(owner->m_posts),
      m_song(std::move(song)),
      m_scope(std::move(scope)),
      m_busy(new BusyCounterGuard(std::move(busyCounter))),
      m_exchange(std::make_shared<Exchange>())
{
    // Pairs with the acquire load at the start of run(), ordering the constructor's writes before
    // the pool thread's reads.
    m_published.store(true, std::memory_order_release);
}

SongAutosearch::~SongAutosearch() = default;

bool SongAutosearch::isCancelled() const
{
    // cancelSearches() sets the flag from another thread under this same lock.
    std::lock_guard<std::mutex> hold(m_exchange->lock);
    return m_exchange->cancelled;
}

QString SongAutosearch::searchFolders(const QString& fileName, const SearchScope& scope,
                                      const std::function<bool(const QString&)>& accept,
                                      const std::function<bool()>& cancelled)
{
    // With an empty name every candidate would be the folder itself, so the walk would visit
    // everything and find nothing.
    if (fileName.isEmpty())
        return QString();
    return Walker(fileName, scope, accept, cancelled).walk();
}

void SongAutosearch::run()
{
    m_published.load(std::memory_order_acquire);
    walk();
    // The busy count goes down on the main thread, where it went up: the
    // counter's steps are not safe from several threads at once.
    std::shared_ptr<BusyCounterGuard> busy(m_busy.release());
    // The call does nothing; its capture is the point. The guard is destroyed with the queue's
    // calls, and as this is posted last, the result posted by walk() is handled before the count
    // drops. It is a shared_ptr because std::function needs a copyable capture.
    MissingFilesSearch::post(m_posts, [busy] {});
}

void SongAutosearch::walk()
{
    const QString& path = m_song->path();
    m_fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    searchLog(QStringLiteral("Starting search ") + m_fileName);
    const QString found = searchFolders(
        m_fileName, m_scope, [this](const QString& candidate) { return offer(candidate); },
        [this] { return isCancelled(); });
    if (!found.isEmpty()) {
        const QString provider = m_song->provider();
        const QString oldPath = m_song->path();
        // The strings are copied because the search may be gone when the call runs. The owner
        // pointer holds, since the call is run by the owner's own runPosted().
        MissingFilesSearch::post(m_posts, [owner = m_owner, provider, oldPath, found] { owner->onFileFound(provider, oldPath, found); });
        return;
    }
    // A cancelled walk also returns an empty path, and then the user is told nothing.
    if (!isCancelled()) {
        const QString name = m_fileName;
        MissingFilesSearch::post(m_posts, [owner = m_owner, name] {
            if (owner->m_ui)
                owner->m_ui->tellNotFound(name);
        });
    }
    searchLog(QStringLiteral("Missing file not found: ") + m_song->path());
}

// Runs on the pool thread and blocks it until the user answers or the search is cancelled. Each
// offer takes a new question number, and the answer carries that number back.
bool SongAutosearch::offer(const QString& path)
{
    const std::shared_ptr<Exchange> exchange = m_exchange;
    int question;
    {
        std::lock_guard<std::mutex> hold(exchange->lock);
        if (exchange->cancelled)
            return false;
        question = ++exchange->question;
        exchange->accepted = false;
    }
    // The answer, whenever and on whatever thread it comes, is kept for this
    // question; one that comes before the wait begins is not lost.
    const auto answer = [exchange, question](bool accepted) {
        std::lock_guard<std::mutex> hold(exchange->lock);
        // Drops a late answer to an earlier question and a second answer to this one: if question
        // 2 is open, an answer made for question 1 changes nothing.
        if (exchange->question != question || exchange->answered == question)
            return;
        exchange->accepted = accepted;
        exchange->answered = question;
        exchange->changed.notify_all();
    };
    const QString name = m_fileName;
    // If the offer cannot be shown, it is answered with no at once; otherwise the walk would wait
    // for an answer that nobody can give.
    MissingFilesSearch::post(m_posts, [owner = m_owner, path, name, answer] {
        const bool shown = owner->m_ui && owner->m_ui->offerFile(path, name, [answer](int choice) { answer(choice == 1); });
        if (!shown)
            answer(false);
    });
    std::unique_lock<std::mutex> hold(exchange->lock);
    // The predicate is tested before sleeping, so an answer or cancellation that came in between
    // returns immediately.
    exchange->changed.wait(hold, [&] { return exchange->answered == question || exchange->cancelled; });
    return exchange->answered == question && exchange->accepted && !exchange->cancelled;
}

// --- manual search ---

SongManualSearch::SongManualSearch(SongPtr song, const QStringList& nameFilters, QObject* parent)
    : QObject(parent), m_song(std::move(song)), m_nameFilters(nameFilters)
{
}

bool SongManualSearch::open(MissingFilesUi* ui)
{
    searchLog(QStringLiteral("Search missing file manually: ") + m_song->path() +
              QStringLiteral(". Create open file dialog"));
    if (!ui)
        return false;
    // The dialog opens where the missing file was.
    const QString directory = QFileInfo(m_song->path()).path();
    // The dialog may answer after this search has been deleted; the guarded pointer then makes the
    // answer a no-op.
    QPointer<SongManualSearch> self(this);
    return ui->pickFile(directory, m_nameFilters, [self](const QString& file) {
        if (self)
            self->dialogFinished(file);
    });
}

void SongManualSearch::dialogFinished(const QString& fileSelected)
{
    searchLog(QStringLiteral("Open file dialog result: ") + fileSelected);
    const QFileInfo picked(fileSelected);
    // A cancelled dialog (empty) or a file that is not there changes nothing.
    // The file is looked at on its folder's own thread: one whose folder
    // stopped answering since the dialog listed it is taken as listed.
    bool isFile = !fileSelected.isEmpty();
    if (isFile) {
        // Starts as true so that a look which does not end in time leaves the file accepted. It is
        // shared because such a look may still store its result after this function has returned.
        const auto look = std::make_shared<std::atomic<bool>>(true);
        runFolderCallWithin(
            picked.path(), "looking at a file picked for a missing one",
            [look, fileSelected] { look->store(QFileInfo(fileSelected).isFile()); },
            MissingFilesSearch::PickedFileWaitMs);
        isFile = look->load();
    }
    // Emitted before finished(), so the replacement is made before the owner opens the next
    // dialog.
    if (isFile)
        emit fileFound(m_song->provider(), m_song->path(), picked.absoluteFilePath());
    emit finished();
    // Deletion is deferred because the object is still inside its own callback and signal here.
    deleteLater();
}

// --- the search ---

MissingFilesSearch::MissingFilesSearch(MissingFilesUi* ui, DatabaseController* controller,
                                       const QStringList* nameFilters, vyr::ref_ptr<Property> busyCounter,
                                       QObject* parent)
    : QObject(parent),
      m_ui(ui),
      m_controller(controller),
      m_nameFilters(nameFilters),
      m_busyCounter(std::move(busyCounter)),
      m_posts(std::make_shared<MissingFilesPosts>()),
      m_searchPool(new QThreadPool)
{
    m_posts->owner = this;
    // Direct, so that emitting the signal has marked the searches as cancelled by the time emit
    // returns. The destructor relies on this before it waits.
    connect(this, &MissingFilesSearch::cancelAutosearch, this, &MissingFilesSearch::cancelSearches,
            Qt::DirectConnection);
}

MissingFilesSearch::~MissingFilesSearch()
{
    // Must come before the wait: a walk blocked in offer() needs this thread for its answer, and
    // this thread is about to block.
    emit cancelAutosearch();
    const bool ended = m_searchPool->waitForDone(EndWaitMs);
    // What the searches left for the main thread is dropped here (their busy
    // counts go down with it); what a walk left to end by itself leaves
    // later is kept unrun.
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(m_posts->lock);
        // From here on post() keeps calls unrun instead of queueing them. The swapped calls are
        // destroyed after the lock is released, at the end of this destructor.
        m_posts->owner = nullptr;
        calls.swap(m_posts->calls);
    }
    if (!ended) {
        qWarning("Quit: given up on the missing-files search, whose folder did not answer within %d ms", EndWaitMs);
        // Destroying a QThreadPool waits for its threads, so a pool with a stuck walk would hang
        // the exit here; it is handed over instead.
        keepUntilExit(std::move(m_searchPool));
    }
}

void MissingFilesSearch::cancelSearches()
{
    std::vector<std::weak_ptr<SongAutosearch::Exchange>> searches;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The list is taken out first so that m_mutex is not held while an exchange is locked.
        // Entries that no longer lock belong to searches already gone.
        searches.swap(m_searches);
    }
    for (const std::weak_ptr<SongAutosearch::Exchange>& weak : searches)
        if (const std::shared_ptr<SongAutosearch::Exchange> exchange = weak.lock()) {
            std::lock_guard<std::mutex> hold(exchange->lock);
            exchange->cancelled = true;
            exchange->changed.notify_all();
        }
}

void MissingFilesSearch::post(const std::shared_ptr<MissingFilesPosts>& posts, std::function<void()> call)
{
    // The calls travel in a queue of ours rather than inside Qt's event, so
    // that their hand-over is ordered by a lock the thread checker sees. A
    // call for an ended search is neither run nor destroyed here: it may
    // hold a busy count, which steps on the main thread alone.
    std::lock_guard<std::mutex> hold(posts->lock);
    if (!posts->owner) {
        keepUntilExit(std::move(call));
        return;
    }
    posts->calls.push_back(std::move(call));
    // Done while the lock is held, since the destructor needs the same lock to clear the owner;
    // the pointer therefore stays valid for this call.
    QMetaObject::invokeMethod(posts->owner, "runPosted", Qt::QueuedConnection);
}

void MissingFilesSearch::runPosted()
{
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> hold(m_posts->lock);
        // One run takes everything queued, so the events of further posts may find nothing left.
        // The calls run without the lock, as they may take long and pool threads must still be
        // able to post.
        calls.swap(m_posts->calls);
    }
    for (const std::function<void()>& call : calls)
        call();
}

void MissingFilesSearch::reportMissingSong(SongPtr song)
{
    reportMissingSongs(SongsVector{std::move(song)});
}

void MissingFilesSearch::reportMissingSongs(const SongsVector& songs)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const SongPtr& song : songs) {
            if (!song || m_handledPaths.contains(song->fullPath()))
                continue;
            m_pendingSongs << song;
            searchLog(QStringLiteral("Media file doesn't exists:") + song->fullPath());
        }
        // While a question is open, further songs only join the list; the one answer covers them
        // as well.
        if (m_dialogOpen || m_pendingSongs.isEmpty())
            return;
        m_dialogOpen = true;
    }
    QPointer<MissingFilesSearch> self(this);
    // Asked without the lock, because an answer given from inside ask() would lock m_mutex again
    // in missingFilesDialogFinished() and deadlock.
    const bool shown = m_ui && m_ui->ask([self](int choice) {
        if (self)
            self->missingFilesDialogFinished(choice);
    });
    if (!shown) {
        // Nothing was asked: the songs are not counted as put before the user.
        searchLog(QStringLiteral("Missing file search. The question cannot be shown "));
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_dialogOpen) {
            m_pendingSongs.clear();
            m_dialogOpen = false;
        }
    }
}

void MissingFilesSearch::missingFilesDialogFinished(int choice)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_dialogOpen)
        return; // an answer without a question (or a second one)
    while (!m_pendingSongs.isEmpty()) {
        const SongPtr song = m_pendingSongs.takeFirst();
        // Released for each song because startAutosearch() locks m_mutex itself. Songs reported
        // meanwhile are appended, and since m_dialogOpen is still set, this loop takes them too.
        hold.unlock();
        if (choice == MissingFilesUi::Autoscan)
            startAutosearch(song);
        else if (choice == MissingFilesUi::Manual)
            queueManualSearch(song);
        hold.lock();
        // Recorded whatever the choice was, so a song the user declined is not asked about again.
        m_handledPaths.insert(song->fullPath());
    }
    m_dialogOpen = false;
    hold.unlock();
    openNextManualSearch();
}

void MissingFilesSearch::setSearchScope(const SearchScope& scope)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_scope = scope;
    m_scopeSet = true;
}

SearchScope MissingFilesSearch::searchScope() const
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_scopeSet)
            return m_scope;
    }
    // Without a set scope the roots are worked out afresh for each call, so a drive mounted since
    // the last search is included. This happens outside the lock.
    SearchScope scope;
    scope.roots = defaultSearchRoots();
    return scope;
}

int MissingFilesSearch::activeSearches() const
{
    return m_searchPool->activeThreadCount();
}

void MissingFilesSearch::startAutosearch(const SongPtr& song)
{
    if (!song)
        return;
    auto* search = new SongAutosearch(this, song, searchScope(), m_busyCounter);
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_searches.erase(std::remove_if(m_searches.begin(), m_searches.end(),
                                        [](const std::weak_ptr<SongAutosearch::Exchange>& w) { return w.expired(); }),
                         m_searches.end());
        // Registered before it starts, so that a cancellation reaches a search still waiting for a
        // pool thread. Only a weak reference is kept; expired ones are cleared out above.
        m_searches.push_back(search->exchange());
    }
    m_searchPool->start(search, 0);
}

void MissingFilesSearch::queueManualSearch(const SongPtr& song)
{
    if (song)
        m_manualQueue << song;
}

void MissingFilesSearch::openNextManualSearch()
{
    // One dialog at a time: the next opens when the previous has answered.
    while (!m_manualOpen && !m_manualQueue.isEmpty()) {
        auto* search = new SongManualSearch(m_manualQueue.takeFirst(), m_nameFilters ? *m_nameFilters : QStringList(),
                                            parent() ? parent() : this);
        connect(search, &SongManualSearch::fileFound, this, &MissingFilesSearch::onFileFound);
        // Connected before open(), so an answer that comes from within it is not missed.
        connect(search, &SongManualSearch::finished, this, [this] {
            m_manualOpen = false;
            openNextManualSearch();
        });
        m_manualOpen = true;
        if (!search->open(m_ui)) {
            m_manualOpen = false;
            delete search;
        }
    }
}

void MissingFilesSearch::onFileFound(const QString& provider, const QString& oldFullPath,
                                     const QString& foundFullPath)
{
    replaceSong(provider, oldFullPath, foundFullPath);
}

bool MissingFilesSearch::replaceSong(const QString& provider, const QString& oldPath, const QString& foundPath)
{
    bool replaced = false;
    if (m_controller && !foundPath.isEmpty()) {
        BusyCounterGuard busy(m_busyCounter);
        if (const QSharedPointer<DatabaseEngine> engine = m_controller->createEngine()) {
            // The row for the found file must exist before its id is asked for in the next step.
            engine->insertSong(SongPtr(new Song(provider, foundPath))); // an existing row simply stays
            const qint64 newId = engine->songId(foundPath);
            const qint64 oldId = newId < 0 ? -1 : engine->songId(oldPath);
            // The order matters: relations move from the old id to the new one, say 7 to 12,
            // before unused songs are cleaned up. Any failing step stops the chain, so commit() is
            // reached only when all before it succeeded; a missing id (-1) stops it at the start.
            replaced = oldId >= 0 && engine->replaceSongInRelations(oldId, newId) && engine->cleanUpSongs() &&
                       !engine->hasFailed() && engine->commit();
        }
    }
    if (!replaced) {
        searchLog(QStringLiteral("Missing file search. File found but can't replace ") + oldPath +
                  QStringLiteral(" with ") + foundPath);
        return false;
    }
    // Announced only after the commit, so that listeners reading the database find the new path.
    emit fileFound(provider, oldPath, foundPath);
    searchLog(QStringLiteral("Missing file ") + oldPath + QStringLiteral(" was found at ") + foundPath);
    return true;
}
