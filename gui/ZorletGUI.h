#pragma once
// The application's main window and the state node "GUI": it shows the
// active skin's "main.qml" in its QML view, publishes the "/GUI/..."
// properties that skins, controllers and snapshots read and write, and
// switches skins when "/GUI/SelectSkin" changes.
//
//   auto* gui = new ZorletGUI(nullptr, map, nullptr, waveforms);
//   gui->init();               // "SelectSkin", "/Client/Quit"
//   gui->loadZorletUI();       // loads the skin and shows the window
//
// Skins are the sub-folders of "/vfs:/Skins/" (or of the folder that
// ZORLET_GUI_SKINS_DIRECTORY names, or the folder "-skindir" gives); the
// setting "Skin" names the active one. A skin is replaced without deleting a
// view whose QML is running: the old view goes at the next turn of the
// event loop and the new one is built once it is gone.
//
// The window acts on "/Client/Quit": closing it only sets that property,
// and when the change goes through the window turns "/Engine/Quit" on, for
// what must be done before the end, and asks the application to quit.
// It owns the application-wide key filter, which the application hands to
// the audio client, and the script root "Zorlet", which it serves as its
// IScriptHost. It publishes the process id in "/Engine/GuiPid" and whether
// it is the active window in "/Engine/GuiWindowActiveState".
//
// It selects, saves, creates, duplicates and deletes colour schemes (files
// "<name>.scheme" in the skin's folder "Schemes", or in the user's skin
// folder for skins that cannot be written), lists the installed translations
// in "SelectLanguage", keeps its geometry in the settings and owns the
// widget style of the classic widgets inside the interface.
//
// It owns the keyboard-shortcut states and keeps their "Default" in force
// while it is the active window.
//
// Risky changes (loading into or unloading a playing deck, erasing quick cues
// or tempo anchors, changing the time-stretch mode, rescanning controllers,
// quitting, changing the language) pass its confirmation filters, which ask
// in the skin's message box first.
//
// Main thread only, but for skinDirectory(), postEvent() and
// createMessageBox(), which any thread may call: posted events and boxes
// asked for on other threads are handled by idle() (every 30 ms). A change
// of an observed property made on another thread is handled on the main
// thread.

#include "gui/PostedEventQueue.h"
#include "qml/IScriptHost.h"
#include "qml/KeyboardState.h"
#include "state/Property.h"
#include "state/RefcountedStateNode.h"
#include "state/StateNode.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <mutex>
#include <vector>

class ActionFilter;
class SchemeDirectory;
class StateMap;
class WaveformViewControl;
class ZorletStyle;
class ZorletDeclarativeView;
class ZorletFontDialog;
class ZorletKeyboardHandler;
class ZorletScriptRoot;

namespace Zorlet {
class KeyboardHandler;
}

class ZorletGUI : public QWidget, public StateNode, public IScriptHost
{
    Q_OBJECT

public:
    ZorletGUI(StateNode* parentNode, StateMap* map, QWidget* parent, WaveformViewControl* waveforms);
    ~ZorletGUI() override;

    // The second construction step: "SelectSkin" and the quit request. Stops
    // the program when there is no skin at all.
    void init();
    // The application's key filter (owned by the window's keyboard handler).
    Zorlet::KeyboardHandler* keyFilter() const;
    ZorletKeyboardHandler* keyboardHandler() const { return m_keyboardHandler; }
    // The window's size, centred in the available area of its screen.
    QRect centeredGeometry() const;
    // The geometry the window has, or last had, in the normal state.
    QRect normalStateGeometry() const { return m_normalGeometry; }
    // Writes "Geometry" (the normal-state one while maximized or full screen)
    // and "WindowState"; the quit path calls both.
    void saveWindowGeometry();
    void saveWindowState();
    // The scheme names of the active skin: rebuilt, and the saved scheme
    // selected (which loads it).
    void updateSchemeList();
    // Loads the selected scheme (the built-in one when its file is gone).
    void loadScheme();
    QStringList schemeNames() const { return m_schemeNames; }
    // Display name -> locale code of the installed translations.
    QMap<QString, QString> languages() const { return m_languages; }
    ZorletStyle* zorletStyle() const { return m_style; }
    // The font tuner, made only when the setting "ShowFontDialog" is true.
    ZorletFontDialog* fontDialog() const { return m_fontDialog; }
    // True once "/Client/Quit" went on and the quit was asked for.
    bool quitRequested() const { return m_quitRequested; }
    ZorletScriptRoot* scriptRoot() const { return m_scriptRoot; }
    // True while another thread waits for the idle to build its message box.
    bool hasMessageBoxRequest();
    // The view showing the skin; null before the first load and while a
    // skin is being replaced.
    ZorletDeclarativeView* view() const { return m_view; }
    // The full path of the QML file the view shows or is about to show.
    QString currentQmlFile() const { return m_currentQmlFile; }

    // The names of the skins under "/vfs:/Skins": its sub-folders, sorted
    // without regard to case.
    static QStringList skinList();
    // The sub-folders of root, sorted without regard to case.
    static QStringList skinFolders(const QString& root);
    // The skin folder for these command-line arguments and this saved skin
    // name, or empty when there is none (skinDirectory() in full). Any thread.
    static QString findSkinDirectory(const QStringList& arguments, const QString& savedSkin);

    void stateChanged(Property* property) override;

    // IScriptHost
    QWidget* scriptWindow() override { return this; }
    // The active skin folder, empty when there is none. Any thread.
    QString skinDirectory() const override;
    QString dialogFolder() const override { return m_dialogFolder; }
    void setDialogFolder(const QString& folder) override;
    void createScriptedProperty(const QString& name, const State& initial, bool list) override;
    // A new hidden DeclarativeMessageBox. On another thread the request waits
    // (in 100 ms steps) until idle() has built the box on the main thread;
    // null once the application is quitting or the window going.
    DeclarativeDialog* createMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                        const QString& qmlPath, const QString& type, const QString& title,
                                        const QString& message, const QList<MessageBoxButton>& buttons) override;
    int createKeyboardState(const QString& stateName) override;
    void destroyKeyboardState(int stateId) override;
    void raiseKeyboardState(int stateId) override;
    void resetKeyboardState(int stateId) override;
    // A ZorletDeclarativeView over the script root.
    QQuickWidget* createDialogView(QWidget* parent) override;
    QObject* waveformViewControl() override;
    QObject* waveformSampler(int deckIndex) override;
    QQuickWidget* declarativeView() override;
    QStyle* widgetStyle() override;
    void postEvent(QObject* receiver, QEvent* event) override;

public slots:
    virtual void idle();
    // Loads the skin's "main.qml" and shows the window.
    void loadZorletUI();
    // Loads the current QML file again, always through a new view.
    void reloadQML();
    // Fixes the window at this size (neither can be dragged afterwards).
    // While the window is maximized or full screen it fills the screen; it
    // takes this size again when it returns to the normal state.
    void setFixedUISize(int width, int height);
    // Sizes the window to the largest size of width x height's proportions
    // whose frame fits the available area of its screen, never below the
    // smallest window (800 x 541); a skin drawn for one size calls it and
    // scales. Only a starting size: the window stays resizable and
    // maximizable, and back in the normal state its frame is kept on the
    // screen. A window with a saved "Geometry" that its screen holds keeps
    // that place and size instead.
    void fitUISize(int width, int height);
    // Moves the window to the centred position, keeping its size.
    void centerWidget();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void _viewStatusChanged();

private:
    void createFontTuner();
    // Creates a "/GUI" leaf; the reference is stored by the caller only after
    // the creation's own observer call, so that call changes nothing.
    vyr::ref_ptr<Property> createLeaf(const char* name, const State& initial, bool observe, bool force, bool list);
    void handleChange(Property* property);
    // Turns "/Engine/Quit" on: the quit was accepted.
    void announceQuit();
    void selectSkinChanged();
    // Puts "SelectSkin" back on the skin in use, telling nobody.
    void revertSkinChoice(const QString& refused, const QString& why);
    void schemeBackgroundChanged();
    void restoreGeometry();
    // Fixes the window at m_fixedUISize in the normal state, lifts the limit
    // while it is maximized or full screen or sized by fitUISize.
    void applyFixedUISize();
    // What the window manager's frame adds around the window; none before
    // the window is shown and framed.
    QMargins frameMargins() const;
    // In the normal state: the size fitUISize asked for when design is set,
    // else the present one, made small enough for the frame to fit the
    // screen's available area, and the frame moved onto that area.
    void fitFrameToScreen(bool design);
    // Runs a fit that waited for the frame, once the window manager has
    // moved and sized the window in the normal state; also when the frame
    // came or changed after the last fit (see frameChangedSinceFit).
    void fitPendingFrame();
    void fitFrameAfterSettling();
    // The window still has the size the last fit left, but its frame is not
    // the one that fit allowed for.
    bool frameChangedSinceFit() const;
    // Gives the window the place and size of m_openAt in the normal state
    // (else when it comes back to it), its frame then fitted to the screen.
    void openAtSavedPlace();
    bool isNormalState() const;
    void updateLanguageList();
    void selectLanguageChanged();
    SchemeDirectory schemeDirectory() const;
    // The setting "Scheme"; "Default" when it names no usable file name.
    QString savedSchemeName() const;
    QString selectedSchemeName() const;
    // Writes the loaded scheme's keys to path; false (logged) on failure.
    bool writeScheme(const QString& path);
    void setSchemeText(Property* property, const QString& text);
    // A refused scheme name: logged, "NewScheme" and "DuplicateScheme" cleared.
    void refuseSchemeName(const char* from, const QString& name);
    void selectSchemeChanged();
    void saveSchemeChanged();
    void newSchemeChanged();
    void duplicateSchemeChanged();
    void deleteSchemeChanged();
    void applySchemeChanged();
    // When the trigger went on while editable: turns it off and names the
    // selected scheme, empty for "Default" (which is never changed).
    QString takeTrigger(Property* trigger);
    // Turns other off when it is on and property just went on.
    void keepExclusive(Property* property, Property* other);
    // Loads a QML file of the active skin into the view.
    void _loadQml(const QString& fileName, bool force);
    void createFilters();
    // Builds the box another thread waits for, if any.
    void serveMessageBoxRequest();
    // From now on requests from other threads answer null; waiting ones wake.
    void closeMessageBoxRequests();
    // Shows the waiting user messages (vyr::postUserMessage) in one box once
    // the skin can show one and the previous box is closed.
    void showUserMessages();

    ZorletStyle* m_style = nullptr;
    ZorletFontDialog* m_fontDialog = nullptr;
    ZorletKeyboardHandler* m_keyboardHandler;
    ZorletDeclarativeView* m_view = nullptr;
    // The view being replaced, until it is gone.
    QPointer<ZorletDeclarativeView> m_leavingView;
    QPointer<QObject> m_userMessageBox;
    QString m_dialogFolder;
    QString m_currentQmlFile;
    // Language display name -> locale code; the "SelectLanguage" entries.
    QMap<QString, QString> m_languages;
    QStringList m_schemeNames;
    WaveformViewControl* m_waveforms;
    ZorletScriptRoot* m_scriptRoot = nullptr;
    // Taken once at construction, so that skinDirectory() reads them on any thread.
    const QStringList m_arguments;

    vyr::ref_ptr<Property> m_selectLanguage;
    vyr::ref_ptr<Property> m_selectScheme;
    vyr::ref_ptr<Property> m_saveScheme;
    vyr::ref_ptr<Property> m_newScheme;
    vyr::ref_ptr<Property> m_duplicateScheme;
    vyr::ref_ptr<Property> m_deleteScheme;
    vyr::ref_ptr<Property> m_applySchemeChange;
    vyr::ref_ptr<RefcountedStateNode> m_scripted;
    vyr::ref_ptr<Property> m_showDeckAssignment;
    vyr::ref_ptr<Property> m_hideMixer;
    vyr::ref_ptr<Property> m_hideSampler;
    vyr::ref_ptr<Property> m_maximizedBrowser;
    vyr::ref_ptr<Property> m_maximizedWaveforms;
    vyr::ref_ptr<Property> m_showPreferences;
    vyr::ref_ptr<Property> m_lockZoom;
    vyr::ref_ptr<Property> m_schemeColorList;
    vyr::ref_ptr<Property> m_samplerScrollIndex;
    vyr::ref_ptr<Property> m_incrementSamplerScrollIndex;
    vyr::ref_ptr<Property> m_decrementSamplerScrollIndex;
    vyr::ref_ptr<Property> m_fxViewStates[6];
    vyr::ref_ptr<Property> m_fxRackViewStates[2];
    vyr::ref_ptr<Property> m_selectSkin;
    vyr::ref_ptr<Property> m_zorletInitialized;
    vyr::ref_ptr<Property> m_guiWindowActiveState;
    vyr::ref_ptr<Property> m_guiPid;
    vyr::ref_ptr<Property> m_schemeBackground;
    vyr::ref_ptr<Property> m_quit;
    vyr::ref_ptr<Property> m_shift;
    vyr::ref_ptr<Property> m_alt;

    // The confirmation filters, four per deck, then the four single ones.
    std::vector<vyr::ref_ptr<ActionFilter>> m_filters;
    PostedEventQueue m_postedEvents;
    // The one message-box request of another thread, served by idle().
    struct MessageBoxRequest;
    std::mutex m_requestMutex;
    std::condition_variable m_requestChanged;
    MessageBoxRequest* m_request = nullptr;
    int m_requesters = 0;
    bool m_requestsClosed = false;

    // "Default", in force while the window is the active window.
    KeyboardState m_defaultKeyboardState;
    bool m_windowActive = false;
    bool m_quitRequested = false;
    // The name last chosen through "SelectSkin"; empty at start.
    QString m_currentSkin;
    // The value of "SelectSkin" last seen, to tell a flag change from a choice.
    State m_lastSkinState;
    // True while "SelectSkin" is being put back after a refused choice.
    bool m_revertingSkin = false;
    // The old view is on its way out; the new one is built once it is gone.
    bool m_reloadPending = false;
    // Once a skin has been shown, a missing QML file no longer stops the program.
    bool m_skinShown = false;
    // Geometry of the window in the normal state; null until first known.
    QRect m_normalGeometry;
    // The size the window is fixed at in the normal state.
    QSize m_fixedUISize{815, 706};
    // The size fitUISize was given; while valid the window is not fixed.
    QSize m_designSize;
    // The frame is to be fitted once it is known: the window was not shown
    // in the normal state yet, or has just come back to it.
    bool m_fitDesignPending = false;
    bool m_fitFramePending = false;
    // Where and how large the window was left at the last quit, until a
    // window sized by fitUISize takes it in the normal state; null when
    // nothing was saved or once taken.
    QRect m_openAt;
    // What the last fit left: the size, the frame it allowed for, and
    // whether the size is the one fitted to the design's proportions. While
    // the window keeps that size in the normal state, a frame that comes or
    // changes later (a window manager slow to start or to frame the window)
    // makes the fit again; a size of the user's own ends it.
    QSize m_fittedSize;
    QMargins m_fittedFrame;
    bool m_fittedDesign = false;
    QTimer m_frameFitTimer;
    QElapsedTimer m_sinceConstruction;
    bool m_readyLogged = false;
};
