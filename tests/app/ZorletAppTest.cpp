#include "app/ZorletApp.h"
#include "app/ZorletEngine.h"
#include "devices/vyrHost.h"
#include "gui/ZorletGUI.h"
#include "qml/DeclarativeDialog.h"
#include "resources/BuiltinResources.h"
#include "translators/TwoStateTranslator.h"
#include "tests/support/SkinAppFixture.h"
#include "LibraryPlaylists.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <stdexcept>

namespace {

class ZorletAppTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerBuiltinResources()); }
};

TEST_F(ZorletAppTest, PathMapNamesTheUserFoldersAndCreatesThem)
{
    const ZorletApp::PathMap paths = ZorletApp::buildPathMap();
    const QString userData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("BRUSEC/Vesklin"));
    EXPECT_EQ(QString::fromStdString(paths.at("UserDataDir")), userData);
    const struct { const char* key; const char* folder; } folders[] = {
        {"StateDirectory", "State"}, {"ZORLETPlugins", "Plugins"}, {"ZORLETContent", "Content"}};
    for (const auto& f : folders) {
        EXPECT_EQ(QString::fromStdString(paths.at(f.key)), userData + QLatin1Char('/') + QLatin1String(f.folder));
        EXPECT_TRUE(QDir(userData).exists(QLatin1String(f.folder))) << f.folder;
    }
    EXPECT_EQ(paths.at("KnownDeviceList"), std::string("vfs:/Devices/KnownDevices.xml"));
    EXPECT_EQ(paths.size(), 5u);
}

// A start-up that cannot build its engine reports where and why, so main can
// end the process with a message instead of idling without an engine.
TEST_F(ZorletAppTest, InitializeReportsAFailedStartUp)
{
    const struct { const char* label; ZorletClient::EngineFactory factory; const char* reason; } cases[] = {
        {"no engine", [](StateMap*, ZorletTimer*, vyrDeviceManager*) { return vyr::ref_ptr<IZorletEngine>(); },
         "the engine could not be built"},
        {"throws",
         [](StateMap*, ZorletTimer*, vyrDeviceManager*) -> vyr::ref_ptr<IZorletEngine> {
             throw std::runtime_error("no constants");
         },
         "no constants"},
    };
    for (const auto& c : cases) {
        auto* app = new ZorletApp;
        app->setEngineFactory(c.factory);
        EXPECT_FALSE(app->initialize()) << c.label;
        EXPECT_TRUE(app->initializeError().contains(QStringLiteral("\"Initializing Engine\""))) << c.label;
        EXPECT_TRUE(app->initializeError().contains(QLatin1String(c.reason))) << c.label;
        EXPECT_NE(app->host(), nullptr);
        EXPECT_EQ(app->gui(), nullptr);
        delete app; // takes down what was built
    }
}

// The running application's two idle passes: ours every 30 ms and the
// engine's every 40 ms.
class ZorletAppIdlePassesTest : public SkinAppTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(useSkinCopy());
        ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::Fixed));
        ours = app->idleTimer();
        auto* engine = dynamic_cast<ZorletEngine*>(app->client()->engine());
        ASSERT_NE(engine, nullptr);
        theirs = engine->idleTimer();
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(theirs, nullptr);
    }
    void TearDown() override { stopApp(); }

    // How far the engine's next pass lies from ours on their common 10 ms
    // grid, in whole milliseconds either way (each remaining time is rounded up).
    int apart() const
    {
        const int d = ((theirs->remainingTime() - ours->remainingTime()) % 10 + 10) % 10;
        return d > 5 ? 10 - d : d;
    }

    // Runs the event loop until the two are in step; false after ten seconds.
    bool waitInStep()
    {
        QElapsedTimer clock;
        clock.start();
        while (apart() > 1) {
            if (clock.elapsed() > 10000)
                return false;
            QTest::qWait(100);
        }
        return true;
    }

    QTimer* ours = nullptr;
    QTimer* theirs = nullptr;
};

// In step, every fourth of our passes and every third of the engine's share
// one wake-up of the main thread. A timer put out of step (as a stall can)
// is brought back, and the engine's pass keeps running meanwhile.
TEST_F(ZorletAppIdlePassesTest, TheEnginePassKeepsInStepWithOursAndReturnsToItWhenParted)
{
    EXPECT_EQ(ours->interval(), 30);
    EXPECT_EQ(theirs->interval(), 40);
    EXPECT_EQ(ours->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(theirs->timerType(), Qt::PreciseTimer);
    // Started together; the start-up's own stalls (showing the window) may
    // part them, and then they come together again.
    ASSERT_TRUE(waitInStep());

    int enginePasses = 0;
    QObject::connect(theirs, &QTimer::timeout, [&] { ++enginePasses; });
    // Started again half way between two points of our grid: right after
    // one of our passes, wait until five milliseconds off it.
    for (int i = 0; i < 10 && apart() < 3; ++i) {
        while (ours->remainingTime() < 15)
            QTest::qWait(1);
        QThread::msleep(unsigned((ours->remainingTime() + 5) % 10));
        theirs->start();
    }
    ASSERT_GE(apart(), 3);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(waitInStep()) << "still out of step";
    const int before = enginePasses;
    QTest::qWait(400);
    EXPECT_GE(enginePasses - before, 5) << "the engine's pass runs on";
    EXPECT_GE(enginePasses, int(clock.elapsed() / 40) / 2) << "never held back for long";
}

// Closing the window asks first: "No" leaves the program as it was, "Yes"
// announces the quit at once, and the library drops this run's session
// playlist, which nothing was played into.
class ZorletAppQuitTest : public SkinAppTest
{
protected:
    bool engineQuitIsOn() const
    {
        vyr::ref_ptr<TwoStateTranslator> quit = leaf("/Engine/Quit")->translator<TwoStateTranslator>();
        return quit && quit->isOn();
    }
    // Closes the window and gives the question's answer.
    void closeAndAnswer(int answer)
    {
        gui->close();
        ASSERT_TRUE(settleUntil([this] { return gui->scriptRoot()->messageBoxes().size() == 1; }));
        QPointer<DeclarativeDialog> box(gui->scriptRoot()->messageBoxes().first());
        box->done(answer);
        ASSERT_TRUE(settleUntil([&] { return box.isNull(); }));
    }
};

TEST_F(ZorletAppQuitTest, ClosingTheWindowAnnouncesTheQuitOnlyAfterAYes)
{
    const QString userData =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("BRUSEC/Vesklin"));
    ASSERT_TRUE(QDir().mkpath(userData));
    const QStringList before = libraryPlaylists(userData);
    ASSERT_NO_FATAL_FAILURE(useSkinCopy());
    ASSERT_NO_FATAL_FAILURE(startApp(DesignSize::Fixed));
    const QStringList running = libraryPlaylists(userData);
    ASSERT_EQ(running.size(), before.size() + 1) << running.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(engineQuitIsOn());

    ASSERT_NO_FATAL_FAILURE(closeAndAnswer(0));
    EXPECT_FALSE(gui->quitRequested());
    EXPECT_FALSE(engineQuitIsOn());
    EXPECT_EQ(libraryPlaylists(userData), running);

    ASSERT_NO_FATAL_FAILURE(closeAndAnswer(1));
    EXPECT_TRUE(gui->quitRequested());
    EXPECT_TRUE(engineQuitIsOn());
    EXPECT_EQ(libraryPlaylists(userData), before);
    QCoreApplication::removePostedEvents(QCoreApplication::instance()); // the queued quit
}

} // namespace
