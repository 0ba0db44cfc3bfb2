/*
 * Keeps songs related to a crate and to the crates enclosing it, so adding to a sub-crate also
 * fills its parents and removing can empty them again. Removing a nested crate that holds songs
 * first asks whether they stay in the parents. The asking thread then blocks on an entry in a
 * table shared by the whole process, until onRemoveFolderDialogFinished() or
 * cancelRemoveFolderDialogs() fills that entry in. The answer must therefore come from another
 * thread, or from a slot called directly by the signal.
 */
#include "library/CrateProvider.h"

#include "library/DatabaseEngine.h"
#include "media/ProviderPrefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

namespace {

// Marks an open question, so it must never be stored as an answer: the waiting thread would not
// wake for it.
constexpr int kUnanswered = std::numeric_limits<int>::min();
constexpr int kCancel = -1;
constexpr int kKeepInParents = 1;
constexpr int kRemoveFromParents = 0;

// The open questions of every crate provider in the process. Each question
// gets its own entry, so an answer reaches exactly one removal, in the order
// the questions were asked, and a wake-up without an answer finds its entry
// still unanswered.
struct RemovalQuestions
{
    // Held from numbering a question to announcing it, so the signals go out
    // in the order of the numbers. Never held while waiting or answering.
    std::mutex asking;
    std::mutex lock; // guards the two fields below
    std::condition_variable answered;
    // Ordered by number, so a walk from the front meets the oldest open question first.
    std::map<quint64, int> answers; // question number -> answer, kUnanswered while open
    quint64 nextNumber = 0;
};

RemovalQuestions& removalQuestions()
{
    static RemovalQuestions questions;
    return questions;
}

FolderPtr holderWithId(const QVector<FolderPtr>& holders, qint64 id)
{
    for (const FolderPtr& folder : holders)
        if (folder->id() == id)
            return folder;
    return FolderPtr();
}

// Deletes depth first, children before their folder. A folder already visited counts as success,
// so a loop A > B > A ends at the second A, then B is deleted and A last.
bool deleteTree(DatabaseEngine& engine, const FolderPtr& folder, QSet<qint64>& visited)
{
    // A damaged file could make a folder its own ancestor.
    if (visited.contains(folder->id()))
        return true;
    visited.insert(folder->id());
    QVector<FolderPtr> children;
    if (!engine.childFolders(folder->id(), children))
        return false;
    for (const FolderPtr& child : children)
        if (!deleteTree(engine, child, visited))
            return false;
    return engine.clearFolder(folder->id()) && engine.deleteFolder(folder->id());
}

} // namespace

CrateProvider::CrateProvider(QSharedPointer<CrateStateWatch> watch, DatabaseController* controller,
                             QObject* parent)
    : SqlDataProvider(controller, parent), m_watch(std::move(watch)), m_ownsQuestions(parent != nullptr)
{
    const FolderPtr root = SqlDataProvider::addFolder(prefix());
    if (root)
        root->setName(QCoreApplication::translate("Browser", "Crates"));
    setRootFolder(root);
    cd(root);
}

CrateProvider::~CrateProvider()
{
    // Cancels the open questions of the whole process, not just this provider's. Clones therefore
    // never own them: a finished clone would otherwise cancel removals that still wait elsewhere.
    if (m_ownsQuestions)
        cancelRemoveFolderDialogs();
}

QString CrateProvider::prefix() const
{
    return QString::fromLatin1(dataProviderPrefix(0));
}

// The clone shares the watch, so its questions reach the same receivers as the original's.
CrateProvider::CrateProvider(const CrateProvider& original, QObject* parent)
    : SqlDataProvider(original.databaseController(), parent), m_watch(original.m_watch), m_ownsQuestions(false)
{
    copyFoldersFrom(original);
}

IDataProvider* CrateProvider::clone() const
{
    return new CrateProvider(*this, nullptr);
}

DataProviderStateWatch* CrateProvider::stateWatch() const
{
    return m_watch.data();
}

// Climbs from the current crate to its ancestors and stops before the folder whose parent id is 0.
// With 8 below 5 below 1, and 1 having parent 0, the songs are related to 8 and 5. Returns false
// when no crate took them, as when the current folder is that top one.
bool CrateProvider::relateToCrateTree(DatabaseEngine& engine, const SongsVector& songs)
{
    QSet<qint64> visited;
    bool stored = false;
    for (FolderPtr crate = currentFolder(); crate && crate->parentId() != 0 && !visited.contains(crate->id());
         crate = engine.folderById(crate->parentId())) {
        visited.insert(crate->id());
        // Inserted once, before the first relation, and not at all when there is no crate to hold
        // the songs.
        if (!stored)
            engine.insertSongs(songs);
        stored = true;
        engine.addSongsToFolder(crate, songs);
    }
    return stored;
}

void CrateProvider::addSongs(const SongsVector& songs)
{
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (engine && relateToCrateTree(*engine, songs))
        commitWork(*engine);
}

SongPtr CrateProvider::addSong(const QString& path)
{
    const FolderPtr current = currentFolder();
    if (!current)
        return SongPtr();
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return SongPtr();
    SongPtr song(new Song(path));
    const qint64 id = engine->songId(song->path());
    // A song the crate already holds yields null, as a failure does, and nothing is written.
    if (id != -1 && engine->positionOf(current->id(), id) != -1)
        return SongPtr();
    if (!relateToCrateTree(*engine, SongsVector{song}))
        return SongPtr();
    // A new song has an id only after relateToCrateTree() has inserted it, so the id is read back
    // here.
    song->setId(engine->songId(song->path()));
    return commitWork(*engine) ? song : SongPtr();
}

bool CrateProvider::removeSongs(const SongsVector& songs)
{
    const FolderPtr current = currentFolder();
    return current && changeAndCleanUp([&](DatabaseEngine& engine) {
               for (const SongPtr& song : songs)
                   if (song && !removeSongFromCrateTree(engine, current, song, true))
                       return false;
               return true;
           });
}

// Collects the ids of all crates to take the song from, first downwards, then upwards if asked,
// and removes the relations only afterwards. Both searches thus work on the same list of holders.
bool CrateProvider::removeSongFromCrateTree(DatabaseEngine& engine, const FolderPtr& crate, const SongPtr& song,
                                            bool fromParents)
{
    if (!crate || !song)
        return false;
    QVector<FolderPtr> holders;
    if (!engine.foldersOfSong(song, holders))
        return false;

    // The crate and every sub-crate that holds the song through holders.
    QSet<qint64> marked{crate->id()};
    // Repeats until a pass adds nothing, because a child may be listed before its parent. Removing
    // from 5 with holders 9 (below 8), 8 (below 5): the first pass marks 8, the second 9, the
    // third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const FolderPtr& folder : holders)
            if (!marked.contains(folder->id()) && marked.contains(folder->parentId())) {
                marked.insert(folder->id());
                grew = true;
            }
    }
    // Up to the first enclosing crate that also holds the song through
    // another sub-crate, or does not hold it.
    if (fromParents) {
        for (FolderPtr up = holderWithId(holders, crate->parentId()); up && !marked.contains(up->id());
             up = holderWithId(holders, up->parentId())) {
            int heldBelow = 0;
            for (const FolderPtr& folder : holders)
                if (folder->parentId() == up->id())
                    ++heldBelow;
            // The count includes the branch just marked. If 5 holds the song through 8 alone,
            // removing it from 8 gives 1 and 5 is marked too; if 10 below 5 also holds it, the
            // count is 2 and 5 keeps it.
            if (heldBelow != 1)
                break;
            marked.insert(up->id());
        }
    }
    for (const qint64 id : marked)
        if (!engine.removeRelation(id, song->id(), song->provider()))
            return false;
    return true;
}

bool CrateProvider::deleteFolderTree(DatabaseEngine& engine, const FolderPtr& folder)
{
    QSet<qint64> visited;
    return folder && deleteTree(engine, folder, visited);
}

// Takes the songs out of the crate tree while the folders still exist, since that search follows
// their parent ids. Any failing step returns before commitWork() is reached.
bool CrateProvider::removeCrate(const FolderPtr& crate, bool fromParents)
{
    if (!crate)
        return false;
    const QSharedPointer<DatabaseEngine> engine = createEngine();
    if (!engine)
        return false;
    SongsVector songs;
    if (!engine->fetchAllSongs(crate, songs))
        return false;
    for (const SongPtr& song : songs)
        if (!removeSongFromCrateTree(*engine, crate, song, fromParents))
            return false;
    return engine->cleanUpSongs() && deleteFolderTree(*engine, crate) && commitWork(*engine);
}

// Asks at most once, and the answer applies to all the folders. Null entries and the prefix folder
// are skipped without making the result false. A crate that fails does not stop the others;
// removed lists those that succeeded.
bool CrateProvider::removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed)
{
    const FolderPtr root = rootFolder();
    bool ask = false;
    for (const FolderPtr& folder : folders) {
        if (!folder || folder->path() == prefix())
            continue;
        // A crate directly below the root has no enclosing crate to keep its songs, so it raises
        // no question.
        if (root && folder->parentId() != root->id() && hasSongs(folder)) {
            ask = true;
            break;
        }
    }
    const int answer = ask ? askAboutSubCrateSongs() : kKeepInParents;
    // Any answer but these two cancels, before anything has been removed.
    if (answer != kKeepInParents && answer != kRemoveFromParents)
        return false;

    bool complete = true;
    for (const FolderPtr& folder : folders) {
        if (!folder || folder->path() == prefix())
            continue;
        if (removeCrate(folder, answer == kRemoveFromParents))
            removed << folder;
        else
            complete = false;
    }
    return complete;
}

int CrateProvider::askAboutSubCrateSongs()
{
    RemovalQuestions& questions = removalQuestions();
    std::unique_lock<std::mutex> asking(questions.asking);
    if (!m_watch || !m_watch->hasQuestionReceiver()) {
        qWarning() << "CrateProvider::removeFolders(). Nobody answers whether the songs of the sub-crate stay in "
                      "the parent crate; the removal is cancelled";
        return kCancel;
    }
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> hold(questions.lock);
        number = questions.nextNumber++;
        questions.answers[number] = kUnanswered;
    }
    // The entry exists before the signal goes out and questions.lock is free, so a directly
    // connected slot can answer during the emit; the wait below then returns at once.
    emit m_watch->removeFolderDialogCalled();
    asking.unlock();

    std::unique_lock<std::mutex> hold(questions.lock);
    // A notification wakes all waiting threads, so each checks its own entry: an answer to
    // question 0 leaves the thread of question 1 waiting.
    questions.answered.wait(hold, [&] { return questions.answers[number] != kUnanswered; });
    const int answer = questions.answers[number];
    // The waiting thread erases its own entry; until then the answered entry stays and is passed
    // over by the next answer.
    questions.answers.erase(number);
    return answer;
}

void CrateProvider::onRemoveFolderDialogFinished(int result)
{
    RemovalQuestions& questions = removalQuestions();
    {
        std::lock_guard<std::mutex> hold(questions.lock);
        auto open = questions.answers.begin();
        while (open != questions.answers.end() && open->second != kUnanswered)
            ++open;
        if (open == questions.answers.end()) {
            qWarning() << "CrateProvider::onRemoveFolderDialogFinished(). No crate removal waits for an answer";
            return;
        }
        // The one value that means "open" is turned into a cancel, so that the waiting thread
        // still ends.
        open->second = result == kUnanswered ? kCancel : result;
    }
    questions.answered.notify_all();
}

// Questions already answered keep their answer, even if their thread has not read it yet.
void CrateProvider::cancelRemoveFolderDialogs()
{
    RemovalQuestions& questions = removalQuestions();
    {
        std::lock_guard<std::mutex> hold(questions.lock);
        for (auto& entry : questions.answers)
            if (entry.second == kUnanswered)
                entry.second = kCancel;
    }
    questions.answered.notify_all();
}
