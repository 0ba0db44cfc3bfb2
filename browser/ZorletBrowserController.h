#pragma once
// The library browser's widget: the location pane (a header strip over the
// location tree) and, beside it in a splitter, a stack showing either the
// song list of the chosen location or the snapshots page the skin draws on.
// It also owns the library's working parts for the interface: the database
// connection, one provider per location, the three scanner threads (tags,
// adding folders, analysis), both browser models, the shared context menu
// with its actions and the missing-files search.
//
//   auto* browser = new ZorletBrowserController(root, DeviceMonitor::instance(), root);
//   browser->show();
//
// Skins and controllers drive it only through "/Engine/Browser/..." and the
// decks' LoadTrackToDeck; it writes the analysis progress, the snapshots page
// switch and "/Engine/Master/TrackPreviewPath" (the song the file-list cursor
// rests on for 250 ms). Everything runs on the main thread; property changes
// from other threads hop over before anything is read. Background jobs run
// on Qt's global pool and watch shouldStopJobs(); the destructor stops and
// waits for every one of them.

#include "library/DatabaseController.h"
#include "library/DeviceMonitor.h"
#include "library/Folder.h"
#include "media/Song.h"
#include "qml/GuiThreadRelay.h"
#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QBasicTimer>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSplitter>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DataSpider;
class IDataProvider;
class MediaItem;
class MissingFilesSearch;
class MissingFilesUi;
class PlayedTrackTagReader;
class QAction;
class QHeaderView;
class QMenu;
class QQuickItem;
class QStackedWidget;
class StateMap;
class ZorletAudioDataTableModel;
class ZorletBrowserModel;
class ZorletScriptRoot;
class ZorletTreeView;

class ZorletBrowserController : public QSplitter, public Property::Observer
{
    Q_OBJECT

public:
    // The shared actions, in the order the constructor makes them.
    enum Action {
        AddToDatabase,
        AddToDatabaseRecursively,
        AddToCrates,
        AddToNewCrate,
        AddToNewPlaylist,
        RemoveLocation,
        AddToPlaylist,
        AnalyzeFiles,
        AnalyzeFilesRecursively,
        LoadPlaylist,
        CreateCrate,
        CreatePlaylist,
        Rename,
        Duplicate,
        RemoveFiles,
        StopAnalyzing,
        ForceAnalyzeFiles,
        ForceAnalyzeFilesRecursively,
        StopAddingToDatabase,
        ActionCount
    };
    // The background job slots: the iTunes import and removal, the analysis
    // preparation. Other jobs run unslotted.
    enum JobSlot { ITunesImportJob = 0, ITunesRemovalJob = 1, AnalysisPreparationJob = 2, NoJobSlot = 3 };

    // monitor may be null (no drive updates under "/FileSystem/");
    // searchRoot asks the missing-files questions.
    ZorletBrowserController(ZorletScriptRoot* root, DeviceMonitor* monitor, ZorletScriptRoot* searchRoot,
                            QWidget* parent = nullptr);
    ~ZorletBrowserController() override;
    // How long the end waits in all for the three scanner threads.
    static constexpr int SpidersEndWaitMs = 2000;

    // "*.mp3", "*.wav", ... in the browser's order.
    static QStringList supportedFilePatterns();
    // The sixteen column titles, translated, in column order.
    static QStringList columnTitles();

    // The parts, for the browser item and for tests.
    ZorletTreeView* locationTree() const { return m_locationTree; }
    ZorletTreeView* fileList() const { return m_fileList; }
    QHeaderView* locationHeader() const { return m_locationHeader; }
    QStackedWidget* rightStack() const { return m_stack; }
    QWidget* snapshotsPage() const { return m_snapshotsPage; }
    QMenu* contextMenu() const { return m_menu; }
    QAction* action(Action which) const { return m_actions[which]; }
    QList<QAction*> headerActions() const { return m_headerActions; }
    ZorletBrowserModel* locationModel() const { return m_locationModel; }
    ZorletAudioDataTableModel* songTableModel() const { return m_songTable; }
    DataSpider* metadataSpider() const { return m_metadataSpider; }
    DataSpider* addingSpider() const { return m_addingSpider; }
    DataSpider* analysisSpider() const { return m_analysisSpider; }
    DatabaseController* database() { return &m_database; }
    MissingFilesSearch* missingFilesSearch() const { return m_missingFiles; }
    const QList<IDataProvider*>& providers() const { return m_providers; }
    // The provider whose prefix starts path (its text up to the second "/").
    IDataProvider* providerForPath(const QString& path) const;
    FolderPtr currentLocation() const { return m_currentLocation; }
    QModelIndex currentLocationIndex() const { return m_currentLocationIndex; }

    // The add-to-current commands' targets (invalid when none).
    QModelIndex rememberedCrate() const { return m_rememberedCrate; }
    QModelIndex rememberedPlaylist() const { return m_rememberedPlaylist; }
    // Tells the song table which columns the search looks at.
    void applySearchColumns();
    QSet<int> searchColumns() const { return m_searchColumns; }
    // The row of index in either model, null for none.
    MediaItem* itemOfIndex(const QModelIndex& index) const;
    // Whether item is a location row itself (its folder path is a prefix).
    static bool isLocationRoot(const MediaItem* item, const QList<IDataProvider*>& providers);
    // Selected rows (column 0) of the view that has the keyboard focus.
    QModelIndexList selectedRowsOfFocusedView() const;
    // Both views drag with this item's picture.
    void setDragItem(QQuickItem* item);
    // Reads the current location's songs again and repaints the list.
    void refreshCurrentLocation();

    // The editing commands (menus, the browser item, tests).
    // The focused view's selected songs and folders go into target ("/Database/").
    void addToDB(QString target, bool recursive);
    // The selection goes into the crate or playlist name (bare or full path);
    // remember makes it the add-to-current target.
    void addToCratesPlaylist(const QString& prefix, const QString& name, bool remember);
    // "New Crate" below parent (else the selected row) or "New Playlist",
    // its name then opened for editing.
    void createSubItem(QString prefix, MediaItem* parent);
    // The browser item's rename: only crates and playlists (the selected row).
    void renameItem(MediaItem* item);
    // Copies the songs of source's current folder into target's current
    // folder, then every child folder below it, depth first. Not stopped by
    // the teardown (which waits), so a duplicate is never left half made.
    static void copyFolderTree(IDataProvider* source, IDataProvider* target);

    // Queues the focused view's selected songs that need analysis (all of
    // them when forced); selected folders are gone through on a pool job,
    // with their sub-folders when recursive.
    void analyzeSelection(bool recursive, bool force);
    // The song-table menu's crate and playlist entries (whatsThis = the full
    // path), made anew with each opening of the menu.
    QList<QAction*> crateEntries() const { return m_crateEntries; }
    QList<QAction*> playlistEntries() const { return m_playlistEntries; }
    // 0 before any iTunes import or removal, 1 imported, 2 removed.
    int iTunesState() const { return m_iTunesState.load(); }
    // The files the decks have loaded since the controller was made.
    QSet<QString> playedFiles() const { return m_playedSet; }

    // Analysis counting: the analysis command adds one per queued song.
    void addToAnalysisTotal(int songs);
    int analysisTotal() const { return m_analysisTotal.load(); }
    int analysedCount() const { return m_analysedCount.load(); }
    QString currentAnalysisText() const { return m_currentAnalysis; }
    // The analysed song's own progress in percent (may run below 0 or past 100).
    float currentFileProgress() const { return m_lastFileProgress; }
    bool stopRequested() const { return m_stopRequested.load(); }
    void clearStopRequest() { m_stopRequested.store(false); }

    // A job's end, told under a standard mutex so that whoever waits for it
    // (and the thread sanitizer) sees everything the job did.
    class JobEnd;
    // Runs body on Qt's global pool with the busy counter raised; the
    // future goes into slot (a running slot's job is kept waited for too).
    void startJob(JobSlot slot, std::function<void()> body);
    // True once a stop was asked or the controller is going: jobs end early.
    bool shouldStopJobs() const { return m_stopRequested.load() || m_destroying.load(); }
    bool isJobRunning(JobSlot slot) const;

    // The observer side: hops to the main thread, then acts.
    void stateChanged(Property* property) override;
    // Menus, the snapshots page, the header strip and the splitter handles.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The properties this controller writes and reads, for the item and tests.
    vyr::ref_ptr<Property> busyProperty() const { return m_busy; }
    vyr::ref_ptr<Property> trackPreviewProperty() const { return m_trackPreviewPath; }

signals:
    void fileListSectionVisibilityChanged(int column);
    void snapShotPageWidth(int width);
    void currentFolderContentChanged();

public slots:
    void addToNewCrateSlot();
    void addToNewPlaylistSlot();
    void doAddToNewCratesPlaylist(QString name);
    void onCrateRemove();
    void onSessionPlaylistRemove();
    void onCrateRemoveDialogFinished(int result);
    void locationContextMenu(QPoint point);
    void audioDataContextMenu(QPoint point);
    void audioDataHeaderContextMenu(QPoint point);
    void replaceSong(QString prefix, QString oldPath, QString newPath);
    void databaseAdditionFinished();
    void songAnalyzeStarted(SongPtr song);
    void songsAnalyzeFinished();
    void songAnalyzed(SongPtr song, int status);
    void zadProgress(float percent);
    void loadNamedPlaylist(QString fileName);
    void addToDatabaseSlot();
    void addToDatabaseRecurseSlot();
    void addToCratesSlot();
    void addToPlaylistSlot();
    void createCrateSlot();
    void createPlaylistSlot();
    void renameSlot();
    void duplicateSlot();
    void analyzeSlot();
    void loadPlayListSlot();
    void onSongsArrived(SongsVector songs);
    void onMediaListChanged();
    void stopAnalyzeSlot();
    void stopSongsAddition();
    void locationItemClicked(QModelIndex index);
    void locationItemChanged(QModelIndex current, QModelIndex previous);
    void mediaItemEdited(MediaItem* item);
    void currentItemChangedInFileList(QModelIndex current, QModelIndex previous);
    void doCurrentItemChangedInFileList();
    void headerItemChecked(bool checked);
    void resetSortingMode(bool refresh);
    void resetSortingMode();
    void iTunesDataUpdated(DeviceMonitor::eStatus status, QString prefix);
    void refreshDatabaseView();
    void updateTree(FolderPtr folder);

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void applyPendingChanges();
    void analysisPreparationFinished();
    // A job changed the database: the shown database list is read again.
    void databaseChangedByJob();
    // Tags of played tracks were stored: the session playlist's file shows them.
    void playedTrackTagsStored();

private:
    void createSpiders();
    void createProviders(DeviceMonitor* monitor);
    void createModels();
    void buildWidgets();
    void createActions();
    // A property change as the changing thread saw it: a deck's track name
    // and play state are read there, so quick changes made on another
    // thread are judged in their order.
    struct PendingChange
    {
        vyr::ref_ptr<Property> property;
        int deck = -1;          // 0..3 for a deck's "TrackName" or "Play"
        bool isPlay = false;
        bool on = false;        // "Play" switched on
        QString trackName;      // the deck's "TrackName" text then
        bool isLoadFailure = false; // the deck's "LoadFailed": trackName could not be loaded
        bool trackFailed = false;   // with "Play": the deck's "LoadFailed" named trackName then
        bool isLength = false;      // the deck's "LoadedLength": lengthMs of trackName decoded
        qint64 lengthMs = 0;
    };
    PendingChange judge(Property* property) const;
    void reactTo(const PendingChange& change);
    void trackLoaded(int deck, const QString& path);
    void trackStarted(int deck, bool on, const QString& path, bool failed);
    // A deck could not load path: a mark its load gave is taken back.
    void trackFailed(int deck, const QString& path);
    void addToSessionPlaylist(const QString& path);
    // A deck decoded ms of path: the library's length (stored and shown)
    // follows, whatever the file's header claimed.
    void trackMeasured(const QString& path, qint64 ms);
    void searchITunesChanged();
    // Copies of the iTunes and database providers for a pool job, made on
    // the main thread (the shared providers belong to it).
    struct ITunesWork
    {
        std::shared_ptr<IDataProvider> iTunes;
        std::shared_ptr<IDataProvider> database;
    };
    ITunesWork iTunesWork() const;
    // Both with m_mutex held.
    void importITunesLocked(const ITunesWork& work);
    void removeITunesLocked(const ITunesWork& work);
    // From any thread: the shown database list is read again (main thread).
    void announceDatabaseChange();
    // A job's step: queues the analyses of the songs that need one (their
    // analysis files asked on their folders' threads), until the jobs stop.
    void queueAnalyses(const SongsVector& songs, DataSpider* spider, bool force);
    void prepareAnalysis(const FolderPtr& folder, IDataProvider* provider, DataSpider* spider, bool recursive,
                         bool force, int depth);
    void updateRememberedTargets(MediaItem* current, const QModelIndex& currentIndex, MediaItem* previous,
                                 const QModelIndex& previousIndex);
    void repaintRow(const QModelIndex& index);
    void showSnapshotsPage(bool on);
    void fillLocationMenu(MediaItem* item);
    void fillFileListMenu(MediaItem* item);
    void showContextMenu(bool locationMenu);
    void finishStopAnalyze();
    void toggleSearchColumn(int column);
    void paintSplitterHandle(QWidget* handle);
    void missingStore(const char* signature, IDataProvider* provider) const;

    void pruneJobs();

    ZorletScriptRoot* m_root;
    vyr::ref_ptr<StateMap> m_map;
    vyr::ref_ptr<Property> m_analyzeProgress, m_analyzeProgressInfo, m_addingCancel, m_analyzeCancel;
    vyr::ref_ptr<Property> m_deckTrackName[4], m_deckPlay[4], m_deckLoadFailed[4], m_deckLoadedLength[4];
    // The path each deck's last load added to the played set, if it added one.
    QString m_markedByLoad[4];
    vyr::ref_ptr<Property> m_snapshotsPageVisible, m_busy, m_searchITunes, m_searchIPod, m_trackPreviewPath, m_quit;
    bool m_deckPlayed[4] = {false, false, false, false};
    QList<IDataProvider*> m_providers;
    QWidget* m_locationHeaderBox = nullptr;
    QHeaderView* m_locationHeader = nullptr;
    ZorletTreeView* m_locationTree;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_snapshotsPage = nullptr;
    ZorletTreeView* m_fileList;
    QSet<QString> m_playedSet;
    FolderPtr m_currentLocation;
    QPersistentModelIndex m_currentLocationIndex;
    ZorletBrowserModel* m_locationModel = nullptr;
    ZorletAudioDataTableModel* m_songTable = nullptr;
    QMenu* m_menu = nullptr;
    KeyboardState m_allState;
    QAction* m_actions[ActionCount] = {};
    QList<QAction*> m_headerActions;
    DataSpider* m_metadataSpider = nullptr;
    DataSpider* m_addingSpider = nullptr;
    DataSpider* m_analysisSpider = nullptr;
    PlayedTrackTagReader* m_playedTrackTags = nullptr;
    QString m_currentAnalysis;
    std::atomic<int> m_analysisTotal{0};
    std::atomic<int> m_analysedCount{0};
    float m_lastFileProgress = 0.0f;
    std::atomic<bool> m_stopRequested{false};
    bool m_stopPending = false;
    // Preparations started whose end the main thread has not been told yet.
    int m_preparationsRunning = 0;
    QStringList m_patterns;
    QMap<int, QString> m_columnTitles;
    ZorletScriptRoot* m_searchRoot;
    QSet<QString> m_fileLocations;
    QPersistentModelIndex m_rememberedCrate, m_rememberedPlaylist;
    DatabaseController m_database;
    std::mutex m_mutex;
    std::atomic<int> m_iTunesState{0};
    std::shared_ptr<JobEnd> m_jobSlots[3];
    QList<std::shared_ptr<JobEnd>> m_otherJobs;
    std::unique_ptr<MissingFilesUi> m_missingFilesUi;
    MissingFilesSearch* m_missingFiles = nullptr;
    QSet<int> m_searchColumns;
    QBasicTimer m_previewTimer;
    QString m_pendingPreviewPath;
    std::atomic<bool> m_destroying{false};
    bool m_keyboardMenu = false;
    GuiThreadRelay m_relay{this, "applyPendingChanges"};
    std::mutex m_changedMutex;
    QList<PendingChange> m_changed;
    QVector<FolderPtr> m_crateFolders, m_playlistFolders;
    QList<QAction*> m_crateEntries, m_playlistEntries;
    QMenu* m_crateMenu = nullptr;
    QMenu* m_playlistMenu = nullptr;
};
