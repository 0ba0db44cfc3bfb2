#include "GuiTestSupport.h"
#include "tests/support/PrivateXServer.h"

#include "gui/SystemCapsLock.h"
#include "gui/ZorletKeyboardHandler.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>

namespace {

// Defined at the end: X11's headers must not meet Qt's names.
void setX11CapsLock(bool locked);
void giveX11FocusAway();
// As a window manager would on a click: the focus goes to the window now.
void giveX11FocusTo(WId window);

// The lock is the window system's: only a real X server shows that a lock
// set outside the program is picked up. The test runs this executable again
// under a private Xvfb.
TEST(CapsLockUnderXvfbTest, LockChangedOutsideTheProgramIsReadAtActivation)
{
    if (PrivateXServer::program().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed: the X11 lock cannot be checked";
    PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(1280, 1024))) << "Xvfb did not start; " << server.printed(QStringLiteral("Xvfb"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), server.display());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CapsLockX11Child.DISABLED_UnderX11"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    const bool finished = child.waitForFinished(120000);
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    const std::string notes = "\n" + server.printed(QStringLiteral("Xvfb"));
    ASSERT_TRUE(finished) << "the child did not end: " << output << notes;
    EXPECT_EQ(child.exitCode(), 0) << output << notes;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output << notes;
}

class CapsLockX11Child : public GuiTest
{
protected:
    vyr::ref_ptr<Property> capsLock;
};

TEST_F(CapsLockX11Child, DISABLED_UnderX11)
{
    ASSERT_TRUE(SystemCapsLock::available());
    map->createProperty(capsLock, "/Engine/ControlStates/CapsLock",
                        makeStringListState(0, 0, {QStringLiteral("Unlocked"), QStringLiteral("Locked")}), true);
    setX11CapsLock(true); // before the window opens
    ASSERT_TRUE(SystemCapsLock::isLocked());

    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    auto lock = [this] { return capsLock->translator<StringListTranslator>()->string(); };
    EXPECT_EQ(lock(), QStringLiteral("Unlocked"));
    gui.show();
    gui.activateWindow();
    ASSERT_TRUE(runUntil([&] { return gui.isActiveWindow(); }));
    EXPECT_EQ(lock(), QStringLiteral("Locked"));

    giveX11FocusAway();
    ASSERT_TRUE(runUntil([] { return QApplication::activeWindow() == nullptr; }));
    setX11CapsLock(false); // released in another program
    EXPECT_EQ(lock(), QStringLiteral("Locked"));
    giveX11FocusTo(gui.winId());
    ASSERT_TRUE(runUntil([&] { return gui.isActiveWindow(); }));
    EXPECT_EQ(lock(), QStringLiteral("Unlocked"));
}

} // namespace

#include <QX11Info>

#include <X11/XKBlib.h>

namespace {

void setX11CapsLock(bool locked)
{
    Display* display = QX11Info::display();
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, locked ? LockMask : 0);
    XSync(display, False);
}

void giveX11FocusAway()
{
    Display* display = QX11Info::display();
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
}

void giveX11FocusTo(WId window)
{
    Display* display = QX11Info::display();
    XSetInputFocus(display, Window(window), RevertToNone, CurrentTime);
    XSync(display, False);
}

} // namespace
