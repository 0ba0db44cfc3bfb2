#pragma once
// The QML type "Browser": puts the widget browser (ZorletBrowserController)
// over the item's place in the skin. The controller is a plain child widget
// of the main window, raised above the QML view and kept over the item's
// rectangle; it is not painted into the scene.
//
//   import Zorlet 1.0
//   Browser { anchors.fill: parent; dragItem: dragPicture }
//
// The item is also the browser's bridge to the state tree: it turns the
// "/Engine/Browser/..." actions and each deck's LoadTrackToDeck into cursor
// moves, jumps, commands and loads, saves and restores the file list's
// header and the splitter in properties, applies the scheme's colours and
// fonts, and tells the script root once that the browser is laid out.
// Property changes from any thread hop to the GUI thread before they act.

#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QBasicTimer>
#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QTimer>

#include <memory>
#include <mutex>

class BrowserCurrentViewFilter;
class PublishedRowCount;
class QObjColorProperty;
class QQuickWidget;
class QWidget;
class StateMap;
class ZorletBrowserController;
class ZorletFontProperty;
class ZorletScriptRoot;
class ZorletTreeView;

// The browser's focusable views; 0 is none of them.
enum BrowserViewType { NoBrowserView = 0, LocationView = 1, FileListView = 2 };

class BrowserDeclarativeItem : public QQuickItem, public Property::Observer
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem* dragItem READ dragItem WRITE setDragItem)
    Q_PROPERTY(int snapShotPageWidth READ snapShotPageWidth NOTIFY snapShotPageWidthChanged)

public:
    static const char* const LocationName;
    static const char* const FileListName;

    explicit BrowserDeclarativeItem(QQuickItem* parent = nullptr);
    ~BrowserDeclarativeItem() override;

    QQuickItem* dragItem() const { return m_dragItem; }
    void setDragItem(QQuickItem* item);
    int snapShotPageWidth() const { return m_snapShotPageWidth; }

    ZorletBrowserController* controller() const { return m_controller; }
    int currentView() const { return m_currentView; }
    bool isReadyAnnounced() const { return m_readyAnnounced; }
    float shiftRemainder() const { return m_shiftRemainder; }
    // What a second without a browse step does: the fraction is forgotten.
    void endShiftGesture();
    // The item's rectangle in the QML view's coordinates; null when the main
    // window does not hold both the view and the controller.
    QRectF viewRect() const;

    // Moves the current song of the file list into deck (0 to 3).
    void loadTrackToDeck(int deck);
    void tryLoadHeaderState(bool useDefaults);
    void tryLoadSplitterState(bool useDefaults);

    // The observer side: hops to the GUI thread, then reacts.
    void stateChanged(Property* property) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void snapShotPageWidthChanged();

protected:
    void componentComplete() override;
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void timerEvent(QTimerEvent* event) override;

private slots:
    void setupGeometry();
    void fontPropertyChanged();
    void skinColorChanged();
    void updateSkin();
    void saveBrowserHeaderState();
    void saveBrowserSplitterState();
    void browserDestroyed();
    void _viewItemEntered(QModelIndex index);
    void onSnapShotPageWidth(int width);

private:
    struct DeckEntry
    {
        int index;
        vyr::ref_ptr<Property> trackName, loadTrackToDeck;
    };

    vyr::ref_ptr<Property> observe(const QString& path);
    void setUpProperties();
    // edge: 1 fires, 0 does not, -1 judged now; delta: the step it carried.
    void applyPendingChange(Property* property, int edge, float delta);
    bool isActionProperty(Property* p) const;
    bool actionFires(Property* p, float* delta) const;
    void triggerKeyAction(Property* action, float delta);
    void sendKeyToCurrentView(int key, bool allowShift);
    ZorletTreeView* viewOf(int type) const;
    QWidget* mainWindow() const;
    QQuickWidget* qmlView() const;
    QPoint mapToViewport(QWidget* widget, const QPoint& point) const;
    void changeFocus();
    void setCurrentViewProperty(int index);
    void jumpTo(const QString& prefix, int flags);
    void addToRemembered(const QString& prefix);
    void create(int kind);
    void switchToSnapshots();
    void toggleTrackPreview();
    void shiftBy(float value);
    void checkReady(bool deferGeometry);
    // At every frame of the scene: the item may have moved with an ancestor
    // (the library maximized, the window resized) without a geometry change
    // of its own; the browser follows at the next turn of the event loop.
    void followSceneGeometry();

    ZorletBrowserController* m_controller = nullptr;
    QPointer<QQuickItem> m_dragItem;
    QPointer<ZorletScriptRoot> m_root;
    vyr::ref_ptr<StateMap> m_map;
    KeyboardState m_keyboardState;
    vyr::ref_ptr<Property> m_shift, m_currentViewProperty;
    vyr::ref_ptr<Property> m_moveToPrevious, m_moveToNext, m_currentItemShift, m_enter, m_selectAll, m_jumpToCrates,
        m_jumpToPlaylists, m_jumpToDatabase, m_jumpToFiles, m_addToCrate, m_addToPlaylist, m_trackPreview, m_create,
        m_createCrate, m_createPlaylist, m_rename, m_delete, m_analyseSong, m_refresh, m_switchToSnapshots;
    QList<vyr::ref_ptr<Property>> m_observedActions;
    vyr::ref_ptr<Property> m_headerState, m_splitterState, m_lastLocation;
    vyr::ref_ptr<Property> m_trackPreviewState, m_trackPreviewPath;
    vyr::ref_ptr<Property> m_selectSkin, m_selectScheme;
    int m_currentView = 0;
    vyr::ref_ptr<BrowserCurrentViewFilter> m_currentViewFilter;
    PublishedRowCount* m_fileListRows = nullptr;
    QBasicTimer m_emptyListCheck;
    QList<DeckEntry> m_decks;
    QList<QPersistentModelIndex> m_snapshotReturnPath;
    QList<QObjColorProperty*> m_colors;
    QList<ZorletFontProperty*> m_fonts;
    QTimer m_skinTimer;
    QRectF m_lastGeometry;
    // The view rectangle the browser was last placed over.
    QRectF m_placedRect;
    QMetaObject::Connection m_frameConnection;
    bool m_placementQueued = false;
    bool m_skinApplied = false, m_headerLoaded = false, m_splitterLoaded = false, m_readyAnnounced = false;
    int m_snapShotPageWidth = 0;
    QBasicTimer m_shiftTimer;
    float m_shiftRemainder = 0.0f;
    bool m_savingHeader = false, m_savingSplitter = false, m_savingLastLocation = false;
    bool m_destroying = false;
};
