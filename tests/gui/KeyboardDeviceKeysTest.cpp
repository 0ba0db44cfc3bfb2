// Key presses from the window system, through the application's key filter,
// turned into key events the way the client hands them to the engine, drive
// a property through the keyboard controller device.

#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "gui/KeyboardHandler.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/TwoStateTranslator.h"

#include "KeyTarget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace {

// Joins the key filter to the device. The order of the members matters: the map needs the factory,
// the device needs the map, and the filter, declared last, goes first, so its signal cannot reach
// a device already destroyed.
class KeyboardDeviceKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        map->createProperty(play, "/Engine/Deck1/Deck/Play", makeTwoStateState(0, 0, "Off", "On"), true);
        edit.show();
        QApplication::setActiveWindow(&edit);
        edit.setFocus();
        // The signal carries no arguments. The handler's getters describe the key being reported,
        // so they are read inside the slot.
        QObject::connect(&keys, &Zorlet::KeyboardHandler::keyTriggered, [this] {
            device.handleKeyEvent(
                KeyEvent::fromKey(keys.pressed(), keys.key(), int32_t(keys.scanCode()), keys.autoRepeat()));
        });
    }

    float value() const { return ExternalControllerTranslator::of(play->translator().get())->value(); }

    vyr::ref_ptr<TranslatorFactory> factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    vyr::ref_ptr<Property> play;
    KeyboardDevice device{0, QStringLiteral("Keyboard"), map.get(), nullptr, nullptr};
    KeyTarget edit;
    Zorlet::KeyboardHandler keys;
};

TEST_F(KeyboardDeviceKeysTest, SpaceTogglesPlayOnAtThePressAndOffAtTheNextRelease)
{
    KeyInputAssignment* a = device.createAssignment(2);
    a->setKey(Qt::Key_Space);
    a->setKeyInteraction(ButtonInteractionType::ToggleValues);
    a->setDestinationPath(QStringLiteral("/Engine/Deck1/Deck/Play"));

    // The first press turns play on and its release changes nothing. The second press leaves it
    // on, and the second release turns it off: 1, 1, 1, 0.
    QTest::keyPress(&edit, Qt::Key_Space);
    EXPECT_EQ(value(), 1.0f);
    QTest::keyRelease(&edit, Qt::Key_Space);
    QTest::keyPress(&edit, Qt::Key_Space);
    EXPECT_EQ(value(), 1.0f);
    QTest::keyRelease(&edit, Qt::Key_Space);
    EXPECT_EQ(value(), 0.0f);
    EXPECT_TRUE(edit.typed.isEmpty()); // the filter kept the keys from the widget
}

TEST_F(KeyboardDeviceKeysTest, KeyWithoutAssignmentChangesNothing)
{
    KeyInputAssignment* a = device.createAssignment(2);
    a->setKey(Qt::Key_P);
    a->setDestinationPath(QStringLiteral("/Engine/Deck1/Deck/Play"));
    // O has no assignment, so its press and release leave the value at 0.
    QTest::keyClick(&edit, Qt::Key_O);
    EXPECT_EQ(value(), 0.0f);
    // With no interaction set on the assignment, the value follows the key: 1 while P is held, 0
    // after its release.
    QTest::keyPress(&edit, Qt::Key_P);
    EXPECT_EQ(value(), 1.0f);
    QTest::keyRelease(&edit, Qt::Key_P);
    EXPECT_EQ(value(), 0.0f);
}

} // namespace
