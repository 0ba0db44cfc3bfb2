#pragma once
// Fixtures of the audio client tests: an engine that records what reaches it
// and writes known values into the pairs it is given, a clock the test moves,
// a key filter that signals on demand, and an audio device with chosen
// buffer size and rate.

#include "app/IZorletEngine.h"
#include "app/ZorletClient.h"
#include "devices/vyrAudioDevice.h"
#include "state/HighPerformanceTimer.h"
#include "state/refcounted.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace clienttest {

// Ticks at 1 MHz, moved only by the test (or by the engine below).
class ManualClock : public HighPerformanceTimer::Clock
{
public:
    int64_t frequency() const noexcept override { return 1000000; }
    int64_t ticks() const noexcept override { return m_ticks.load(std::memory_order_acquire); }
    int64_t milliseconds() const noexcept override { return ticks() / 1000; }
    void advance(int64_t ticks) noexcept { m_ticks.fetch_add(ticks, std::memory_order_acq_rel); }

private:
    std::atomic<int64_t> m_ticks{0};
};

// Writes 1 and 2 into the master pair, then 3 and 4 into the cue pair, on
// every frame it is given.
class FakeEngine : public vyr::refcounted, public IZorletEngine
{
public:
    static constexpr float MasterLeft = 1.f, MasterRight = 2.f, CueLeft = 3.f, CueRight = 4.f;

    ~FakeEngine() override
    {
        if (destroyed)
            destroyed->store(true);
    }

    void initEngine(IProgressInterface*, WaveformViewControl*) override
    {
        if (onInit)
            onInit();
        steps.push_back("init");
    }
    void startControllerDevices() override { steps.push_back("controllers"); }
    void processAudio(float** master, ChannelPairSet& outputs, float** cue, ChannelPairSet& inputs,
                      ChannelPairSet& controlInputs, int32_t numFrames) override
    {
        bool setsNull = true;
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 2; ++c)
                setsNull = setsNull && !outputs[i][c] && !inputs[i][c] && !controlInputs[i][c];
        lastSetsNull.store(setsNull, std::memory_order_relaxed);
        lastMasterNull.store(!master[0] && !master[1], std::memory_order_relaxed);
        lastFrames.store(numFrames, std::memory_order_relaxed);
        for (int i = 0; i < numFrames; ++i) {
            if (master[0])
                master[0][i] = MasterLeft;
            if (master[1])
                master[1][i] = MasterRight;
            if (cue[0])
                cue[0][i] = CueLeft;
            if (cue[1])
                cue[1][i] = CueRight;
        }
        if (clock)
            clock->advance(ticksPerBuffer);
        processCalls.fetch_add(1, std::memory_order_release);
    }
    void handleMidiInput(vyrDevice* device, const vyrMidiMessage* records, int count) override
    {
        std::lock_guard<std::mutex> g(lock);
        midiDevice = device;
        midiRecords = records;
        midiCount = count;
        ++midiCalls;
    }
    void handleKeyEvent(const KeyEvent& event) override { keys.push_back(event); }
    void setAudioFormat(const EngineAudioFormat& format) override { formats.push_back(format); }
    void setDeviceSampleRate(uint32_t rate) noexcept override { deviceRate.store(rate, std::memory_order_relaxed); }
    void prepareExit() override { steps.push_back("prepareExit"); }

    ManualClock* clock = nullptr;
    int64_t ticksPerBuffer = 0;
    std::function<void()> onInit;
    std::atomic<bool>* destroyed = nullptr;

    std::atomic<int> processCalls{0};
    std::atomic<int> lastFrames{-1};
    std::atomic<uint32_t> deviceRate{0};
    std::atomic<bool> lastSetsNull{false};
    std::atomic<bool> lastMasterNull{false};
    std::mutex lock;
    vyrDevice* midiDevice = nullptr;
    const vyrMidiMessage* midiRecords = nullptr;
    int midiCount = 0;
    int midiCalls = 0;
    std::vector<KeyEvent> keys;
    std::vector<EngineAudioFormat> formats;
    std::vector<std::string> steps;
};

// Stands for the application's key filter: signals, and the test says
// which key was last.
class KeySource : public QObject
{
    Q_OBJECT
public:
    void trigger() { emit keyTriggered(); }
signals:
    void keyTriggered();
};

class FakeOutput : public vyrAudioOutDevice
{
public:
    FakeOutput(int channels, int bufferSize, int sampleRate)
        : m_channels(channels), m_bufferSize(bufferSize), m_sampleRate(sampleRate) {}
    QString getName() const override { return QStringLiteral("Fake"); }
    QString getQualifiedName() const override { return getName(); }
    int getNumChannels() const override { return m_channels; }
    int getSampleRate() const override { return m_sampleRate; }
    int getBufferSize() const override { return m_bufferSize; }
    QList<int> getSampleRates() const override { return {m_sampleRate}; }
    QList<int> getBufferSizes() const override { return {m_bufferSize}; }
    bool setSampleRate(int) override { return true; }
    bool setBufferSize(int) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    bool isDefault() const override { return false; }
    void setDefault(bool) override {}

private:
    int m_channels, m_bufferSize, m_sampleRate;
};

} // namespace clienttest
