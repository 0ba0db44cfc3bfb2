// Program entry: prepares the platform, the diagnostics and the two toolkits,
// hands over to the application object, runs the event loop and undoes its
// preparations in the reverse order.
#include "app/DebugSocketClient.h"
#include "app/JuceMessageThread.h"
#include "app/ProcessEnd.h"
#include "app/SceneGraphChoice.h"
#include "app/StartupSettings.h"
#include "app/ZorletApp.h"
#include "app/ZorletEngine.h"
#include "app/tools/EngineScript.h"
#include "devices/vyrHost.h"
#include "engine/Device.h"
#include "gui/MixerDebugWindow.h"
#include "platform/TerminationRequests.h"
#include "resources/BuiltinResources.h"
#include "state/HighPerformanceTimer.h"
#include "state/PathFunctions.h"
#include "state/Property.h"
#include "state/SettingsFormat.h"
#include "state/ZorletThread.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QLocale>
#include <QMetaType>
#include <QPointer>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Without OpenGL, or with OpenGL drawn by a software rasteriser, the QML
// views draw with the software scene graph.
void chooseSceneGraphBackend()
{
    const SceneGraphChoice choice = chooseSceneGraph(QProcessEnvironment::systemEnvironment(), &probeOpenGLRenderer);
    if (choice.request == SceneGraphChoice::Software)
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qDebug().noquote() << "Scene graph:" << choice.reason;
}

const char Usage[] =
    "Usage: vesklin [options]\n"
    "The four-deck DJ program: opens its window on the skin \"Default\".\n"
    "\n"
    "Options:\n"
    "  -d0                     log to the terminal\n"
    "  -d HOST[:PORT]          send the log to a receiver, one UDP datagram per line (port 45454)\n"
    "  -d                      send the log to the receiver of the settings VYR/DEBUGOUTPUT\n"
    "                          (without -d the log is dropped)\n"
    "  --engine-script FILE    drive the running program by a render script; it quits after the last line\n"
    "  -platform NAME          the Qt platform to open the window on (xcb, wayland, offscreen)\n"
    "  -h, --help              print these options and exit\n"
    "\n"
    "Without a display, run it headless with QT_QPA_PLATFORM=offscreen.\n";

bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "-help")
            return true;
    }
    return false;
}

// The platform Qt will open: "-platform NAME", else QT_QPA_PLATFORM, else
// the build's default (xcb).
QByteArray chosenPlatform(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "-platform")
            return QByteArray(argv[i + 1]);
    const QByteArray variable = qgetenv("QT_QPA_PLATFORM");
    return variable.isEmpty() ? QByteArrayLiteral("xcb") : variable;
}

const char NoDisplayHint[] = "Vesklin runs without a display with QT_QPA_PLATFORM=offscreen.";

// Qt ends the process when its platform cannot open; the log may be going
// nowhere, so the reason goes to the terminal and the exit is an ordinary one.
QtMessageHandler s_logHandler = nullptr;

void platformFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (s_logHandler)
            s_logHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "Vesklin could not start: %s\n%s\n", message.toLocal8Bit().constData(), NoDisplayHint);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

static int runProgram(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const QByteArray platform = chosenPlatform(argc, argv);
    if ((platform.startsWith("xcb") && qEnvironmentVariableIsEmpty("DISPLAY"))
        || (platform.startsWith("wayland") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "Vesklin could not start: no display to open for the platform \"%s\" (%s is not set).\n%s\n",
                     platform.constData(), platform.startsWith("xcb") ? "DISPLAY" : "WAYLAND_DISPLAY", NoDisplayHint);
        return 1;
    }
    initComAndMediaFoundation(0);
    auto lifetime = std::make_unique<HighPerformanceTimer>(QStringLiteral("Lifetime"));
    DebugSocketClient debugOutput(QHostAddress(QHostAddress::LocalHost), DebugSocketClient::DefaultPort);
    qRegisterMetaType<Property*>("Property*");
    setCurrentThreadName("Zorlet Main Thread");
    auto juce = std::make_unique<JuceMessageThread>();

    s_logHandler = qInstallMessageHandler(&platformFailureHandler);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(s_logHandler);
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("BRUSEC"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesklin"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0ca6d5c"));
    // Before the first QSettings: a failed save then keeps the old file.
    vyr::useSettingsFormat();
    registerBuiltinResources();

    auto arguments = std::make_unique<QStringList>(QCoreApplication::arguments());
    debugOutput.readArguments(*arguments);
    // Once the arguments have said where the log goes, which the choice is written to.
    chooseSceneGraphBackend();

    qDebug() << "HighPerformanceTimerDebug()" << "{INIT NEW DATA SET}";
    qDebug() << "Starting Zorlet...";

    const QString applicationFolder = QCoreApplication::applicationDirPath();
    QCoreApplication::addLibraryPath(QDir(applicationFolder).filePath(QStringLiteral("plugins")));
    // Where this run's settings go when the settings file may not be read, or
    // is damaged and could not be set aside.
    QTemporaryDir keptSettings(QDir::tempPath() + QStringLiteral("/vesklin-settings-XXXXXX"));
    auto settings = openUserSettings(keptSettings.path());
    const QString applicationPath = applicationPathSetting(applicationFolder);
    settings->setValue(QStringLiteral("ApplicationPath"), applicationPath);

    auto translator = std::make_unique<QTranslator>();
    const QString translations = applicationSubPath(QStringLiteral("translations"));
    const QString language = chooseLanguage(*settings, translations, QLocale::system().name());
    translator->load(translationFileName(translations, language));
    QCoreApplication::installTranslator(translator.get());
    auto qtTranslator = std::make_unique<QTranslator>();
    if (loadQtTranslation(*qtTranslator, language))
        QCoreApplication::installTranslator(qtTranslator.get());
    // Saved now, so that settings that cannot be saved are told of at once.
    settings->sync();
    vyr::tellIfSettingsUnsaved(*settings);

    QPointer<MixerDebugWindow> debugWindow;
    if (settings->value(QStringLiteral("ShowDebugWindows"), false).toBool()) {
        debugWindow = new MixerDebugWindow(MixerDebugWindow::defaultLogFile(), nullptr);
        // The run goes on after the window: the quit's end, and what it gave up.
        debugWindow->keepLogToProcessEnd();
        QObject::connect(application.get(), &QCoreApplication::aboutToQuit, debugWindow.data(), &QObject::deleteLater);
    }

    qWarning() << "Zorlet is starting ...";
    qDebug() << "ApplicationPath setting is: " << applicationPath;
    qDebug() << "&QCoreApplication::postEvent"
             << quintptr(static_cast<void (*)(QObject*, QEvent*, int)>(&QCoreApplication::postEvent));

    // "--engine-script FILE": checked whole before anything starts.
    std::vector<RenderScriptEvent> engineScript;
    QString scriptError;
    const QString scriptPath = EngineScript::pathFromArguments(*arguments);
    const bool scriptRead = scriptPath.isEmpty() || EngineScript::read(scriptPath, engineScript, &scriptError);

    auto* zorletApp = new ZorletApp(nullptr);
    auto terminationRequests = std::make_unique<TerminationRequests>();
    QObject::connect(terminationRequests.get(), &TerminationRequests::requested, zorletApp, &ZorletApp::requestQuit);

    int exitCode = 0;
    if (!scriptRead) {
        std::fprintf(stderr, "Vesklin: the engine script cannot be used: %s\n", scriptError.toLocal8Bit().constData());
        exitCode = 1;
    } else if (!zorletApp->initialize()) {
        // The debug output may be going nowhere: say it where the user looks.
        std::fprintf(stderr, "Vesklin could not start: %s\n", zorletApp->initializeError().toLocal8Bit().constData());
        exitCode = 1;
    } else if (!zorletApp->quitRequested()) {
        std::unique_ptr<EngineScript> script;
        if (!scriptPath.isEmpty()) {
            auto zorletEngine = [zorletApp]() -> ZorletEngine* {
                ZorletClient* client = zorletApp->client();
                return client ? dynamic_cast<ZorletEngine*>(client->engine()) : nullptr;
            };
            script = std::make_unique<EngineScript>(
                std::move(engineScript), zorletApp->stateMap().get(),
                [zorletEngine]() -> EngineWrapper* {
                    ZorletEngine* engine = zorletEngine();
                    return engine ? engine->engineWrapper() : nullptr;
                },
                [zorletApp] { zorletApp->requestQuit(); });
            script->setLoadsPending([zorletApp, zorletEngine]() {
                ZorletEngine* engine = zorletEngine();
                Device* device = engine ? engine->device() : nullptr;
                for (int d = 0; d < 4; ++d)
                    if (RenderScript::loadPending(device, zorletApp->stateMap().get(), d))
                        return true;
                return false;
            });
            script->setAudioSide(zorletEngine);
            // A late period counted before a line is told before it, not
            // with the first report after it.
            script->setBeforeLines([zorletApp] {
                if (vyrHost* host = zorletApp->host())
                    host->reportDeviceCounters();
            });
            script->start();
        }
        exitCode = QApplication::exec();
    }
    // A quit accepted during start-up skips the event loop, which would wait
    // for a quit that has gone by; the debug window then goes here instead
    // of at the loop's end.
    delete debugWindow.data();
    terminationRequests.reset();

    qDebug() << "qApp->exec() done ...";
    delete zorletApp;
    qDebug().noquote() << "Zorlet closed." << QStringLiteral("Return code %1").arg(exitCode);
    lifetime.reset();
    shutdownComAndMediaFoundation(0);

    translator.reset();
    settings.reset();
    arguments.reset();
    application.reset();
    juce.reset();
    return exitCode;
}

int main(int argc, char** argv)
{
    // Every object of the program is gone by now; threads given up on a
    // share that stopped answering may not be.
    endProcess(runProgram(argc, argv));
}
