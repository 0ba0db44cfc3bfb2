// The browser controller's commands around playing and analysing: the decks'
// play tracking into the session playlist, playlist files loaded as new
// playlists, taking the iTunes library into the database and out again, the
// file list's menu and the analysis commands.

#include "browser/ZorletBrowserController.h"

#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserModel.h"
#include "library/BusyCounterGuard.h"
#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/FolderCall.h"
#include "library/DatabaseEngine.h"
#include "library/IDataStore.h"
#include "library/M3UPlaylist.h"
#include "library/MediaItem.h"
#include "library/MissingFilesSearch.h"
#include "library/PlayListProvider.h"
#include "library/PlayedTrackTagReader.h"
#include "media/TagReader.h"
#include "state/StateMap.h"
#include "translators/TwoStateTranslator.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>

#include <atomic>
#include <memory>

namespace {

// How long a playlist's load waits in all for the folders of its files.
constexpr int PlaylistFilesWaitMs = 300;

const QString DatabasePrefix = QStringLiteral("/Database/");
const QString FileSystemPrefix = QStringLiteral("/FileSystem/");
const QString ITunesPrefix = QStringLiteral("/iTunes/");
const QString CratesPrefix = QStringLiteral("/Crates/");
const QString PlaylistsPrefix = QStringLiteral("/PlayLists/");

// Folder trees below this depth are not gone through (a damaged crate table
// or a looping file system would otherwise never end).
constexpr int MaxFolderDepth = 64;

QString textOf(const vyr::ref_ptr<Property>& property)
{
    const vyr::ref_ptr<Translator> translator = property ? property->translator() : nullptr;
    return translator ? translator->string() : QString();
}

bool switchedOn(const vyr::ref_ptr<Property>& property)
{
    const vyr::ref_ptr<TwoStateTranslator> translator =
        property ? property->translator<TwoStateTranslator>() : nullptr;
    return translator && translator->isOn();
}

// Every crate below the provider's current folder, each before its own
// sub-crates.
void collectFoldersDepthFirst(IDataProvider* provider, QVector<FolderPtr>& out, int depth)
{
    QVector<FolderPtr> children;
    provider->fetchFolders(children);
    for (const FolderPtr& folder : qAsConst(children)) {
        if (!folder)
            continue;
        out << folder;
        if (!folder->hasChildren())
            continue;
        if (depth + 1 >= MaxFolderDepth || !provider->cd(folder))
            return;
        collectFoldersDepthFirst(provider, out, depth + 1);
    }
}

} // namespace

// ---- Deck play tracking

ZorletBrowserController::PendingChange ZorletBrowserController::judge(Property* property) const
{
    PendingChange change;
    change.property = vyr::ref_ptr<Property>(property);
    for (int d = 0; d < 4; ++d) {
        if (property == m_deckTrackName[d].get()) {
            change.deck = d;
            change.trackName = textOf(m_deckTrackName[d]);
        } else if (property == m_deckLoadFailed[d].get()) {
            change.deck = d;
            change.isLoadFailure = true;
            change.trackName = textOf(m_deckLoadFailed[d]);
        } else if (property == m_deckLoadedLength[d].get()) {
            change.deck = d;
            change.isLength = true;
            change.lengthMs = textOf(m_deckLoadedLength[d]).toLongLong();
            change.trackName = textOf(m_deckTrackName[d]);
        } else if (property == m_deckPlay[d].get()) {
            change.deck = d;
            change.isPlay = true;
            change.on = switchedOn(m_deckPlay[d]);
            change.trackName = textOf(m_deckTrackName[d]);
            change.trackFailed = textOf(m_deckLoadFailed[d]) == change.trackName;
        }
        if (change.deck >= 0)
            break;
    }
    return change;
}

void ZorletBrowserController::trackLoaded(int deck, const QString& path)
{
    // An unloaded deck keeps its played flag: nothing new can start.
    if (path.isEmpty())
        return;
    m_deckPlayed[deck] = false;
    m_markedByLoad[deck] = m_playedSet.contains(path) ? QString() : path;
    m_playedSet.insert(path);
    m_songTable->markRowPlayed(path);
}

void ZorletBrowserController::trackFailed(int deck, const QString& path)
{
    if (path.isEmpty() || m_markedByLoad[deck] != path)
        return;
    m_markedByLoad[deck].clear();
    // Another deck holding the same file keeps it marked.
    for (int d = 0; d < 4; ++d)
        if (d != deck && textOf(m_deckTrackName[d]) == path)
            return;
    m_playedSet.remove(path);
    m_songTable->markRowPlayed(path, false);
}

void ZorletBrowserController::trackStarted(int deck, bool on, const QString& path, bool failed)
{
    // A deck whose track could not be loaded plays nothing, whatever its
    // Play says.
    if (!on || failed || m_deckPlayed[deck] || path.isEmpty())
        return;
    m_deckPlayed[deck] = true;
    addToSessionPlaylist(path);
}

void ZorletBrowserController::addToSessionPlaylist(const QString& path)
{
    IDataProvider* provider = providerForPath(PlaylistsPrefix);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore("void ZorletBrowserController::stateChanged(Property*)", provider);
        return;
    }
    const FolderPtr root = provider->folderForPath(PlaylistsPrefix);
    if (!root || !provider->cd(root))
        return;
    // Songs added to the playlists' root go into the session playlist. A
    // file new to the library comes with its path alone; its tags are read
    // off this thread (a file may be slow to open, its analysis file held
    // by a deck), and its line in the playlist's file follows them.
    const SongsVector songs{SongPtr(new Song(FileSystemPrefix, path))};
    store->addSongs(songs);
    m_playedTrackTags->read(songs);
    const FolderPtr shown = m_songTable->currentFolder();
    if (shown && shown->path().startsWith(PlaylistsPrefix)) {
        m_songTable->fetchSongs();
        m_metadataSpider->getMetaInfo(songs, true, nullptr, SpiderJob::Normal, false);
    }
}

void ZorletBrowserController::playedTrackTagsStored()
{
    if (m_playedTrackTags->takeStored().isEmpty())
        return;
    auto* playlists = dynamic_cast<PlayListProvider*>(providerForPath(PlaylistsPrefix));
    if (playlists && playlists->sessionPlaylist())
        playlists->rewritePlaylistFile(playlists->sessionPlaylist());
}

void ZorletBrowserController::trackMeasured(const QString& path, qint64 ms)
{
    if (path.isEmpty() || ms <= 0)
        return;
    const QString length = DataSpider::lengthText(QString::number(ms));
    if (const QSharedPointer<DatabaseEngine> engine = m_database.createEngine()) {
        if (engine->storeDecodedLength(path, length))
            engine->commit();
    }
    m_songTable->showLength(path, length);
}

// ---- Playlist files

void ZorletBrowserController::loadNamedPlaylist(QString fileName)
{
    static const char* const Signature = "void ZorletBrowserController::loadNamedPlaylist(QString)";
    BusyCounterGuard busy(m_busy);
    IDataProvider* provider = providerForPath(PlaylistsPrefix);
    auto* store = dynamic_cast<IDataStore*>(provider);
    if (!store) {
        missingStore(Signature, provider);
        return;
    }
    if (fileName.isEmpty())
        return;
    QStringList entries;
    if (!readM3UPlaylistEntries(fileName, entries))
        return;
    const QFileInfo file(fileName);
    const QString dir = file.canonicalPath();
    const FolderPtr root = provider->folderForPath(PlaylistsPrefix);
    if (!root)
        return;
    const QString name = file.baseName();
    qDebug().nospace() << "will create playlist: \"" << name << "\" path: \"" << dir << "\"";
    if (name.isEmpty()) {
        qWarning().noquote() << "GUI(Browser):" << Signature << "no playlist name in" << fileName;
        return;
    }
    provider->cd(root);
    const FolderPtr playlist = store->addFolder(root->path() + name);
    if (!playlist)
        return;

    int row = -1;
    for (int i = 0; i < m_providers.size() && row < 0; ++i)
        if (m_providers[i]->prefix() == PlaylistsPrefix)
            row = i;
    const QModelIndex playlistsRow = row < 0 ? QModelIndex() : m_locationModel->index(row, 0);
    MediaItem* playlistsItem = m_locationModel->item(playlistsRow);
    if (!playlistsItem)
        return;
    // A playlist of that name already has its row: the songs join it.
    m_locationModel->insertItem(playlistsRow, playlist, SongPtr(), provider);
    playlistsItem->setHasChildren(true);
    emit m_locationModel->layoutChanged();

    provider->cd(playlist);
    SongsVector songs, missing;
    QStringList files;
    for (const QString& entry : qAsConst(entries)) {
        // Streams and other addresses are no files of the library.
        if (entry.contains(QLatin1String("://"))) {
            qDebug() << "playlist entry skipped:" << entry;
            continue;
        }
        songs << SongPtr(new Song(FileSystemPrefix, entry));
        files << entry;
    }
    // A file on a share that does not answer within the wait is not told as
    // missing: its tags are read (and it is found missing) once it answers.
    const std::vector<FileLook> looks = lookAtFiles(files, PlaylistFilesWaitMs, "looking at the files a playlist names");
    for (int i = 0; i < songs.size(); ++i)
        if (looks[size_t(i)] == FileLook::Missing)
            missing << songs.at(i);
    store->addSongs(songs);
    // After storing: the search replaces the stored songs when files are found.
    if (!missing.isEmpty())
        m_missingFiles->reportMissingSongs(missing);
    if (!songs.isEmpty())
        m_metadataSpider->getMetaInfo(songs, true, nullptr, SpiderJob::Normal, false);
}

// ---- iTunes import and removal

ZorletBrowserController::ITunesWork ZorletBrowserController::iTunesWork() const
{
    ITunesWork work;
    if (IDataProvider* iTunes = providerForPath(ITunesPrefix))
        work.iTunes.reset(iTunes->clone());
    if (IDataProvider* database = providerForPath(DatabasePrefix))
        work.database.reset(database->clone());
    return work;
}

void ZorletBrowserController::searchITunesChanged()
{
    const vyr::ref_ptr<TwoStateTranslator> preference =
        m_searchITunes ? m_searchITunes->translator<TwoStateTranslator>() : nullptr;
    if (!preference)
        return;
    const ITunesWork work = iTunesWork();
    if (preference->isOn()) {
        startJob(ITunesImportJob, [this, work] {
            std::lock_guard<std::mutex> hold(m_mutex);
            importITunesLocked(work);
        });
    } else {
        startJob(ITunesRemovalJob, [this, work] {
            std::lock_guard<std::mutex> hold(m_mutex);
            removeITunesLocked(work);
        });
    }
}

void ZorletBrowserController::iTunesDataUpdated(DeviceMonitor::eStatus status, QString prefix)
{
    if (status != DeviceMonitor::SourceChanged || prefix != ITunesPrefix || !m_searchITunes)
        return;
    if (!switchedOn(m_searchITunes)) {
        m_iTunesState.store(2);
        return;
    }
    // A new reading of the library: everything out, then what it holds now.
    const ITunesWork work = iTunesWork();
    startJob(NoJobSlot, [this, work] {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_iTunesState.store(1);
        removeITunesLocked(work);
        importITunesLocked(work);
    });
}

void ZorletBrowserController::importITunesLocked(const ITunesWork& work)
{
    if (m_iTunesState.load() != 2 || shouldStopJobs())
        return;
    QElapsedTimer timer;
    timer.start();
    auto* database = dynamic_cast<DBDataProvider*>(work.database.get());
    if (!work.iTunes || !database)
        return;
    qDebug() << "started to add itunes songs to DB";
    const FolderPtr databaseRoot = database->folderForPath(DatabasePrefix);
    const FolderPtr library(new Folder(work.iTunes->prefix() + QStringLiteral("Library")));
    SongsVector songs;
    if (databaseRoot && work.iTunes->cd(library) && database->cd(databaseRoot)) {
        work.iTunes->fetchAllSongs(songs);
        database->storeSongs(songs, true);
    }
    qDebug() << "Finished to add" << work.iTunes->prefix() << "songs to DB."
             << "Songs" << songs.size() << "elapsed" << timer.elapsed() << "ms";
    m_iTunesState.store(1);
    announceDatabaseChange();
}

void ZorletBrowserController::removeITunesLocked(const ITunesWork& work)
{
    // Judged under the lock: a removal asked while an import still runs
    // must see that import's end, or the tracks would stay.
    if (m_iTunesState.load() != 1)
        return;
    QElapsedTimer timer;
    timer.start();
    auto* database = dynamic_cast<DBDataProvider*>(work.database.get());
    if (!database)
        return;
    if (database->cd(database->rootFolder()))
        database->removeProviderSongs(ITunesPrefix);
    qDebug().noquote() << "Remove iTunes from database: " << timer.elapsed() << "ms";
    m_iTunesState.store(2);
    announceDatabaseChange();
}

void ZorletBrowserController::announceDatabaseChange()
{
    // The song table is the main thread's: looked at there. Called by name,
    // so nothing made on this thread travels inside Qt's event.
    QMetaObject::invokeMethod(this, "databaseChangedByJob", Qt::QueuedConnection);
}

void ZorletBrowserController::databaseChangedByJob()
{
    if (m_destroying.load() || !m_songTable)
        return;
    const FolderPtr shown = m_songTable->currentFolder();
    if (shown && shown->path() == DatabasePrefix)
        emit currentFolderContentChanged();
}

// ---- The file list's menu

void ZorletBrowserController::fillFileListMenu(MediaItem* item)
{
    if (!item)
        return;
    // Read on copies: the shared providers keep their current folders.
    m_crateFolders.clear();
    if (IDataProvider* shared = providerForPath(CratesPrefix)) {
        std::unique_ptr<IDataProvider> crates(shared->clone());
        const FolderPtr top = crates->folderForPath(CratesPrefix);
        if (top && crates->cd(top))
            collectFoldersDepthFirst(crates.get(), m_crateFolders, 0);
    }
    m_playlistFolders.clear();
    if (IDataProvider* shared = providerForPath(PlaylistsPrefix)) {
        std::unique_ptr<IDataProvider> playlists(shared->clone());
        if (playlists->cd(playlists->rootFolder()))
            playlists->fetchFolders(m_playlistFolders);
    }

    // The earlier entries and submenus cannot be reached any more.
    m_menu->clear();
    qDeleteAll(m_crateEntries);
    qDeleteAll(m_playlistEntries);
    m_crateEntries.clear();
    m_playlistEntries.clear();
    delete m_crateMenu;
    delete m_playlistMenu;

    const QString prefix = item->dataProvider() ? item->dataProvider()->prefix() : QString();
    if (prefix != DatabasePrefix)
        m_menu->addAction(m_actions[AddToDatabase]);

    const auto submenu = [this](const char* title) {
        auto* menu = new QMenu(QCoreApplication::translate("Browser", title), m_menu);
        menu->setPalette(m_menu->palette());
        menu->setFont(m_menu->font());
        menu->setStyle(style());
        m_menu->addMenu(menu);
        return menu;
    };
    using Slot = void (ZorletBrowserController::*)();
    const auto addEntry = [this](QMenu* menu, const QString& text, const FolderPtr& folder, Slot slot,
                                   QList<QAction*>& entries) {
        auto* entry = new QAction(text, this);
        connect(entry, &QAction::triggered, this, slot);
        entry->setWhatsThis(folder->path());
        menu->addAction(entry);
        entries << entry;
    };
    m_crateMenu = submenu(QT_TRANSLATE_NOOP("Browser", "Add to Crates"));
    m_crateMenu->addAction(m_actions[AddToNewCrate]);
    for (const FolderPtr& folder : qAsConst(m_crateFolders))
        addEntry(m_crateMenu, QString(folder->name()).remove(CratesPrefix, Qt::CaseSensitive), folder,
                   &ZorletBrowserController::addToCratesSlot, m_crateEntries);
    m_playlistMenu = submenu(QT_TRANSLATE_NOOP("Browser", "Add to Playlist"));
    m_playlistMenu->addAction(m_actions[AddToNewPlaylist]);
    for (const FolderPtr& folder : qAsConst(m_playlistFolders))
        addEntry(m_playlistMenu, QString(folder->path()).remove(PlaylistsPrefix, Qt::CaseSensitive), folder,
                   &ZorletBrowserController::addToPlaylistSlot, m_playlistEntries);

    if (dynamic_cast<IDataStore*>(item->dataProvider()))
        m_menu->addAction(m_actions[RemoveFiles]);
    m_menu->addActions({m_actions[AnalyzeFiles], m_actions[ForceAnalyzeFiles], m_actions[StopAnalyzing],
                        m_actions[StopAddingToDatabase]});
}

// ---- Analysis commands

void ZorletBrowserController::analyzeSlot()
{
    const QObject* from = sender();
    bool recursive = false;
    bool force = false;
    if (from == m_actions[AnalyzeFilesRecursively]) {
        recursive = true;
    } else if (from == m_actions[ForceAnalyzeFiles]) {
        force = true;
    } else if (from == m_actions[ForceAnalyzeFilesRecursively]) {
        recursive = true;
        force = true;
    }
    analyzeSelection(recursive, force);
}

void ZorletBrowserController::analyzeSelection(bool recursive, bool force)
{
    clearStopRequest();
    SongsVector songs;
    for (const QModelIndex& index : selectedRowsOfFocusedView()) {
        if (m_stopRequested.load())
            break;
        MediaItem* item = itemOfIndex(index);
        if (!item)
            continue;
        if (const SongPtr song = item->song()) {
            // Whether it needs analysing is asked of its analysis file, off
            // the main thread.
            if (song->isAvailable())
                songs << song;
        } else if (const FolderPtr folder = item->folder()) {
            IDataProvider* shared = item->dataProvider();
            if (!shared)
                continue;
            const std::shared_ptr<IDataProvider> copy(shared->clone());
            DataSpider* spider = m_analysisSpider;
            startJob(AnalysisPreparationJob, [this, folder, copy, spider, recursive, force] {
                prepareAnalysis(folder, copy.get(), spider, recursive, force, 0);
            });
        }
    }
    if (songs.isEmpty() || m_stopRequested.load())
        return;
    DataSpider* spider = m_analysisSpider;
    startJob(AnalysisPreparationJob, [this, songs, spider, force] { queueAnalyses(songs, spider, force); });
}

void ZorletBrowserController::queueAnalyses(const SongsVector& songs, DataSpider* spider, bool force)
{
    for (const SongPtr& song : songs) {
        if (shouldStopJobs())
            return;
        if (!song)
            continue;
        // On the folder's own thread: a share that stopped answering holds
        // this job until it answers or the controller goes.
        const SongPtr copy = song->tagsCopy();
        const auto needed = std::make_shared<std::atomic<bool>>(false);
        if (!runFolderCall(QFileInfo(song->path()).path(), "looking at its analysis file",
                           [needed, copy, force] { needed->store(songNeedsAnalysis(copy, force)); }))
            return;
        if (needed->load() && spider->createZad(song, force))
            addToAnalysisTotal(1);
    }
}

void ZorletBrowserController::prepareAnalysis(const FolderPtr& folder, IDataProvider* provider, DataSpider* spider,
                                              bool recursive, bool force, int depth)
{
    if (!provider->cd(folder) || shouldStopJobs())
        return;
    SongsVector songs;
    provider->fetchAllSongs(songs);
    queueAnalyses(songs, spider, force);
    if (!recursive || shouldStopJobs() || depth + 1 >= MaxFolderDepth)
        return;
    QVector<FolderPtr> children;
    provider->cd(folder);
    provider->fetchFolders(children);
    for (const FolderPtr& child : qAsConst(children)) {
        if (shouldStopJobs())
            return;
        if (child)
            prepareAnalysis(child, provider, spider, recursive, force, depth + 1);
    }
}
