/*
 * Sends key events to a focused widget and checks what the application-wide filter does with each.
 * A captured key is reported by a signal and kept from the widget, while pass keys and events the
 * program sends itself go through unreported. Caps Lock has a signal of its own. Modifiers are
 * followed while held, so that their release can be reported even without capture or when the
 * application loses the focus.
 */
#include "gui/KeyboardHandler.h"

#include "KeyTarget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// A copy of the handler's state at one signal, since the getters change with the next key.
struct Report
{
    bool pressed;
    int key;
    bool autoRepeat;
};

class KeyboardHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edit.show();
        QApplication::setActiveWindow(&edit);
        edit.setFocus();
        QObject::connect(&keys, &Zorlet::KeyboardHandler::keyTriggered,
                         [this] { reports.push_back({keys.pressed(), keys.key(), keys.autoRepeat()}); });
    }

    // A key event as the window system delivers it.
    void press(int key, const QString& text = QString())
    {
        QTest::sendKeyEvent(QTest::Press, &edit, Qt::Key(key), text, Qt::NoModifier);
    }
    void release(int key, const QString& text = QString())
    {
        QTest::sendKeyEvent(QTest::Release, &edit, Qt::Key(key), text, Qt::NoModifier);
    }

    KeyTarget edit;
    Zorlet::KeyboardHandler keys;
    std::vector<Report> reports;
};

TEST_F(KeyboardHandlerTest, CapturedKeyIsReportedAndKeptFromTheWidget)
{
    press(Qt::Key_A, QStringLiteral("a"));
    release(Qt::Key_A, QStringLiteral("a"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].pressed);
    EXPECT_EQ(reports[0].key, int(Qt::Key_A));
    EXPECT_FALSE(reports[1].pressed);
    EXPECT_TRUE(edit.typed.isEmpty());
}

TEST_F(KeyboardHandlerTest, PassKeysReachTheWidgetUnreported)
{
    keys.setPassKeys({Qt::Key_B});
    press(Qt::Key_B, QStringLiteral("b"));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(edit.typed, QStringLiteral("b"));
}

TEST_F(KeyboardHandlerTest, PostedEventsPassUntouched)
{
    QKeyEvent event(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QApplication::sendEvent(&edit, &event); // not spontaneous: the program's own
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(edit.typed, QStringLiteral("c"));
}

TEST_F(KeyboardHandlerTest, CapsLockIsReportedOnlyAsCapsLock)
{
    QSignalSpy caps(&keys, &Zorlet::KeyboardHandler::capsLockTriggered);
    press(Qt::Key_CapsLock);
    release(Qt::Key_CapsLock);
    // One signal for the press and one for the release, while the lock itself changed once, to on.
    EXPECT_EQ(caps.count(), 2);
    EXPECT_TRUE(keys.capsLockOn());
    EXPECT_TRUE(reports.empty());
}

TEST_F(KeyboardHandlerTest, WithoutCaptureOnlyModifierReleasesAreReported)
{
    // Shift's press is handed on unreported but remembered as held, which is why its release is
    // reported and Control's is not.
    keys.setKeyCaptureEnabled(false);
    press(Qt::Key_Shift);
    press(Qt::Key_D, QStringLiteral("d"));
    release(Qt::Key_Shift);
    release(Qt::Key_Control); // its press was never seen: handed on
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, int(Qt::Key_Shift));
    EXPECT_FALSE(reports[0].pressed);
    EXPECT_EQ(edit.typed, QStringLiteral("d"));
}

TEST_F(KeyboardHandlerTest, LosingFocusReleasesHeldModifiers)
{
    press(Qt::Key_Shift);
    press(Qt::Key_Alt);
    // Drops the two press reports, leaving just the releases the deactivation makes, in the order
    // the keys were pressed.
    reports.clear();
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].key, int(Qt::Key_Shift));
    EXPECT_EQ(reports[1].key, int(Qt::Key_Alt));
    EXPECT_FALSE(reports[0].pressed);
    reports.clear();
    // Nothing is held any more, so a second deactivation reports nothing.
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_TRUE(reports.empty());
}

} // namespace
