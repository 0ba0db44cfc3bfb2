#pragma once
// The application's audio client and its "Client" state node. The host calls
// it with every audio period and every MIDI message; it hands each period to
// the engine with the master and cue output pairs the user chose
// ("/Client/MasterOutput", "/Client/CueOutput"), measures the engine's share
// of the buffer, forwards MIDI and key presses, publishes the CPU load and the
// process memory, builds the engine timer and the engine, and mounts the
// content folders in the virtual file system.
//
//   ZorletClient* client = new ZorletClient(host, vfs, map, host->deviceManager());
//   host->initDeviceIdentifier();
//   client->initEngine(splash, waveforms);   // the engine sees audio from here on
//   client->initContent();
//   ... client->idle() every 30 ms ...
//   client->prepareExit();  delete host;  delete client;
//
// Threads: the audio callback runs on the audio thread and takes no lock,
// allocates nothing and logs nothing; it reads the engine pointer and the two
// pair numbers, which are atomic, and owns the profiler's fields. MIDI input
// arrives on a port's delivery thread and reads the engine pointer only.
// Everything else runs on the main thread; property reactions run on the
// thread that changed the property. The host must have stopped the devices
// before the client is destroyed.

#include "app/AudioRenderingProfiler.h"
#include "app/IZorletEngine.h"
#include "core/KeyEvent.h"
#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "devices/vyrClient.h"
#include "devices/vyrDeviceManager.h"
#include "state/HighPerformanceTimer.h"
#include "state/Property.h"
#include "state/refcounted.h"
#include "vfs/vyrVfs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IProgressInterface;
class StateMap;
class WaveformViewControl;
class vyrHost;
class vyrVfsFileEngineHandler;

Q_DECLARE_INTERFACE(vyrClient, "vyrClient")
Q_DECLARE_INTERFACE(ZorletNode, "ZorletNode")

class ZorletClient : public QObject, public vyrClient, public ZorletNode
{
    Q_OBJECT
    Q_INTERFACES(vyrClient ZorletNode)

public:
    // Builds the engine over the map, the timer and the device manager.
    using EngineFactory = std::function<vyr::ref_ptr<IZorletEngine>(StateMap*, ZorletTimer*, vyrDeviceManager*)>;
    // The key filter's last key, read when it signals keyTriggered().
    using LastKeyReader = std::function<KeyEvent()>;

    static constexpr int32_t InitialMemoryThreshold = 500; // MB
    static constexpr int32_t MemoryThresholdStep = 100;    // MB
    // The figures change on every this many idle calls.
    static constexpr int32_t IdleCallsPerUpdate = 22;

    ZorletClient(vyrHost* host, const vyr::ref_ptr<vyrVfs>& vfs, StateMap* map, vyrDeviceManager* deviceManager,
                 const HighPerformanceTimer::Clock& clock = HighPerformanceTimer::steadyClock());
    ~ZorletClient() override;

    ZorletClient(const ZorletClient&) = delete;
    ZorletClient& operator=(const ZorletClient&) = delete;

    // vyrClient
    void audioDeviceIOCallback(vyrAudioDevice* device, int numInputs, const float* const* inputs, int numOutputs,
                               float* const* outputs, int frames) override;
    void deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages) override;
    void devicesChanged(const vyrIdentifiedDeviceList& devices) override;

    // Property::Observer
    void stateChanged(Property* property) override;

    // Whoever builds the engine root registers it here before initEngine.
    void setEngineFactory(EngineFactory factory) { m_engineFactory = std::move(factory); }
    // Connects the filter's keyTriggered() signal to the slot of that name.
    void connectKeyboardHandler(QObject* handler, LastKeyReader lastKey);

    // Makes the timer and the engine, initialises the engine, and only then
    // lets audio, MIDI and keys reach it.
    void initEngine(IProgressInterface* progress, WaveformViewControl* waveforms);
    // Installs the "vfs:" handler, mounts the content folders and gives the
    // engine the host's audio format.
    void initContent();
    void prepareExit();

    // The folders initContent mounts, in order.
    QStringList contentFolders() const;
    void updateMemoryMetrics();

    IZorletEngine* engine() const noexcept { return m_engine.load(std::memory_order_acquire); }
    vyr::ref_ptr<ZorletTimer> timer() const { return m_timer; }
    const AudioRenderingProfiler& profiler() const { return *m_profiler; }
    int32_t masterPair() const noexcept { return m_masterPair.load(std::memory_order_acquire); }
    int32_t cuePair() const noexcept { return m_cuePair.load(std::memory_order_acquire); }
    int32_t memoryThreshold() const noexcept { return m_memoryThreshold; }
    EngineAudioFormat audioFormat() const { return m_audioFormat; }
    QString audioDeviceName() const { return m_audioDeviceName; }

public slots:
    // The client's step of the application idle.
    void idle();
    void keyTriggered();

private:
    void rebuildOutputLists();
    uint32_t selectedNumber(const vyr::ref_ptr<Property>& property) const;

    vyrHost* const m_host;
    vyr::ref_ptr<IZorletEngine> m_engineHold;
    std::atomic<IZorletEngine*> m_engine{nullptr};
    vyrDeviceManagerPtr m_deviceManager;
    vyr::ref_ptr<Property> m_quit, m_memoryUsed, m_memoryPeak;
    vyr::ref_ptr<ZorletTimer> m_timer;
    std::unique_ptr<AudioRenderingProfiler> m_profiler;
    int32_t m_idleCount = 0;
    int32_t m_memoryThreshold = InitialMemoryThreshold;
    vyr::ref_ptr<vyrVfs> m_vfs;
    std::unique_ptr<vyrVfsFileEngineHandler> m_vfsHandler;
    QPointer<QObject> m_keyboardHandler;
    LastKeyReader m_lastKey;
    vyr::ref_ptr<Property> m_audioDevices, m_masterOutput, m_cueOutput, m_sampleRates, m_blockSizes, m_cpuUsage;
    EngineAudioFormat m_audioFormat;
    QString m_audioDeviceName;
    std::atomic<int32_t> m_masterPair{0};
    std::atomic<int32_t> m_cuePair{0};
    EngineFactory m_engineFactory;
};
