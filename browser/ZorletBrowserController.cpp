/*
 * Runs the library browser: a splitter with the location tree in one pane and, in the other, a
 * stack showing either the song list or the snapshots page. Choosing a location leads through
 * locationItemChanged to the location model; the songs land in the song table, and onSongsArrived
 * asks a DataSpider for their tags. Long work runs on spiders or, through startJob, on the global
 * thread pool, and reports back by signals or queued calls. Property changes are queued under a
 * lock by stateChanged and handled by reactTo. Teardown keeps a fixed order: jobs, models,
 * spiders, then providers.
 */
#include "browser/ZorletBrowserController.h"

#include "browser/ScriptRootMissingFilesUi.h"
#include "browser/ZorletBrowserItemDelegate.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/BusyCounterGuard.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "engine/KeepUntilExit.h"
#include "library/DataSpider.h"
#include "library/FolderCall.h"
#include "library/DesktopDataProvider.h"
#include "library/FSDataProvider.h"
#include "library/FSStateWatch.h"
#include "library/MediaItem.h"
#include "library/MissingFilesSearch.h"
#include "library/MusicDataProvider.h"
#include "library/MusicStateWatch.h"
#include "library/PlayListProvider.h"
#include "library/PlayedTrackTagReader.h"
#include "library/SnapshotsDataProvider.h"
#include "library/iTunesDataProvider.h"
#include "library/iTunesStateWatch.h"
#include "qml/DeclarativeDialog.h"
#include "qml/MessageBoxButton.h"
#include "qml/ZorletFileDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStyleOptionHeader>
#include <QThread>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>

namespace {

// The context must stay "Browser", the same as in the QT_TRANSLATE_NOOP marks below: Qt looks a
// text up by context and source together, and returns the untranslated source when the pair is not
// found.
QString browserText(const char* text, const char* disambiguation = nullptr)
{
    return QCoreApplication::translate("Browser", text, disambiguation);
}

// The texts of the shared actions, in Action order.
const char* const ActionTexts[ZorletBrowserController::ActionCount] = {
    QT_TRANSLATE_NOOP("Browser", "Add to Database"),
    QT_TRANSLATE_NOOP("Browser", "Add to Database Recursively"),
    QT_TRANSLATE_NOOP("Browser", "Add to Crates"),
    QT_TRANSLATE_NOOP("Browser", "* Add to new crate"),
    QT_TRANSLATE_NOOP("Browser", "* Add to new playlist"),
    QT_TRANSLATE_NOOP("Browser", "Remove"),
    QT_TRANSLATE_NOOP("Browser", "Add to Playlist"),
    QT_TRANSLATE_NOOP("Browser", "Analyze File(s)"),
    QT_TRANSLATE_NOOP("Browser", "Analyze File(s) Recursively"),
    QT_TRANSLATE_NOOP("Browser", "Load Playlist"),
    QT_TRANSLATE_NOOP("Browser", "Create Crate"),
    QT_TRANSLATE_NOOP("Browser", "Create Playlist"),
    QT_TRANSLATE_NOOP("Browser", "Rename"),
    QT_TRANSLATE_NOOP("Browser", "Duplicate"),
    QT_TRANSLATE_NOOP("Browser", "Remove file(s)"),
    QT_TRANSLATE_NOOP("Browser", "Stop analyzing"),
    QT_TRANSLATE_NOOP("Browser", "Force Analyze File(s)"),
    QT_TRANSLATE_NOOP("Browser", "Force Analyze File(s) Recursively"),
    QT_TRANSLATE_NOOP("Browser", "Stop adding to DB"),
};

// The position in this table is the column number used by the header, the song table and the
// search columns. Moving an entry changes those numbers, and BpmColumn must move with "BPM", which
// stands at index 4 when counting from ARTIST as 0.
const char* const ColumnTexts[] = {
    QT_TRANSLATE_NOOP("Browser", "ARTIST"),    QT_TRANSLATE_NOOP("Browser", "SONG"),
    QT_TRANSLATE_NOOP("Browser", "ALBUM"),     QT_TRANSLATE_NOOP("Browser", "TRACK #"),
    QT_TRANSLATE_NOOP("Browser", "BPM"),       QT_TRANSLATE_NOOP("Browser", "KEY"),
    QT_TRANSLATE_NOOP("Browser", "GENRE"),     QT_TRANSLATE_NOOP("Browser", "LENGTH"),
    QT_TRANSLATE_NOOP("Browser", "COMMENT"),   QT_TRANSLATE_NOOP("Browser", "COMMENT 1"),
    QT_TRANSLATE_NOOP("Browser", "COMMENT 2"), QT_TRANSLATE_NOOP("Browser", "TYPE"),
    QT_TRANSLATE_NOOP("Browser", "BITRATE"),   QT_TRANSLATE_NOOP("Browser", "YEAR"),
    QT_TRANSLATE_NOOP("Browser", "LABEL"),     QT_TRANSLATE_NOOP("Browser", "FILENAME"),
};
constexpr int ColumnCount = int(sizeof(ColumnTexts) / sizeof(ColumnTexts[0]));
constexpr int BpmColumn = 4;
constexpr int PreviewDelayMs = 250;

const char* const LocationPrefixes[] = {"/Snapshots/", "/Database/", "/FileSystem/", "/Music/",
                                        "/Desktop/",   "/iTunes/",   "/Crates/",     "/PlayLists/"};

// A path's provider prefix: its text up to and including the second "/".
QString prefixOf(const QString& path)
{
    // The search starts at index 1 to step over the leading slash. "/Crates/House/" has its second
    // slash at 7, so the first 8 characters, "/Crates/", are the prefix; "/Crates" has no second
    // slash and gives an empty string.
    const int second = path.indexOf(QLatin1Char('/'), 1);
    return second < 0 ? QString() : path.left(second + 1);
}

// A missing property and one whose translator is not a two-state one both count as off, so callers
// need no null check of their own.
bool isOn(const vyr::ref_ptr<Property>& property)
{
    const vyr::ref_ptr<TwoStateTranslator> translator =
        property ? property->translator<TwoStateTranslator>() : vyr::ref_ptr<TwoStateTranslator>();
    return translator && translator->isOn();
}

// Connects by name when the receiver has the slot: the song table's live
// updates join the model separately, and this wiring takes effect as soon
// as they exist.
void connectWhenPresent(QObject* sender, const char* signal, QObject* receiver, const char* slot)
{
    // SLOT() puts a one-character code before the signature, which has to be skipped before the
    // meta-object is asked. Normalizing removes the optional spaces, so
    // "songMetadataAnalyzed(SongPtr, int)" is compared in the form moc stores. A receiver without
    // the slot is passed over silently.
    const QByteArray normalized = QMetaObject::normalizedSignature(slot + 1);
    if (receiver->metaObject()->indexOfSlot(normalized.constData()) >= 0)
        QObject::connect(sender, signal, receiver, slot);
}

} // namespace

// A one-shot latch telling that a pool job has ended. The controller and the job share it by
// shared_ptr, so it outlives whichever side lets go first. It is never reset: each job gets a new
// one from startJob.
class ZorletBrowserController::JobEnd
{
public:
    void finish()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_done = true;
        m_ended.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        // The predicate makes a wait that begins after finish return at once, and sends a spurious
        // wake-up back to sleep.
        m_ended.wait(hold, [this] { return m_done; });
    }
    bool isDone()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_done;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
};

namespace {

// One job on Qt's global pool. The pool hands tasks over inside Qt, unseen
// by the thread sanitizer, so the fields are published through an atomic.
class ControllerJob : public QRunnable
{
public:
    // giveUp: set as the controller goes; the body's waits for a folder that
    // stopped answering (FolderCall) give up then.
    ControllerJob(std::function<void()> body, vyr::ref_ptr<Property> busy, std::function<void()> announce,
                  std::shared_ptr<ZorletBrowserController::JobEnd> end, const std::atomic<bool>* giveUp)
        : m_body(std::move(body)), m_busy(std::move(busy)), m_announce(std::move(announce)), m_end(std::move(end)),
          m_giveUp(giveUp)
    {
        setAutoDelete(true);
        m_published.store(true, std::memory_order_release);
    }
    void run() override
    {
        if (!m_published.load(std::memory_order_acquire))
            return;
        {
            // The inner block ends the busy count and the give-up scope as soon as the body
            // returns. Both refer to things of the controller, so they must be gone before finish
            // lets the destructor go on.
            BusyCounterGuard busy(m_busy);
            const FolderCallGiveUp giveUp(m_giveUp);
            m_body();
        }
        // The pool deletes this object only after run returns, when the controller may already be
        // gone. Clearing the body and the property here releases whatever they hold while the
        // controller is still waiting.
        m_body = nullptr;
        m_busy = nullptr;
        if (m_announce)
            m_announce();
        // Last: once told, the waiter may take down everything the job used.
        m_end->finish();
    }

private:
    std::function<void()> m_body;
    vyr::ref_ptr<Property> m_busy;
    std::function<void()> m_announce;
    std::shared_ptr<ZorletBrowserController::JobEnd> m_end;
    const std::atomic<bool>* const m_giveUp;
    std::atomic<bool> m_published{false};
};

} // namespace

QStringList ZorletBrowserController::supportedFilePatterns()
{
    return mediaFileNamePatterns();
}

QStringList ZorletBrowserController::columnTitles()
{
    QStringList titles;
    for (const char* text : ColumnTexts)
        titles << browserText(text);
    return titles;
}

// The set-up steps depend on each other. The state map comes first since nearly everything reads
// it; the database and the file patterns must exist before the spiders and providers that take
// them; the models need the providers and the adding spider; and the widgets need the models. The
// tag reader and the missing-files search come after m_busy is looked up, because they are handed
// it.
ZorletBrowserController::ZorletBrowserController(ZorletScriptRoot* root, DeviceMonitor* monitor,
                                                 ZorletScriptRoot* searchRoot, QWidget* parent)
    : QSplitter(parent), m_root(root), m_locationTree(new ZorletTreeView), m_fileList(new ZorletTreeView),
      m_searchRoot(searchRoot)
{
    m_map = root ? root->stateMap() : vyr::ref_ptr<StateMap>();
    // Without a script root (a scene loaded outside the program) nothing
    // drives the browser; its values then live in a map of its own, which
    // creates each one at its first look-up, so the browser still works.
    if (!m_map)
        m_map = vyr::ref_ptr<StateMap>(new StateMap(new TranslatorFactory, nullptr, false));

    // The database lives where the preferences say, else in the home folder.
    const vyr::ref_ptr<Property> databasePath = m_map->property("/Engine/Locations/DatabasePath");
    const vyr::ref_ptr<Translator> pathTranslator = databasePath ? databasePath->translator() : nullptr;
    m_database.open(pathTranslator ? pathTranslator->string() : QDir::homePath());

    m_allState = KeyboardState::create(QStringLiteral("All"), root);
    m_menu = new QMenu(this);
    // The filter lets eventFilter see the menu show and hide, and so hold m_allState for as long
    // as the menu is open.
    m_menu->installEventFilter(this);
    m_patterns = supportedFilePatterns();

    createSpiders();
    createProviders(monitor);
    createModels();
    buildWidgets();

    // Prefixes that updateRememberedTargets treats as sources of files: going to one of them from
    // a crate or playlist keeps that crate or playlist remembered. A prefix may stand here without
    // having a provider in m_providers.
    for (const char* location : {"/Database/", "/FileSystem/", "/Music/", "/iTunes/", "/iPod/", "/Desktop/"})
        m_fileLocations.insert(QString::fromLatin1(location));
    m_busy = m_map->property("/Engine/Browser/Busy");
    m_playedTrackTags = new PlayedTrackTagReader(m_patterns, &m_database, m_busy, this);
    connect(m_playedTrackTags, &PlayedTrackTagReader::storedSome, this,
            &ZorletBrowserController::playedTrackTagsStored);
    // Decks count from 0 in the arrays but from 1 in the property paths, so d = 0 observes
    // "/Engine/Deck1/Deck/Play" and its neighbours. All four properties of a deck report to the
    // same stateChanged.
    for (int d = 0; d < 4; ++d) {
        const QByteArray deck = "/Engine/Deck" + QByteArray::number(d + 1) + "/Deck/";
        m_deckPlay[d] = m_map->property(deck + "Play");
        m_deckPlay[d]->addObserver(this);
        m_deckTrackName[d] = m_map->property(deck + "TrackName");
        m_deckTrackName[d]->addObserver(this);
        m_deckLoadFailed[d] = m_map->property(deck + "LoadFailed");
        m_deckLoadFailed[d]->addObserver(this);
        m_deckLoadedLength[d] = m_map->property(deck + "LoadedLength");
        m_deckLoadedLength[d]->addObserver(this);
        m_deckPlayed[d] = false;
    }
    m_snapshotsPageVisible = m_map->property("/Engine/Browser/SnapshotsPageVisible");
    m_searchITunes = m_map->property("/Engine/Preferences/SearchITunes");
    m_searchITunes->addObserver(this);
    m_searchIPod = m_map->property("/Engine/Preferences/SearchIPod");
    m_searchIPod->addObserver(this);
    m_quit = m_map->property("/Engine/Quit");
    m_quit->addObserver(this);

    m_missingFilesUi.reset(new ScriptRootMissingFilesUi(searchRoot));
    m_missingFiles = new MissingFilesSearch(m_missingFilesUi.get(), &m_database, &m_patterns, m_busy, this);
    connect(m_missingFiles, &MissingFilesSearch::fileFound, this, &ZorletBrowserController::replaceSong);
    connect(this, &ZorletBrowserController::currentFolderContentChanged, m_songTable,
            &SongTableModel::updateDataProvider);

    createActions();
    // One delegate draws and edits the rows of both views.
    auto* delegate = new ZorletBrowserItemDelegate(m_root, this, this);
    m_locationTree->setItemDelegate(delegate);
    m_fileList->setItemDelegate(delegate);
    m_playedSet.clear();
}

void ZorletBrowserController::createSpiders()
{
    // Three separate spiders keep the kinds of work apart. Tag reading is cancelled whenever
    // another location is chosen, and that must not disturb a running database addition or
    // analysis.
    m_metadataSpider = new DataSpider(m_map, m_patterns, &m_database, this);
    m_addingSpider = new DataSpider(m_map, m_patterns, &m_database, this);
    m_analysisSpider = new DataSpider(m_map, m_patterns, &m_database, this);
    for (DataSpider* spider : {m_metadataSpider, m_addingSpider, m_analysisSpider})
        spider->start(5);

    connect(m_metadataSpider, &DataSpider::arrivedSong, this, &ZorletBrowserController::songAnalyzed);
    connect(m_addingSpider, &DataSpider::updateFoldersTree, this, &ZorletBrowserController::updateTree);
    connect(m_addingSpider, &DataSpider::arrivedSong, this, &ZorletBrowserController::songAnalyzed);
    connect(m_addingSpider, &DataSpider::finishedQueue, this, &ZorletBrowserController::databaseAdditionFinished);
    connect(m_analysisSpider, &DataSpider::arrivedZad, this, &ZorletBrowserController::songAnalyzed);
    connect(m_analysisSpider, &DataSpider::finishedQueue, this, &ZorletBrowserController::songsAnalyzeFinished);
    connect(m_analysisSpider, &DataSpider::startedZad, this, &ZorletBrowserController::songAnalyzeStarted);
    // zadProgress is overloaded. This one carries just the percentage for the progress display;
    // the one with a song and a percentage is connected to the song table in createModels.
    connect(m_analysisSpider, qOverload<float>(&DataSpider::zadProgress), this,
            &ZorletBrowserController::zadProgress);

    m_analyzeProgress = m_map->property("/Engine/Browser/BrowserAnalyzeProgress");
    m_analyzeProgressInfo = m_map->property("/Engine/Browser/BrowserAnalyzeProgressInfo");
    m_addingCancel = m_map->property("/Engine/Browser/BrowserAddingCancel");
    m_analyzeCancel = m_map->property("/Engine/Browser/BrowserAnalyzeCancel");
    // Nothing else makes the preview path; the preview writes need a value.
    m_map->createProperty(m_trackPreviewPath, "/Engine/Master/TrackPreviewPath", makeStringState(""), false);
    m_addingCancel->addObserver(this);
    m_analyzeCancel->addObserver(this);
}

void ZorletBrowserController::createProviders(DeviceMonitor* monitor)
{
    auto fsWatch = QSharedPointer<FSStateWatch>::create();
    auto* fileSystem = new FSDataProvider(m_patterns, fsWatch, &m_database, this);
    // The monitor is optional. Without one the file-system provider still works, but no device
    // change refreshes it through this connection.
    if (monitor) {
        connect(monitor, &DeviceMonitor::deviceStatusChanged, fsWatch.data(), &FSStateWatch::refreshFS);
        fileSystem->setDeviceMonitor(monitor);
    }

    auto iTunesWatch = QSharedPointer<iTunesStateWatch>::create();
    auto* iTunes = new iTunesDataProvider(iTunesWatch, &m_database, this);
    connect(iTunesWatch.data(), &DataProviderStateWatch::dataUpdated, this,
            &ZorletBrowserController::iTunesDataUpdated);

    auto* database = new DBDataProvider(&m_database, this);

    auto crateWatch = QSharedPointer<CrateStateWatch>::create();
    auto* crates = new CrateProvider(crateWatch, &m_database, this);
    connect(crateWatch.data(), &CrateStateWatch::removeFolderDialogCalled, this,
            &ZorletBrowserController::onCrateRemove);

    auto playlistWatch = QSharedPointer<PlaylistStateWatch>::create();
    auto* playlists = new PlayListProvider(playlistWatch, m_map.get(), &m_database, this);
    connect(playlistWatch.data(), &PlaylistStateWatch::removingSessionPlaylist, this,
            &ZorletBrowserController::onSessionPlaylistRemove);

    auto* music = new MusicDataProvider(m_patterns, QSharedPointer<MusicStateWatch>::create(), &m_database, this);
    auto* desktop =
        new DesktopDataProvider(m_patterns, QSharedPointer<MusicStateWatch>::create(), &m_database, this);
    auto* snapshots = new SnapshotsDataProvider(this);

    m_providers = {snapshots, database, fileSystem, music, desktop, iTunes, crates, playlists};
    for (IDataProvider* provider : qAsConst(m_providers)) {
        // A provider may have no state watch, so the pointer is tested before the map is handed
        // over.
        if (DataProviderStateWatch* watch = provider->stateWatch())
            watch->setStateMap(m_map.get());
    }
    // Paired with detachObservers in the destructor, which must run while both the map and this
    // provider still exist.
    playlists->attachObservers(m_map.get());
}

void ZorletBrowserController::createModels()
{
    // The song table is made first because the location model is given a pointer to it. The
    // destructor deletes the two in the opposite order.
    m_songTable = new ZorletAudioDataTableModel(m_patterns, m_map.get(), this);
    m_locationModel =
        new ZorletBrowserModel(m_map.get(), m_providers, m_songTable, m_addingSpider, m_patterns, this);
    const QStringList titles = columnTitles();
    for (int column = 0; column < titles.size(); ++column)
        m_columnTitles.insert(column, titles[column]);
    m_songTable->setColumns(titles);

    connectWhenPresent(m_metadataSpider, SIGNAL(arrivedSong(SongPtr, int)), m_songTable,
                       SLOT(songMetadataAnalyzed(SongPtr, int)));
    connectWhenPresent(m_metadataSpider, SIGNAL(finishedQueue()), m_songTable, SLOT(metadataReadingFinished()));
    // The signal also carries a status that the slot does not take; Qt allows a slot with fewer
    // arguments and drops the rest.
    connectWhenPresent(m_analysisSpider, SIGNAL(arrivedZad(SongPtr, int)), m_songTable,
                       SLOT(songZadAnalyzed(SongPtr)));
    connectWhenPresent(m_analysisSpider, SIGNAL(zadProgress(SongPtr, float)), m_songTable,
                       SLOT(songZadAnalyzed(SongPtr)));
}

void ZorletBrowserController::buildWidgets()
{
    // The shared item delegate joins here with its own issue.

    m_locationHeaderBox = new QWidget;
    m_locationHeaderBox->setAutoFillBackground(false);
    // This header stands apart from the tree, whose own header is hidden below. eventFilter keeps
    // its height equal to the song list's header and its width equal to the tree plus the splitter
    // handle, so the two headers read as one band.
    m_locationHeader = new QHeaderView(Qt::Horizontal, m_locationHeaderBox);
    m_locationHeader->move(0, 0);
    m_locationHeader->setModel(m_locationModel);
    m_locationHeader->setStretchLastSection(true);
    m_locationHeader->setSectionResizeMode(QHeaderView::Stretch);
    m_locationHeader->setProperty("_zorlet_DrawLeftHeaderDelimiter", false);
    m_locationHeader->setProperty("_zorlet_DrawRightHeaderDelimiter", true);
    auto* locationPane = new QWidget;
    locationPane->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(locationPane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_locationHeaderBox);
    column->addWidget(m_locationTree);
    addWidget(locationPane);

    m_locationTree->setDragDropMode(QAbstractItemView::DropOnly);
    m_locationTree->setAcceptDrops(true);
    m_locationTree->viewport()->setAcceptDrops(true);
    m_locationTree->setHeaderHidden(true);
    m_locationTree->installEventFilter(this);
    m_locationTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_locationTree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_locationTree->setAlternatingRowColors(true);
    m_locationTree->setModel(m_locationModel);
    m_locationTree->setIconSize(QSize(16, 16));
    m_locationTree->setFrameShape(QFrame::NoFrame);
    m_locationTree->setIndentation(12);
    setHandleWidth(2);
    m_locationTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_locationTree->setSelectionMode(QAbstractItemView::ExtendedSelection);

    m_stack = new QStackedWidget;
    m_stack->installEventFilter(this);
    addWidget(m_stack);
    m_snapshotsPage = new QWidget;
    m_snapshotsPage->setAutoFillBackground(false);
    m_snapshotsPage->setAttribute(Qt::WA_MouseTracking);
    m_snapshotsPage->setAttribute(Qt::WA_NoSystemBackground);
    m_snapshotsPage->installEventFilter(this);
    m_stack->addWidget(m_snapshotsPage);

    m_fileList->setDragDropMode(QAbstractItemView::DragDrop);
    m_fileList->setDragEnabled(true);
    m_fileList->setAcceptDrops(true);
    m_fileList->viewport()->setAcceptDrops(true);
    m_fileList->setDropIndicatorShown(true);
    m_fileList->header()->installEventFilter(this);
    m_fileList->header()->viewport()->installEventFilter(this);
    m_fileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_fileList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_fileList->setAllColumnsShowFocus(true);
    m_fileList->setAlternatingRowColors(true);
    m_fileList->setSortingEnabled(true);
    m_fileList->setFrameShape(QFrame::NoFrame);
    m_fileList->setModel(m_songTable);
    // setModel gives a view a new selection model, so the selection model is fetched only after
    // it. The currentRowChanged connections further down depend on the same order; made earlier,
    // they would listen to an object the view no longer uses.
    m_songTable->setSelectionModel(m_fileList->selectionModel());
    m_fileList->setWordWrap(false);
    m_fileList->setRootIsDecorated(false);
    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fileList->setUniformRowHeights(true);
    m_fileList->header()->setProperty("_zorlet_DrawLeftHeaderDelimiter", true);
    m_fileList->header()->setProperty("_zorlet_DrawRightHeaderDelimiter", false);
    m_fileList->viewport()->installEventFilter(m_fileList);
    // A keyboard-asked menu opens at the current row: the views tell.
    m_fileList->installEventFilter(this);
    m_stack->addWidget(m_fileList);
    // Section -1 names no column, so the header shows no sort arrow. Header and model are both
    // told, as in resetSortingMode, because enabling sorting on the view may already have picked a
    // column.
    m_fileList->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_songTable->sort(-1, Qt::AscendingOrder);
    m_stack->setCurrentWidget(m_fileList);

    // In a QSplitter handle 0 is always hidden, so with two panes handle 1 is the one seen.
    // Watching all of them lets eventFilter paint whichever handle gets a paint event.
    for (int i = 0; i < count(); ++i) {
        handle(i)->setAutoFillBackground(false);
        handle(i)->installEventFilter(this);
    }

    // The overload without arguments fits the signal; it clears the sorting and loads the current
    // location again.
    connect(m_locationTree, &ZorletTreeView::shiftDoubleClicked, this,
            qOverload<>(&ZorletBrowserController::resetSortingMode));
    // Handled after the view settles; a row removed meanwhile (a crate
    // deleted) must arrive as an invalid index, not a dangling one.
    connect(m_locationTree->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                const QPersistentModelIndex now(current), before(previous);
                QMetaObject::invokeMethod(
                    this, [this, now, before] { locationItemChanged(now, before); }, Qt::QueuedConnection);
            });
    connect(m_locationTree, &QWidget::customContextMenuRequested, this,
            &ZorletBrowserController::locationContextMenu);
    connect(m_locationTree, &QAbstractItemView::doubleClicked, m_locationModel, &LocationTreeModel::checkFolder);
    connect(m_locationTree, &QTreeView::expanded, m_locationModel, &LocationTreeModel::checkFolder);
    connect(m_fileList, &QWidget::customContextMenuRequested, this, &ZorletBrowserController::audioDataContextMenu);
    connect(m_songTable, &SongTableModel::songsArrived, this, &ZorletBrowserController::onSongsArrived);
    connect(m_songTable, &SongTableModel::mediaListChanged, this, &ZorletBrowserController::onMediaListChanged);
    connect(m_songTable, &ZorletAudioDataTableModel::itemEdited, this, &ZorletBrowserController::mediaItemEdited);
    connect(m_fileList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ZorletBrowserController::currentItemChangedInFileList);
    m_fileList->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_fileList->header(), &QWidget::customContextMenuRequested, this,
            &ZorletBrowserController::audioDataHeaderContextMenu);
}

void ZorletBrowserController::createActions()
{
    using Slot = void (ZorletBrowserController::*)();
    // Indexed by Action, so this list, ActionTexts and the enum must keep the same order. The four
    // analysis entries share one slot. The two null entries are the remove actions, which are
    // connected after the loop to the view whose selected rows they remove.
    const Slot handlers[ActionCount] = {
        &ZorletBrowserController::addToDatabaseSlot, &ZorletBrowserController::addToDatabaseRecurseSlot,
        &ZorletBrowserController::addToCratesSlot,   &ZorletBrowserController::addToNewCrateSlot,
        &ZorletBrowserController::addToNewPlaylistSlot, nullptr,
        &ZorletBrowserController::addToPlaylistSlot, &ZorletBrowserController::analyzeSlot,
        &ZorletBrowserController::analyzeSlot,       &ZorletBrowserController::loadPlayListSlot,
        &ZorletBrowserController::createCrateSlot,   &ZorletBrowserController::createPlaylistSlot,
        &ZorletBrowserController::renameSlot,        &ZorletBrowserController::duplicateSlot,
        nullptr,                                     &ZorletBrowserController::stopAnalyzeSlot,
        &ZorletBrowserController::analyzeSlot,       &ZorletBrowserController::analyzeSlot,
        &ZorletBrowserController::stopSongsAddition,
    };
    for (int i = 0; i < ActionCount; ++i) {
        m_actions[i] = new QAction(browserText(ActionTexts[i]), this);
        if (handlers[i])
            connect(m_actions[i], &QAction::triggered, this, handlers[i]);
    }
    connect(m_actions[RemoveLocation], &QAction::triggered, m_locationTree, &ZorletTreeView::removeSelectedIndexes);
    connect(m_actions[RemoveFiles], &QAction::triggered, m_fileList, &ZorletTreeView::removeSelectedIndexes);
    // There is nothing to stop yet. songAnalyzeStarted enables the entry and songsAnalyzeFinished
    // disables it again.
    m_actions[StopAnalyzing]->setEnabled(false);
}

// Takes the browser apart from the users down to what they use. Background jobs end first because
// they may touch anything below; then the played tracks are stored while the database and
// providers still work; then the models, the spiders and last the providers go. Deleting something
// earlier would leave a later step with a dangling pointer.
ZorletBrowserController::~ZorletBrowserController()
{
    // Set before anything is waited for: from here on startJob takes no new work, stateChanged
    // ignores changes, and the folder waits of running jobs give up, which keeps the waits below
    // short.
    m_destroying.store(true);
    m_stopRequested.store(true);
    stopObserving();
    // A job may wait on a crate question that nobody will answer now.
    CrateProvider::cancelRemoveFolderDialogs();
    // These are the latest jobs of each slot. Earlier jobs of the same slot that were still
    // running when replaced are in m_otherJobs, so the two loops together cover every job that may
    // not have ended.
    for (const std::shared_ptr<JobEnd>& job : m_jobSlots)
        if (job)
            job->wait();
    for (const std::shared_ptr<JobEnd>& job : qAsConst(m_otherJobs))
        job->wait();

    m_locationTree->removeEventFilter(this);
    m_fileList->removeEventFilter(this);
    m_fileList->header()->removeEventFilter(this);
    m_fileList->header()->viewport()->removeEventFilter(this);
    m_fileList->viewport()->removeEventFilter(m_fileList);
    for (int i = 0; i < count(); ++i)
        handle(i)->removeEventFilter(this);
    m_menu->removeEventFilter(this);
    // The tags of the last tracks played reach the library and the session
    // playlist's file before the library goes, as far as they are read
    // within the reader's wait.
    m_playedTrackTags->finish();
    playedTrackTagsStored();
    delete m_playedTrackTags;
    m_playedTrackTags = nullptr;
    if (auto* playlists = dynamic_cast<PlayListProvider*>(providerForPath(QStringLiteral("/PlayLists/"))))
        playlists->detachObservers(m_map.get());
    m_playedSet.clear();
    m_previewTimer.stop();

    // The models and the search go before the spiders they listen to and the
    // providers they list from; the views go with the splitter.
    delete m_missingFiles;
    m_missingFiles = nullptr;
    // Both views let go of their models before the models are deleted, since the views themselves
    // live until the splitter destroys its children.
    m_locationTree->setModel(nullptr);
    m_fileList->setModel(nullptr);
    delete m_locationModel;
    m_locationModel = nullptr;
    delete m_songTable;
    m_songTable = nullptr;
    // A spider held in a file whose share stopped answering is given up
    // after a short wait, and kept to the end of the process.
    const auto spidersEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(SpidersEndWaitMs);
    for (DataSpider* spider : {m_metadataSpider, m_addingSpider, m_analysisSpider}) {
        // The three spiders share one deadline instead of getting a full wait each. Were the wait
        // 1000 ms and the first spider took 700, the other two would have 300 between them; once
        // the time is used up the difference is negative and is raised to 0, so the stop is still
        // asked for but not waited for.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(spidersEnd - std::chrono::steady_clock::now());
        if (spider->stopWithin(std::max(0, int(left.count())))) {
            delete spider;
            continue;
        }
        qWarning("Quit: given up on the library's %s thread, whose file did not answer within %d ms",
                 spider == m_metadataSpider ? "tag reading" : spider == m_addingSpider ? "adding" : "analysis",
                 int(SpidersEndWaitMs));
        // The abandoned thread may still run, so its signals must no longer reach this object, and
        // it must not be deleted as a child of the controller. Ownership passes to keepUntilExit.
        spider->disconnect();
        spider->setParent(nullptr);
        keepUntilExit(std::unique_ptr<DataSpider>(spider));
    }
    m_metadataSpider = m_addingSpider = m_analysisSpider = nullptr;
    // The file-system searches reach the watches; they end (giving up a
    // folder that stopped answering) before the providers go.
    for (IDataProvider* provider : qAsConst(m_providers)) {
        // qobject_cast gives null both for a provider without a watch and for a watch of another
        // kind, so only file-system watches are asked to end their searches.
        if (auto* watch = qobject_cast<FSStateWatch*>(provider->stateWatch()))
            watch->endSearches();
    }
    // The providers are also children of this object. Deleting them here takes them off the child
    // list, so they are not deleted twice, and makes sure that they go only after the models and
    // the spiders.
    qDeleteAll(m_providers);
    m_providers.clear();
}

// Finds the provider whose prefix equals the path's own, with case counted. Returns null when the
// path has no second slash or no provider has that prefix, so callers have to test the result; a
// dynamic_cast of the null is harmless.
IDataProvider* ZorletBrowserController::providerForPath(const QString& path) const
{
    const QString prefix = prefixOf(path);
    for (IDataProvider* provider : m_providers) {
        if (provider->prefix() == prefix)
            return provider;
    }
    return nullptr;
}

// ---- Background jobs and analysis progress

void ZorletBrowserController::pruneJobs()
{
    // Drops the latches of jobs that have ended, so the list does not grow over a long session.
    // startJob calls this before adding a job, and a job that is still running always stays listed
    // for the destructor.
    m_otherJobs.erase(std::remove_if(m_otherJobs.begin(), m_otherJobs.end(),
                                     [](const std::shared_ptr<JobEnd>& job) { return job->isDone(); }),
                      m_otherJobs.end());
}

// Runs the body on a pool thread, with the busy count raised while it works. A job in a named slot
// can be asked about with isJobRunning; one with NoJobSlot is only kept for the wait at teardown.
// The body must not touch widgets, as it does not run on the main thread.
void ZorletBrowserController::startJob(JobSlot slot, std::function<void()> body)
{
    // During teardown the body is dropped without being run. A job started now could escape the
    // destructor's waits.
    if (m_destroying.load())
        return;
    pruneJobs();
    auto end = std::make_shared<JobEnd>();
    std::function<void()> announce;
    // Preparations are counted so that stopAnalyzeSlot knows whether songs may still be queued.
    // The count goes up here and comes down in analysisPreparationFinished, which the job calls by
    // name through the event loop.
    if (slot == AnalysisPreparationJob) {
        // Queued before the job counts as ended, so the controller still exists.
        announce = [this] { QMetaObject::invokeMethod(this, "analysisPreparationFinished", Qt::QueuedConnection); };
        ++m_preparationsRunning;
    }
    if (slot == NoJobSlot) {
        m_otherJobs << end;
    } else {
        // A slot's earlier job is still waited for at teardown.
        if (m_jobSlots[slot] && !m_jobSlots[slot]->isDone())
            m_otherJobs << m_jobSlots[slot];
        m_jobSlots[slot] = end;
    }
    QThreadPool::globalInstance()->start(
        new ControllerJob(std::move(body), m_busy, std::move(announce), end, &m_destroying));
}

// Answers for the newest job of the slot only; an older one it replaced may still be running.
// NoJobSlot is tested first because it must not be used as an index.
bool ZorletBrowserController::isJobRunning(JobSlot slot) const
{
    return slot != NoJobSlot && m_jobSlots[slot] && !m_jobSlots[slot]->isDone();
}

void ZorletBrowserController::addToAnalysisTotal(int songs)
{
    // The total adds up over several requests and goes back to 0 only when the queue is finished
    // or stopped, so songs added during a run extend the same progress bar.
    m_analysisTotal.fetch_add(songs);
}

void ZorletBrowserController::songAnalyzeStarted(SongPtr song)
{
    m_actions[StopAnalyzing]->setEnabled(true);
    m_currentAnalysis = song ? song->fullPath() : QString();
}

// Turns the progress of one file into progress over the whole run. With a file at 50 percent, 2
// songs done and a total of 4, the fraction is (0.5 + 2) / 4 = 0.625, and the text says 3/4 and
// 63%, as the percentage is rounded up.
void ZorletBrowserController::zadProgress(float percent)
{
    m_lastFileProgress = percent;
    const int total = m_analysisTotal.load();
    // A total of 0 means that no counted run is going on, for example when a last report comes in
    // after a stop. Returning here also guards the division below.
    if (total == 0 || !m_analyzeProgress || !m_analyzeProgressInfo)
        return;
    QString shown = m_currentAnalysis;
    // Takes the provider prefix off for display: "/FileSystem/sets/a.mp3" is shown as
    // "sets/a.mp3".
    if (shown.startsWith(QLatin1Char('/'))) {
        const int second = shown.indexOf(QLatin1Char('/'), 1);
        if (second >= 0)
            shown = shown.mid(second + 1);
    }
    const int analysed = m_analysedCount.load();
    // Counts can run ahead of the total when songs are queued twice.
    const float fraction = std::min(1.0f, std::max(0.0f, (percent * 0.01f + float(analysed)) / float(total)));
    const vyr::ref_ptr<Translator> progress = m_analyzeProgress->translator();
    ExternalControllerTranslator* control = ExternalControllerTranslator::of(progress.get());
    if (!control)
        return;
    control->setValue(fraction, 0, 0);
    if (const vyr::ref_ptr<StringTranslator> info = m_analyzeProgressInfo->translator<StringTranslator>()) {
        info->setString(QCoreApplication::translate("Browser", "Analyzing %1 (%2/%3 - %4%)",
                           "%1=song name, %2=analyzed song count, %3=total song countto analyze, 4=total percents")
                            .arg(shown)
                            .arg(analysed + 1)
                            .arg(total)
                            .arg(int(std::ceil(fraction * 100.0f))));
    }
}

void ZorletBrowserController::songsAnalyzeFinished()
{
    m_actions[StopAnalyzing]->setEnabled(false);
    const vyr::ref_ptr<Translator> progress = m_analyzeProgress ? m_analyzeProgress->translator() : nullptr;
    if (ExternalControllerTranslator* control = ExternalControllerTranslator::of(progress.get())) {
        control->setValue(0.0f, 0, 0);
        if (const vyr::ref_ptr<StringTranslator> info = m_analyzeProgressInfo->translator<StringTranslator>())
            info->setString(QString());
    }
    // Both counters go back together. A count left over from this run would make the next one
    // start part of the way along.
    m_analysisTotal.store(0);
    m_analysedCount.store(0);
    // Analysis changes tempi: a list sorted by BPM sorts again.
    QHeaderView* header = m_fileList->header();
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == BpmColumn)
        m_songTable->sort(BpmColumn, header->sortIndicatorOrder());
}

// Stops the analysis in one or two steps. If no preparation is running it finishes at once;
// otherwise it only marks the stop as pending, and the last preparation to end finishes it.
void ZorletBrowserController::stopAnalyzeSlot()
{
    m_stopRequested.store(true);
    // Clears what is queued so far. finishStopAnalyze cancels once more, because a preparation
    // that is still running can add songs after this call.
    m_analysisSpider->cancelTasks(3, false);
    qDebug() << "start waiting analyze finished";
    // The preparation may still queue songs before it sees the flag; the
    // stop finishes when it has ended, without a nested event loop. Its end
    // is counted here on the main thread as it is told, since the pool
    // thread lets go of the job only after telling it.
    if (m_preparationsRunning > 0) {
        m_stopPending = true;
        return;
    }
    finishStopAnalyze();
}

// Runs on the main thread once for each ended preparation. With two running when the stop is asked
// for, the first end lowers the count to 1 and nothing else happens; the second brings it to 0 and
// finishes the stop.
void ZorletBrowserController::analysisPreparationFinished()
{
    if (m_preparationsRunning > 0)
        --m_preparationsRunning;
    if (m_stopPending && m_preparationsRunning == 0)
        finishStopAnalyze();
}

void ZorletBrowserController::finishStopAnalyze()
{
    m_stopPending = false;
    qDebug() << "stop waiting analyze finished";
    if (m_analysisSpider)
        m_analysisSpider->cancelTasks(3, false);
    m_analysisTotal.store(0);
    m_analysedCount.store(0);
}

// Makes adding available again and, if the list shows something under "/Database/", fetches it
// again so that the new songs appear. Lists of other locations are left alone.
void ZorletBrowserController::databaseAdditionFinished()
{
    m_actions[AddToDatabase]->setEnabled(true);
    m_actions[AddToDatabaseRecursively]->setEnabled(true);
    const FolderPtr folder = m_songTable->currentFolder();
    if (folder && folder->path().startsWith(QLatin1String("/Database/")))
        m_songTable->fetchSongs();
}

// Only the database root itself matches here, unlike the prefix test in databaseAdditionFinished,
// and only while the tree has a current row.
void ZorletBrowserController::refreshDatabaseView()
{
    if (m_currentLocation && m_currentLocation->path() == QLatin1String("/Database/")
        && m_locationTree->currentIndex().isValid()) {
        qDebug() << "refreshing now";
        m_songTable->fetchSongs();
    }
}

void ZorletBrowserController::stopSongsAddition()
{
    m_addingSpider->cancelTasks(4, false);
}

void ZorletBrowserController::onSongsArrived(SongsVector songs)
{
    if (songs.isEmpty())
        return;
    // The played marks belong to the rows, so they are set again on each new batch before its tags
    // are asked for.
    m_songTable->markPlayed(m_playedSet);
    m_metadataSpider->getMetaInfo(songs, false, nullptr, SpiderJob::Normal, false);
}

// The list now holds other songs, so tag reading still queued for the old ones is dropped;
// onSongsArrived queues the new ones.
void ZorletBrowserController::onMediaListChanged()
{
    m_metadataSpider->cancelTasks(1, false);
}

// Receives songs from all three spiders and tells them apart by sender(), so it has to be reached
// through a signal; called directly, it would not count an analysed song. A null song is ignored.
void ZorletBrowserController::songAnalyzed(SongPtr song, int status)
{
    if (!song)
        return;
    if (sender() == m_analysisSpider) {
        m_currentAnalysis.clear();
        // Nothing is counted while the total is 0: a song that comes in after a stop would
        // otherwise be carried into the next run.
        if (m_analysisTotal.load() != 0)
            m_analysedCount.fetch_add(1);
    }
    // A file that could not be opened starts the missing-files search only when its id is not -1,
    // a provider knows its path and the current location lies under "/PlayLists/". In other
    // locations it is passed over here.
    if (status == DataSpider::NotOpened && song->id() != -1 && providerForPath(song->fullPath()) && m_currentLocation
        && prefixOf(m_currentLocation->path()) == QLatin1String("/PlayLists/"))
        m_missingFiles->reportMissingSong(song);
}

void ZorletBrowserController::replaceSong(QString prefix, QString oldPath, QString newPath)
{
    m_songTable->replaceSongPath(prefix + oldPath, prefix + newPath);
    SongsVector songs;
    // The fresh Song carries no more than the new path, so the metadata spider is asked to read
    // its tags. The result returns through songAnalyzed like any other tag reading.
    songs << SongPtr(new Song(prefix, newPath));
    m_metadataSpider->getMetaInfo(songs, true, nullptr, SpiderJob::Normal, false);
}

// ---- Property changes

void ZorletBrowserController::stateChanged(Property* property)
{
    // Changes can come in on other threads, so this method only records them and leaves the work
    // to reactTo. Changes during teardown are dropped.
    if (!property || m_destroying.load())
        return;
    // The deck values are noted at the moment of the change, so a property that changes again
    // before reactTo runs does not alter what this change meant. It is done outside the lock,
    // which then covers just the append.
    PendingChange change = judge(property);
    {
        std::lock_guard<std::mutex> hold(m_changedMutex);
        m_changed << std::move(change);
    }
    if (m_relay.arrive(1))
        applyPendingChanges();
}

void ZorletBrowserController::applyPendingChanges()
{
    // A change is put in the list before its arrival is told to the relay, and the arrivals are
    // taken before the list is emptied. Each arrival taken here therefore has its change in the
    // list already, or had it handled in an earlier round.
    m_relay.take();
    QList<PendingChange> changed;
    {
        std::lock_guard<std::mutex> hold(m_changedMutex);
        // The list is swapped out so that the reactions run without the lock. A reaction may set a
        // property and come back into stateChanged, which would deadlock on a mutex that is not
        // recursive.
        changed.swap(m_changed);
    }
    for (const PendingChange& change : qAsConst(changed))
        reactTo(change);
}

// Reacts to one recorded change. The switches are compared by property and read as they are now,
// while the deck branches use the values stored in the change.
void ZorletBrowserController::reactTo(const PendingChange& change)
{
    if (m_destroying.load())
        return;
    Property* property = change.property.get();
    // The cancels act when switched on: the scanners switch them off again
    // themselves, which must not stop anything.
    if (property == m_addingCancel.get() && isOn(m_addingCancel))
        m_addingSpider->cancelTasks(4, false);
    if (property == m_analyzeCancel.get() && isOn(m_analyzeCancel))
        stopAnalyzeSlot();
    if (property == m_quit.get() && isOn(m_quit)) {
        // What the run played is written whole before it ends: with the
        // tags read by then, for a file that hangs holds no quit.
        m_playedTrackTags->finish();
        playedTrackTagsStored();
        // Follows the storing of the played tracks' tags, so the session playlist is judged empty
        // or not after they have been written.
        if (auto* playlists = dynamic_cast<PlayListProvider*>(providerForPath(QStringLiteral("/PlayLists/"))))
            playlists->removeEmptySessionPlaylist();
    }
    if (property == m_searchITunes.get()) {
        searchITunesChanged();
        return;
    }
    // Observed, but there is no iPod location to follow it.
    if (property == m_searchIPod.get())
        return;
    // A negative deck number marks a change that belongs to no deck; the switches handled above
    // end here.
    if (change.deck < 0)
        return;
    // The first flag that is set decides. With none set the change is a new track name, so a new
    // kind of deck change needs a branch of its own before the last one.
    if (change.isLength)
        trackMeasured(change.trackName, change.lengthMs);
    else if (change.isPlay)
        trackStarted(change.deck, change.on, change.trackName, change.trackFailed);
    else if (change.isLoadFailure)
        trackFailed(change.deck, change.trackName);
    else
        trackLoaded(change.deck, change.trackName);
}

// ---- Locations

MediaItem* ZorletBrowserController::itemOfIndex(const QModelIndex& index) const
{
    // Resolves an index of either view by looking at the model it belongs to; an invalid index or
    // another model gives null. The pointer is only lent, so do not keep it past a change of the
    // model.
    if (!index.isValid())
        return nullptr;
    if (index.model() == m_locationModel)
        return m_locationModel->item(index);
    if (index.model() == m_songTable)
        return m_songTable->itemAtRow(index.row()).get();
    return nullptr;
}

// An item is a root when its folder path is its provider's whole prefix: "/Crates/" is one,
// "/Crates/House/" is not. Items without a folder are never roots.
bool ZorletBrowserController::isLocationRoot(const MediaItem* item, const QList<IDataProvider*>& providers)
{
    if (!item || !item->folder())
        return false;
    const QString path = item->folder()->path();
    for (IDataProvider* provider : providers) {
        if (path.compare(provider->prefix(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Gives column 0 of each selected row, or an empty list when neither view has the focus; in that
// case showContextMenu opens nothing.
QModelIndexList ZorletBrowserController::selectedRowsOfFocusedView() const
{
    const ZorletTreeView* view = m_locationTree->hasFocus() ? m_locationTree
                                 : m_fileList->hasFocus()   ? m_fileList
                                                            : nullptr;
    return view ? view->selectionModel()->selectedRows(0) : QModelIndexList();
}

void ZorletBrowserController::setDragItem(QQuickItem* item)
{
    m_locationTree->setDragItem(item);
    m_fileList->setDragItem(item);
}

void ZorletBrowserController::locationItemClicked(QModelIndex index)
{
    if (!index.isValid())
        return;
    if (MediaItem* item = m_locationModel->item(index))
        m_currentLocation = item->folder();
    m_currentLocationIndex = index;
}

// Loads the location that was chosen. The tree reaches it through a queued call, so the index may
// have become invalid by then. resetSortingMode and refreshCurrentLocation call it with the same
// index twice, which loads the location again without counting as a move.
void ZorletBrowserController::locationItemChanged(QModelIndex current, QModelIndex previous)
{
    if (!current.isValid())
        return;
    BusyCounterGuard busy(m_busy);
    // After a real move the tags of the old list are not needed any more. On a reload the two
    // indexes are equal and nothing is cancelled here.
    if (current != previous)
        m_metadataSpider->cancelTasks(1, false);
    MediaItem* currentItem = m_locationModel->item(current);
    MediaItem* previousItem = previous.isValid() ? m_locationModel->item(previous) : nullptr;
    if (!currentItem)
        return;
    updateRememberedTargets(currentItem, current, previousItem, previous);
    m_currentLocation = currentItem->folder();
    m_currentLocationIndex = current;

    const vyr::ref_ptr<TwoStateTranslator> pageSwitch =
        m_snapshotsPageVisible ? m_snapshotsPageVisible->translator<TwoStateTranslator>() : nullptr;
    const bool toSnapshots = dynamic_cast<SnapshotsDataProvider*>(currentItem->dataProvider()) != nullptr;
    const bool fromSnapshots =
        previousItem && dynamic_cast<SnapshotsDataProvider*>(previousItem->dataProvider()) != nullptr;
    // The page changes only when the snapshots are entered or left. Moves between other locations
    // leave the switch and the stack as they are.
    if (pageSwitch && (toSnapshots || fromSnapshots)) {
        pageSwitch->setOn(toSnapshots);
        showSnapshotsPage(toSnapshots);
    }

    // The call was queued, so the user may have gone on to another row meanwhile. Fetching is
    // skipped then, as that row has a queued call of its own.
    if (m_locationTree->currentIndex() == current) {
        m_locationModel->itemClicked(current);
        m_fileList->scrollToTop();
        // The header takes over the column and order the model has after the load, so the arrow
        // agrees with the order of the rows.
        m_fileList->header()->setSortIndicator(m_songTable->sortColumn(), Qt::SortOrder(m_songTable->sortOrder()));
    } else {
        qDebug() << "skipping songs fetch for good";
    }
}

void ZorletBrowserController::showSnapshotsPage(bool on)
{
    m_stack->setCurrentWidget(on ? m_snapshotsPage : static_cast<QWidget*>(m_fileList));
    // The handles are repainted because paintSplitterHandle draws its header piece only while the
    // song list is visible.
    for (int i = 0; i < count(); ++i)
        handle(i)->update();
    m_locationHeader->setProperty("_zorlet_DrawRightHeaderDelimiter", !on);
    m_locationHeader->viewport()->update();
}

void ZorletBrowserController::repaintRow(const QModelIndex& index)
{
    if (index.isValid())
        m_locationTree->update(index);
}

// Keeps the crate or playlist the user has just left, so that it stays remembered while files are
// browsed. Going from a crate below "/Crates/" to "/Music/" remembers that crate; going on to
// "/Desktop/" keeps it; returning to a crate forgets it. Setting one target always clears the
// other first.
void ZorletBrowserController::updateRememberedTargets(MediaItem* current, const QModelIndex& currentIndex,
                                                      MediaItem* previous, const QModelIndex& previousIndex)
{
    Q_UNUSED(currentIndex);
    static const QString Crates = QStringLiteral("/Crates/");
    static const QString PlayLists = QStringLiteral("/PlayLists/");
    const QString c = current->dataProvider() ? current->dataProvider()->prefix() : QString();
    // The row is repainted before the index is cleared, while it can still be found. The view only
    // schedules the painting, so the row is drawn after it has been forgotten.
    auto forgetBoth = [this] {
        repaintRow(m_rememberedCrate);
        repaintRow(m_rememberedPlaylist);
        m_rememberedCrate = QPersistentModelIndex();
        m_rememberedPlaylist = QPersistentModelIndex();
    };
    auto forgetCrate = [this] {
        repaintRow(m_rememberedCrate);
        m_rememberedCrate = QPersistentModelIndex();
    };
    auto forgetPlaylist = [this] {
        repaintRow(m_rememberedPlaylist);
        m_rememberedPlaylist = QPersistentModelIndex();
    };
    const bool cIsFile = m_fileLocations.contains(c);
    // Locations that are neither file sources, crates nor playlists, such as the snapshots, end
    // the remembering altogether. This is tested first, so it holds even when there is no previous
    // item.
    if (!cIsFile && c != Crates && c != PlayLists) {
        forgetBoth();
        return;
    }
    if (!previous)
        return;
    const QString p = previous->dataProvider() ? previous->dataProvider()->prefix() : QString();
    // Moving within one provider forgets only that provider's own target. Between two file
    // locations of the same provider nothing changes.
    if (p == c) {
        if (c == Crates)
            forgetCrate();
        else if (c == PlayLists)
            forgetPlaylist();
        return;
    }
    // Coming from files, arriving at crates drops the remembered crate and arriving at playlists
    // the remembered playlist, since the user is now choosing anew. The other kind is kept.
    if (m_fileLocations.contains(p)) {
        if (c == Crates)
            forgetCrate();
        else if (c == PlayLists)
            forgetPlaylist();
        return;
    }
    // From here on the previous location is no file source and differs in kind from the current
    // one. A row without a parent is a root, which names no single crate or playlist, so nothing
    // is remembered.
    if (!previousIndex.parent().isValid()) {
        forgetBoth();
    } else if (p == Crates) {
        forgetBoth();
        m_rememberedCrate = previousIndex;
        repaintRow(previousIndex);
    } else if (p == PlayLists) {
        forgetBoth();
        m_rememberedPlaylist = previousIndex;
        repaintRow(previousIndex);
    }
}

// ---- Context menus

void ZorletBrowserController::locationContextMenu(QPoint)
{
    showContextMenu(true);
}

void ZorletBrowserController::audioDataContextMenu(QPoint)
{
    showContextMenu(false);
}

void ZorletBrowserController::showContextMenu(bool locationMenu)
{
    // The flag is set by eventFilter and holds for one menu. It is cleared before any return; left
    // set, it would place the next mouse menu at the current row.
    const bool fromKeyboard = m_keyboardMenu;
    m_keyboardMenu = false;
    MediaItem* item = nullptr;
    // The first selected row that still has an item decides what the menu offers. The slots can
    // act on the whole selection.
    for (const QModelIndex& row : selectedRowsOfFocusedView()) {
        if ((item = itemOfIndex(row)))
            break;
    }
    if (!item)
        return;
    if (locationMenu)
        fillLocationMenu(item);
    else
        fillFileListMenu(item);
    QPoint at = QCursor::pos();
    // Menu key or Shift+F10: the menu opens at the focused view's current row.
    ZorletTreeView* view = m_locationTree->hasFocus() ? m_locationTree : m_fileList;
    if (fromKeyboard) {
        const QRect rect = view->visualRect(view->currentIndex());
        // Without a row to point at, the menu opens at the top left corner of the view.
        at = view->viewport()->mapToGlobal(rect.isValid() ? rect.bottomLeft() : QPoint(0, 0));
    }
    // popup returns at once and does not wait for a choice, so the item must not be relied on
    // later; the actions' slots look up the selection again when one is triggered.
    m_menu->popup(at);
}

// Builds the tree's menu from the item's provider and from whether it is a root. The root of
// "/Music/" gets just the analysis and stop entries, and a folder below it the two add entries as
// well. A crate gets the analysis entries, create, rename, duplicate, remove and the stop entries.
void ZorletBrowserController::fillLocationMenu(MediaItem* item)
{
    const QString p = item->dataProvider() ? item->dataProvider()->prefix() : QString();
    const bool root = isLocationRoot(item, m_providers);
    const bool stored = p == QLatin1String("/Database/") || p == QLatin1String("/Crates/")
                        || p == QLatin1String("/PlayLists/");
    // clear deletes only actions that the menu itself owns. The shared ones belong to the
    // controller and can be added again.
    m_menu->clear();
    if (!root && !stored)
        m_menu->addActions({m_actions[AddToDatabase], m_actions[AddToDatabaseRecursively]});
    if (p == QLatin1String("/PlayLists/") && root)
        m_menu->addActions({m_actions[CreatePlaylist], m_actions[LoadPlaylist]});
    if (p == QLatin1String("/PlayLists/") && !root)
        m_menu->addActions({m_actions[Rename], m_actions[Duplicate]});
    // The action objects are shared between menus, so text and enabled state are set back here
    // instead of trusting what the last use left.
    for (Action analysis : {AnalyzeFiles, AnalyzeFilesRecursively, ForceAnalyzeFiles, ForceAnalyzeFilesRecursively}) {
        m_actions[analysis]->setText(browserText(ActionTexts[analysis]));
        m_actions[analysis]->setEnabled(true);
        m_menu->addAction(m_actions[analysis]);
    }
    if (p == QLatin1String("/Crates/"))
        m_menu->addAction(m_actions[CreateCrate]);
    if (p == QLatin1String("/Crates/") && !root)
        m_menu->addActions({m_actions[Rename], m_actions[Duplicate]});
    if (!root && stored)
        m_menu->addAction(m_actions[RemoveLocation]);
    m_menu->addActions({m_actions[StopAnalyzing], m_actions[StopAddingToDatabase]});
}

// ---- Columns and the header menu

void ZorletBrowserController::audioDataHeaderContextMenu(QPoint)
{
    m_menu->clear();
    // The menu's earlier entries are not reachable any more.
    qDeleteAll(m_headerActions);
    m_headerActions.clear();
    const QStringList titles = m_columnTitles.values();
    for (int column = 0; column < titles.size(); ++column) {
        auto* entry = new QAction(titles[column], this);
        entry->setCheckable(true);
        // The check marks are read from the header on each opening, so they also follow columns
        // hidden by other means. An entry's place in m_headerActions is its column number, which
        // headerItemChecked relies on.
        entry->setChecked(!m_fileList->header()->isSectionHidden(column));
        connect(entry, &QAction::triggered, this, &ZorletBrowserController::headerItemChecked);
        m_headerActions << entry;
        m_menu->addAction(entry);
    }
    m_menu->popup(QCursor::pos());
}

void ZorletBrowserController::headerItemChecked(bool checked)
{
    auto* entry = qobject_cast<QAction*>(sender());
    // If the sender is not an action the cast gives null, which is not in the list, so the column
    // becomes -1 and the call ends with the warning.
    const int column = m_headerActions.indexOf(entry);
    qDebug() << "header item checked" << column << (entry ? entry->text() : QString()) << checked;
    if (column < 0) {
        qWarning() << "GUI(Browser): void ZorletBrowserController::headerItemChecked(bool) unknown header entry";
        return;
    }
    QHeaderView* header = m_fileList->header();
    // At least one column has to stay visible, or there would be no header left to open this menu
    // from. With 16 titles and 15 hidden, 15 + 1 >= 16 refuses the last one and sets its check
    // mark again. setChecked does not emit triggered, so this slot is not entered a second time.
    if (!checked && header->hiddenSectionCount() + 1 >= m_columnTitles.size()) {
        entry->setChecked(true);
        return;
    }
    entry->setChecked(checked);
    header->setSectionHidden(column, !checked);
    m_fileList->fitSectionsToTitles();
    emit fileListSectionVisibilityChanged(column);
}

// With no column chosen, the search covers the visible columns and none is highlighted. Once some
// are chosen only those are searched, even if one of them is hidden.
void ZorletBrowserController::applySearchColumns()
{
    for (int column = 0; column < m_songTable->columnCount(); ++column) {
        const bool searched = m_searchColumns.isEmpty() ? !m_fileList->header()->isSectionHidden(column)
                                                        : m_searchColumns.contains(column);
        m_songTable->checkColumnForSearching(column, searched);
    }
    m_songTable->setHighlightedSections(m_searchColumns);
}

void ZorletBrowserController::toggleSearchColumn(int column)
{
    // The header gives -1 for a click beyond its last section; that must not enter the set.
    if (column < 0)
        return;
    // remove returns false when the column was not in the set, so one call both tests and toggles.
    if (!m_searchColumns.remove(column))
        m_searchColumns.insert(column);
    applySearchColumns();
    m_fileList->header()->headerDataChanged(Qt::Horizontal, column, column);
}

// Clears the sort column in header and model together. With refresh the current location is loaded
// again as well, which fetches its songs anew.
void ZorletBrowserController::resetSortingMode(bool refresh)
{
    m_fileList->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_songTable->sort(-1, Qt::AscendingOrder);
    if (refresh)
        locationItemChanged(m_currentLocationIndex, m_currentLocationIndex);
}

void ZorletBrowserController::resetSortingMode()
{
    resetSortingMode(true);
}

void ZorletBrowserController::refreshCurrentLocation()
{
    locationItemChanged(m_currentLocationIndex, m_currentLocationIndex);
    // The signal makes the view lay out its rows again, even if the reload was skipped or brought
    // the same songs.
    emit m_songTable->layoutChanged();
}

// ---- Track preview

void ZorletBrowserController::currentItemChangedInFileList(QModelIndex current, QModelIndex previous)
{
    // The old path is forgotten first. If the new row has no song, a timer still running from the
    // row before then finds an empty path and does not start the preview of a row already left.
    m_pendingPreviewPath.clear();
    if (current == previous)
        return;
    const QModelIndex now = m_fileList->currentIndex();
    if (!now.isValid())
        return;
    const MediaItemPtr item = m_songTable->itemAtRow(now.row());
    if (!item || !item->song())
        return;
    m_pendingPreviewPath = item->song()->path();
    // Each move starts the wait anew. Stepping down the list at one row every 100 ms never reaches
    // 250 ms, so only the row the user stops at is previewed.
    m_previewTimer.start(PreviewDelayMs, this);
}

void ZorletBrowserController::doCurrentItemChangedInFileList()
{
    const vyr::ref_ptr<StringTranslator> path =
        m_trackPreviewPath ? m_trackPreviewPath->translator<StringTranslator>() : nullptr;
    if (!path)
        return;
    m_previewTimer.stop();
    // Writing only a differing path keeps the observers of the property from being told again when
    // the user returns to the same song.
    if (path->string() != m_pendingPreviewPath)
        path->setString(m_pendingPreviewPath);
}

void ZorletBrowserController::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_previewTimer.timerId()) {
        doCurrentItemChangedInFileList();
        return;
    }
    // Timers other than the preview's belong to the base class and must be passed on.
    QSplitter::timerEvent(event);
}

void ZorletBrowserController::loadPlayListSlot()
{
    auto* chooser = new ZorletFileDialog(this);
    // Connected before deleteLater, so the file name is handled while the dialog still exists. The
    // dialog frees itself on finished, whatever the answer was.
    connect(chooser, &ZorletFileDialog::finished, this, &ZorletBrowserController::loadNamedPlaylist);
    connect(chooser, &ZorletFileDialog::finished, chooser, &QObject::deleteLater);
    chooser->filter = browserText(QT_TRANSLATE_NOOP("Browser", "Playlist (*.m3u)"));
    chooser->caption = browserText(QT_TRANSLATE_NOOP("Browser", "Open playlist"));
    chooser->directory = QDir::currentPath();
    chooser->getOpenFileName();
}

// ---- The event filter

bool ZorletBrowserController::eventFilter(QObject* watched, QEvent* event)
{
    // Watches the menu, the views, the stack, the headers and the splitter handles in one place.
    // Returning true swallows an event; whatever is not handled goes on to QSplitter.
    const QEvent::Type type = event->type();
    if (watched == m_menu) {
        if (type == QEvent::Show)
            m_allState.raise();
        else if (type == QEvent::Hide)
            m_allState.reset();
    }
    // A filter runs before the view handles the event, so the reason is known by the time the
    // view's context menu signal leads to showContextMenu.
    if ((watched == m_locationTree || watched == m_fileList) && type == QEvent::ContextMenu)
        m_keyboardMenu = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    // Shift+F10 asks for the menu as the Menu key does (the window system
    // turns only the latter into a context-menu event).
    if ((watched == m_locationTree || watched == m_fileList) && type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be Shift alone. The key is swallowed once the menu has been asked
        // for, so the view does not react to it too.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            m_keyboardMenu = true;
            showContextMenu(watched == m_locationTree);
            return true;
        }
    }
    // Paint events of the snapshots page are swallowed, so the page widget draws nothing of its
    // own.
    if (watched == m_snapshotsPage)
        return type == QEvent::Paint ? true : QSplitter::eventFilter(watched, event);
    if (watched == m_stack && type == QEvent::Resize)
        emit snapShotPageWidth(static_cast<QResizeEvent*>(event)->size().width());
    if (type == QEvent::Paint) {
        for (int i = 0; i < count(); ++i) {
            if (watched == handle(i)) {
                paintSplitterHandle(handle(i));
                return true;
            }
        }
    }
    QHeaderView* fileHeader = m_fileList->header();
    // The location header follows the song list's header in height, and its box follows too, so
    // the first rows of both views start on the same line.
    if (type == QEvent::Resize && watched == fileHeader) {
        const int height = static_cast<QResizeEvent*>(event)->size().height();
        m_locationHeader->setFixedHeight(height);
        m_locationHeaderBox->setFixedHeight(height);
    }
    // The header is wider than the tree by the handle: a tree of 200 pixels with a handle of 2
    // gives 202.
    if (type == QEvent::Resize && watched == m_locationTree)
        m_locationHeader->setFixedWidth(handleWidth() + static_cast<QResizeEvent*>(event)->size().width());
    if (watched == fileHeader->viewport()
        && (type == QEvent::MouseButtonDblClick || type == QEvent::MouseButtonPress)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Shift with the left button chooses a search column instead of sorting, and the click is
        // swallowed so that the header does not sort. Other modifiers, alone or together with
        // Shift, leave the header's usual behaviour.
        if (mouse->modifiers() == Qt::ShiftModifier) {
            // In a Shift double click the first press has already toggled the column, and the
            // double click toggles it back below. What remains is the reset of the sorting.
            if (type == QEvent::MouseButtonDblClick)
                resetSortingMode(true);
            if (mouse->button() != Qt::LeftButton)
                return QSplitter::eventFilter(watched, event);
            toggleSearchColumn(fileHeader->logicalIndexAt(mouse->pos()));
            return true;
        }
    }
    return QSplitter::eventFilter(watched, event);
}

// Paints the gap between the panes so that the header band runs on across it. With a header 20
// pixels high and a handle 400 high, rows 0 to 19 get the base colour and rows 20 to 399 the
// window colour.
void ZorletBrowserController::paintSplitterHandle(QWidget* handle)
{
    const int h = m_locationHeader->height();
    QPainter painter(handle);
    const QRect all = handle->rect();
    painter.fillRect(all, handle->palette().color(QPalette::Base));
    painter.fillRect(QRect(all.left(), all.top() + h, all.width(), all.height() - h),
                     handle->palette().color(QPalette::Window));
    // While the snapshots page is shown there is no song header to join up with, so the header
    // piece is left out.
    if (!m_fileList->isVisible())
        return;
    QStyleOptionHeader option;
    // Takes palette and font from the splitter. Its state and rectangle do not suit a header
    // section, so both are replaced below.
    option.initFrom(this);
    option.state = QStyle::State_Raised;
    if (m_locationHeader->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    if (m_locationHeader->isEnabled())
        option.state |= QStyle::State_Enabled;
    option.section = 1;
    option.position = QStyleOptionHeader::Middle;
    option.orientation = m_locationHeader->orientation();
    // One pixel wide and as high as the header: just a delimiter line at the left edge of the
    // handle, drawn by the style as a middle section so that it matches the real headers.
    option.rect = QRect(0, 0, 1, h);
    style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, nullptr);
}
