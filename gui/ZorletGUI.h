#pragma once
// The application's main window and the state node "GUI".
//
//   auto* gui = new ZorletGUI(nullptr, map, nullptr, waveforms);
//   gui->init();
//   gui->loadZorletUI();          // shows the window
//
// The window acts on "/Client/Quit": closing it only sets that property,
// and when the change goes through the window asks the application to quit.
// It owns the application-wide key filter, which the application hands to
// the audio client. It publishes the process id in "/Engine/GuiPid" and
// whether it is the active window in "/Engine/GuiWindowActiveState".
//
// It makes the script root "Zorlet" that QML reaches the program through and
// serves it as its IScriptHost.
//
// This is the part of the window that start-up and shut-down need; the skin
// (QML view), colour schemes, languages, geometry, confirmation filters,
// message boxes and the "/GUI" properties of the user interface are not
// built yet, so the window shows no content and opens centred at every
// start. Until the keyboard handler's states exist, keyboard-state ids are
// only counted. Main thread only.

#include "qml/IScriptHost.h"
#include "state/Property.h"
#include "state/StateNode.h"

#include <QSet>
#include <QWidget>

class StateMap;
class WaveformViewControl;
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

    // The second construction step.
    void init();
    // The application's key filter (owned by the window).
    Zorlet::KeyboardHandler* keyFilter() const { return m_keyFilter; }
    // The window's size, centred in the available area of its screen.
    QRect centeredGeometry() const;
    // True once "/Client/Quit" went on and the quit was asked for.
    bool quitRequested() const { return m_quitRequested; }
    ZorletScriptRoot* scriptRoot() const { return m_scriptRoot; }

    void stateChanged(Property* property) override;

    // IScriptHost
    QWidget* scriptWindow() override { return this; }
    QString skinDirectory() const override { return QString(); }
    QString dialogFolder() const override { return m_dialogFolder; }
    void setDialogFolder(const QString& folder) override;
    void createScriptedProperty(const QString& name, const State& initial, bool list) override;
    DeclarativeDialog* createMessageBox(QWidget* parent, ZorletScriptRoot* root, StateMap* map,
                                        const QString& qmlPath, const QString& type, const QString& title,
                                        const QString& message, const QList<MessageBoxButton>& buttons) override;
    int createKeyboardState(const QString& stateName) override;
    void destroyKeyboardState(int stateId) override;
    void raiseKeyboardState(int stateId) override;
    void resetKeyboardState(int stateId) override;
    QQuickWidget* createDialogView(QWidget* parent) override;
    QObject* waveformViewControl() override;
    QObject* waveformSampler(int deckIndex) override;

public slots:
    virtual void idle();
    void loadZorletUI();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool knownKeyboardState(int stateId, const char* signature) const;

    Zorlet::KeyboardHandler* m_keyFilter;
    WaveformViewControl* m_waveforms;
    ZorletScriptRoot* m_scriptRoot = nullptr;
    QString m_dialogFolder;
    QSet<int> m_keyboardStates;
    int m_lastKeyboardState = 0;
    bool m_windowActive = false;
    bool m_quitRequested = false;
    vyr::ref_ptr<Property> m_zorletInitialized;
    vyr::ref_ptr<Property> m_guiWindowActiveState;
    vyr::ref_ptr<Property> m_guiPid;
    vyr::ref_ptr<Property> m_quit;
};
