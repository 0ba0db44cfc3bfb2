#include "GuiTestSupport.h"

#include "gui/SystemCapsLock.h"
#include "gui/ZorletKeyboardHandler.h"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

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
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed: the X11 lock cannot be checked";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"),
                          QStringLiteral("-nolisten tcp -screen 0 1280x1024x24"),
                          QCoreApplication::applicationFilePath(),
                          QStringLiteral("--gtest_filter=CapsLockX11Child.DISABLED_UnderX11"),
                          QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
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
