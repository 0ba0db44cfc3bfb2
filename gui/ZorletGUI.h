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
// This is the part of the window that start-up and shut-down need; the skin
// (QML view), colour schemes, languages, geometry, confirmation filters and
// the "/GUI" properties of the user interface are not built yet, so the
// window shows no content and opens centred at every start. Main thread only.

#include "state/Property.h"
#include "state/StateNode.h"

#include <QWidget>

class StateMap;
class WaveformViewControl;

namespace Zorlet {
class KeyboardHandler;
}

class ZorletGUI : public QWidget, public StateNode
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

    void stateChanged(Property* property) override;

public slots:
    virtual void idle();
    void loadZorletUI();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Zorlet::KeyboardHandler* m_keyFilter;
    WaveformViewControl* m_waveforms;
    bool m_windowActive = false;
    bool m_quitRequested = false;
    vyr::ref_ptr<Property> m_zorletInitialized;
    vyr::ref_ptr<Property> m_guiWindowActiveState;
    vyr::ref_ptr<Property> m_guiPid;
    vyr::ref_ptr<Property> m_quit;
};
