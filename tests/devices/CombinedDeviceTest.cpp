/*
 * Drives a combined device through fake members and checks what it asks of them and in which
 * order. The fakes write each instruction into one shared log, so a test usually adds devices,
 * clears the log to drop whatever adding caused, acts once and compares the entries. The running
 * flag, the main device and the members' observer counts are checked beside it. A small subclass
 * supplies the rate and size lists that the base class needs.
 */
#include "FakeAudioDevice.h"

#include "devices/vyrCombinedDevice.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using FakeOut = devtest::FakeAudioOut;
using FakeIn = devtest::FakeAudioIn;

// The base class needs its lists from a subclass: here, the main device's.
struct TestCombined : vyrCombinedDevice
{
    TestCombined() : vyrCombinedDevice(nullptr) {}
    QList<int> getSampleRates() const override
    {
        // Without a main device the list is empty; the reference in m keeps the device alive
        // during the call.
        vyrDevicePtr m = getMainDevice();
        return m ? static_cast<vyrAudioDevice*>(m.get())->getSampleRates() : QList<int>();
    }
    QList<int> getBufferSizes() const override
    {
        vyrDevicePtr m = getMainDevice();
        return m ? static_cast<vyrAudioDevice*>(m.get())->getBufferSizes() : QList<int>();
    }
};

// The log must stay declared before the devices: they hold its address, and members are destroyed
// in reverse order, so it outlives them.
struct CombinedDeviceTest : ::testing::Test
{
    QStringList log;
    vyr::ref_ptr<TestCombined> combined{new TestCombined};
    vyr::ref_ptr<FakeOut> out{new FakeOut("out", &log)};
    vyr::ref_ptr<FakeIn> in{new FakeIn("in", &log)};
};

} // namespace

TEST_F(CombinedDeviceTest, WithoutMainDeviceReportsDefaultsAndRefusesChanges)
{
    EXPECT_EQ(combined->getSampleRate(), 44100);
    EXPECT_EQ(combined->getBufferSize(), 512);
    // Even the values just reported as current are refused, because there is no main device to
    // apply them to.
    EXPECT_FALSE(combined->setSampleRate(44100));
    EXPECT_FALSE(combined->setBufferSize(512));
    EXPECT_FALSE(combined->reservedCheck(0));
    EXPECT_FALSE(combined->reservedCheck(-1));
}

TEST_F(CombinedDeviceTest, CurrentRateChangesNothing)
{
    combined->addDevice(out.get(), true);
    combined->start();
    log.clear();
    // Asking for the rate already in force succeeds without touching the device; a stop and
    // restart here would interrupt sound for nothing.
    EXPECT_TRUE(combined->setSampleRate(44100));
    EXPECT_TRUE(log.isEmpty()) << log.join(',').toStdString();
}

TEST_F(CombinedDeviceTest, RateChangeOnARunningDeviceStopsSetsAndRestarts)
{
    combined->addDevice(out.get(), true);
    combined->addDevice(in.get(), false);
    ASSERT_TRUE(combined->start());
    log.clear();
    EXPECT_TRUE(combined->setSampleRate(48000));
    // The three phases must not interleave: all members stop before one changes its rate, and all
    // have the new rate before one starts again.
    EXPECT_EQ(log, QStringList({"out:stop", "in:stop", "out:rate48000", "in:rate48000", "out:start", "in:start"}));
    EXPECT_TRUE(combined->isRunning());
    EXPECT_FALSE(combined->setSampleRate(96000)); // not offered
    // Dropping the entries of the rate change lets the size change be compared alone; it goes
    // through the same three phases.
    log.clear();
    EXPECT_TRUE(combined->setBufferSize(960));
    EXPECT_EQ(log, QStringList({"out:stop", "in:stop", "out:size960", "in:size960", "out:start", "in:start"}));
}

TEST_F(CombinedDeviceTest, StartAndStopFollowTheRunningFlag)
{
    combined->addDevice(out.get(), true);
    EXPECT_FALSE(combined->isRunning());
    log.clear();
    combined->stop(); // stopped, yet every device is told
    EXPECT_EQ(log, QStringList({"out:stop"}));
    EXPECT_TRUE(combined->start());
    EXPECT_TRUE(combined->isRunning());
    log.clear();
    EXPECT_TRUE(combined->start()); // already running: nothing happens
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(CombinedDeviceTest, ADeviceThatFailsToStartMakesStartFail)
{
    // The input is set to fail and added second, so the output has already started when the
    // failure comes.
    in->startResult = false;
    combined->addDevice(out.get(), true);
    combined->addDevice(in.get(), false);
    log.clear();
    EXPECT_FALSE(combined->start());
    EXPECT_FALSE(combined->isRunning());
    // After the failure both members are stopped, the one that started and the one that did not,
    // so none runs on while the flag says stopped.
    EXPECT_EQ(log, QStringList({"out:start", "in:start", "out:stop", "in:stop"}));
}

TEST_F(CombinedDeviceTest, RemovingTheMainDeviceEmptiesIt)
{
    combined->addDevice(out.get(), true);
    EXPECT_TRUE(combined->removeDevice(out.get()));
    EXPECT_FALSE(combined->getMainDevice());
    EXPECT_TRUE(combined->getDevices().empty());

    // Second round with an input that stays behind, to show that only the named device leaves the
    // list.
    combined->addDevice(in.get(), false);
    combined->addDevice(out.get(), true);
    EXPECT_TRUE(combined->removeDevice(out.get()));
    EXPECT_FALSE(combined->removeDevice(out.get())); // not listed any more
    EXPECT_EQ(combined->getDevices().size(), 1u);
    // A removed device no longer lists us as its observer.
    EXPECT_EQ(out->observerCount(), 0);
    EXPECT_EQ(in->observerCount(), 1);
}

TEST_F(CombinedDeviceTest, DestroyedCombinedDeviceLeavesNoObserverBehind)
{
    combined->addDevice(out.get(), true);
    EXPECT_EQ(out->observerCount(), 1);
    // This drops the last reference and destroys the combined device, which must take itself off
    // its members; the fixture's own reference keeps the output alive to be asked.
    combined = nullptr;
    EXPECT_EQ(out->observerCount(), 0);
}

TEST_F(CombinedDeviceTest, RemovingAnUnlistedMainDeviceOnlyEmptiesTheMain)
{
    combined->addDevice(in.get(), false);
    vyr::ref_ptr<FakeOut> other(new FakeOut("other", &log));
    combined->addDevice(other.get(), true);
    combined->removeDevice(other.get());
    combined->addDevice(out.get(), true);
    // By now the other device is neither listed nor main, so removing it again fails and must
    // leave the new main device in place.
    EXPECT_FALSE(combined->removeDevice(other.get()));
    EXPECT_EQ(combined->getMainDevice().get(), out.get());
}

TEST_F(CombinedDeviceTest, DirectionListsFilterByType)
{
    combined->addDevice(in.get(), false);
    combined->addDevice(out.get(), true);
    const QList<vyrDevicePtr> outs = combined->getOutputDevices();
    const QList<vyrDevicePtr> ins = combined->getInputDevices();
    // Adding the output as main after the input does not matter: each list picks by direction.
    ASSERT_EQ(outs.size(), 1);
    EXPECT_EQ(outs[0].get(), out.get());
    ASSERT_EQ(ins.size(), 1);
    EXPECT_EQ(ins[0].get(), in.get());
}

TEST_F(CombinedDeviceTest, AddingTwiceIsRefusedButMayStillMakeMain)
{
    EXPECT_FALSE(combined->addDevice(nullptr, true));
    EXPECT_TRUE(combined->addDevice(out.get(), false));
    EXPECT_EQ(out->observerCount(), 1);
    EXPECT_FALSE(combined->getMainDevice());
    // The answer is false because the device is already listed, yet the main flag still takes
    // effect. The observer count stays at 1, so a later removal leaves no second registration
    // behind.
    EXPECT_FALSE(combined->addDevice(out.get(), true));
    EXPECT_EQ(combined->getMainDevice().get(), out.get());
    EXPECT_EQ(combined->getDevices().size(), 1u);
    EXPECT_EQ(out->observerCount(), 1);
}

TEST_F(CombinedDeviceTest, AddingToARunningDeviceRestartsIt)
{
    combined->addDevice(out.get(), true);
    combined->start();
    log.clear();
    combined->addDevice(in.get(), false);
    // Only the output is stopped, since the input was not yet a member; both are then started
    // together.
    EXPECT_EQ(log, QStringList({"out:stop", "out:start", "in:start"}));
    EXPECT_TRUE(combined->isRunning());
}
