#include "app/ZorletEngine.h"

#include "core/EngineState.h"
#include "controllers/AssignmentLearner.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controls/DeckControl.h"
#include "controls/FxRackControl.h"
#include "controls/MixerControl.h"
#include "controls/PreferencesControl.h"
#include "controls/global/BrowserControl.h"
#include "controls/global/ControlCalibrationControl.h"
#include "controls/global/FxControl.h"
#include "controls/global/GigTimerControl.h"
#include "controls/global/HyperFXControl.h"
#include "controls/global/LocationControl.h"
#include "controls/global/MasterControl.h"
#include "controls/global/SequencerControl.h"
#include "controls/global/SnapshotControl.h"
#include "controls/global/ToolBarControl.h"
#include "controls/global/WaveFormControl.h"
#include "devices/vyrDeviceManager.h"
#include "engine/AudioThreadMark.h"
#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "engine/Sequencer.h"
#include "engine/TrackFolderWork.h"
#include "gui/IProgressInterface.h"
#include "media/AudioCDManager.h"
#include "media/AudioHelpers.h"
#include "media/FModAudioFormat.h"
#include "media/IpodDatabase.h"
#include "media/PeakFileStore.h"
#include "media/TrackMetaDataCache.h"
#include "platform/ProAudioThread.h"
#include "state/HighPerformanceTimer.h"
#include "state/RefcountedStateNode.h"
#include "state/SettingsFormat.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ConstantsReader.h"
#include "translators/PingTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/WaveformViewControl.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMetaObject>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char* const SplashComment = "Splash screen progress message";

// A value of "/Constants/NumFX" beyond this builds no more slots: each slot
// is a node with its properties, and the value comes from a text file.
constexpr int MaxNumFX = 64;

bool isOn(const vyr::ref_ptr<Property>& property)
{
    vyr::ref_ptr<TwoStateTranslator> t = property ? property->translator<TwoStateTranslator>()
                                                  : vyr::ref_ptr<TwoStateTranslator>();
    return t && t->isOn();
}

} // namespace

// ---- ZorletEngineHandler ----

ZorletEngineHandler::ZorletEngineHandler(ZorletEngine* engine) : m_engine(engine) {}

ZorletEngineHandler::~ZorletEngineHandler()
{
    m_timer.stop();
}

void ZorletEngineHandler::start(int milliseconds)
{
    m_timer.start(milliseconds, this);
}

void ZorletEngineHandler::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId()) {
        m_timer.stop();
        return;
    }
    QObject::timerEvent(event);
}

// ---- Construction ----

ZorletEngine::ZorletEngine(Key key, StateMap* map, ZorletTimer* timer, vyrDeviceManager* deviceManager)
    : QObject(nullptr), ZorletNode(nullptr, "Engine", map), TimeReceiver(key, timer), m_deviceManager(deviceManager),
      m_map(map), m_timer(timer)
{
    m_idleTimer = new QTimer;
    m_idleTimer->setTimerType(Qt::PreciseTimer);
    m_handler = new ZorletEngineHandler(this);

    QSettings settings(vyr::settingsFormat(), QSettings::UserScope, QStringLiteral("BRUSEC"),
                       QStringLiteral("Vesklin"));
    connect(m_idleTimer, &QTimer::timeout, this, &ZorletEngine::idle);
    m_applicationPath = settings.value(QStringLiteral("ApplicationPath")).toString();
    if (m_applicationPath.isEmpty())
        m_applicationPath = QCoreApplication::applicationDirPath();
    m_applicationPath = QDir::cleanPath(m_applicationPath);

    // The node itself is bound to the map by ZorletNode; its children list exists now.
    m_locationControl = new LocationControl(this, nullptr, map);
    addChild(m_locationControl.get());
    m_locationControl->initStatePaths();

    // From here until the control layer is complete, every property created
    // without force takes its saved value. An attached reader lives on in the map.
    attachEngineStateReader(map);

    if (!FModSystem::instance())
        new FModSystem;

    createConstructorProperties();

    m_browserControl = new BrowserControl(this, map);
    addChild(m_browserControl.get());

    if (m_timer)
        m_timer->initForEngine();
    m_locationControl->initPaths(m_applicationPath);
    loadEngineConstantsOrExit(map);

    if (m_timer)
        m_timer->addReceiver(this);
    if (deviceManager)
        deviceManager->addObserver(this);
}

void ZorletEngine::createConstructorProperties()
{
    // The supported file patterns, one entry per extension.
    const QString wildcards = QString::fromStdString(supportedFileWildcards().toStdString());
    const QString entries = wildcards.split(QLatin1Char(';'), Qt::KeepEmptyParts).join(QLatin1Char(','));
    createProperty(m_supportedFileTypes, "SupportedFileTypes",
                   makeStringListStateFromString(0, 0, entries.toStdString()), false, true, false);

    createProperty(m_zorletInitialized, "ZorletInitialized", makeTwoStateState(0, 0, "No", "Yes"), true, false,
                   true);
    createProperty(m_midiPanic, "MidiPanic", makeTwoStateState(0, 0, "No", "Yes"), false, false, false);
    createProperty(m_writeMetaData, "WriteMetaData", makeTwoStateState(1, 1, "No", "Yes"), true, false, false);
    createProperty(m_readMetaData, "ReadMetaData", makeTwoStateState(1, 1, "No", "Yes"), true, false, false);
    vyr::ref_ptr<Property> blockEffectUpdates;
    createProperty(blockEffectUpdates, "BlockEffectUpdates", makeTwoStateState(0, 0, "No", "Yes"), false, false,
                   false);
    // Turned on by the window once a quit is accepted; unlisted, so a saved
    // state never brings it back on and every start begins with it off.
    vyr::ref_ptr<Property> quit;
    createProperty(quit, "Quit", makeTwoStateState(0, 0, "Off", "On"), false, false, false);
}

void ZorletEngine::createInitProperties()
{
    createProperty(m_guiWindowActiveState, "GuiWindowActiveState", makeTwoStateState(0, 0, "Off", "On"), true,
                   false, true);
    createProperty(m_guiPid, "GuiPid", makeStringState("", false), true, true, true);
    createProperty(m_mixerMode, "MixerMode", makeTwoStateState(1, 1, "External", "Internal"), true, false, true);
    createProperty(m_saveState, "SaveState", makeTriggerActionState(0, 0, "", ""), false, true, false);
    m_saveStateAction = std::make_unique<SaveStateAction>(m_map, m_saveState.get());
}

// ---- Initialisation ----

void ZorletEngine::splash(IProgressInterface* progress, float fraction, const QString& text)
{
    if (progress)
        progress->setProgress(fraction, text);
    stepIdle();
}

void ZorletEngine::initEngine(IProgressInterface* progress, WaveformViewControl* waveformView)
{
    HighPerformanceTimer perf(QStringLiteral("ZorletEngine::initEngine"));
    StateMap* map = m_map;
    ZorletTimer* timer = m_timer.get();

    qDebug().noquote() << QStringLiteral("Processing StateFile from %1")
                              .arg(QDir(m_applicationPath).filePath(QString::fromLatin1(EngineState::StateFileName)));

    // JUCE's processor features and the high-resolution counter are measured
    // now rather than on the audio thread's first use.
    (void)juce::SystemStats::hasSSE2();
    (void)juce::Time::getHighResolutionTicksPerSecond();
    m_messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (!m_messageManager) {
        m_messageManager = juce::MessageManager::getInstance();
        m_ownsMessageManager = true;
    }

    if (!PeakFileStore::instance())
        PeakFileStore::makeInstance().setWriteEnabled(true);
    if (!TrackMetaDataCache::instance())
        TrackMetaDataCache::makeInstance();
    if (!IpodDatabase::instance())
        IpodDatabase::makeInstance();
    if (!AudioCDManager::instance())
        new AudioCDManager;
    stepIdle();

    m_engineListener = new EngineListener(map);
    m_engineWrapper = new EngineWrapper;
    m_engineListener->setEngineWrapper(m_engineWrapper.get());
    EngineListener* listener = m_engineListener.get();

    const int32_t numFX = ConstantsReader(map, "/Constants/").readInt("NumFX", DefaultNumFX);
    m_numFX = std::clamp<int32_t>(numFX, 0, MaxNumFX);
    if (m_numFX != numFX)
        qWarning() << "ZorletEngine: /Constants/NumFX" << numFX << "is out of range, using" << m_numFX;
    perf.lap(QStringLiteral("Preinitialize"));

    QString text = tr("Creating control layer ...", SplashComment);
    splash(progress, 0.4f, text);
    m_controlStates = new RefcountedStateNode(this, "ControlStates", map);
    m_controlStatesForFaders = new RefcountedStateNode(this, "ControlStatesForFaders", map);
    m_preferencesControl = new PreferencesControl(this, listener, map);
    addChild(m_preferencesControl.get());
    perf.lap(text);

    text = tr("Initializing Assignment system ...", SplashComment);
    splash(progress, 0.4f, text);
    m_assignmentLearner = new AssignmentLearner(this, map);
    addChild(m_assignmentLearner.get());
    m_assignmentLearner->setDefaultAssignmentsPath(getAssignmentPath(map).path());
    m_deckNodes.reserve(DeckCount);
    m_deckControls.reserve(DeckCount);
    m_mixerControls.reserve(DeckCount);
    m_fxRackControls.reserve(DeckCount);
    m_fxControls.reserve(size_t(m_numFX) * DeckCount);
    perf.lap(text);

    for (int i = 0; i < DeckCount; ++i) {
        // The splash counts decks from 0, the nodes from 1.
        text = tr("Creating deck ... %1", SplashComment).arg(i);
        splash(progress, 0.45f, text);
        vyr::ref_ptr<ZorletNode> deck(new ZorletNode(this, "Deck" + QByteArray::number(i + 1), map, listener));
        m_deckNodes.push_back(deck);
        addChild(deck.get());

        vyr::ref_ptr<DeckControl> deckControl(new DeckControl(deck.get(), i, listener, map, timer));
        m_deckControls.push_back(deckControl);
        deck->addChild(deckControl.get());

        vyr::ref_ptr<MixerControl> mixer(new MixerControl(deck.get(), i, listener, map));
        m_mixerControls.push_back(mixer);

        vyr::ref_ptr<FxRackControl> rack(new FxRackControl(mixer.get(), i, listener, map));
        m_fxRackControls.push_back(rack);
        mixer->addChild(rack.get());
        for (int j = 0; j < m_numFX; ++j) {
            vyr::ref_ptr<FxControl> slot(new FxControl(rack.get(), i, j, listener, map, timer));
            m_fxControls.push_back(slot);
            rack->addChild(slot.get());
        }
        // The mixer joins its deck once its rack is complete.
        deck->addChild(mixer.get());
        perf.lap(text);
    }

    m_calibrationControls.reserve(4);
    for (int k = 0; k < 4; ++k) {
        vyr::ref_ptr<ControlCalibrationControl> calibration(new ControlCalibrationControl(
            m_preferencesControl.get(), k, listener, map));
        m_calibrationControls.push_back(calibration);
        m_preferencesControl->addChild(calibration.get());
    }
    perf.lap(QStringLiteral("ControlCalibrationControl"));
    stepIdle();

    m_masterControl = new MasterControl(this, listener, map, timer);
    addChild(m_masterControl.get());
    m_hyperFXControl = new HyperFXControl(this, listener, map);
    addChild(m_hyperFXControl.get());
    m_sequencerControl = new SequencerControl(this, listener, map);
    addChild(m_sequencerControl.get());
    m_toolBarControl = new ToolBarControl(this, listener, map);
    addChild(m_toolBarControl.get());
    m_waveFormControl = new WaveFormControl(this, listener, map, waveformView, waveformView);
    addChild(static_cast<ZorletNode*>(m_waveFormControl.get()));
    m_gigTimerControl = new ZorletTimer::Receiver<GigTimerControl>(timer, this, listener, map);
    addChild(m_gigTimerControl.get());
    perf.lap(QStringLiteral("Creating samplers ..."));

    const QString assignmentsText = tr("Creating assignments infrastructure ...", SplashComment);
    splash(progress, 0.5f, assignmentsText);
    createInitProperties();

    text = tr("Initializing MIDI subsystem ...", SplashComment);
    splash(progress, 0.55f, text);
    m_sequencer = new Sequencer(listener, m_engineWrapper.get(), m_beatClockTime);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_controllerDeviceHandler = new ControllerDeviceHandler(this, map, m_assignmentLearner.get(),
                                                                m_sequencer.get(), timer, m_deviceManager.get());
        addChild(m_controllerDeviceHandler.get());
        m_controllerDeviceHandler->setAssignmentPath(getAssignmentPath(map).path());
        m_controllerDeviceHandler->setUserAssignmentPath(getUserAssignmentPath(map).path());
        m_controllerDeviceHandler->setMIDITranslatorPath(getMIDITranslatorPath(map).path());
        m_controllerDeviceHandler->setLogPath(getLogPath(map).path());
        m_masterControl->setControllerDeviceHandler(m_controllerDeviceHandler.get());
    }
    map->property("/Ping")->setValue(makePingState(), true);
    stepIdle();
    perf.lap(assignmentsText);

    const QString dspText = tr("Creating DSP ...", SplashComment);
    splash(progress, 0.6f, dspText);
    // The signal paths' option: no component of the engine gives it a meaning yet.
    m_device = new ZorletTimer::Receiver<Device>(listener, 0, timer);
    m_device->reserveBlockSize(m_requestedBlockSize.load(std::memory_order_acquire));
    m_engineWrapper->setDevice(m_device.get());
    m_engineWrapper->setSequencer(m_sequencer.get());
    m_sequencer->setAuxFlag(false);
    stepIdle();
    if (MasterSectionWrapper* master = m_engineWrapper->masterSection())
        master->setMetronomeSamplePath(getMetronomeSamplePath(map).path().toUtf8().toStdString());
    m_snapshotControl = new SnapshotControl(timer, QStringLiteral("1.0.0"), this, "Snapshots", map);
    addChild(m_snapshotControl.get());
    m_snapshotControl->setSnapshotFolder(getSnapshotPath(map));
    m_snapshotControl->loadSnapshots();
    perf.lap(dspText);

    splash(progress, 0.65f, dspText);
    for (int n = 0; n < 4; ++n)
        stepIdle();

    text = tr("Initializing audio device manager ...", SplashComment);
    splash(progress, 0.7f, text);
    initAudioDeviceManager(m_deviceManager.get());
    stepIdle();
    stepIdle();
    // Known controllers open by themselves once everything they drive exists.
    if (map->hasProperty("/Engine/Preferences/AutoSetupKnownDevices")) {
        vyr::ref_ptr<TwoStateTranslator> autoSetup =
            map->property("/Engine/Preferences/AutoSetupKnownDevices")->translator<TwoStateTranslator>();
        if (autoSetup && autoSetup->isOn()) {
            vyr::ref_ptr<TwoStateTranslator> autoDetect =
                map->property("/Engine/ControllerDevicesControl/AutoDetect")->translator<TwoStateTranslator>();
            if (autoDetect)
                autoDetect->setOn(true);
        }
    }
    map->setDeSerializer(nullptr);
    perf.lap(text);

    text = tr("Updating observers...", SplashComment);
    splash(progress, 0.75f, text);
    qDebug() << "Updating observers";
    map->notifyAllObservers();
    perf.lap(QStringLiteral("Updating observers"));
    qDebug() << "Initialization done.";

    m_initialized.store(true, std::memory_order_release);
    m_idleTimer->setInterval(IdleIntervalMs);
    m_idleTimer->start();
}

void ZorletEngine::initAudioDeviceManager(vyrDeviceManager*) {}

// ---- Run time ----

void ZorletEngine::idle()
{
    if (!m_initialized.load(std::memory_order_acquire))
        return;
    // What the audio thread raised since the last pass reaches the observers here.
    m_engineListener->deliverDeferred();
    m_engineWrapper->idle();
    // The timer records this thread as its main thread.
    m_timer->idlePass();
}

void ZorletEngine::stepIdle()
{
    idle();
    QCoreApplication::processEvents();
}

namespace {

float* offset(float* channel, int32_t frames)
{
    return channel ? channel + frames : nullptr;
}

ChannelPair offsetPair(float** pair, int32_t frames)
{
    return pair ? ChannelPair{offset(pair[0], frames), offset(pair[1], frames)} : ChannelPair{};
}

ChannelPairs offsetPairs(IZorletEngine::ChannelPairSet& set, int32_t frames)
{
    ChannelPairs pairs;
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = ChannelPair{offset(set[i][0], frames), offset(set[i][1], frames)};
    return pairs;
}

} // namespace

void ZorletEngine::processAudio(float** masterPair, ChannelPairSet& outputs, float** cuePair, ChannelPairSet& inputs,
                                ChannelPairSet& controlInputs, int32_t numFrames)
{
    // The members below were published by initEngine before this flag.
    if (!m_initialized.load(std::memory_order_acquire))
        return;
    m_map->setOwnerThread();
    m_engineListener->markAudioThread();
    // Named before the jobs run: a job that changes a deck (the first
    // buffer's new sample rate) must apply it here and then, not post it
    // back to this thread, which would allocate the job.
    vyr::engine::markAudioThread();
    m_timer->runJobs(ZorletTimer::AudioJobs);
    // A device reopened at another rate is followed from its first buffer.
    const double deviceRate = m_deviceRate.load(std::memory_order_relaxed);
    if (deviceRate > 0.0 && deviceRate != m_sampleRate.load(std::memory_order_relaxed))
        applyAudioFormat(deviceRate, 0);

    // The mixer's buffers were sized on the main thread; a longer buffer is
    // mixed in pieces that fit them.
    const int32_t capacity = std::max<int32_t>(m_device->blockCapacity(), 1);
    for (int32_t done = 0; done < numFrames;) {
        const int32_t frames = std::min(numFrames - done, capacity);
        processPiece(offsetPair(masterPair, done), offsetPairs(outputs, done), offsetPair(cuePair, done),
                     offsetPairs(inputs, done), offsetPairs(controlInputs, done), frames);
        done += frames;
    }
    m_framesMixed.store(m_framesMixed.load(std::memory_order_relaxed) + numFrames, std::memory_order_release);
}

void ZorletEngine::processPiece(const ChannelPair& master, const ChannelPairs& outputs, const ChannelPair& cue,
                                const ChannelPairs& inputs, const ChannelPairs& controlInputs, int32_t numFrames)
{
    const double rate = m_sampleRate.load(std::memory_order_relaxed);
    if (numFrames > m_maxBlockSize.load(std::memory_order_relaxed)) {
        m_maxBlockSize.store(numFrames, std::memory_order_release);
        m_engineWrapper->prepare(rate, numFrames);
    }

    m_sequencer->advance();
    double position = m_sequencer->clockPosition();
    const double clockTempo = m_sequencer->tempo();
    double tempo = clockTempo;
    m_engineWrapper->updateMasterClock(tempo, position);

    if (tempo != m_lastTempo.load(std::memory_order_relaxed)) {
        const double masterTempo = m_device->masterTempo();
        // The clock input may have measured a beat since the read above: its
        // tempo stays, and the next buffer takes it up instead.
        if (m_sequencer->replaceTempo(clockTempo, masterTempo)) {
            m_engineWrapper->markFollowingDecksChanged();
            m_lastTempo.store(tempo, std::memory_order_release);
            // Raised on the audio thread: the listener queues it for the next idle pass.
            m_engineListener->masterTempoChanged(masterTempo);
        }
    }

    int32_t masterDeck = -1;
    double nextPointTempo = -1.0;
    double nextPointDistance = -1.0;
    bool masterJogHeld = false;
    m_device->process(master, outputs, cue, inputs, controlInputs, numFrames, masterDeck, tempo, position,
                      nextPointTempo, nextPointDistance, masterJogHeld);

    const double seconds = rate > 0.0 ? double(numFrames) / rate : 0.0;
    // The distance to the next quarter beat comes in frames and goes on in
    // milliseconds; -1 ("none") stays -1.
    const double delayMs = nextPointDistance < 0.0 || rate <= 0.0 ? -1.0 : nextPointDistance / rate * 1000.0;
    m_sequencer->syncToMaster(masterDeck, tempo, position, seconds, nextPointTempo, delayMs, masterJogHeld);
    m_timer->advanceAudioTime(seconds);
}

void ZorletEngine::setAudioFormat(const EngineAudioFormat& format)
{
    if (format.sampleRate == 0) {
        qWarning() << "ZorletEngine::setAudioFormat: a sample rate of 0 Hz is refused, the engine keeps"
                   << sampleRate() << "Hz";
        return;
    }
    const double rate = double(format.sampleRate);
    const int32_t block = int32_t(std::min<uint32_t>(format.blockSize, uint32_t(std::numeric_limits<int32_t>::max())));
    // The buffers grow here, on the main thread; a block beyond what the
    // memory allows is mixed in pieces instead.
    const int32_t reserve = std::clamp(block, int32_t(Device::InitialBlockSize), MaxReservedBlockSize);
    if (reserve > m_requestedBlockSize.load(std::memory_order_relaxed))
        m_requestedBlockSize.store(reserve, std::memory_order_release);
    if (m_device)
        m_device->reserveBlockSize(reserve);
    // The audio thread takes the new rate at its next buffer.
    if (m_timer)
        m_timer->postToAudio([this, rate, block] { applyAudioFormat(rate, block); });
}

void ZorletEngine::setDeviceSampleRate(uint32_t rate) noexcept
{
    m_deviceRate.store(double(rate), std::memory_order_relaxed);
}

void ZorletEngine::applyAudioFormat(double rate, int32_t blockSize)
{
    // The chosen rate is a wish; the clock, the recorder and the time
    // displays must count in the rate the device plays.
    const double deviceRate = m_deviceRate.load(std::memory_order_relaxed);
    if (deviceRate > 0.0)
        rate = deviceRate;
    const int32_t current = m_maxBlockSize.load(std::memory_order_relaxed);
    if (rate == m_sampleRate.load(std::memory_order_relaxed) && current >= blockSize)
        return;
    // Never more than the buffers hold: longer buffers arrive in pieces.
    const int32_t largest = std::min(std::max(current, blockSize), m_device->blockCapacity());
    m_maxBlockSize.store(largest, std::memory_order_release);
    m_sampleRate.store(rate, std::memory_order_release);
    m_engineWrapper->prepare(rate, largest);
}

bool ZorletEngine::midiAccepted() const noexcept
{
    return !m_exiting.load(std::memory_order_acquire)
           && MidiPanicThreshold > m_smoothedTickInterval.load(std::memory_order_acquire);
}

void ZorletEngine::handleMidiInput(vyrDevice* device, const vyrMidiMessage* records, int count)
{
    if (!m_initialized.load(std::memory_order_acquire) || !midiAccepted())
        return;
    // Without the engine's mutex: an analysis holds it while it waits for
    // identity answers, which come this way. The handler's MIDI entry never
    // waits; the handler itself is set once, before the engine counts as
    // initialised, and lives as long as the engine.
    m_midiInside.fetch_add(1);
    if (!m_midiClosed.load())
        if (ControllerDeviceHandler* handler = m_controllerDeviceHandler.get())
            handler->handleMidiInput(device, records, count);
    m_midiInside.fetch_sub(1);
}

void ZorletEngine::handleKeyEvent(const KeyEvent& event)
{
    // Without the engine's mutex, as for MIDI: a controller rescan holds it
    // through the whole analysis, seconds when outputs leave identity
    // requests unanswered, and a key must act at once. The destructor closes
    // this entry as it closes MIDI's before the handler goes.
    if (!m_initialized.load(std::memory_order_acquire))
        return;
    m_midiInside.fetch_add(1);
    if (!m_midiClosed.load())
        if (ControllerDeviceHandler* handler = m_controllerDeviceHandler.get())
            handler->handleKeyEvent(event);
    m_midiInside.fetch_sub(1);
}

void ZorletEngine::startControllerDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_controllerDeviceHandler)
        m_controllerDeviceHandler->analyseDevices(true);
}

void ZorletEngine::prepareExit()
{
    qDebug() << Q_FUNC_INFO << "CDH PrepareExit...";
    m_exiting.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_controllerDeviceHandler)
        m_controllerDeviceHandler->saveAssignments();
}

void ZorletEngine::installMessageHandler(QtMessageHandler handler)
{
    if (!handler)
        return;
    qInstallMessageHandler(handler);
    qDebug() << "Installed a Message Handler Successfully!";
}

void ZorletEngine::tick(double, double delta, ZorletTimer*)
{
    const double smoothed = 0.4 * delta + 0.6 * m_smoothedTickInterval.load(std::memory_order_relaxed);
    m_smoothedTickInterval.store(smoothed, std::memory_order_release);
    const bool panic = smoothed >= MidiPanicThreshold;
    vyr::ref_ptr<TwoStateTranslator> t = m_midiPanic ? m_midiPanic->translator<TwoStateTranslator>()
                                                     : vyr::ref_ptr<TwoStateTranslator>();
    if (t && t->isOn() != panic)
        t->setOn(panic);
}

void ZorletEngine::notifyObserver(vyrDeviceListObserverEventType event,
                                  vyrObservable<vyrDeviceListObserverEventType>*)
{
    if (event != DeviceListMidiRescanned)
        return;
    std::lock_guard<std::mutex> lock(m_refreshLock);
    if (m_destroying)
        return;
    ++m_refreshesPending;
    if (!m_refreshThread.joinable())
        m_refreshThread = std::thread([this] { refreshLoop(); });
    m_refreshWake.notify_all();
}

void ZorletEngine::refreshLoop()
{
    vyr::platform::setCurrentThreadName("CDH Refresh");
    std::unique_lock<std::mutex> lock(m_refreshLock);
    for (;;) {
        m_refreshWake.wait(lock, [this] { return m_destroying || m_refreshesPending > 0; });
        // Refreshes still asked for when the engine goes are dropped.
        if (m_destroying)
            break;
        --m_refreshesPending;
        m_refreshRunning = true;
        lock.unlock();
        refreshControllerDevices();
        lock.lock();
        m_refreshRunning = false;
        m_refreshWake.notify_all();
    }
    m_refreshRunning = false;
    m_refreshWake.notify_all();
}

void ZorletEngine::refreshControllerDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_controllerDeviceHandler)
        return;
    m_controllerDeviceHandler->saveAssignments();
    m_controllerDeviceHandler->rescanDevices();
}

void ZorletEngine::waitForControllerRefreshes()
{
    std::unique_lock<std::mutex> lock(m_refreshLock);
    m_refreshWake.wait(lock, [this] { return m_destroying || (m_refreshesPending == 0 && !m_refreshRunning); });
}

void ZorletEngine::startHandlerTimer(int milliseconds)
{
    const int interval = milliseconds < 0 ? 120 : milliseconds;
    if (QThread::currentThread() == m_handler->thread())
        m_handler->start(interval);
    else
        QMetaObject::invokeMethod(m_handler, [this, interval] { m_handler->start(interval); }, Qt::QueuedConnection);
}

bool ZorletEngine::guiWindowActiveState() const
{
    return isOn(m_guiWindowActiveState);
}

void ZorletEngine::stateChanged(Property* property)
{
    if (!property)
        return;
    if (property == m_guiWindowActiveState.get()) {
        startHandlerTimer(120);
    } else if (property == m_mixerMode.get()) {
        if (m_engineWrapper)
            if (MasterSectionWrapper* master = m_engineWrapper->masterSection())
                master->setInternalMixer(isOn(m_mixerMode));
    } else if (property == m_writeMetaData.get()) {
        if (PeakFileStore* store = PeakFileStore::instance())
            store->setWriteEnabled(isOn(m_writeMetaData));
    } else if (property == m_readMetaData.get()) {
        if (PeakFileStore* store = PeakFileStore::instance())
            store->setReadEnabled(isOn(m_readMetaData));
    }
}

// ---- Access ----

EngineWrapper* ZorletEngine::engineWrapper() const
{
    return m_engineWrapper.get();
}

EngineListener* ZorletEngine::engineListenerObject() const
{
    return m_engineListener.get();
}

Device* ZorletEngine::device() const
{
    return m_device.get();
}

void ZorletEngine::setBeatClockTime(std::function<double()> milliseconds)
{
    m_beatClockTime = std::move(milliseconds);
}

Sequencer* ZorletEngine::sequencer() const
{
    return m_sequencer.get();
}

ControllerDeviceHandler* ZorletEngine::controllerDeviceHandler() const
{
    return m_controllerDeviceHandler.get();
}

LocationControl* ZorletEngine::locationControl() const
{
    return m_locationControl.get();
}

MasterControl* ZorletEngine::masterControl() const
{
    return m_masterControl.get();
}

ZorletTimer* ZorletEngine::timer() const
{
    return m_timer.get();
}

// ---- Shut-down ----

ZorletEngine::~ZorletEngine()
{
    qDebug() << Q_FUNC_INFO;
    // The engine's properties may change on other threads: no reaction may
    // reach the members once they start to go.
    stopObserving();
    m_saveStateAction.reset();

    // No device-list event may start a refresh from now on, and none may run
    // while the engine goes.
    if (vyr::ref_ptr<vyrDeviceManager> manager = m_deviceManager.lock())
        manager->removeObserver(this);
    {
        std::lock_guard<std::mutex> lock(m_refreshLock);
        m_destroying = true;
    }
    m_refreshWake.notify_all();
    // A refresh that runs ends first.
    if (m_refreshThread.joinable())
        m_refreshThread.join();
    m_idleTimer->stop();

    if (m_engineListener)
        m_engineListener->setMuted(true);

    {
        // A MIDI block or key event in progress ends before the handler
        // goes; later ones see the entry closed.
        m_midiClosed.store(true);
        while (m_midiInside.load() != 0)
            std::this_thread::yield();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_controllerDeviceHandler = nullptr;
    }
    m_controlStates = nullptr;
    m_controlStatesForFaders = nullptr;
    m_device = nullptr;
    // The audio stopped before the engine goes: what the decks posted to it
    // since (a source's pause as its deck went, say) never runs, and each
    // such job holds its source, which holds the timer. Dropped now, the
    // sources end here, and their loaders with them, before the singletons
    // a loader writes to go.
    m_timer->discardJobs();
    // The decks' tracks went with their sources, leaving their files to
    // threads of their own: what a folder that stopped answering (a share
    // that dropped out) still holds after a short wait is given up, and said.
    for (const TrackFolderWork::Left& left : TrackFolderWork::finish(TrackFilesWaitMs))
        qWarning("Quit: given up on %s, whose folder did not answer within %d ms: %s", left.track.toRawUTF8(),
                 int(TrackFilesWaitMs), left.what.joinIntoString(", ").toRawUTF8());

    qDebug() << Q_FUNC_INFO << "Deleting singletons...";
    PeakFileStore::deleteInstance();
    TrackMetaDataCache::deleteInstance();
    IpodDatabase::deleteInstance();
    // Whoever installed a logger owns it; the engine only stops using it.
    juce::Logger::setCurrentLogger(nullptr);
    delete FModSystem::instance();

    // JUCE keeps no list of its running threads: each owner stops its own.
    qDebug() << Q_FUNC_INFO << "Stopping all threads ?!...";

    delete AudioCDManager::instance();

    qDebug() << Q_FUNC_INFO << "Deallocating Manager...";
    if (m_ownsMessageManager)
        juce::MessageManager::deleteInstance();
    m_messageManager = nullptr;
    m_ownsMessageManager = false;

    qDebug() << Q_FUNC_INFO << "Deleting EngineHandler...";
    delete m_handler;
    m_handler = nullptr;

    qDebug() << Q_FUNC_INFO << "Done.";

    delete m_idleTimer;
    m_idleTimer = nullptr;
    // The members go now in the reverse order of their declaration, then the
    // node with its own properties.
}
