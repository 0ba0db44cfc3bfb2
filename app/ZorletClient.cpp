/*
 * Passes what the host's devices deliver to the engine: audio buffers, MIDI messages and key
 * events all reach it through one atomic pointer that stays null until initEngine has finished
 * building. Property changes arrive in stateChanged, which turns the output selections into atomic
 * pair numbers that the audio callback reads for each buffer. initContent may run before the
 * engine exists, to mount the folders, and must run again afterwards to hand over the audio
 * format. idle publishes load and memory figures at a slower pace than it is called. prepareExit
 * comes before destruction.
 */
#include "app/ZorletClient.h"

#include "devices/vyrAudioDevice.h"
#include "devices/vyrCombinedDevice.h"
#include "devices/vyrHost.h"
#include "platform/ProcessMemory.h"
#include "platform/UserFolders.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "vfs/vyrVfsFileEngineHandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSettings>

#include <algorithm>
#include <limits>

namespace {

// The selection of an output list as a pair number below pairs (> 0). A
// negative selection (a list without entries) plays on the first pair.
int pairFor(int32_t selected, int pairs) noexcept
{
    // A selection beyond the device's pairs wraps round: with 2 pairs, selection 5 plays on pair
    // 1. The caller must rule out pairs == 0, which would divide by zero.
    return selected < 0 ? 0 : int(selected % pairs);
}

} // namespace

ZorletClient::ZorletClient(vyrHost* host, const vyr::ref_ptr<vyrVfs>& vfs, StateMap* map,
                           vyrDeviceManager* deviceManager, const HighPerformanceTimer::Clock& clock)
    : QObject(nullptr),
      vyrClient(host),
      ZorletNode(nullptr, "Client", map),
      m_host(host),
      m_deviceManager(deviceManager),
      m_profiler(new AudioRenderingProfiler(clock)),
      m_vfs(vfs)
{
    createProperty(m_quit, "Quit", makeTwoStateState(0, 0, "", ""), false, false, false);
    createProperty(m_cpuUsage, "CPUUsage",
                   makeNormalizedFloatState(0.f, 0.f, 0.f, 100.f, 0.f, "%.0f %%", NormalizedFloatCurve::Linear),
                   false, true, false);

    // Without a map the three host properties stay null; selectedNumber then gives 0 and no
    // observer is added for them.
    if (map) {
        m_audioDevices = map->property("/Host/AudioDevices");
        m_blockSizes = map->property("/Host/AudioDeviceBufferSizes");
        m_sampleRates = map->property("/Host/AudioDeviceSampleRates");
    }
    m_audioFormat.sampleRate = selectedNumber(m_sampleRates);
    m_audioFormat.blockSize = selectedNumber(m_blockSizes);

    const State emptyList = makeStringListState(0, 0, QStringList());
    // Both output properties must exist before the observers are added below, because the first
    // call from the device list already fills them through rebuildOutputLists.
    createProperty(m_masterOutput, "MasterOutput", emptyList, true, false, true);
    createProperty(m_cueOutput, "CueOutput", emptyList, true, false, true);

    // A property with a value calls its new observer at once: the output
    // lists are filled here.
    for (const vyr::ref_ptr<Property>& p : {m_audioDevices, m_blockSizes, m_sampleRates})
        if (p)
            p->addObserver(this);

    const State noMemory = makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    createProperty(m_memoryUsed, "MemoryUsed", noMemory, false, false, false);
    createProperty(m_memoryPeak, "MemoryPeak", noMemory, false, false, false);
}

ZorletClient::~ZorletClient()
{
    // Reactions may run on other threads: none may reach the members below
    // once they start to go.
    stopObserving();

    qDebug() << Q_FUNC_INFO << "Deleting engine...";
    // The pointer the callbacks load is cleared before the owning reference goes, so a load from
    // here on finds no engine instead of a deleted one.
    m_engine.store(nullptr, std::memory_order_release);
    m_engineHold.reset();

    qDebug() << Q_FUNC_INFO << "Deleting vfs file handler...";
    // The handler was built on m_vfs, so it goes before that reference is released further down.
    m_vfsHandler.reset();

    m_audioFormat = EngineAudioFormat();

    qDebug() << Q_FUNC_INFO << "Deleting audio rendering profiler...";
    m_profiler.reset();

    m_cpuUsage.reset();
    m_blockSizes.reset();
    m_sampleRates.reset();
    m_cueOutput.reset();
    m_masterOutput.reset();
    m_audioDevices.reset();
    m_memoryPeak.reset();
    m_memoryUsed.reset();
    m_quit.reset();
    m_vfs.reset();
    m_timer.reset();
    m_deviceManager.reset();
}

// Parses the text of the property's current value: "44100" gives 44100. A missing property, a
// missing translator or text that is not a plain unsigned number gives 0.
uint32_t ZorletClient::selectedNumber(const vyr::ref_ptr<Property>& property) const
{
    if (!property)
        return 0;
    const vyr::ref_ptr<Translator> t = property->translator();
    return t ? t->string().toUInt() : 0;
}

// ---------------------------------------------------------------- audio thread

void ZorletClient::audioDeviceIOCallback(vyrAudioDevice* device, int, const float* const*, int numOutputs,
                                         float* const* outputs, int frames)
{
    AudioRenderingProfiler& profiler = *m_profiler;
    const int bufferSize = device ? device->getBufferSize() : 0;
    const int sampleRate = device ? device->getSampleRate() : 0;
    // Negative device values are raised to 0 before the cast; -1 would otherwise become
    // 4294967295.
    profiler.beginBuffer(uint32_t(std::max(0, bufferSize)), uint32_t(std::max(0, sampleRate)));
    profiler.processStarted();

    // The acquire pairs with the release store in initEngine, so a thread that sees the pointer
    // also sees the engine fully initialised.
    if (IZorletEngine* engine = m_engine.load(std::memory_order_acquire)) {
        float* master[2] = {nullptr, nullptr};
        float* cue[2] = {nullptr, nullptr};
        // Without a whole pair there is nowhere to play: the engine still
        // runs its buffer, and the host's cleared outputs stay silent.
        const int pairs = outputs ? numOutputs / 2 : 0;
        if (pairs > 0) {
            // Pair n covers channels 2n and 2n + 1. With 5 outputs there are 2 pairs: selection 1
            // plays on channels 2 and 3, and channel 4 is never handed to the engine. Master and
            // cue may share a pair, and then both get the same buffers.
            const int m = pairFor(m_masterPair.load(std::memory_order_acquire), pairs);
            const int c = pairFor(m_cuePair.load(std::memory_order_acquire), pairs);
            master[0] = outputs[2 * m];
            master[1] = outputs[2 * m + 1];
            cue[0] = outputs[2 * c];
            cue[1] = outputs[2 * c + 1];
        }
        // These stay null: only the master and cue pairs are given buffers here.
        float* channelPairs[4][2] = {};
        float* inputPairs[4][2] = {};
        float* controlPairs[4][2] = {};
        engine->setDeviceSampleRate(uint32_t(std::max(0, sampleRate)));
        engine->processAudio(master, channelPairs, cue, inputPairs, controlPairs, frames);
    }

    // Reached with or without an engine, so every buffer that was begun is also ended and the load
    // stays measurable.
    profiler.processEnded();
}

// ---------------------------------------------------------------- MIDI and keys

void ZorletClient::deviceMessage(vyrDevice* device, int count, const vyrMidiMessage* messages)
{
    // Messages that arrive while there is no engine are dropped, not queued.
    if (IZorletEngine* engine = m_engine.load(std::memory_order_acquire))
        engine->handleMidiInput(device, messages, count);
}

void ZorletClient::devicesChanged(const vyrIdentifiedDeviceList&) {}

void ZorletClient::connectKeyboardHandler(QObject* handler, LastKeyReader lastKey)
{
    // The former handler is disconnected first, so only one handler at a time triggers keys.
    // Passing null just disconnects. The connection is made by signature text because the handler
    // is known only as a QObject; a renamed signal or slot would fail at run time, not at compile
    // time.
    if (m_keyboardHandler)
        disconnect(m_keyboardHandler, SIGNAL(keyTriggered()), this, SLOT(keyTriggered()));
    m_keyboardHandler = handler;
    m_lastKey = std::move(lastKey);
    if (handler)
        connect(handler, SIGNAL(keyTriggered()), this, SLOT(keyTriggered()));
}

void ZorletClient::keyTriggered()
{
    IZorletEngine* engine = m_engine.load(std::memory_order_acquire);
    // The signal carries no arguments, so the key itself is fetched through the reader that was
    // given along with the handler.
    if (engine && m_lastKey)
        engine->handleKeyEvent(m_lastKey());
}

// ---------------------------------------------------------------- properties

void ZorletClient::stateChanged(Property* property)
{
    if (!property)
        return;
    if (property == m_audioDevices.get()) {
        rebuildOutputLists();
    } else if (property == m_masterOutput.get()) {
        // The index is copied into an atomic so that the audio callback can pick its pair without
        // touching the property or its translator.
        if (const vyr::ref_ptr<StringListTranslator> t = property->translator<StringListTranslator>())
            m_masterPair.store(t->index(), std::memory_order_release);
    } else if (property == m_cueOutput.get()) {
        if (const vyr::ref_ptr<StringListTranslator> t = property->translator<StringListTranslator>())
            m_cuePair.store(t->index(), std::memory_order_release);
    } else if (property == m_sampleRates.get()) {
        // Without an engine the new rate is not stored here; initContent reads the property afresh
        // once the engine exists.
        if (IZorletEngine* engine = m_engine.load(std::memory_order_acquire)) {
            m_audioFormat.sampleRate = selectedNumber(m_sampleRates);
            engine->setAudioFormat(m_audioFormat);
        }
    }
}

// Refills the master and cue lists from the first output of the current device. Each early return
// leaves both lists as they were.
void ZorletClient::rebuildOutputLists()
{
    if (const vyr::ref_ptr<Translator> t = m_audioDevices ? m_audioDevices->translator() : nullptr)
        m_audioDeviceName = t->string();
    if (!m_deviceManager)
        return;
    const vyrCombinedDevicePtr combined = m_deviceManager->currentDevice();
    if (!combined)
        return;
    const QList<vyrDevicePtr> outputs = combined->getOutputDevices();
    if (outputs.isEmpty())
        return;
    auto* audio = dynamic_cast<vyrAudioDevice*>(outputs.first().get());
    if (!audio)
        return;
    qDebug() << Q_FUNC_INFO << audio->getName();

    // An odd last channel is left out: 5 channels give "Stereo Output 0" and "Stereo Output 1".
    // The cue index is then 1 % 2 = 1; with a single pair it is 1 % 1 = 0, the master's own pair.
    const int pairs = std::max(0, audio->getNumChannels() / 2);
    QStringList entries;
    for (int i = 0; i < pairs; ++i)
        entries << QStringLiteral("Stereo Output %1").arg(i);
    // The cue takes the second pair when there is one; a device without a
    // whole pair gets empty lists.
    const int cue = pairs > 0 ? 1 % pairs : 0;
    if (m_masterOutput)
        m_masterOutput->setValue(makeStringListState(0, 0, entries), true);
    if (m_cueOutput)
        m_cueOutput->setValue(makeStringListState(cue, cue, entries), true);
}

// ---------------------------------------------------------------- idle

void ZorletClient::idle()
{
    // The count runs from 0, so the update happens on call number IdleCallsPerUpdate: were that 4,
    // calls one to three would see 0, 1 and 2 and return, and the fourth would see 3 and go on.
    const int32_t old = m_idleCount;
    m_idleCount = old + 1;
    if (old < IdleCallsPerUpdate - 1)
        return;

    if (m_cpuUsage) {
        const vyr::ref_ptr<Translator> t = m_cpuUsage->translator();
        if (ExternalControllerTranslator* controller = ExternalControllerTranslator::of(t.get()))
            controller->setValue(float(m_profiler->load()), ChangeSource::Internal, ChangeKind::Plain);
    }
    updateMemoryMetrics();
    m_idleCount = 0;
}

void ZorletClient::updateMemoryMetrics()
{
    const std::optional<uint64_t> bytes = vyr::platform::processWorkingSetBytes();
    // The shift by 20 bits yields whole units of 1048576 bytes, rounded down: 157286400 bytes
    // become 150. An unknown size counts as 0, and the next line caps the value so that it fits
    // the signed property.
    const uint64_t megabytes = bytes ? (*bytes >> 20) : 0;
    const int32_t current = int32_t(std::min<uint64_t>(megabytes, uint64_t(std::numeric_limits<int32_t>::max())));

    const vyr::ref_ptr<IntegerTranslator> used =
        m_memoryUsed ? m_memoryUsed->translator<IntegerTranslator>() : nullptr;
    const vyr::ref_ptr<IntegerTranslator> peak =
        m_memoryPeak ? m_memoryPeak->translator<IntegerTranslator>() : nullptr;
    if (used)
        used->setValue(current);
    // The peak only rises, and the threshold is looked at only when it does, so steady or falling
    // use never repeats the warning.
    if (!peak || current <= peak->value())
        return;
    peak->setValue(current);
    if (current <= m_memoryThreshold)
        return;
    qWarning() << Q_FUNC_INFO << "MEMORY WARNING: Memory exeeded a Threshold; Current:" << current << "MB";
    // Raised by one step per warning, not to the current value: after a large jump the next new
    // peak can warn again.
    m_memoryThreshold += MemoryThresholdStep;
}

// ---------------------------------------------------------------- start-up and exit

void ZorletClient::initEngine(IProgressInterface* progress, WaveformViewControl* waveforms)
{
    StateMap* map = stateMap().get();
    // Created before the factory runs, since the engine is built with it. It exists even when no
    // engine results.
    m_timer = new ZorletTimer(map);
    if (!m_engineFactory) {
        qWarning() << Q_FUNC_INFO << "no engine to build: audio is measured but not rendered";
        return;
    }
    vyr::ref_ptr<IZorletEngine> engine = m_engineFactory(map, m_timer.get(), m_deviceManager.get());
    if (!engine) {
        qWarning() << Q_FUNC_INFO << "the engine could not be built: audio is measured but not rendered";
        return;
    }
    engine->initEngine(progress, waveforms);
    // Only a finished engine may see audio, MIDI and keys.
    m_engineHold = engine;
    m_engine.store(engine.get(), std::memory_order_release);
    // Comes after the store because deviceMessage discards input for as long as the pointer is
    // null.
    engine->startControllerDevices();
}

QStringList ZorletClient::contentFolders() const
{
    const QString appFolder = QCoreApplication::applicationDirPath();
    QStringList folders;
    folders << (m_host ? m_host->getPath(QStringLiteral("ZORLETContent")) : QString());
    folders << appFolder + QStringLiteral("/Content");
    folders << appFolder + QStringLiteral("/../Content");
    folders << appFolder + QStringLiteral("/../Resources/Content");

    // The documents folder, or the home folder when none is reported, only serves the default; a
    // stored "Content Location" takes its place.
    QString documents = vyr::platform::userFolder(vyr::platform::UserFolder::Documents);
    if (documents.isEmpty())
        documents = QDir::homePath();
    QString location =
        QSettings().value(QStringLiteral("Content Location"), documents + QStringLiteral("/Vesklin/User Content")).toString();
    // A relative location counts from the executable's folder, not from the working directory:
    // "Samples" becomes "<application folder>/Samples".
    if (QDir::isRelativePath(location))
        location = appFolder + QLatin1Char('/') + location;
    folders << location;
    return folders;
}

void ZorletClient::initContent()
{
    // The application mounts early (the known-devices list is a "vfs:" file)
    // and calls again once the engine exists: mount once, hand the format on each call.
    if (m_vfs && !m_vfsHandler) {
        m_vfsHandler.reset(new vyrVfsFileEngineHandler(m_vfs));
        for (const QString& folder : contentFolders())
            m_vfs->addPath(folder.toUtf8());
    }
    // Read afresh on each call, since the selection may have changed since the constructor. The
    // format is stored and passed on only when an engine is there to take it.
    const uint32_t rate = selectedNumber(m_sampleRates);
    const uint32_t size = selectedNumber(m_blockSizes);
    if (IZorletEngine* engine = m_engine.load(std::memory_order_acquire)) {
        m_audioFormat.sampleRate = rate;
        m_audioFormat.blockSize = size;
        engine->setAudioFormat(m_audioFormat);
    }
}

void ZorletClient::prepareExit()
{
    // The engine is told first, while this object still holds the device manager. The engine
    // itself stays in place until the destructor; once the manager is let go, rebuildOutputLists
    // returns early.
    if (IZorletEngine* engine = m_engine.load(std::memory_order_acquire))
        engine->prepareExit();
    m_deviceManager.reset();
}
