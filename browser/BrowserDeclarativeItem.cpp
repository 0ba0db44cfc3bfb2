/*
 * Lays the widget-based browser over a QML item and ties it to the property tree. Completion of
 * the component builds the controller, observes the properties and starts a deferred skin update.
 * Property changes then arrive in stateChanged, hop to the item's thread if needed and end in
 * applyPendingChange, which restores a layout, moves the focus or runs an action. Geometry, skin,
 * header layout and splitter layout become ready in no fixed order, and checkReady places the
 * widget once all four are there. Layout changes in the widgets are written back under a saving
 * flag, so the item does not react to its own writes.
 */
#include "browser/BrowserDeclarativeItem.h"

#include "browser/BrowserCurrentViewFilter.h"
#include "browser/PublishedRowCount.h"
#include "browser/ZorletAudioDataTableModel.h"
#include "browser/ZorletBrowserController.h"
#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/DeviceMonitor.h"
#include "library/IDataProvider.h"
#include "library/MediaItem.h"
#include "qml/IScriptHost.h"
#include "qml/QObjColorProperty.h"
#include "qml/ZorletFontProperty.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QWheelEvent>
#include <QtDebug>

#include <cmath>

const char* const BrowserDeclarativeItem::LocationName = "Location";
const char* const BrowserDeclarativeItem::FileListName = "FileList";

namespace {

// The two property types actionFires can judge: a trigger fires while it is on, a delta fires on a
// step count other than zero.
constexpr int32_t ActionTriggerType = 3;
constexpr int32_t DeltaActionType = 6;

// The order matters: setUpProperties pairs entry n here with entry n of its actions array, and its
// static_assert compares only the lengths. Moving a name here without moving its reference there
// would exchange two actions with no error.
const char* const ActionNames[] = {"MoveToPreviousItem", "MoveToNextItem", "CurrentItemShift", "Enter", "SelectAll",
                                   "JumpToCrates", "JumpToPlaylists", "JumpToDatabase", "JumpToFiles",
                                   "AddItemToCurrentCrate", "AddItemToCurrentPlaylist", "TrackPreview", "Create",
                                   "CreateCrate", "CreatePlaylist", "Rename", "Delete", "AnalyseSong",
                                   "RefreshFileListView", "SwitchToSnapshots"};

// Section widths of a file list without a saved layout; other sections keep theirs.
const QList<QPair<int, int>> DefaultSectionWidths = {{0, 160}, {1, 160}, {2, 160}, {3, 64},  {4, 48}, {5, 40},
                                                     {7, 80},  {11, 40}, {12, 80}, {13, 40}, {15, 160}};
// QSplitter shares out its real width in proportion to these sizes, so 220 and 1060 act as about
// 17 and 83 percent.
const QList<int> DefaultSplitterSizes = {220, 1060};

// Each enumerator is the index of its path in ColorPaths and of its wrapper in m_colors, so the
// enum and the path list must change together and in the same order. HeaderText, for example, is 6
// and picks the seventh path.
enum SchemeColor {
    FontLight,
    Text,
    InvalidText,
    PlayedText,
    SelectedHeaderText,
    HighlightedText,
    HeaderText,
    HeaderDot,
    HeadlineBackground,
    ScrollBarBackground,
    ScrollBarHandle,
    Background,
    RowColorEven,
    RowColorOdd,
    Highlight,
    InactiveHighlight
};
const char* const ColorPaths[] = {"/Scheme/Font/Light",
                                  "/Scheme/Browser/Text",
                                  "/Scheme/Browser/InvalidText",
                                  "/Scheme/Browser/PlayedText",
                                  "/Scheme/Browser/SelectedHeaderText",
                                  "/Scheme/Browser/HighlightedText",
                                  "/Scheme/Browser/HeaderText",
                                  "/Scheme/Browser/HeaderDot",
                                  "/Scheme/Browser/HeadlineBackground",
                                  "/Scheme/ScrollBar/Background",
                                  "/Scheme/ScrollBar/Handle",
                                  "/Scheme/Background",
                                  "/Scheme/Browser/RowColorEven",
                                  "/Scheme/Browser/RowColorOdd",
                                  "/Scheme/Highlight",
                                  "/Scheme/Browser/InactiveHighlight"};
// Stored in m_fonts in this order: updateSkin takes index 0 as the header font and index 1 as the
// browser font.
const char* const HeaderFontPath = "/Scheme/Browser/Fonts/HeaderView";
const char* const BrowserFontPath = "/Scheme/Browser/Fonts/Browser";

// Null items and items without a data provider answer false, so callers can pass the result of a
// failed lookup. The prefix must match whole, slashes included.
bool belongsTo(const MediaItem* item, const char* prefix)
{
    return item && item->dataProvider() && item->dataProvider()->prefix() == QLatin1String(prefix);
}

} // namespace

BrowserDeclarativeItem::BrowserDeclarativeItem(QQuickItem* parent) : QQuickItem(parent)
{
    // One scheme change can send a signal for each colour and font. Each restarts this single-shot
    // timer, so they end in one updateSkin when control is back in the event loop.
    m_skinTimer.setSingleShot(true);
    m_skinTimer.setInterval(0);
    connect(&m_skinTimer, &QTimer::timeout, this, &BrowserDeclarativeItem::updateSkin);
}

// The order is fixed: stop the reactions, save the layout and location while the widgets still
// exist, take the filter off its property, delete the controller, and then sign off from the root.
BrowserDeclarativeItem::~BrowserDeclarativeItem()
{
    // applyPendingChange, eventFilter and saveBrowserHeaderState check this flag, so writes and
    // widget events caused by the teardown itself start no new work.
    m_destroying = true;
    // No reaction may start once the teardown has begun; a call running on
    // another thread is waited for.
    stopObserving();
    if (m_controller) {
        // Written here directly, because saveBrowserHeaderState returns early once m_destroying is
        // set.
        if (auto bytes = m_headerState ? m_headerState->translator<ByteArrayTranslator>() : nullptr) {
            m_savingHeader = true;
            bytes->setBytearray(m_controller->fileList()->header()->saveState());
            m_savingHeader = false;
        }
        // Only a row whose item has a folder is remembered. Otherwise the path saved earlier stays
        // in the property.
        const QModelIndex current = m_controller->locationTree()->currentIndex();
        MediaItem* item = current.isValid() ? m_controller->itemOfIndex(current) : nullptr;
        auto text = m_lastLocation ? m_lastLocation->translator<StringTranslator>() : nullptr;
        if (text && item && item->folder()) {
            m_savingLastLocation = true;
            text->setString(item->folder()->path());
            m_savingLastLocation = false;
        }
    }
    if (m_currentViewFilter && m_currentViewProperty)
        m_currentViewProperty->removeFilter(m_currentViewFilter.get());
    m_currentViewFilter = nullptr;
    if (m_controller) {
        // The member is cleared and the controller's signals are cut before the delete, so
        // handlers reached while the child widgets go down find no controller instead of a
        // half-destroyed one.
        ZorletBrowserController* controller = m_controller;
        m_controller = nullptr;
        disconnect(controller, nullptr, this, nullptr);
        delete controller;
    }
    // Another browser item may have registered with the root since; only this item's own
    // registration is cleared.
    if (m_root && m_root->browserItem() == this)
        m_root->clearBrowserItem();
    m_shiftTimer.stop();
    m_emptyListCheck.stop();
}

void BrowserDeclarativeItem::setDragItem(QQuickItem* item)
{
    // Kept even when there is no controller yet: QML can set it before componentComplete, and
    // updateSkin hands it on later.
    m_dragItem = item;
    if (m_controller)
        m_controller->setDragItem(item);
}

void BrowserDeclarativeItem::componentComplete()
{
    // The root is found through the QML context. Without it the controller is still built, but
    // there is no property map, no view filter and no parent window, so the widget is not shown.
    if (QQmlContext* context = qmlContext(this))
        m_root = qobject_cast<ZorletScriptRoot*>(context->contextProperty("Zorlet").value<QObject*>());
    if (m_root) {
        m_keyboardState = KeyboardState::create("All", m_root);
        m_map = m_root->stateMap();
        m_root->setBrowserItem(this);
    }

    m_controller = new ZorletBrowserController(m_root, m_root ? DeviceMonitor::instance() : nullptr, m_root);
    QHeaderView* header = m_controller->fileList()->header();
    connect(m_controller, &QSplitter::splitterMoved, this, &BrowserDeclarativeItem::saveBrowserSplitterState);
    connect(m_controller, &ZorletBrowserController::fileListSectionVisibilityChanged, this,
            &BrowserDeclarativeItem::saveBrowserHeaderState);
    // Resizing a section from code emits this signal too, so default widths set by
    // tryLoadHeaderState are saved straight away. m_savingHeader keeps such a save from starting
    // another restore.
    connect(header, &QHeaderView::sectionResized, this, &BrowserDeclarativeItem::saveBrowserHeaderState);
    connect(header, &QHeaderView::sectionClicked, this, &BrowserDeclarativeItem::saveBrowserHeaderState);
    // Queued, so the layout is saved only after the view has finished its own handling of the
    // double click.
    connect(m_controller->fileList(), &ZorletTreeView::shiftDoubleClicked, this,
            &BrowserDeclarativeItem::saveBrowserHeaderState, Qt::QueuedConnection);
    connect(m_controller->locationTree(), &ZorletTreeView::shiftDoubleClicked, this,
            &BrowserDeclarativeItem::saveBrowserHeaderState, Qt::QueuedConnection);
    connect(m_controller, &ZorletBrowserController::snapShotPageWidth, this,
            &BrowserDeclarativeItem::onSnapShotPageWidth);
    // The controller gets the main window as its parent further down, and Qt deletes children with
    // their parent. The widget can therefore go before this item does, and browserDestroyed then
    // clears the pointer.
    connect(m_controller, &QObject::destroyed, this, &BrowserDeclarativeItem::browserDestroyed);

    // The two trees are watched for focus changes, the snapshots page for mouse and wheel events
    // that belong to the QML view. Both cases are handled in eventFilter.
    m_controller->locationTree()->installEventFilter(this);
    m_controller->fileList()->installEventFilter(this);
    m_controller->snapshotsPage()->installEventFilter(this);
    connect(m_controller->locationTree(), &QAbstractItemView::entered, this,
            &BrowserDeclarativeItem::_viewItemEntered);
    connect(m_controller->fileList(), &QAbstractItemView::entered, this, &BrowserDeclarativeItem::_viewItemEntered);

    // Has to come after the controller is built: it restores both layouts at once, and the two
    // loaders return without marking anything as loaded when there is no controller.
    if (m_map)
        setUpProperties();

    // The starting view is taken over without going through changeFocus, so building the item does
    // not move the keyboard focus. A missing translator or an index outside 0 to 5 reads as 0.
    auto views = m_currentViewProperty ? m_currentViewProperty->translator<StringListTranslator>() : nullptr;
    m_currentView = views && views->index() >= 0 && views->index() <= 5 ? views->index() : 0;

    if (m_root) {
        m_fileListRows = new PublishedRowCount(m_controller->songTableModel(), this);
        // The item keeps its own reference to the filter, so that the destructor can remove this
        // same object from the property.
        m_currentViewFilter = vyr::ref_ptr<BrowserCurrentViewFilter>(
            new BrowserCurrentViewFilter(m_fileListRows->counter()));
        if (m_currentViewProperty)
            m_currentViewProperty->addFilter(m_currentViewFilter.get());
        // A widget without a parent would open as a window of its own, so the controller is shown
        // only after it has been put into the main window. setParent hides a widget, hence the
        // show that follows.
        if (QWidget* window = mainWindow()) {
            m_controller->setParent(window);
            if (QStyle* style = m_root->host()->widgetStyle()) {
                m_controller->setStyle(style);
                // Qt does not pass a widget's style on to its children, so each existing child
                // gets it by hand. Children created later are not covered.
                for (QWidget* child : m_controller->findChildren<QWidget*>())
                    child->setStyle(style);
            }
            // One pixel just outside the window's corner: the controller can be shown without
            // being seen until setupGeometry knows its real place.
            m_controller->setGeometry(-1, -1, 1, 1);
            m_controller->show();
            m_controller->setVisible(isVisible());
        }
    }
    // checkReady waits for the skin, so the item cannot be announced as ready before this timer
    // has run.
    m_skinTimer.start();
    QQuickItem::componentComplete();
}

// The list holds a counted reference to each observed property and is what isActionProperty
// searches. The map must be set before the first call.
vyr::ref_ptr<Property> BrowserDeclarativeItem::observe(const QString& path)
{
    vyr::ref_ptr<Property> p = m_map->property(path.toUtf8().constData());
    m_observedActions << p;
    p->addObserver(this);
    return p;
}

void BrowserDeclarativeItem::setUpProperties()
{
    // Looked up but not observed: sendKeyToCurrentView reads its value at the moment a key is
    // sent.
    m_shift = m_map->property("/Engine/ControlStates/Shift");
    m_currentViewProperty = observe("/Engine/Browser/CurrentView");
    vyr::ref_ptr<Property>* actions[] = {&m_moveToPrevious, &m_moveToNext,      &m_currentItemShift, &m_enter,
                                         &m_selectAll,      &m_jumpToCrates,    &m_jumpToPlaylists,  &m_jumpToDatabase,
                                         &m_jumpToFiles,    &m_addToCrate,      &m_addToPlaylist,    &m_trackPreview,
                                         &m_create,         &m_createCrate,     &m_createPlaylist,   &m_rename,
                                         &m_delete,         &m_analyseSong,     &m_refresh,          &m_switchToSnapshots};
    static_assert(sizeof(actions) / sizeof(actions[0]) == sizeof(ActionNames) / sizeof(ActionNames[0]),
                  "one reference per action");
    for (size_t a = 0; a < sizeof(ActionNames) / sizeof(ActionNames[0]); ++a)
        *actions[a] = observe(QStringLiteral("/Engine/Browser/") + ActionNames[a]);
    // Property paths count decks from 1 and the code from 0, so entry 2 belongs to /Engine/Deck3.
    for (int d = 0; d < 4; ++d) {
        DeckEntry entry;
        entry.index = d;
        entry.trackName = m_map->property(QStringLiteral("/Engine/Deck%1/Deck/TrackName").arg(d + 1).toUtf8().constData());
        m_decks << entry;
        m_decks.last().loadTrackToDeck = observe(QStringLiteral("/Engine/Deck%1/Deck/LoadTrackToDeck").arg(d + 1));
    }
    m_headerState = m_map->property("/Engine/Browser/HeaderState");
    m_headerState->addObserver(this);
    // False means that a property without a translator is left alone for now, with m_headerLoaded
    // still unset. A later change of the property runs the load again with defaults allowed. The
    // splitter below works the same way.
    tryLoadHeaderState(false);
    m_splitterState = m_map->property("/Engine/Browser/SplitterState");
    m_splitterState->addObserver(this);
    tryLoadSplitterState(false);
    m_lastLocation = m_map->property("/Engine/Browser/LastCurrentLocationItem");
    m_lastLocation->addObserver(this);
    m_trackPreviewPath = m_map->property("/Engine/Master/TrackPreviewPath");
    m_trackPreviewState = m_map->property("/Engine/Browser/TrackPreviewState");
    m_selectSkin = m_map->property("/GUI/SelectSkin");
    m_selectSkin->addObserver(this);
    m_selectScheme = m_map->property("/GUI/SelectScheme");
    m_selectScheme->addObserver(this);
    if (!m_root)
        return;
    for (const char* path : ColorPaths) {
        QObjColorProperty* color = m_root->getColorProperty(path);
        // A null wrapper is stored as well; leaving it out would shift the later entries away from
        // their SchemeColor index.
        m_colors << color;
        if (color)
            connect(color, &QObjColorProperty::colorChanged, this, &BrowserDeclarativeItem::skinColorChanged);
    }
    for (const char* path : {HeaderFontPath, BrowserFontPath}) {
        ZorletFontProperty* font = m_root->getPlatformFontProperty(path);
        m_fonts << font;
        if (font)
            connect(font, &ZorletFontProperty::fontChanged, this, &BrowserDeclarativeItem::fontPropertyChanged);
    }
}

// Can be called on any thread. On the item's own thread the change is applied directly with edge
// -1, which means not judged yet. From another thread it is queued, with the verdict and step
// count taken here.
void BrowserDeclarativeItem::stateChanged(Property* property)
{
    if (QThread::currentThread() != thread()) {
        // An action is judged where it changed: a button pressed and let go
        // before the GUI thread looks would otherwise read as off and be lost.
        // The property travels counted, so it outlives the hop.
        float delta = 0.0f;
        // The edge is 1 for an action that fires, 0 for one that does not, such as the release of
        // a button, and -1 for other types, whose value is read later on the item's thread.
        const int32_t type = property->type();
        const int edge = type == ActionTriggerType || type == DeltaActionType ? (actionFires(property, &delta) ? 1 : 0)
                                                                                : -1;
        if (edge == 0)
            return;
        vyr::ref_ptr<Property> held(property);
        // With this item as the context object, Qt drops the queued call if the item is destroyed
        // first.
        QMetaObject::invokeMethod(
            this, [this, held, edge, delta] { applyPendingChange(held.get(), edge, delta); }, Qt::QueuedConnection);
        return;
    }
    applyPendingChange(property, -1, 0.0f);
}

// The current view is in the observed list too, but it is a state and not an action, so it is the
// one entry that answers false.
bool BrowserDeclarativeItem::isActionProperty(Property* p) const
{
    for (const vyr::ref_ptr<Property>& entry : m_observedActions)
        if (entry.get() == p)
            return p != m_currentViewProperty.get();
    return false;
}

// Tells whether a change is one to act on. For a trigger *delta is left untouched, so callers have
// to initialise it; for a delta action it receives the step count, or 0 when the translator gives
// none.
bool BrowserDeclarativeItem::actionFires(Property* p, float* delta) const
{
    const int32_t type = p->type();
    if (type == ActionTriggerType) {
        auto trigger = p->translator<TwoStateTranslator>();
        return trigger && trigger->isOn();
    }
    if (type == DeltaActionType) {
        auto translator = p->translator();
        ExternalControllerTranslator* steps = translator ? ExternalControllerTranslator::of(translator.get()) : nullptr;
        *delta = steps ? steps->value() : 0.0f;
        return *delta != 0.0f;
    }
    return false;
}

// Picks the reaction by the identity of the property. States such as the current view are read
// afresh here, so a queued change acts on the newest value, while an action from another thread
// uses the delta captured with it.
void BrowserDeclarativeItem::applyPendingChange(Property* p, int edge, float delta)
{
    if (m_destroying)
        return;
    if (p == m_headerState.get()) {
        // A save by this item can come back here as a change. Restoring it would resize sections
        // and so start the next save.
        if (!m_savingHeader)
            tryLoadHeaderState(true);
        return;
    }
    if (p == m_splitterState.get()) {
        if (!m_savingSplitter)
            tryLoadSplitterState(true);
        return;
    }
    if (p == m_lastLocation.get()) {
        if (!m_savingLastLocation)
            jumpTo("/Database/", QItemSelectionModel::Select | QItemSelectionModel::Current);
        return;
    }
    if (p == m_currentViewProperty.get()) {
        changeFocus();
        return;
    }
    if (isActionProperty(p)) {
        // Still unjudged, so the change was made on this thread and the property can be read now.
        if (edge < 0)
            edge = actionFires(p, &delta) ? 1 : 0;
        if (edge == 0)
            return;
        for (const vyr::ref_ptr<Property>& entry : m_observedActions)
            if (entry.get() == p)
                triggerKeyAction(p, delta);
    }
    if (p == m_selectSkin.get() || p == m_selectScheme.get())
        m_skinTimer.start();
}

// Finds the action by comparing property addresses. Several commands depend on the current view
// and do nothing when another one has the focus.
void BrowserDeclarativeItem::triggerKeyAction(Property* action, float delta)
{
    if (!m_controller)
        return;
    // The held Shift state goes along only to the file list; the location tree gets plain arrow
    // keys.
    const bool shiftAllowed = m_currentView == FileListView;
    ZorletTreeView* locations = m_controller->locationTree();
    ZorletTreeView* files = m_controller->fileList();
    if (action == m_moveToPrevious.get()) {
        sendKeyToCurrentView(Qt::Key_Up, shiftAllowed);
    } else if (action == m_moveToNext.get()) {
        sendKeyToCurrentView(Qt::Key_Down, shiftAllowed);
    } else if (action == m_currentItemShift.get()) {
        shiftBy(delta);
    } else if (action == m_enter.get()) {
        // Toggles the current branch of the tree, and only while the tree is the current view.
        const QModelIndex current = locations->currentIndex();
        if (m_currentView == LocationView && current.isValid())
            locations->setExpanded(current, !locations->isExpanded(current));
    } else if (action == m_selectAll.get()) {
        if (m_currentView == FileListView)
            files->selectAll();
    } else if (action == m_jumpToCrates.get()) {
        jumpTo("/Crates/", QItemSelectionModel::Select | QItemSelectionModel::Current);
    } else if (action == m_jumpToFiles.get()) {
        jumpTo("/FileSystem/", QItemSelectionModel::Select | QItemSelectionModel::Current);
    } else if (action == m_jumpToPlaylists.get()) {
        jumpTo("/PlayLists/", QItemSelectionModel::Select | QItemSelectionModel::Current);
    } else if (action == m_jumpToDatabase.get()) {
        jumpTo("/Database/", QItemSelectionModel::Select | QItemSelectionModel::Current);
    } else if (action == m_addToCrate.get()) {
        addToRemembered("/Crates/");
    } else if (action == m_addToPlaylist.get()) {
        addToRemembered("/PlayLists/");
    } else if (action == m_switchToSnapshots.get()) {
        switchToSnapshots();
    } else if (action == m_trackPreview.get()) {
        toggleTrackPreview();
    } else if (action == m_create.get()) {
        create(1);
    } else if (action == m_createCrate.get()) {
        create(2);
    } else if (action == m_createPlaylist.get()) {
        create(3);
    } else if (action == m_rename.get()) {
        // Renaming works on the location tree's current row, whichever view has the focus.
        const QModelIndex current = locations->currentIndex();
        if (current.isValid() && m_controller->itemOfIndex(current))
            m_controller->renameSlot();
    } else if (action == m_delete.get()) {
        // viewOf gives null for anything but the two trees, so a delete while the search or filter
        // view is current removes nothing.
        if (ZorletTreeView* view = viewOf(m_currentView))
            view->removeSelectedIndexes();
    } else if (action == m_analyseSong.get()) {
        const QModelIndex current = files->currentIndex();
        MediaItem* item = current.isValid() ? m_controller->itemOfIndex(current) : nullptr;
        // Needs the file list as the current view and a current row that holds a song; other rows
        // are passed over.
        if (m_currentView == FileListView && item && item->song())
            m_controller->action(ZorletBrowserController::ForceAnalyzeFiles)->trigger();
    } else if (action == m_refresh.get()) {
        m_controller->refreshCurrentLocation();
    } else {
        // None of the fixed actions matched, which leaves the deck triggers. A property that is
        // not among them either is ignored.
        for (const DeckEntry& deck : m_decks)
            if (action == deck.loadTrackToDeck.get()) {
                loadTrackToDeck(deck.index);
                return;
            }
    }
}

// Null stands both for a missing controller and for a view that is not a tree. Callers take it as
// nothing to do.
ZorletTreeView* BrowserDeclarativeItem::viewOf(int type) const
{
    if (!m_controller)
        return nullptr;
    if (type == LocationView)
        return m_controller->locationTree();
    if (type == FileListView)
        return m_controller->fileList();
    return nullptr;
}

void BrowserDeclarativeItem::sendKeyToCurrentView(int key, bool allowShift)
{
    ZorletTreeView* view = viewOf(m_currentView);
    if (!view)
        return;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (allowShift && m_shift) {
        auto translator = m_shift->translator();
        ExternalControllerTranslator* shift = translator ? ExternalControllerTranslator::of(translator.get()) : nullptr;
        // Any value other than zero counts as a held Shift.
        if (shift && shift->value() != 0.0f)
            modifiers = Qt::ShiftModifier;
    }
    // sendEvent has the key handled before it returns, so these events can live on the stack. For
    // a view in another thread they are allocated and handed to the host's postEvent, since they
    // must outlast this call.
    if (view->thread() == QThread::currentThread()) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(view, &press);
        QCoreApplication::sendEvent(view, &release);
    } else if (m_root && m_root->host()) {
        m_root->host()->postEvent(view, new QKeyEvent(QEvent::KeyPress, key, modifiers));
        m_root->host()->postEvent(view, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
    }
}

void BrowserDeclarativeItem::shiftBy(float value)
{
    // A NaN or infinite value would get into the remainder and spoil the sums after it.
    if (!std::isfinite(value))
        return;
    // Each step restarts the second. When it runs out, endShiftGesture drops the fraction, so the
    // next turn starts from zero.
    m_shiftTimer.start(1000, this);
    const float sum = value + m_shiftRemainder;
    // Never more keys than the view has rows: a run beyond that only
    // repeats the last move and would freeze the interface.
    ZorletTreeView* view = viewOf(m_currentView);
    // An empty or missing view still counts as one row, which keeps the bounds below from
    // collapsing to zero.
    const int rows = view && view->model() ? std::max(1, view->model()->rowCount(view->rootIndex())) : 1;
    const float bounded = std::max(-float(rows), std::min(float(rows), sum));
    const int n = int(std::trunc(bounded));
    // When the bound cut the sum, the excess is dropped. With 10 rows a sum of 25.5 sends 10 keys
    // and leaves 0; carried over, the other 15.5 steps would be added to the next small turn.
    m_shiftRemainder = std::abs(sum) > float(rows) ? 0.0f : sum - float(n);
    for (int i = 0; i < std::abs(n); ++i)
        sendKeyToCurrentView(n > 0 ? Qt::Key_Down : Qt::Key_Up, m_currentView == FileListView);
}

void BrowserDeclarativeItem::jumpTo(const QString& prefix, int flags)
{
    if (!m_controller)
        return;
    // A prefix the model does not know gives an invalid index, and the tree then stays where it
    // is.
    const QModelIndex target = m_controller->locationModel()->indexOfLocation(prefix);
    if (target.isValid())
        m_controller->locationTree()->selectionModel()->setCurrentIndex(
            target, QItemSelectionModel::SelectionFlags(flags));
}

// The target is the crate or playlist the controller remembers, not the tree's current row, so
// songs can be added while another location is shown. Any prefix other than "/Crates/" is taken as
// the playlist.
void BrowserDeclarativeItem::addToRemembered(const QString& prefix)
{
    const QModelIndex target =
        prefix == QLatin1String("/Crates/") ? m_controller->rememberedCrate() : m_controller->rememberedPlaylist();
    MediaItem* item = target.isValid() ? m_controller->itemOfIndex(target) : nullptr;
    if (!item || !item->folder())
        return;
    // The controller's own command adds the file list's selection.
    m_controller->addToCratesPlaylist(prefix, item->folder()->path(), false);
}

// Kind 1 creates in the current location, kind 2 a crate, kind 3 a playlist. Kind 2 keeps the
// current row if that already belongs to the crates and otherwise falls back to their root; kind 3
// goes to the playlist root.
void BrowserDeclarativeItem::create(int kind)
{
    ZorletTreeView* locations = m_controller->locationTree();
    const QModelIndex current = locations->currentIndex();
    QModelIndex target;
    if (kind == 3) {
        target = m_controller->locationModel()->indexOfLocation("/PlayLists/");
    } else if (current.isValid()) {
        target = current;
        if (kind == 2 && !belongsTo(m_controller->itemOfIndex(current), "/Crates/"))
            target = m_controller->locationModel()->indexOfLocation("/Crates/");
    }
    MediaItem* item = target.isValid() ? m_controller->itemOfIndex(target) : nullptr;
    if (!item || !item->dataProvider())
        return;
    // The target's provider decides what is made, not the kind. With kind 1 on a row of
    // /FileSystem/, neither test matches and nothing is created.
    const bool playlist = belongsTo(item, "/PlayLists/");
    if (!playlist && !belongsTo(item, "/Crates/"))
        return;
    // The controller's creation commands work below the location tree's
    // current row, so the target becomes current first.
    if (target != current)
        locations->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Current);
    if (playlist)
        m_controller->createPlaylistSlot();
    else
        m_controller->createCrateSlot();
}

// Works as a toggle: away from the snapshots it remembers where the tree stood and goes there, and
// on a snapshot row it goes back.
void BrowserDeclarativeItem::switchToSnapshots()
{
    setCurrentViewProperty(LocationView);
    ZorletTreeView* locations = m_controller->locationTree();
    const QModelIndex current = locations->currentIndex();
    const auto flags = QItemSelectionModel::Clear | QItemSelectionModel::Select | QItemSelectionModel::Current;
    if (current.isValid() && belongsTo(m_controller->itemOfIndex(current), "/Snapshots/")) {
        // The path starts at the old row and climbs through its parents, so if that row is gone by
        // now, its nearest surviving ancestor is chosen.
        for (const QPersistentModelIndex& back : m_snapshotReturnPath)
            if (back.isValid()) {
                locations->selectionModel()->setCurrentIndex(back, flags);
                return;
            }
        qWarning().noquote() << "GUI(Browser): void BrowserDeclarativeItem::switchToSnapshots()"
                             << "Switching back from snapshots: No index found to switch to";
        return;
    }
    m_snapshotReturnPath.clear();
    // Persistent indexes follow their rows when the model changes and become invalid when the rows
    // are removed, which a plain QModelIndex kept until the next call would not do.
    for (QModelIndex at = current; at.isValid(); at = at.parent())
        m_snapshotReturnPath << QPersistentModelIndex(at);
    locations->selectionModel()->setCurrentIndex(m_controller->locationModel()->indexOfLocation("/Snapshots/"),
                                                 flags);
}

void BrowserDeclarativeItem::toggleTrackPreview()
{
    auto path = m_trackPreviewPath ? m_trackPreviewPath->translator<StringTranslator>() : nullptr;
    auto state = m_trackPreviewState ? m_trackPreviewState->translator<TwoStateTranslator>() : nullptr;
    if (!path || !state)
        return;
    // A path that is not empty means a preview is on. The trigger then ends it, whichever row is
    // current by now.
    if (!path->string().isEmpty()) {
        path->setString(QString());
        state->setOn(false);
        return;
    }
    const QModelIndex current = m_controller->fileList()->currentIndex();
    MediaItem* item = current.isValid() ? m_controller->itemOfIndex(current) : nullptr;
    if (!item || !item->song())
        return;
    // The path goes first, so that whoever reacts to the state being switched on finds the new
    // track already there.
    path->setString(item->song()->path());
    state->setOn(true);
}

// Loading is no more than writing the song's path to the deck's TrackName property. It applies
// only while the file list is the current view.
void BrowserDeclarativeItem::loadTrackToDeck(int deck)
{
    if (m_currentView != FileListView || !m_controller || deck < 0 || deck >= m_decks.size())
        return;
    const QModelIndex current = m_controller->fileList()->selectionModel()->currentIndex();
    if (!current.isValid() || !current.model())
        return;
    MediaItemPtr item = m_controller->songTableModel()->itemAtRow(current.row());
    // A song that is not available or has no path is refused here, so the deck's track name keeps
    // its value.
    if (!item || !item->song() || !item->song()->isAvailable() || item->song()->path().isEmpty())
        return;
    if (auto name = m_decks[deck].trackName->translator<StringTranslator>())
        name->setString(item->song()->path());
}

// Leaves m_currentView alone: the write has to pass the property's filter first, and an accepted
// change comes back through changeFocus. Asking for the file list while it is empty therefore
// changes nothing here.
void BrowserDeclarativeItem::setCurrentViewProperty(int index)
{
    if (auto views = m_currentViewProperty ? m_currentViewProperty->translator<StringListTranslator>() : nullptr)
        views->setIndex(index);
}

void BrowserDeclarativeItem::changeFocus()
{
    // A check still pending belongs to the previous change of view.
    m_emptyListCheck.stop();
    auto views = m_currentViewProperty->translator<StringListTranslator>();
    const int c = views && views->index() >= 0 && views->index() <= 5 ? views->index() : 0;
    if (c == m_currentView)
        return;
    if (ZorletTreeView* old = viewOf(m_currentView)) {
        old->update();
        old->viewport()->update();
    }
    // Set before setFocus below, because the FocusIn event that follows passes through
    // eventFilter. With the old value still in place, eventFilter would write the property once
    // more.
    m_currentView = c;
    if (ZorletTreeView* view = viewOf(c))
        view->setFocus(Qt::OtherFocusReason);
    else if (QQuickWidget* qml = qmlView())
        qml->setFocus(Qt::OtherFocusReason);
    // Search (3) and Filter (4) raise the keyboard state and the two trees reset it. Any other
    // view leaves it as it is.
    if (c == 3 || c == 4)
        m_keyboardState.raise();
    else if (c == LocationView || c == FileListView)
        m_keyboardState.reset();
    // The list can empty between the filter's check and this point, so timerEvent counts the rows
    // again from the event loop and moves to the location tree if there are none.
    if (c == FileListView)
        m_emptyListCheck.start(0, this);
}

void BrowserDeclarativeItem::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_shiftTimer.timerId()) {
        endShiftGesture();
    } else if (event->timerId() == m_emptyListCheck.timerId()) {
        // The timer repeats until it is stopped, and with an interval of 0 it would fire on each
        // pass of the event loop.
        m_emptyListCheck.stop();
        if (m_currentView == FileListView && m_controller && m_controller->songTableModel()->rowCount() == 0)
            setCurrentViewProperty(LocationView);
    } else {
        QQuickItem::timerEvent(event);
    }
}

void BrowserDeclarativeItem::endShiftGesture()
{
    m_shiftTimer.stop();
    m_shiftRemainder = 0.0f;
}

QWidget* BrowserDeclarativeItem::mainWindow() const
{
    return m_root && m_root->host() ? m_root->host()->scriptWindow() : nullptr;
}

QQuickWidget* BrowserDeclarativeItem::qmlView() const
{
    return m_root && m_root->host() ? m_root->host()->declarativeView() : nullptr;
}

// The item's rectangle in scene coordinates, or a null one while the widget cannot be placed.
QRectF BrowserDeclarativeItem::viewRect() const
{
    QWidget* window = mainWindow();
    QQuickWidget* view = qmlView();
    // mapTo in setupGeometry is only valid towards an ancestor, so both the QML view and the
    // controller must already sit inside the main window.
    if (!window || !view || !m_controller || !window->isAncestorOf(view) || !window->isAncestorOf(m_controller))
        return QRectF();
    // The scene of a QQuickWidget has the widget's own coordinates.
    return mapRectToScene(QRectF(0, 0, width(), height()));
}

void BrowserDeclarativeItem::setupGeometry()
{
    const QRectF scene = viewRect();
    if (scene.isNull())
        return;
    QWidget* window = mainWindow();
    QQuickWidget* view = qmlView();
    // The controller is a child of the window, so the corners are mapped from the view to the
    // window. With the view at (0, 30), an item of 300 by 200 at (10, 20) has its corners at (10,
    // 50) and (310, 250); the rectangle runs to (309, 249) and is again 300 by 200.
    const QPoint topLeft = view->mapTo(window, scene.topLeft().toPoint());
    const QPoint bottomRight = view->mapTo(window, scene.bottomRight().toPoint());
    // Both corners belong to the rectangle.
    m_controller->setGeometry(QRect(topLeft, bottomRight - QPoint(1, 1)));
    m_controller->raise();
    // followSceneGeometry compares against this to tell whether the item has moved since.
    m_placedRect = scene;
}

// Runs before each synchronisation of the scene, so it does little more than compare rectangles.
// It catches what geometryChanged does not report, such as a parent item that moves while this
// item keeps its own position and size.
void BrowserDeclarativeItem::followSceneGeometry()
{
    if (m_placementQueued || !m_controller || !m_readyAnnounced)
        return;
    const QRectF scene = viewRect();
    if (scene.isNull() || scene == m_placedRect)
        return;
    // The scene is about to be synchronised at this point, so the widget is moved from the event
    // loop. The flag keeps further frames from queueing the same placement again.
    m_placementQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_placementQueued = false;
        setupGeometry();
    });
}

// Goes through the main window, the common ancestor of both widgets, because neither needs to
// contain the other.
QPoint BrowserDeclarativeItem::mapToViewport(QWidget* widget, const QPoint& point) const
{
    QWidget* window = mainWindow();
    QQuickWidget* view = qmlView();
    if (!window || !view || !window->isAncestorOf(view))
        return QPoint();
    return view->mapFrom(window, widget->mapTo(window, point));
}

void BrowserDeclarativeItem::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    // Stored before the call because checkReady tests it; an item of 0 by 0 does not count as
    // ready.
    m_lastGeometry = newGeometry;
    checkReady(false);
    QQuickItem::geometryChanged(newGeometry, oldGeometry);
}

void BrowserDeclarativeItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    if (change == ItemSceneChange) {
        // The item can move to another window or leave its scene, in which case value.window is
        // null. Without the disconnect, frames of the old window would go on moving the
        // controller.
        disconnect(m_frameConnection);
        if (value.window)
            m_frameConnection = connect(value.window, &QQuickWindow::beforeSynchronizing, this,
                                        &BrowserDeclarativeItem::followSceneGeometry, Qt::DirectConnection);
    }
    // The controller is a widget and not part of the scene, so it does not follow the item's
    // visibility by itself. The parent is checked because setVisible(true) on a widget without one
    // would open a separate window.
    if (change == ItemVisibleHasChanged && m_controller && mainWindow() && m_controller->parentWidget())
        m_controller->setVisible(value.boolValue);
    QQuickItem::itemChange(change, value);
}

// Called at the end of each step that readiness depends on, so whichever comes last finds the
// others done. Later calls only place the widget again.
void BrowserDeclarativeItem::checkReady(bool deferGeometry)
{
    const bool ready = !(m_lastGeometry.width() == 0 && m_lastGeometry.height() == 0) && m_skinApplied
                       && m_headerLoaded && m_splitterLoaded;
    if (!ready)
        return;
    // Announced once, and only with a main window. followSceneGeometry stays idle until this flag
    // is set.
    if (!m_readyAnnounced && m_root && mainWindow()) {
        m_readyAnnounced = true;
        m_root->setZorletReady();
    }
    // A geometry change places the widget at once. The layout loaders and the skin update put it
    // off, since they can run in the middle of componentComplete.
    if (deferGeometry)
        QTimer::singleShot(0, this, &BrowserDeclarativeItem::setupGeometry);
    else
        setupGeometry();
}

// Passes mouse and wheel events on the snapshots page to the QML view, and turns focus changes in
// the two trees into changes of the current view property.
bool BrowserDeclarativeItem::eventFilter(QObject* watched, QEvent* event)
{
    if (m_destroying || !m_controller)
        return QQuickItem::eventFilter(watched, event);
    QWidget* page = m_controller->snapshotsPage();
    if (watched == page) {
        QQuickWidget* view = qmlView();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            if (!view)
                break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            mouse->ignore();
            // Event positions are relative to the receiver, so a new event is built with the
            // position mapped to the QML view. The global position stays the same.
            QMouseEvent forwarded(event->type(), mapToViewport(page, mouse->pos()), mouse->globalPos(),
                                  mouse->button(), mouse->buttons(), mouse->modifiers());
            QCoreApplication::sendEvent(view, &forwarded);
            // True ends the delivery, so the page does not handle the event a second time.
            return true;
        }
        case QEvent::Wheel: {
            if (!view)
                break;
            auto* wheel = static_cast<QWheelEvent*>(event);
            wheel->ignore();
            QWheelEvent forwarded(mapToViewport(page, wheel->position().toPoint()), wheel->globalPosition(),
                                  wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted());
            QCoreApplication::sendEvent(view, &forwarded);
            return true;
        }
        case QEvent::Show:
            // Has the QML view repaint the part that lies under the page. The event itself still
            // goes on to the page.
            if (view && mainWindow() && mainWindow()->isAncestorOf(view))
                view->update(QRect(mapToViewport(page, QPoint(0, 0)),
                                   mapToViewport(page, QPoint(page->width(), page->height()))));
            break;
        default:
            break;
        }
        return QQuickItem::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn
        && (watched == m_controller->locationTree() || watched == m_controller->fileList())) {
        // A click or the Tab key can move the focus without touching the property; writing it here
        // brings m_currentView along through changeFocus.
        const int t = watched == m_controller->locationTree() ? LocationView : FileListView;
        if (t != m_currentView)
            setCurrentViewProperty(t);
    }
    return QQuickItem::eventFilter(watched, event);
}

// Both trees are connected to this slot and sender() tells them apart, so it works only when
// reached through a signal. An invalid index or an item that fits neither case gives an empty tool
// tip, which clears the last one.
void BrowserDeclarativeItem::_viewItemEntered(QModelIndex index)
{
    if (!m_root || !m_controller)
        return;
    QString text;
    MediaItem* item = index.isValid() ? m_controller->itemOfIndex(index) : nullptr;
    if (item && sender() == m_controller->locationTree()) {
        const QString local = item->folder() ? item->folder()->localPath() : QString();
        text = local.isEmpty() ? item->displayName() : local;
    } else if (item && item->song() && sender() == m_controller->fileList()) {
        // In column 8 the song's custom1 text takes the place of the path, unless it is empty.
        text = index.column() == 8 && !item->song()->custom1().isEmpty() ? item->song()->custom1()
                                                                           : item->song()->path();
    }
    m_root->setToolTip(text);
}

void BrowserDeclarativeItem::tryLoadHeaderState(bool useDefaults)
{
    if (!m_controller)
        return;
    QHeaderView* header = m_controller->fileList()->header();
    auto bytes = m_headerState ? m_headerState->translator<ByteArrayTranslator>() : nullptr;
    bool restored = false;
    if (bytes) {
        const QByteArray saved = bytes->bytearray();
        // Nothing saved yet is no error: the default widths are used without a warning. Bytes that
        // do not restore are reported and then get the same defaults.
        if (!saved.isEmpty()) {
            restored = header->restoreState(saved);
            if (!restored)
                qWarning().noquote() << "GUI(Browser): void BrowserDeclarativeItem::tryLoadHeaderState(bool)"
                                     << "Error restoring Browser File List header state";
        }
    } else if (!useDefaults) {
        return;
    }
    if (!restored)
        for (const auto& width : DefaultSectionWidths)
            header->resizeSection(width.first, width.second);
    // A layout saved under another language or font may cut a title.
    m_controller->fileList()->fitSectionsToTitles();
    // Has to follow restoreState, which brings back the hidden sections of the saved layout and
    // would undo column changes made before it.
    m_controller->applySearchColumns();
    m_headerLoaded = true;
    checkReady(true);
}

void BrowserDeclarativeItem::saveBrowserHeaderState()
{
    auto bytes = m_headerState ? m_headerState->translator<ByteArrayTranslator>() : nullptr;
    if (!bytes || !m_controller || m_destroying)
        return;
    // The flag spans just the write, so a change notice that arrives during it is ignored by
    // applyPendingChange, while changes from elsewhere still restore the layout.
    m_savingHeader = true;
    bytes->setBytearray(m_controller->fileList()->header()->saveState());
    m_savingHeader = false;
}

void BrowserDeclarativeItem::tryLoadSplitterState(bool useDefaults)
{
    if (!m_controller)
        return;
    auto bytes = m_splitterState ? m_splitterState->translator<ByteArrayTranslator>() : nullptr;
    if (!bytes && !useDefaults)
        return;
    // restoreState returns false for empty or unsuitable bytes, so a first start gets the default
    // sizes by the same path as a damaged layout.
    if (!bytes || !m_controller->restoreState(bytes->bytearray()))
        m_controller->setSizes(DefaultSplitterSizes);
    m_splitterLoaded = true;
    checkReady(true);
}

void BrowserDeclarativeItem::saveBrowserSplitterState()
{
    auto bytes = m_splitterState ? m_splitterState->translator<ByteArrayTranslator>() : nullptr;
    if (!bytes || !m_controller)
        return;
    m_savingSplitter = true;
    bytes->setBytearray(m_controller->saveState());
    m_savingSplitter = false;
}

void BrowserDeclarativeItem::fontPropertyChanged() { m_skinTimer.start(); }

void BrowserDeclarativeItem::skinColorChanged() { m_skinTimer.start(); }

// Builds one palette for the browser and derives those of the menu, scroll bars and headers from
// copies of it, so a role they do not override keeps the browser's colour. Without a map it
// returns early, and the item does not become ready.
void BrowserDeclarativeItem::updateSkin()
{
    if (!m_controller || !m_map)
        return;
    auto color = [this](SchemeColor which) {
        // A colour without a wrapper comes out as an invalid QColor rather than a crash.
        QObjColorProperty* wrapper = which < m_colors.size() ? m_colors[which] : nullptr;
        return wrapper ? wrapper->color() : QColor();
    };
    QPalette palette = m_controller->palette();
    const QList<QPair<QPalette::ColorRole, SchemeColor>> roles = {
        {QPalette::Window, Background},           {QPalette::WindowText, FontLight},
        {QPalette::ButtonText, FontLight},        {QPalette::Base, RowColorEven},
        {QPalette::AlternateBase, RowColorOdd},   {QPalette::Text, Text},
        {QPalette::HighlightedText, HighlightedText}, {QPalette::Highlight, Highlight}};
    for (const auto& role : roles)
        palette.setColor(role.first, color(role.second));
    // Comes after the loop, because setColor without a group fills all groups and would overwrite
    // the inactive highlight.
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, QBrush(color(InactiveHighlight)));
    m_controller->setPalette(palette);

    QPalette menu = palette;
    menu.setColor(QPalette::Button, color(RowColorEven));
    menu.setColor(QPalette::ButtonText, color(Text));
    // darker(200) halves the brightness: a text colour with an HSV value of 240 becomes 120.
    menu.setColor(QPalette::Text, color(Text).darker(200));
    m_controller->contextMenu()->setPalette(menu);

    QPalette scrollBars = palette;
    scrollBars.setColor(QPalette::Base, color(ScrollBarBackground));
    scrollBars.setColor(QPalette::Button, color(ScrollBarHandle));
    // Covers the scroll bars of the whole application, not just the browser's. Bars created
    // afterwards are reached only by the next update.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* bar = qobject_cast<QScrollBar*>(widget))
            bar->setPalette(scrollBars);

    QPalette headers = palette;
    headers.setBrush(QPalette::ButtonText, QBrush(color(HeaderText)));
    // The headers take their dot colour from the WindowText role, so that role differs here from
    // the rest of the browser.
    headers.setBrush(QPalette::WindowText, QBrush(color(HeaderDot)));
    headers.setBrush(QPalette::Base, QBrush(color(HeadlineBackground)));
    m_controller->locationTree()->header()->setPalette(headers);
    m_controller->fileList()->header()->setPalette(headers);
    m_controller->locationHeader()->setPalette(headers);

    m_controller->songTableModel()->setInvalidTextColor(color(InvalidText));
    m_controller->songTableModel()->setPlayedTextColor(color(PlayedText));
    m_controller->songTableModel()->setHighlightedHeaderColor(color(SelectedHeaderText));
    m_controller->locationModel()->setMarkedPlaylistForeground(color(InvalidText));

    // The list is filled only when setUpProperties ran with a root. Either entry can still be
    // null.
    if (m_fonts.size() == 2) {
        if (ZorletFontProperty* browserFont = m_fonts[1]) {
            // Child widgets inherit this font, so the headers get theirs afterwards.
            m_controller->setFont(browserFont->font());
            m_controller->contextMenu()->setFont(browserFont->font());
        }
        if (ZorletFontProperty* headerFont = m_fonts[0]) {
            m_controller->locationHeader()->setFont(headerFont->font());
            m_controller->fileList()->header()->setFont(headerFont->font());
            // Another font can make the titles wider than their sections, so the widths are fitted
            // again.
            m_controller->fileList()->fitSectionsToTitles();
        }
    }
    // Set before checkReady below, which would otherwise turn back on the first run.
    m_skinApplied = true;
    m_controller->setDragItem(m_dragItem);
    checkReady(true);
    m_controller->update();
    m_controller->fileList()->viewport()->update();
}

void BrowserDeclarativeItem::browserDestroyed() { m_controller = nullptr; }

// Stores the width before the signal goes out, so a handler that reads it gets the new value. The
// signal is sent even if the width is the same as before.
void BrowserDeclarativeItem::onSnapShotPageWidth(int width)
{
    m_snapShotPageWidth = width;
    emit snapShotPageWidthChanged();
}
