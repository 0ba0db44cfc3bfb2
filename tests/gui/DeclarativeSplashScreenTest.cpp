/*
 * Checks the splash screen as a value holder, as a window and as a drawn scene. Progress and
 * status text are set from C++, signalled when they change and read by the built-in QML scene,
 * which sizes and centres the window by calling setup() once it is complete. The tests therefore
 * find a visible, placed window right after construction. Later ones follow a click and a close to
 * the deletion of the window, and compare the pixels of the bar with the progress set.
 */
#include "gui/DeclarativeSplashScreen.h"
#include "qml/RegisterQmlBridgeTypes.h"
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

#include "tests/support/LogCapture.h"

namespace {

class DeclarativeSplashScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The splash is loaded from a qrc address, so the resources and the QML types have to be
        // registered before a test constructs one.
        ASSERT_TRUE(registerBuiltinResources());
        registerQmlBridgeTypes();
    }
};

// The rows build on each other, starting from a progress of 0. -0.5 is clamped to 0, which changes
// nothing and emits nothing; 0.5 emits once and its repeat not at all; 1.7 becomes 1; NaN is
// stored as 0, a change from 1, and so emits once.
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
        // Makes the count below belong to this row alone.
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
    LogCapture log;
    splash.setProgress(0.3f, QStringLiteral("Initializing Engine"));
    EXPECT_EQ(log.count(QStringLiteral("Startup: 0.3 Initializing Engine")), 1);
    EXPECT_EQ(splash.statusMsg(), QStringLiteral("Initializing Engine"));
    // Read by property name, the way a QML binding gets at it, and not through the C++ getter.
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
    // Half of the free space is added to the area's left edge, because the available area need not
    // start at 0.
    EXPECT_EQ(splash.x(), area.left() + (area.width() - 603) / 2);
    EXPECT_EQ(splash.y(), area.top() + (area.height() - 373) / 2);
}

TEST_F(DeclarativeSplashScreenTest, ClickBeforeCompleteKeepsItOpenAndCloseDeletesIt)
{
    // On the heap, since close() makes the object delete itself; the QPointer shows when that has
    // happened.
    QPointer<DeclarativeSplashScreen> splash = new DeclarativeSplashScreen(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    splash->setProgressValue(0.5f);
    QTest::mouseClick(splash.data(), Qt::LeftButton);
    EXPECT_TRUE(splash->isVisible());
    splash->setProgressValue(1.0f);
    QTest::mouseClick(splash.data(), Qt::LeftButton);
    // A click at full progress only hides the window. The object lives on until close(), which is
    // why the next line may still use it.
    EXPECT_FALSE(splash->isVisible());
    splash->close();
    // The deletion is deferred and no event loop runs in this test, so the pending event is
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

// A desktop whose work area begins right of a task bar on the left and
// below one at the top.
class OffsetSplash : public DeclarativeSplashScreen
{
public:
    using DeclarativeSplashScreen::DeclarativeSplashScreen;
    // An 800 by 600 desktop less 64 pixels on the left and 30 at the top.
    QRect area = QRect(64, 30, 736, 570);

protected:
    QRect availableArea() const override { return area; }
};

TEST_F(DeclarativeSplashScreenTest, SetupCentresInAnAreaNotAtTheOrigin)
{
    OffsetSplash splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    // Called again by hand: the scene's own call came while the base class was being constructed,
    // when the override of availableArea() was not yet in effect.
    splash.setup(603, 373);
    // The free width is 736 - 603 = 133, half of it 66 in whole numbers; the free height is 570 -
    // 373 = 197, half of it 98. The window thus lands at 130, 128.
    EXPECT_EQ(splash.geometry(), QRect(64 + 66, 30 + 98, 603, 373));
    EXPECT_TRUE(splash.isVisible());
}

TEST_F(DeclarativeSplashScreenTest, BuiltInSceneLoadsWithoutWarningsInTheProgramsTypes)
{
    LogCapture log;
    DeclarativeSplashScreen splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    ASSERT_EQ(splash.view()->status(), QQuickWidget::Ready);
    // The offscreen platform cannot raise windows and says so; the scene says nothing.
    QStringList warnings = log.of(QtWarningMsg);
    warnings.removeAll(QStringLiteral("This plugin does not support raise()"));
    EXPECT_EQ(warnings.join('\n').toStdString(), "");
    EXPECT_EQ(log.of(QtCriticalMsg), QStringList());
    QQuickItem* root = splash.view()->rootObject();
    int scalableTexts = 0;
    // The engine may append a suffix of its own to the class name of a QML type, so only the
    // beginning is compared.
    for (QQuickItem* item : root->findChildren<QQuickItem*>())
        if (QByteArray(item->metaObject()->className()).startsWith("ScalableText"))
            ++scalableTexts;
    EXPECT_EQ(scalableTexts, 2);
}

TEST_F(DeclarativeSplashScreenTest, BarCoversTheTrackByTheProgress)
{
    DeclarativeSplashScreen splash(QUrl(QStringLiteral("qrc:/SplashScreen.qml")));
    QQuickItem* root = splash.view()->rootObject();
    auto* track = root->findChild<QQuickItem*>(QStringLiteral("progressTrack"));
    auto* bar = root->findChild<QQuickItem*>(QStringLiteral("progressBar"));
    ASSERT_TRUE(track && bar);
    splash.setProgressValue(0.5f);
    // The bar runs inside the track, which gives up one pixel at either end; hence the 2.
    EXPECT_DOUBLE_EQ(bar->width(), 0.5 * (track->width() - 2));
    // In this format pixel() returns opaque values that can be compared directly with qRgb().
    const QImage frame = splash.view()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QPointF origin = track->mapToScene(QPointF(0, 0));
    const int y = int(origin.y() + track->height() / 2);
    const QRgb trackColour = qRgb(0x3D, 0x3D, 0x3D);
    int covered = 0;
    // Walks along the middle row inside the two edge pixels and counts whatever differs from the
    // bare track's colour.
    for (int x = int(origin.x()) + 1; x < int(origin.x() + track->width()) - 1; ++x)
        if (frame.pixel(x, y) != trackColour)
            ++covered;
    const double share = covered / (track->width() - 2);
    EXPECT_NEAR(share, 0.5, 0.01);
    // The share alone would also fit a bar growing from the right. A bare pixel at three quarters
    // and a covered one at a quarter settle the direction.
    EXPECT_EQ(frame.pixel(int(origin.x() + track->width() * 0.75), y), trackColour);
    EXPECT_NE(frame.pixel(int(origin.x() + track->width() * 0.25), y), trackColour);
}

} // namespace
