#pragma once
// The root of ownership of the running program: builds the host, the state
// map, the virtual file system, the audio client with the engine, the
// content folders and the main window in order behind the splash screen,
// drives them from a 30 ms idle timer and takes them down in order.
//
//   ZorletApp* app = new ZorletApp;        // registers the QML types
//   if (!app->initialize())                // shows the splash, builds everything
//       fail(app->initializeError());
//   qApp->exec();
//   delete app;                            // host, window, client and engine go
//
// Main thread only. The audio and MIDI threads that the host starts talk to
// the client, never to this object.

#include "app/ZorletClient.h"
#include "library/DeviceMonitor.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

class DeclarativeSplashScreen;
class QTimer;
class StateMap;
class WaveformViewControl;
class ZorletGUI;
class vyrDeviceCallback;
class vyrDeviceManager;
class vyrHost;
class vyrVfs;

class ZorletApp : public QObject
{
    Q_OBJECT

public:
    using PathMap = std::map<std::string, std::string>;

    explicit ZorletApp(QObject* parent = nullptr);
    ~ZorletApp() override;

    ZorletApp(const ZorletApp&) = delete;
    ZorletApp& operator=(const ZorletApp&) = delete;

    // Builds the running system. False when the program cannot run; then
    // initializeError() says why, and the caller ends the process.
    bool initialize();
    QString initializeError() const { return m_error; }

    // The folders handed to the host: "UserDataDir", "StateDirectory",
    // "ZORLETPlugins", "ZORLETContent" (created when missing) and "KnownDeviceList".
    static PathMap buildPathMap();

    // Replaces the engine that the client builds (tests); before initialize.
    void setEngineFactory(ZorletClient::EngineFactory factory) { m_engineFactory = std::move(factory); }
    // Replaces the host's device manager (tests: a null device writing a
    // WAV file); before initialize.
    void setDeviceManagerFactory(std::function<vyrDeviceManager*(vyrDeviceCallback*)> factory)
    {
        m_deviceManagerFactory = std::move(factory);
    }

    // Replaces what tells the drive monitor of changes and how it reads the
    // mount table (tests: an injected table); before initialize.
    using DriveChangeSourceFactory = std::function<std::unique_ptr<vyr::platform::DeviceChangeSource>()>;
    void setDriveMonitorInputs(DriveChangeSourceFactory source, DeviceMonitor::MountSnapshot snapshot)
    {
        m_driveSource = std::move(source);
        m_mountSnapshot = std::move(snapshot);
    }

    // Asks the program to end the way the window's close button does: sets
    // "/Client/Quit" on (a request that comes before the client exists is
    // applied once it does).
    void requestQuit();
    // True once the window has accepted a quit (the event loop may not have
    // run yet to receive it).
    bool quitRequested() const;

    vyrHost* host() const { return m_host; }
    ZorletClient* client() const { return m_client.get(); }
    ZorletGUI* gui() const { return m_gui; }
    vyr::ref_ptr<StateMap> stateMap() const { return m_map; }
    // The 30 ms idle timer; null before initialize has finished.
    QTimer* idleTimer() const { return m_idleTimer; }

public slots:
    void idle();

private:
    void announce(float fraction, const QString& text);
    void applyQuitRequest();
    // Starts the engine's idle timer again with ours when start, or when the two are out of step.
    void keepIdlePassesInStep(bool start);

    vyrHost* m_host = nullptr;
    vyr::ref_ptr<ZorletClient> m_client;
    ZorletGUI* m_gui = nullptr;
    QTimer* m_idleTimer = nullptr;
    QElapsedTimer m_sinceIdleStep; // since the step of the two idle passes was last looked at
    vyr::ref_ptr<vyrVfs> m_vfs;
    QPointer<DeclarativeSplashScreen> m_splash;
    vyr::ref_ptr<StateMap> m_map;
    vyr::ref_ptr<WaveformViewControl> m_waveforms;
    ZorletClient::EngineFactory m_engineFactory;
    std::function<vyrDeviceManager*(vyrDeviceCallback*)> m_deviceManagerFactory;
    DriveChangeSourceFactory m_driveSource;
    DeviceMonitor::MountSnapshot m_mountSnapshot;
    QString m_step;
    QString m_error;
    bool m_quitPending = false;
};
