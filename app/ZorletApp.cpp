#include "app/ZorletApp.h"

#include "app/RegisterQmlTypes.h"
#include "app/ZorletClient.h"
#include "app/ZorletEngine.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "devices/vyrHost.h"
#include "gui/DeclarativeSplashScreen.h"
#include "gui/KeyboardHandler.h"
#include "gui/ZorletGUI.h"
#include "qml/WindowRaising.h"
#include "state/HighPerformanceTimer.h"
#include "state/PathFunctions.h"
#include "state/ZorletStateMap.h"
#include "translators/TwoStateTranslator.h"
#include "vfs/vyrVfs.h"
#include "waveform/WaveformViewControl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <numeric>

namespace {

vyr::ref_ptr<IZorletEngine> defaultEngineFactory(StateMap* map, ZorletTimer* timer, vyrDeviceManager* manager)
{
    return vyr::ref_ptr<IZorletEngine>(new ZorletTimer::Receiver<ZorletEngine>(map, timer, manager));
}

} // namespace

ZorletApp::ZorletApp(QObject* parent) : QObject(parent)
{
    registerQmlTypes();
}

ZorletApp::~ZorletApp()
{
    // Each line is headed by the destructor's signature.
    const char* const signature = "ZorletApp::~ZorletApp()";
    qDebug() << signature;
    if (m_client)
        m_client->prepareExit();
    HighPerformanceTimer timer(QStringLiteral("ZorletApp::~ZorletApp()"));
    if (m_idleTimer) {
        m_idleTimer->stop();
        qDebug() << signature << "Deleting timer ...";
        delete m_idleTimer;
        m_idleTimer = nullptr;
    }
    if (m_host) {
        qDebug() << signature << "Deleting host ...";
        delete m_host;
        m_host = nullptr;
    }
    if (m_gui) {
        m_gui->hide();
        qDebug() << signature << "Deleting gui ...";
        delete m_gui;
        m_gui = nullptr;
    }
    DeviceMonitor::instance()->stop();
    delete m_splash.data(); // only after a failed start-up
    m_vfs = nullptr;
    if (m_client) {
        qDebug() << signature << "Deleting client ...";
        m_client = nullptr;
    }
    m_waveforms = nullptr;
    m_map = nullptr;
}

ZorletApp::PathMap ZorletApp::buildPathMap()
{
    const QString userData = vyr::userDataPath(QStringLiteral("Vesklin"), QStringLiteral("BRUSEC"));
    PathMap paths;
    paths["UserDataDir"] = userData.toStdString();
    paths["StateDirectory"] = vyr::createPath(userData, QStringLiteral("State")).toStdString();
    paths["ZORLETPlugins"] = vyr::createPath(userData, QStringLiteral("Plugins")).toStdString();
    paths["ZORLETContent"] = vyr::createPath(userData, QStringLiteral("Content")).toStdString();
    paths["KnownDeviceList"] = "vfs:/Devices/KnownDevices.xml";
    return paths;
}

void ZorletApp::announce(float fraction, const QString& text)
{
    m_step = text;
    if (m_splash)
        m_splash->setProgress(fraction, text);
}

bool ZorletApp::initialize()
{
    HighPerformanceTimer timer(QStringLiteral("ZorletApp::initialize()"));
    m_step = QStringLiteral("Showing the splash screen");
    try {
        m_splash = new DeclarativeSplashScreen(QUrl(QStringLiteral("qrc:/SplashScreen.qml")), nullptr);
        QCoreApplication::processEvents();

        const PathMap paths = buildPathMap();

        announce(0.1f, tr("Creating Host", "Splash screen progress message"));
        vyr::ref_ptr<ZorletTranslatorFactory> factory(new ZorletTranslatorFactory);
        m_map = new ZorletStateMap(factory.get(), nullptr);
        m_host = m_deviceManagerFactory ? new vyrHost(paths, m_map.get(), m_deviceManagerFactory)
                                        : new vyrHost(paths, m_map.get());

        announce(0.15f, tr("Creating Client", "Splash screen progress message"));
        m_vfs = new vyrVfs;

        announce(0.2f, tr("Initializing the File System", "Splash screen progress message"));
        m_waveforms = new WaveformViewControl(m_map.get());
        m_client = new ZorletClient(m_host, m_vfs, m_map.get(), m_host->deviceManager());
        m_client->setEngineFactory(m_engineFactory ? m_engineFactory : defaultEngineFactory);
        applyQuitRequest();
        // The known-devices list is a "vfs:" file: the file system and the
        // content folders must be there before the devices are identified.
        m_client->initContent();
        m_host->initDeviceIdentifier();

        announce(0.3f, tr("Initializing Engine", "Splash screen progress message"));
        m_client->initEngine(m_splash.data(), m_waveforms.get());
        if (!m_client->engine())
            throw std::runtime_error("the engine could not be built");

        announce(0.78f, tr("Initializing Content", "Splash screen progress message"));
        m_client->initContent();

        // The library's "Files" location lists the removable drives this
        // monitor knows, and refreshes as they are plugged and pulled.
        DeviceMonitor::instance()->start(m_driveSource ? m_driveSource() : nullptr, m_mountSnapshot);

        announce(0.8f, tr("Initializing GUI", "Splash screen progress message"));
        m_gui = new ZorletGUI(nullptr, m_map.get(), nullptr, m_waveforms.get());
        Zorlet::KeyboardHandler* keys = m_gui->keyFilter();
        m_client->connectKeyboardHandler(keys, [keys] {
            return KeyEvent::fromKey(keys->pressed(), keys->key(), int32_t(keys->scanCode()), keys->autoRepeat());
        });
        m_map->setDeSerializer(nullptr);
        m_gui->init();

        announce(0.85f, tr("Loading User Interface", "Splash screen progress message"));
        m_gui->loadZorletUI();
        raiseWindow(m_gui);
        if (m_splash)
            raiseWindow(m_splash);
        QCoreApplication::processEvents();

        announce(1.0f, tr("Complete", "Splash screen progress message"));
        if (m_splash)
            m_splash->close();
        m_splash = nullptr;

        m_idleTimer = new QTimer(this);
        m_idleTimer->setInterval(30);
        m_idleTimer->setTimerType(Qt::PreciseTimer);
        connect(m_idleTimer, &QTimer::timeout, this, &ZorletApp::idle);
        m_idleTimer->start();
        keepIdlePassesInStep(true);
        return true;
    } catch (const std::exception& e) {
        m_error = QStringLiteral("start-up failed at \"%1\": %2").arg(m_step, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_error = QStringLiteral("start-up failed at \"%1\"").arg(m_step);
    }
    qCritical().noquote() << "ZorletApp::initialize():" << m_error;
    if (m_splash)
        m_splash->hide(); // the destructor deletes it
    return false;
}

void ZorletApp::idle()
{
    if (m_host)
        m_host->idle();
    if (m_client)
        m_client->idle();
    if (m_gui)
        m_gui->idle();
    keepIdlePassesInStep(false);
}

// Our 30 ms pass and the engine's 40 ms pass wake the main thread 58 times a
// second when their phases are unrelated; started at one instant, every
// fourth of ours and every third of theirs fall due together (within
// microseconds, so one wake-up serves both): 50 a second. Both timers are
// precise, so the phase holds; a stall of the main thread longer than a pass
// can part them, and then both start again together. The step is looked at
// once a second, not at every pass: parting is rare, and looking (the
// dispatcher's timer list, twice) is not free.
void ZorletApp::keepIdlePassesInStep(bool start)
{
    if (!start && m_sinceIdleStep.isValid() && m_sinceIdleStep.elapsed() < 1000)
        return;
    m_sinceIdleStep.start();
    ZorletEngine* engine = m_client ? dynamic_cast<ZorletEngine*>(m_client->engine()) : nullptr;
    QTimer* theirs = engine ? engine->idleTimer() : nullptr;
    if (!theirs || !theirs->isActive() || !m_idleTimer || !m_idleTimer->isActive())
        return;
    if (!start) {
        const int grid = std::gcd(m_idleTimer->interval(), theirs->interval());
        const int apart = ((theirs->remainingTime() - m_idleTimer->remainingTime()) % grid + grid) % grid;
        if (apart <= 1 || apart >= grid - 1)
            return; // in step, to the millisecond each remaining time is rounded to
    }
    m_idleTimer->start();
    theirs->start();
}

void ZorletApp::requestQuit()
{
    m_quitPending = true;
    applyQuitRequest();
}

void ZorletApp::applyQuitRequest()
{
    if (!m_quitPending || !m_map)
        return;
    vyr::ref_ptr<Property> quit = m_map->property("/Client/Quit");
    // A termination request quits without the user's confirmation: it is set
    // as a whole value, which the quit question does not stop.
    State on = quit->state().deepCopy();
    TwoStateFields fields;
    if (quit->translator<TwoStateTranslator>() && fields.read(on)) {
        m_quitPending = false;
        fields.state = 1;
        fields.lastChangeKind = ChangeKind::Plain;
        fields.write(on);
        m_map->set("/Client/Quit", on);
    }
}

bool ZorletApp::quitRequested() const
{
    return m_gui && m_gui->quitRequested();
}
