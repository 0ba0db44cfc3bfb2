#include "devices/vyrAudioDevice.h"
#include "devices/vyrObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct FakeOut : vyrAudioOutDevice
{
    FakeOut() { setProperty("SUBSYSTEM", QString("USB")); }
    QString getName() const override { return "Fake"; }
    QString getQualifiedName() const override { return "Audio::Out::WASAPI::Fake"; }
    int getNumChannels() const override { return 2; }
    int getSampleRate() const override { return 44100; }
    int getBufferSize() const override { return 512; }
    QList<int> getSampleRates() const override { return {44100}; }
    QList<int> getBufferSizes() const override { return {512}; }
    bool setSampleRate(int) override { return true; }
    bool setBufferSize(int) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    bool isDefault() const override { return false; }
    void setDefault(bool) override {}
};

struct FakeIn : vyrAudioInDevice
{
    QString getName() const override { return "FakeIn"; }
    QString getQualifiedName() const override { return "Audio::In::WASAPI::FakeIn"; }
    int getNumChannels() const override { return 2; }
    int getSampleRate() const override { return 44100; }
    int getBufferSize() const override { return 512; }
    QList<int> getSampleRates() const override { return {44100}; }
    QList<int> getBufferSizes() const override { return {512}; }
    bool setSampleRate(int) override { return true; }
    bool setBufferSize(int) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    bool isDefault() const override { return false; }
    void setDefault(bool) override {}
};

struct Recorder : vyrDeviceListObserver
{
    void notifyObserver(vyrDeviceListObserverEventType e,
                        vyrObservable<vyrDeviceListObserverEventType>* src) override
    {
        events.push_back(e);
        sources.push_back(src);
        if (onNotify) onNotify();
    }
    std::vector<int> events;
    std::vector<void*> sources;
    std::function<void()> onNotify;
};

} // namespace

TEST(DeviceBaseTest, TypeCodesFollowDirection)
{
    vyr::ref_ptr<vyrAudioDevice> out(new FakeOut);
    vyr::ref_ptr<vyrAudioDevice> in(new FakeIn);
    EXPECT_EQ(out->getType(), 1);
    EXPECT_EQ(in->getType(), 0);
}

TEST(DeviceBaseTest, PropertiesAreExactCopies)
{
    vyr::ref_ptr<FakeOut> dev(new FakeOut);
    EXPECT_EQ(dev->getPropertyString("SUBSYSTEM"), "USB");
    EXPECT_TRUE(dev->getProperty("subsystem").empty());
    boost::any copy = dev->getProperty("SUBSYSTEM");
    copy = QString("PCI");
    EXPECT_EQ(dev->getPropertyString("SUBSYSTEM"), "USB");
}

TEST(DeviceBaseTest, ObserversToldInOrderWithSourceAndDuplicates)
{
    vyrDeviceListObservable list;
    list.notifyObservers(DeviceListEndpointActive); // empty list: nothing happens
    Recorder a, b;
    list.addObserver(&a);
    list.addObserver(&b);
    list.addObserver(&a);
    list.notifyObservers(DeviceListMidiRescanned);
    EXPECT_EQ(a.events, (std::vector<int>{6, 6}));
    EXPECT_EQ(b.events, (std::vector<int>{6}));
    EXPECT_EQ(a.sources[0], &list);
    EXPECT_EQ(b.sources[0], &list);
    list.removeObserver(&a); // removes both entries
    list.notifyObservers(DeviceListEndpointGone);
    EXPECT_EQ(a.events.size(), 2u);
    EXPECT_EQ(b.events.size(), 2u);
}

TEST(DeviceBaseTest, ObserverMayRemoveOthersDuringNotification)
{
    vyrDeviceListObservable list;
    Recorder a, b;
    a.onNotify = [&]() { list.removeObserver(&b); list.removeObserver(&a); };
    list.addObserver(&a);
    list.addObserver(&b);
    list.notifyObservers(DeviceListDefaultOutputChanged);
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_TRUE(b.events.empty()); // removed before its turn: never called
    EXPECT_EQ(list.observerCount(), 0);
}
