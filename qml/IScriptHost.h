#pragma once
// What the script root needs of the main window, which sits above the QML
// bridge: the window itself, the skin and dialog folders, scripted
// properties, message boxes, keyboard-shortcut states, views for script
// dialogs, the waveform view control with its per-deck samplers, and for the
// library browser the main QML view, the widget style and the hand-over of
// events made on other threads.
//
//   class ZorletGUI : public QWidget, public IScriptHost { ... };
//   auto* root = new ZorletScriptRoot(map, gui);   // gui implements this
//
// The main window implements it and outlives its script root. Every call
// comes from the main thread, but for skinDirectory() (confirmation filters
// ask whether the skin has a message box on the thread of the change),
// postEvent() (key events of the browser's views) and createMessageBox(),
// which any thread may call.

#include "state/State.h"

#include <QList>
#include <QString>

class DeclarativeDialog;
class MessageBoxButton;
class QObject;
class QEvent;
class QQuickWidget;
class QStyle;
class QWidget;
class StateMap;
class ZorletScriptRoot;

class IScriptHost
{
public:
    virtual ~IScriptHost() = default;

    // The main window: parent of script windows, frame of the tool-tip position.
    virtual QWidget* scriptWindow() = 0;
    // The active skin's folder; empty while no skin is loaded. Any thread.
    virtual QString skinDirectory() const = 0;
    // The folder the last file dialog used, and storing a new one.
    virtual QString dialogFolder() const = 0;
    virtual void setDialogFolder(const QString& folder) = 0;
    // Creates "/GUI/Scripted/<name>" with the initial value, listed among the
    // "Scripted" node's children when list is set.
    virtual void createScriptedProperty(const QString& name, const State& initial, bool list) = 0;
    // A new hidden message box over the skin file qmlPath, built on the main
    // thread (another thread waits for the window's idle); null when none
    // can be made.
    virtual DeclarativeDialog* createMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                                const QString& qmlPath, const QString& type,
                                                const QString& title, const QString& message,
                                                const QList<MessageBoxButton>& buttons) = 0;
    // Keyboard-shortcut states: a new instance of a named state (its id);
    // destroying, raising to the top and taking out of force an instance.
    virtual int createKeyboardState(const QString& stateName) = 0;
    virtual void destroyKeyboardState(int stateId) = 0;
    virtual void raiseKeyboardState(int stateId) = 0;
    virtual void resetKeyboardState(int stateId) = 0;
    // A new QML view for a script dialog, owned by parent; the dialog sets
    // its context properties on the view engine's root context.
    virtual QQuickWidget* createDialogView(QWidget* parent) = 0;
    // The application's waveform view control and the sampler of a deck
    // (0 to 3), or null while there is none. Both stay owned by the host.
    virtual QObject* waveformViewControl() = 0;
    virtual QObject* waveformSampler(int deckIndex) = 0;
    // The main QML view; null while a skin is being replaced.
    virtual QQuickWidget* declarativeView() = 0;
    // The style that draws the widgets inside the QML scene.
    virtual QStyle* widgetStyle() = 0;
    // Delivers event (which it takes over) to receiver on the main thread at
    // the window's next idle, in the order of the calls. Any thread.
    virtual void postEvent(QObject* receiver, QEvent* event) = 0;
};
