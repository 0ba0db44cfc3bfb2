#pragma once
// The root of the engine's half of the state tree, the node "/Engine". It
// restores the saved engine state, builds every control node below it, owns
// the engine facade, the mixer device, the MIDI beat clock, the engine-event
// fan-out and the controller-device handler, and is the single entry through
// which each audio buffer, MIDI block and key press reaches the engine.
//
//   vyr::ref_ptr<ZorletTimer> timer(new ZorletTimer(map));
//   vyr::ref_ptr<ZorletEngine> engine(new ZorletTimer::Receiver<ZorletEngine>(map, timer.get(), deviceManager));
//   engine->initEngine(splash, waveformView);   // builds the control layer, starts the 40 ms idle
//   engine->startControllerDevices();
//   engine->processAudio(master, outputs, cue, inputs, controlInputs, frames);   // audio thread
//   engine->prepareExit();                      // when the application begins to close
//   engine = nullptr;                           // takes the engine down in order
//
// Threads: construction, initEngine, idle, setAudioFormat, handleKeyEvent,
// startControllerDevices, prepareExit and destruction run on the main thread.
// processAudio and setDeviceSampleRate belong to the audio thread: they take
// no lock, allocate nothing and wait on nothing. handleMidiInput runs on the
// host's MIDI input thread. Device-list events may arrive on any thread; the refresh
// they start runs on the engine's refresh thread. A change of the audio format
// is handed to the audio thread through the timer's audio queue, so only
// the audio thread resizes what it uses. The controller-device handler is
// used under one mutex by the main thread, the MIDI thread and the refresh.

#include "app/IZorletEngine.h"
#include "core/KeyEvent.h"
#include "core/ZorletNode.h"
#include "core/ZorletTimer.h"
#include "engine/ChannelPair.h"
#include "devices/vyrObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace juce {
class MessageManager;
}

class AssignmentLearner;
class BrowserControl;
class ControlCalibrationControl;
class ControllerDeviceHandler;
class DeckControl;
class Device;
class EngineListener;
class EngineWrapper;
class FxControl;
class FxRackControl;
class GigTimerControl;
class HyperFXControl;
class IProgressInterface;
class LocationControl;
class MasterControl;
class MixerControl;
class PreferencesControl;
class RefcountedStateNode;
class SaveStateAction;
class Sequencer;
class SequencerControl;
class SnapshotControl;
class StateMap;
class ToolBarControl;
class WaveFormControl;
class WaveformViewControl;
class ZorletEngine;
class vyrDevice;
class vyrDeviceManager;
class vyrMidiMessage;

// The engine's one-shot timer object: (re)started for 120 ms whenever the
// main window's active state changes. Owned by the engine; main thread.
class ZorletEngineHandler : public QObject
{
    Q_OBJECT
public:
    explicit ZorletEngineHandler(ZorletEngine* engine);
    ~ZorletEngineHandler() override;

    // (Re)starts the one-shot timer; main thread.
    void start(int milliseconds);
    bool isActive() const { return m_timer.isActive(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    ZorletEngine* const m_engine;
    QBasicTimer m_timer;
};

class ZorletEngine : public QObject,
                     public ZorletNode,
                     public ZorletTimer::TimeReceiver,
                     public vyrDeviceListObserver,
                     public IZorletEngine
{
    Q_OBJECT
public:
    // Decks of the control layer.
    static constexpr int DeckCount = 4;
    // Effect slots per deck when "/Constants/NumFX" is absent.
    static constexpr int DefaultNumFX = 4;
    // Interval of the engine idle, milliseconds.
    static constexpr int IdleIntervalMs = 40;
    // Smoothed seconds between two idle passes from which MIDI input is dropped.
    static constexpr double MidiPanicThreshold = 5.0;
    // The largest block the mixer's buffers are grown for; longer device
    // buffers are mixed in pieces.
    static constexpr int32_t MaxReservedBlockSize = 65536;
    // How long the end waits for the files beside the decks' tracks (their
    // analysis, their own file closing): on a disk that answers they take
    // milliseconds, and a share that stopped answering must not hold the quit.
    static constexpr int TrackFilesWaitMs = 2000;

    ZorletEngine(Key key, StateMap* map, ZorletTimer* timer, vyrDeviceManager* deviceManager);
    ~ZorletEngine() override;

    // Builds the control layer in named steps shown on progress (may be
    // null), detaches the state reader, notifies every property's observers
    // once and starts the engine idle. Once, on the main thread, right after
    // the constructor.
    void initEngine(IProgressInterface* progress, WaveformViewControl* waveformView) override;

    // Sample rate and block size of the audio device; applied on the audio
    // thread at the start of its next buffer. Main thread. Once a device
    // has told its rate, that rate stays and only the block size is taken.
    void setAudioFormat(const EngineAudioFormat& format) override;
    // The rate the device runs at; the next buffer prepares the mixer for it
    // when it differs. Audio thread.
    void setDeviceSampleRate(uint32_t rate) noexcept override;
    // Does nothing; kept as the hook of the "Initializing audio device manager ..." step.
    virtual void initAudioDeviceManager(vyrDeviceManager* deviceManager);
    // Installs handler as Qt's message handler; null does nothing. Any thread.
    virtual void installMessageHandler(QtMessageHandler handler);

    // One audio buffer, in the fixed order of the engine; audio thread.
    // master and cue point at a (left, right) pair; outputs are further
    // output pairs, inputs the per-deck input pairs, controlInputs the
    // control-signal input pairs. Null pairs are skipped.
    void processAudio(float** master, ChannelPairSet& outputs, float** cue, ChannelPairSet& inputs,
                      ChannelPairSet& controlInputs, int32_t numFrames) override;
    // A block of MIDI messages from an input port; host's MIDI input thread.
    // Dropped after prepareExit, while the idle stalls ("MidiPanic") and
    // while the controller devices are being refreshed.
    void handleMidiInput(vyrDevice* device, const vyrMidiMessage* records, int count) override;
    // A key press or release; main thread.
    void handleKeyEvent(const KeyEvent& event) override;
    // Identifies, pairs and opens the MIDI devices; main thread, after initEngine.
    void startControllerDevices() override;
    // Saves the controller assignments; from now on MIDI input is dropped. Main thread.
    void prepareExit() override;
    // Saves the assignments and rescans the controller devices, under the
    // engine's mutex. Runs on the engine's refresh thread after device-list event 6.
    void refreshControllerDevices();
    // Waits until every refresh asked for by a device-list event has run. Main thread.
    void waitForControllerRefreshes();

    // Starts the handler's one-shot timer (120 ms for a negative interval).
    void startHandlerTimer(int milliseconds);
    // One idle pass, then pending Qt events.
    void stepIdle();
    // The state of "GuiWindowActiveState".
    bool guiWindowActiveState() const;

    // As TimeReceiver: the MIDI panic watch, once per idle pass.
    void tick(double now, double delta, ZorletTimer* timer) override;
    // As device-list observer: event 6 starts a refresh of the controller devices.
    void notifyObserver(vyrDeviceListObserverEventType event,
                        vyrObservable<vyrDeviceListObserverEventType>* source) override;

    // What the engine holds, for the client and the start-up code. Null
    // before initEngine built them.
    EngineWrapper* engineWrapper() const;
    EngineListener* engineListenerObject() const;
    Device* device() const;
    Sequencer* sequencer() const;
    // The beat clock's millisecond counter (empty: the high-resolution
    // counter); before initEngine. The offline renderer passes its rendered time.
    void setBeatClockTime(std::function<double()> milliseconds);
    ControllerDeviceHandler* controllerDeviceHandler() const;
    LocationControl* locationControl() const;
    MasterControl* masterControl() const;
    ZorletTimer* timer() const;
    ZorletEngineHandler* handler() const { return m_handler; }
    QTimer* idleTimer() const { return m_idleTimer; }
    // The mutex held while the controller-device handler is used.
    std::mutex& controllerDeviceMutex() { return m_mutex; }

    int numFX() const noexcept { return m_numFX; }
    const std::vector<vyr::ref_ptr<ZorletNode>>& deckNodes() const { return m_deckNodes; }
    const std::vector<vyr::ref_ptr<FxControl>>& fxControls() const { return m_fxControls; }
    const std::vector<vyr::ref_ptr<ControlCalibrationControl>>& calibrationControls() const
    {
        return m_calibrationControls;
    }

    // Frames the audio entry has mixed since start-up. A job the audio
    // thread runs at the start of a buffer reads the first frame of that
    // buffer. Any thread.
    int64_t framesMixed() const noexcept { return m_framesMixed.load(std::memory_order_acquire); }
    double sampleRate() const noexcept { return m_sampleRate.load(std::memory_order_acquire); }
    int32_t maxBlockSize() const noexcept { return m_maxBlockSize.load(std::memory_order_acquire); }
    double smoothedTickInterval() const noexcept
    {
        return m_smoothedTickInterval.load(std::memory_order_acquire);
    }
    bool isInitialized() const noexcept { return m_initialized.load(std::memory_order_acquire); }
    bool isExiting() const noexcept { return m_exiting.load(std::memory_order_acquire); }
    QString applicationPath() const { return m_applicationPath; }

public slots:
    // The engine idle: every 40 ms, and between the steps of initEngine,
    // where it does nothing yet. Main thread.
    virtual void idle();

protected:
    // Reactions to the engine's own observed properties.
    void stateChanged(Property* property) override;

private:
    void splash(IProgressInterface* progress, float fraction, const QString& text);
    void applyAudioFormat(double sampleRate, int32_t blockSize);
    // One piece of a buffer, at most the mixer's block capacity long.
    void processPiece(const ChannelPair& master, const ChannelPairs& outputs, const ChannelPair& cue,
                      const ChannelPairs& inputs, const ChannelPairs& controlInputs, int32_t numFrames);
    void createConstructorProperties();
    void createInitProperties();
    bool midiAccepted() const noexcept;
    void refreshLoop();

    // Not owned: the host owns it and may be gone before the engine.
    vyr::weak_ref<vyrDeviceManager> m_deviceManager;
    // The engine node's map (the node holds the counted reference).
    StateMap* const m_map;
    ZorletEngineHandler* m_handler = nullptr;
    vyr::ref_ptr<LocationControl> m_locationControl;
    vyr::ref_ptr<BrowserControl> m_browserControl;
    vyr::ref_ptr<EngineWrapper> m_engineWrapper;
    vyr::ref_ptr<EngineListener> m_engineListener;
    vyr::ref_ptr<Device> m_device;
    vyr::ref_ptr<Sequencer> m_sequencer;
    std::function<double()> m_beatClockTime;
    vyr::ref_ptr<ControllerDeviceHandler> m_controllerDeviceHandler;
    vyr::ref_ptr<ZorletTimer> m_timer;
    vyr::ref_ptr<RefcountedStateNode> m_controlStates;
    vyr::ref_ptr<RefcountedStateNode> m_controlStatesForFaders;

    vyr::ref_ptr<Property> m_guiWindowActiveState;
    vyr::ref_ptr<Property> m_guiPid;
    vyr::ref_ptr<Property> m_supportedFileTypes;
    vyr::ref_ptr<Property> m_zorletInitialized;
    vyr::ref_ptr<Property> m_mixerMode;
    vyr::ref_ptr<Property> m_saveState;
    // Saves the engine state when "SaveState" is triggered.
    std::unique_ptr<SaveStateAction> m_saveStateAction;
    vyr::ref_ptr<Property> m_midiPanic;
    vyr::ref_ptr<Property> m_writeMetaData;
    vyr::ref_ptr<Property> m_readMetaData;

    vyr::ref_ptr<WaveFormControl> m_waveFormControl;

    // Audio thread after start-up (the format reaches it through the timer's
    // audio queue); atomics so that other threads may read them.
    std::atomic<double> m_sampleRate{44100.0};
    // The rate the device's periods come at; 0 until a device tells it (an
    // offline render never does: its format's rate holds).
    std::atomic<double> m_deviceRate{0.0};
    std::atomic<int32_t> m_maxBlockSize{0};
    std::atomic<int64_t> m_framesMixed{0};
    std::atomic<double> m_lastTempo{0.0};
    // The block the mixer's buffers are to hold, as the last format asked
    // (main thread; kept for a mixer built later).
    std::atomic<int32_t> m_requestedBlockSize{0};

    std::atomic<bool> m_exiting{false};
    // The MIDI and key entries run without the engine mutex: deliveries
    // inside them, and whether they are closed for good (the handler is
    // about to go).
    std::atomic<int> m_midiInside{0};
    std::atomic<bool> m_midiClosed{false};
    std::atomic<bool> m_initialized{false};
    juce::MessageManager* m_messageManager = nullptr;
    bool m_ownsMessageManager = false;
    QString m_applicationPath;

    vyr::ref_ptr<PreferencesControl> m_preferencesControl;
    vyr::ref_ptr<AssignmentLearner> m_assignmentLearner;
    std::vector<vyr::ref_ptr<ZorletNode>> m_deckNodes;
    std::vector<vyr::ref_ptr<DeckControl>> m_deckControls;
    std::vector<vyr::ref_ptr<MixerControl>> m_mixerControls;
    std::vector<vyr::ref_ptr<FxRackControl>> m_fxRackControls;
    std::vector<vyr::ref_ptr<FxControl>> m_fxControls;
    std::vector<vyr::ref_ptr<ControlCalibrationControl>> m_calibrationControls;
    vyr::ref_ptr<MasterControl> m_masterControl;
    vyr::ref_ptr<HyperFXControl> m_hyperFXControl;
    vyr::ref_ptr<SequencerControl> m_sequencerControl;
    vyr::ref_ptr<ToolBarControl> m_toolBarControl;
    vyr::ref_ptr<SnapshotControl> m_snapshotControl;
    vyr::ref_ptr<GigTimerControl> m_gigTimerControl;

    QTimer* m_idleTimer = nullptr;
    // Written by the idle pass (main thread), read by the MIDI input thread.
    std::atomic<double> m_smoothedTickInterval{0.0};
    int m_numFX = DefaultNumFX;

    // Serialises every use of the controller-device handler: refreshes on
    // the refresh thread, key events and start-up on the main thread, MIDI
    // blocks on the MIDI thread (which never waits for it, see handleMidiInput).
    std::mutex m_mutex;
    // The refresh thread runs one refresh per device-list refresh event, in
    // turn, so the notifier never waits; it starts with the first event and
    // ends with the engine. The fields below are guarded by m_refreshLock.
    std::mutex m_refreshLock;
    std::condition_variable m_refreshWake;
    int m_refreshesPending = 0;
    bool m_refreshRunning = false;
    bool m_destroying = false;
    std::thread m_refreshThread;
};
