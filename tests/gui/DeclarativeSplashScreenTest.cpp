#include "gui/DeclarativeSplashScreen.h"
#include "resources/BuiltinResources.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "media/QtLogCapture.h"

namespace {

class DeclarativeSplashScreenTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(registerBuiltinResources()); }
};

TEST_F(DeclarativeSplashScreenTest, ProgressIsClampedAndChangesAreSignalledOnce)
{
    DeclarativeSplashScreen splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    QSignalSpy progressSpy(&splash, &DeclarativeSplashScreen::progressChanged);
    QSignalSpy messageSpy(&splash, &DeclarativeSplashScreen::statusMsgChanged);
    const struct { float in; float stored; int emitted; } cases[] = {
        {-0.5f, 0.0f, 0},  {0.5f, 0.5f, 1}, {0.5f, 0.5f, 0}, {1.7f, 1.0f, 1},
        {std::nanf(""), 0.0f, 1}, {0.25f, 0.25f, 1},
    };
    for (const auto& c : cases) {
        progressSpy.clear();
        splash.setProgressValue(c.in);
        EXPECT_FLOAT_EQ(splash.progress(), c.stored) << c.in;
        EXPECT_EQ(progressSpy.count(), c.emitted) << c.in;
    }
    splash.setStatusMsg(QStringLiteral("Creating Host"));
    splash.setStatusMsg(QStringLiteral("Creating Host"));
    EXPECT_EQ(messageSpy.count(), 1);
}

TEST_F(DeclarativeSplashScreenTest, SetProgressLogsTheStepAndFeedsTheScene)
{
    DeclarativeSplashScreen splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    ASSERT_EQ(splash.view()->status(), QQuickWidget::Ready);
    QtLogCapture log;
    splash.setProgress(0.3f, QStringLiteral("Initializing Engine"));
    EXPECT_EQ(log.count(QStringLiteral("Startup: 0.3 Initializing Engine")), 1);
    EXPECT_EQ(splash.statusMsg(), QStringLiteral("Initializing Engine"));
    EXPECT_FLOAT_EQ(splash.property("progress").toFloat(), 0.3f);
    EXPECT_EQ(splash.version(), QStringLiteral("1.0.0.0ca6d5c"));
}

TEST_F(DeclarativeSplashScreenTest, SceneCentresAndShowsTheSplashInTheAvailableArea)
{
    DeclarativeSplashScreen splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    // The scene calls setup() when it is complete.
    EXPECT_TRUE(splash.isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(splash.size(), QSize(603, 373));
    EXPECT_EQ(splash.x(), area.left() + (area.width() - 603) / 2);
    EXPECT_EQ(splash.y(), area.top() + (area.height() - 373) / 2);
}

TEST_F(DeclarativeSplashScreenTest, ClickBeforeCompleteKeepsItOpenAndCloseDeletesIt)
{
    QPointer<DeclarativeSplashScreen> splash = new DeclarativeSplashScreen(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    splash->setProgressValue(0.5f);
    QTest::mouseClick(splash.data(), Qt::LeftButton);
    EXPECT_TRUE(splash->isVisible());
    splash->setProgressValue(1.0f);
    QTest::mouseClick(splash.data(), Qt::LeftButton);
    EXPECT_FALSE(splash->isVisible());
    splash->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

} // namespace
