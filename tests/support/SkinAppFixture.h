#pragma once
// The whole program with the default skin, for the skin tests of tests/app.
//
// SkinAppTest starts the application in the test's own process, on a copy of
// the shipped skin's files (its main scene replaced where a test brings its
// own), shows its window, makes it active and lets the queued work settle;
// its teardown closes open message boxes, ends the application and fails the
// test on any QML warning logged meanwhile.
//
//   class MyTest : public SkinAppTest {
//       void SetUp() override { useSkinCopy(); startApp(DesignSize::Fixed); }
//   };
//
// SkinProgramChild is the other form: the program as it ships (the packed
// skins in the user's content folder, the null audio device as the only
// output), for cases that runSkinChild() runs in a fresh process of the test
// executable, under a private X server or offscreen. GUI thread only.

#include "tests/app/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PrivateWindowManager.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QuickItemTree.h"

#include "app/ZorletApp.h"
#include "devices/vyrDeviceManager.h"
#include "gui/ZorletDeclarativeView.h"
#include "gui/ZorletGUI.h"
#include "platform/AudioEndpointLister.h"
#include "platform/NullAudioEndpoint.h"
#include "qml/DeclarativeDialog.h"
#include "qml/ZorletScriptRoot.h"
#include "resources/BuiltinResources.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/ChildListTranslator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

class SkinAppTest : public ::testing::Test
{
protected:
    enum class DesignSize
    {
        // The window as the program sizes it on the screen it opens on.
        AsOpened,
        // The surface at its design size: the offscreen screen (800 x 600)
        // would fit the window to its smallest form.
        Fixed,
    };

    // Makes a copy of the shipped default skin the program's skins folder;
    // mainScene, when given, replaces its main file.
    void useSkinCopy(const char* mainScene = nullptr)
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(skins.isValid());
        const QString source = QStringLiteral(VESKLIN_SKINS_FOLDER "/Default");
        const QString target = skins.filePath(QStringLiteral("Default"));
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString copy = target + file.mid(source.size());
            QDir().mkpath(QFileInfo(copy).path());
            ASSERT_TRUE(QFile::copy(file, copy)) << copy.toStdString();
        }
        if (mainScene) {
            QFile::remove(target + QStringLiteral("/main.qml"));
            QFile main(target + QStringLiteral("/main.qml"));
            ASSERT_TRUE(main.open(QIODevice::WriteOnly));
            main.write(mainScene);
            main.close();
        }
        previousSkins = qgetenv("ZORLET_GUI_SKINS_DIRECTORY");
        skinsFolderSet = true;
        qputenv("ZORLET_GUI_SKINS_DIRECTORY", QFile::encodeName(skins.path()));
    }

    // Starts the application (prepare runs before it initialises), shows its
    // window and waits until the window is active.
    void startApp(DesignSize size, const std::function<void(ZorletApp&)>& prepare = {})
    {
        // What an earlier test of this process told and never showed (a deck
        // test's failed load, say) is not this skin's: its box would take the
        // keys this test sends.
        vyr::takeUserMessages();
        app = std::make_unique<ZorletApp>();
        if (prepare)
            prepare(*app);
        ASSERT_TRUE(app->initialize()) << app->initializeError().toStdString();
        gui = app->gui();
        ASSERT_NE(gui, nullptr);
        ASSERT_NE(gui->view(), nullptr);
        ASSERT_NE(gui->view()->rootObject(), nullptr);
        gui->show();
        if (size == DesignSize::Fixed)
            gui->setFixedUISize(1280, 800);
        QApplication::setActiveWindow(gui);
        ASSERT_TRUE(QTest::qWaitForWindowActive(gui));
        settle();
    }

    // Closes the message boxes still open and ends the application; nothing
    // when it is not running.
    void stopApp()
    {
        if (app && gui && gui->scriptRoot()) {
            for (DeclarativeDialog* box : gui->scriptRoot()->messageBoxes())
                box->done(0);
            waitFor([this] { return gui->scriptRoot()->messageBoxes().isEmpty(); }, 2000);
        }
        app.reset();
        gui = nullptr;
    }

    void TearDown() override
    {
        stopApp();
        if (skinsFolderSet)
            qputenv("ZORLET_GUI_SKINS_DIRECTORY", previousSkins);
        QSettings().remove(QStringLiteral("Skin"));
        EXPECT_EQ(qmlWarnings(warnings.takeEntries()), QStringList());
    }

    // Lets queued work (list models, the idle, bindings, deletions) run.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            app->idle();
        }
    }
    bool settleUntil(const std::function<bool()>& done)
    {
        return waitFor([&] {
            settle();
            return done();
        });
    }

    QQuickItem* rootItem() const { return gui->view()->rootObject(); }
    QQuickItem* item(const QString& name) const { return quicktree::find(rootItem(), name); }
    static QRectF sceneRect(QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

    // A click in the middle of the item, then the queued work it caused.
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
        QTest::mouseClick(gui->view(), button, Qt::NoModifier, sceneRect(target).center().toPoint());
        settle();
    }

    vyr::ref_ptr<Property> leaf(const QByteArray& path) const { return app->stateMap()->property(path.constData()); }
    QStringList snapshotNames() const
    {
        vyr::ref_ptr<ChildListTranslator> t =
            leaf("/Engine/Snapshots/List/children")->translator<ChildListTranslator>();
        return t ? t->toStringList() : QStringList();
    }

    // QML warnings of every view of the process, as they are logged; the
    // previous handler still gets every message.
    LogCapture warnings{LogCapture::PassOn};
    QTemporaryDir skins;
    QByteArray previousSkins;
    bool skinsFolderSet = false;
    std::unique_ptr<ZorletApp> app;
    ZorletGUI* gui = nullptr;
};

// The arguments that run the case suite.DISABLED_childTest alone.
inline QStringList skinChildArguments(const char* suite, const char* childTest)
{
    return {QStringLiteral("--gtest_filter=%1.DISABLED_%2").arg(QLatin1String(suite), QLatin1String(childTest)),
            QStringLiteral("--gtest_also_run_disabled_tests")};
}

// Runs the case suite.DISABLED_childTest in a fresh process of this
// executable with the software scene graph: under a private X server with a
// screen of that size, or offscreen when the size is empty. Skips without
// Xvfb.
inline void runSkinChild(const char* suite, const char* childTest, QSize screen = QSize())
{
    PrivateXServer server;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (screen.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        if (PrivateXServer::program().isEmpty())
            GTEST_SKIP() << "Xvfb is not installed: the window cannot be shown";
        ASSERT_TRUE(server.start(screen)) << "Xvfb did not start; " << server.printed(QStringLiteral("Xvfb"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VESKLIN_TEST_SCREEN"),
                           QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), skinChildArguments(suite, childTest));
    const bool finished = child.waitForFinished(300000);
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    const std::string notes = screen.isEmpty() ? std::string() : "\n" + server.printed(QStringLiteral("Xvfb"));
    ASSERT_TRUE(finished) << "the program did not end: " << output << notes;
    EXPECT_EQ(child.exitCode(), 0) << output << notes;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << notes;
}

// When the window manager of runSkinChildUnderWindowManager() starts.
enum class WindowManagerStart
{
    // Before the program: it frames the window as the window opens.
    BeforeTheProgram,
    // Only when the case calls startWindowManager(): it frames a window
    // already shown and fitted, as a window manager slow to start does.
    ByTheCase,
};

// Runs the case as runSkinChild() does under a private X server of that
// screen size, with openbox managing the program's window: a frame with a
// title bar, maximizing and full screen as on a desktop. The child can drive
// the window manager with wmctrl and xdotool. Fails, never skips, when one
// of them is missing: scripts/install-deps installs them.
inline void runSkinChildUnderWindowManager(const char* suite, const char* childTest, QSize screen,
                                           WindowManagerStart managerStart = WindowManagerStart::BeforeTheProgram)
{
    const std::string missing = PrivateWindowManager::missingTools();
    ASSERT_EQ(missing, "");
    PrivateXServer server;
    ASSERT_TRUE(server.start(screen)) << "Xvfb did not start; " << server.printed(QStringLiteral("Xvfb"));
    const auto printed = [&server] {
        return "\n" + server.printed(QStringLiteral("openbox")) + "\n" + server.printed(QStringLiteral("Xvfb"));
    };
    PrivateWindowManager manager;
    if (managerStart == WindowManagerStart::BeforeTheProgram) {
        ASSERT_TRUE(manager.start(server.display(), server.logFile(QStringLiteral("openbox"))))
            << manager.failure() << printed();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("VESKLIN_TEST_SCREEN"),
                       QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
    if (managerStart == WindowManagerStart::ByTheCase)
        environment.insert(QStringLiteral("VESKLIN_TEST_WINDOW_MANAGER_LOG"), server.logFile(QStringLiteral("openbox")));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), skinChildArguments(suite, childTest));
    const bool finished = child.waitForFinished(300000);
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    endTestProgram(child);
    manager.stop();
    ASSERT_TRUE(finished) << "the program did not end: " << output << printed();
    EXPECT_EQ(child.exitCode(), 0) << output << printed();
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << printed();
}

// Whether this case runs with WindowManagerStart::ByTheCase.
inline bool windowManagerStartsInTheCase()
{
    return !qEnvironmentVariableIsEmpty("VESKLIN_TEST_WINDOW_MANAGER_LOG");
}

// In a case run with WindowManagerStart::ByTheCase: starts openbox on the
// case's X server now.
inline void startWindowManager(PrivateWindowManager& manager)
{
    ASSERT_TRUE(windowManagerStartsInTheCase())
        << "the case runs under runSkinChildUnderWindowManager(..., WindowManagerStart::ByTheCase)";
    ASSERT_TRUE(manager.start(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("VESKLIN_TEST_WINDOW_MANAGER_LOG")))
        << manager.failure();
}

// The program as it ships, in a child process of runSkinChild(): SetUp puts
// the packed skins into the user's content folder; startProgram() starts the
// application on the null audio device and waits for the skin's Ready.
class SkinProgramChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registerBuiltinResources());
        ASSERT_TRUE(folder.isValid());
        // The packed skins go where the program looks for content first.
        const QString content = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                    .filePath(QStringLiteral("BRUSEC/Vesklin/Content"));
        ASSERT_TRUE(QDir().mkpath(content));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VESKLIN_SKINS_CONTAINER), content + QStringLiteral("/Skins.vfsb")));
    }

    void TearDown() override { app.reset(); }

    // Settings written before this call are the program's own. The null
    // device writes the master into wavPath when one is given.
    void startProgram(const QString& wavPath = QString())
    {
        using namespace vyr::platform;
        NullAudioConfig config;
        config.name = QStringLiteral("Null Output");
        config.wavPath = wavPath;
        output = std::make_shared<NullAudioEndpoint>(config);
        auto lister = std::make_shared<SnapshotAudioEndpointLister>();
        auto listed = std::make_shared<ListedAudioEndpoint>(output, config.name, QStringLiteral("null-out"));
        lister->setEndpoints({listed});
        lister->setDefault(AudioFlow::Render, listed);

        app = std::make_unique<ZorletApp>();
        app->setDeviceManagerFactory([lister](vyrDeviceCallback* callback) {
            vyrDeviceManager::Options options;
            options.endpoints = lister;
            options.midiPorts = [](MidiDirection) { return std::vector<MidiPortInfo>(); };
            return new vyrDeviceManager(callback, options);
        });
        ASSERT_TRUE(app->initialize()) << app->initializeError().toStdString();
        map = app->stateMap();
        ASSERT_TRUE(waitFor([this] { return rootItem() && app->gui()->scriptRoot()->zorletReady(); }, 60000));
    }

    QQuickWidget* view() const { return app->gui() ? app->gui()->view() : nullptr; }
    QQuickItem* rootItem() const { return view() ? view()->rootObject() : nullptr; }
    QQuickItem* item(const QString& name) const { return quicktree::find(rootItem(), name); }

    // Drag events of data delivered to the widget at a point, as the window
    // system delivers a drop; whether the drop was taken.
    static bool dropOn(QWidget* widget, const QMimeData* data, QPoint at)
    {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &enter);
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        if (!move.isAccepted()) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(widget, &leave);
            return false;
        }
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &drop);
        return drop.isAccepted();
    }
    // The same on the program's view (the skin's surface).
    bool dropOnView(const QMimeData* data, QPoint at) { return dropOn(view(), data, at); }

    QTemporaryDir folder;
    std::shared_ptr<vyr::platform::NullAudioEndpoint> output;
    std::unique_ptr<ZorletApp> app;
    vyr::ref_ptr<StateMap> map;
};
