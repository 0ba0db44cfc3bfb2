/*
 * Carries MIDI between a port and the assignments of one controller, and learns new assignments
 * from incoming messages. Input runs from receive through the optional translator to pushInput,
 * then through a double buffer to the worker, which calls dispatchInput to reach the assignments
 * listed in the tables. Output runs from the send methods through the translator to the port.
 * Where locks nest here, the order is buffer, device, list, learn mutex. The tables are derived
 * from the assignment list and must be rebuilt when it or the settings change. stopCallbacks must
 * run before destruction.
 */
#include "controllers/MIDIDevice.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controllers/InputAssignmentTranslatorInterface.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIInputBuffer.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDITranslator.h"
#include "core/EngineState.h"
#include "translators/AssignmentTranslator.h"
#include "translators/ConstantsReader.h"
#include "translators/ExternalControllerTranslator.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

namespace {

// One slot for each value of a seven-bit data byte, so a byte that passed isDataByte is a valid
// table index.
constexpr int32_t NumberCount = 128;

bool isDataByte(int32_t b)
{
    return b >= 0 && b < 0x80;
}

// A control-change assignment whose two indexes are equal would otherwise stand twice in one slot
// and be called twice for each message.
template <class List>
void appendOnce(List& list, MIDIInputAssignment* a)
{
    if (std::find(list.begin(), list.end(), a) == list.end())
        list.push_back(a);
}

// Parses two-or-more hex digits as one byte; false when it is none.
bool hexByte(const QString& text, uint8_t& out)
{
    // A single digit is accepted, "7" giving 7. Three or more characters are refused even when
    // their value would fit, as in "007".
    if (text.isEmpty() || text.size() > 2)
        return false;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > 0xFF)
        return false;
    out = uint8_t(value);
    return true;
}

} // namespace

// One action log file for every device of the process: the first device
// that opens a path creates the file, the last one to close it closes it.
class MIDIDevice::SharedActionLog
{
public:
    static std::shared_ptr<SharedActionLog> open(const QString& path, QString* error)
    {
        // The registry holds weak pointers, so it does not keep a file open by itself; the devices
        // that share the log do. Its mutex also covers the opening, so two devices starting
        // together cannot both create the file.
        static std::mutex registryMutex;
        static std::map<QString, std::weak_ptr<SharedActionLog>> registry;
        // The absolute path is the key, so a relative and an absolute spelling of one file find
        // the same log.
        const QString key = QFileInfo(path).absoluteFilePath();
        std::lock_guard<std::mutex> lock(registryMutex);
        if (std::shared_ptr<SharedActionLog> log = registry[key].lock())
            return log;
        std::shared_ptr<SharedActionLog> log(new SharedActionLog(key));
        // Truncation happens when no device has the file open; later openers returned above with
        // the running log. After the last one has closed it, the next open starts an empty file
        // again. A failed open is not registered, so a later call tries anew.
        if (!log->m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            *error = log->m_file.errorString();
            return nullptr;
        }
        registry[key] = log;
        return log;
    }

    void write(const QByteArray& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_file.write(line);
        // Flushed line by line, so the file can be read while the program runs.
        m_file.flush();
    }

private:
    explicit SharedActionLog(const QString& path) : m_file(path) {}

    std::mutex m_mutex; // one line at a time, from any device
    QFile m_file;
};

MIDIDevice::MIDIDevice(Key key, int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
                       ZorletTimer* timer, AssignmentOperator* editor, ControllerDeviceHandler* handler)
    : ControllerDevice(deviceNumber, deviceName, map, learner, editor),
      TimeReceiver(key, timer),
      m_timerRef(timer),
      m_handler(handler),
      m_output(std::make_shared<const OutputRoad>()),
      m_description(std::make_shared<const MIDIDeviceInfo>()),
      m_token(std::make_shared<Token>(Token{this}))
{
    for (auto& channel : m_keepAllControlChange)
        for (auto& flag : channel)
            flag.store(false, std::memory_order_relaxed);
    for (auto& flag : m_keepAllPitchWheel)
        flag.store(false, std::memory_order_relaxed);

    // Both buffers and the pointers to them are ready before the worker starts, since
    // swapInputBuffers exchanges these pointers.
    m_buffers[0].reset(new MIDIInputBuffer);
    m_buffers[1].reset(new MIDIInputBuffer);
    m_buffers[0]->reset();
    m_buffers[1]->reset();
    m_writeBuffer = m_buffers[0].get();
    m_readBuffer = m_buffers[1].get();
    m_worker.reset(new MIDIWorkerThread(this));
    m_worker->start();

    if (map) {
        const QString write = ConstantsReader(map, "/Constants/").readString("WriteMIDIActionsLog", "0");
        // The constant is compared exactly: "1" or "true" in lower case switches the log on, and
        // any other text leaves it off.
        if (write == QLatin1String("1") || write == QLatin1String("true")) {
            const QString folder = getLocationText(map, QStringLiteral("LogPath"));
            if (folder.isEmpty())
                qWarning().noquote() << "MIDI device" << deviceName << ": no log folder, no action log";
            else
                openActionLog(QDir(folder).filePath(QLatin1String(ActionLogName)));
        }
    }
    // Comes last because the learner may call into the device from then on, and everything above
    // must be set up by that time.
    if (learner)
        learner->registerDevice(this);
}

MIDIDevice::~MIDIDevice()
{
    // Input is off, the worker gone and the learner left already (stopCallbacks).
    if (m_timerRef)
        m_timerRef->removeReceiver(this);

    // The release messages need the port and the translator, so they go out before the road is
    // taken apart.
    sendTexts(m_description.load()->releaseMessages);
    {
        // The port alone is dropped here. Assignments deleted below may still send, and sendToPort
        // discards a message when there is no port. The translator stays until they are gone.
        auto road = std::make_shared<OutputRoad>(*m_output.load());
        road->port.reset();
        m_output.store(road);
    }

    // The assignments leave the lists and tables first and are deleted outside the locks, since
    // their destructors may call back into the device.
    for (MIDIInputAssignment* a : detachInputs([](MIDIInputAssignment*) { return true; })) {
        a->resetDestinationOnRemoval();
        delete a;
    }
    for (Assignment* o : detachOutputs([](Assignment*) { return true; }))
        delete o;
    // With the token gone, a drain still waiting in the timer's idle queue finds no device and
    // does nothing. What it would have deleted is deleted here.
    m_token.reset();
    deleteRetired();

    m_output.store(std::make_shared<const OutputRoad>());
    closeActionLog();
}

void MIDIDevice::stopWorker()
{
    // A second call finds no worker and returns, so the method may be called more than once.
    if (!m_worker)
        return;
    if (!m_worker->stop(m_workerStopTimeoutMs.load())) {
        // The worker is stuck inside an assignment: tearing the device down
        // under it would crash later and elsewhere.
        qWarning() << Q_FUNC_INFO << "Failed to stop MIDIWorkerThread";
        // qFatal ends the process, so the reset below is reached only after the worker has
        // stopped.
        qFatal(" MIDI worker thread did not terminate");
    }
    m_worker.reset();
}

void MIDIDevice::stopCallbacks()
{
    // Once unregistered no learn request reaches the device.
    if (AssignmentLearner* l = learner())
        l->unregisterDevice(this);
    // Input is switched off before the worker is stopped, so messages still pending are dropped in
    // handleWorkerMessage instead of being dispatched during the shutdown.
    m_inputEnabled.store(false);
    stopWorker();
}

vyr::ref_ptr<ControllerDeviceHandler> MIDIDevice::handler() const
{
    // The handler is held weakly. The result is null once it is gone, and callers must test it, as
    // pulseActivity does.
    return m_handler.lock();
}

void MIDIDevice::pulseActivity(bool input)
{
    if (vyr::ref_ptr<ControllerDeviceHandler> h = handler())
        h->pulseActivity(input);
}

// ---- description

void MIDIDevice::setDeviceInfo(const MIDIDeviceInfo& info)
{
    // Description and road are published as whole new objects and are not changed afterwards.
    // Other threads load a pointer and keep a consistent state without a lock.
    auto description = std::make_shared<MIDIDeviceInfo>(info);
    // The port belongs to the road. A second reference here would keep it alive after the road has
    // let go of it.
    description->outputPort.reset();
    m_description.store(description);

    auto road = std::make_shared<OutputRoad>(*m_output.load());
    road->port = info.outputPort;
    // An empty path leaves the translator that is already in the road. A translator that fails to
    // load is replaced by null, and messages then go to the port untranslated.
    if (!info.translatorPath.isEmpty()) {
        std::shared_ptr<MIDITranslator> translator(new MIDITranslator(info.translatorFolder, info.translatorPath));
        road->translator = translator->isLoaded() ? translator : nullptr;
    }
    m_output.store(road);

    if (description->initMessages.isEmpty())
        return;
    // Reset first: an answer that arrives while the messages go out counts.
    m_sysExAnswer.consume();
    sendTexts(description->initMessages);
    // Blocks the calling thread until an answer comes or the time is up. The result is stored for
    // later use and does not stop the set-up.
    m_initAnswered.store(waitForInitAnswer(m_initAnswerWaitMs.load()));
}

bool MIDIDevice::waitForInitAnswer(int32_t ms)
{
    if (!m_sysExAnswer.isValid())
        return false;
    // A negative time counts as 0: the signal is checked once and the method returns. The steady
    // clock keeps the wait unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
    for (;;) {
        if (m_sysExAnswer.consume())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The rest is cut down to whole milliseconds, so one is added: 5.7 ms left counts as 5 and
        // poll waits up to 6. The result of poll is not needed, as an interruption or a timeout
        // just leads round the loop again.
        pollfd fd{m_sysExAnswer.fd(), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()) + 1);
    }
}

QVector<MIDIControlDescription> MIDIDevice::inputControls() const
{
    return m_description.load()->inputControls;
}

QVector<MIDIControlDescription> MIDIDevice::outputControls() const
{
    return m_description.load()->outputControls;
}

QVector<MIDIControlDescription> MIDIDevice::learnIgnoreControls() const
{
    return m_description.load()->learnIgnoreControls;
}

std::shared_ptr<MIDIDevice::MIDITranslator> MIDIDevice::translator() const
{
    // The caller gets shared ownership, so the translator lives on while in use even when
    // setDeviceInfo replaces it.
    return m_output.load()->translator;
}

void MIDIDevice::setClockInput(MidiBeatClockHandler* clockInput)
{
    // The old clock input is told before it is replaced, and outside the mutex, so it may call
    // back into this device. The reference taken here keeps it alive during that call. Null is
    // accepted and removes the clock input.
    vyr::ref_ptr<MidiBeatClockHandler> previous;
    {
        std::lock_guard<std::mutex> lock(m_clockMutex);
        previous = m_clockInput;
    }
    if (previous)
        previous->transport(3);
    std::lock_guard<std::mutex> lock(m_clockMutex);
    m_clockInput = vyr::ref_ptr<MidiBeatClockHandler>(clockInput);
}

// ---- input road

void MIDIDevice::receive(vyrMidiInDevice*, const vyrMidiMessage& message)
{
    if (message.isEmpty())
        return;
    if (!inputEnabled()) {
        // The answer to the init messages arrives while the handler keeps
        // input off; it still ends the wait.
        if (message.bytes[0] == 0xF0)
            m_sysExAnswer.signal();
        return;
    }
    // The local pointer keeps the translator alive through the call, even if another thread
    // publishes a new road meanwhile.
    const std::shared_ptr<MIDITranslator> translator = m_output.load()->translator;
    if (!translator || !translator->midiUsable()) {
        pushInput(message);
        return;
    }
    std::vector<vyrMidiMessage> results;
    int32_t resend = 0;
    translator->translateIncoming(message, results, &resend);
    // The results take the place of the message: one may become several, or none, in which case
    // nothing reaches the assignments.
    for (const vyrMidiMessage& m : results)
        pushInput(m);
    // Bit 0 asks for the outputs to be sent again, so 1 and 3 do and 2 does not. It is done after
    // the results have been pushed.
    if (resend & 1)
        resendOutputs();
}

void MIDIDevice::pushInput(const vyrMidiMessage& message)
{
    if (message.isEmpty())
        return;
    const uint8_t status = message.bytes[0];
    // System messages end in this block and are not queued: the clock needs its ticks at once, and
    // the tables hold nothing for them.
    if (status >= 0xF0) {
        vyr::ref_ptr<MidiBeatClockHandler> clock;
        {
            // The reference is taken under the lock and used outside it, so setClockInput can
            // exchange the clock input while a tick is being delivered.
            std::lock_guard<std::mutex> lock(m_clockMutex);
            clock = m_clockInput;
        }
        // Without a clock input these four fall through to the return below and do not pulse the
        // activity either.
        if (clock && (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC)) {
            switch (status) {
            case 0xF8: clock->clockTick(message.time, 0.0); break;
            case 0xFA: clock->transport(0); break;
            case 0xFC: clock->transport(1); break;
            default: clock->transport(2); break;
            }
            pulseActivity(true);
            return;
        }
        if (status == 0xF0)
            m_sysExAnswer.signal();
        return;
    }

    // The atomic flag spares ordinary messages the learn mutex. A message that learning has taken
    // stops here, so the control being learned does not also move its old target.
    if (m_learnArmed.load(std::memory_order_acquire) && learnHooks(message))
        return;

    std::lock_guard<std::mutex> bufferLock(m_bufferMutex);
    // The buffer may replace a waiting message by a newer one of the same control, which is right
    // for positions. A relative controller sends steps, and replacing one would lose movement, so
    // rebuildLocked marks those controls to be kept.
    bool keepAll = false;
    const int32_t channel = status & 0x0F;
    if ((status & 0xF0) == 0xB0 && message.size() > 1 && isDataByte(message.bytes[1]))
        keepAll = m_keepAllControlChange[channel][message.bytes[1]].load(std::memory_order_relaxed);
    else if ((status & 0xF0) == 0xE0)
        keepAll = m_keepAllPitchWheel[channel].load(std::memory_order_relaxed);
    switch (m_writeBuffer->add(message, keepAll)) {
    // A replaced message sits where an earlier one already woke the worker, so the worker is woken
    // only for an added one.
    case MIDIInputBuffer::Added:
        m_worker->wake();
        break;
    case MIDIInputBuffer::Replaced:
        break;
    // The device mutex is taken here while the buffer mutex is held. Code that holds the device
    // mutex must therefore never ask for the buffer mutex.
    default: {
        // Not lost: applied here and now.
        std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
        dispatchInput(message);
        break;
    }
    }
}

MIDIInputBuffer* MIDIDevice::swapInputBuffers()
{
    // After the swap the write buffer is the one the worker read last, and it is emptied for new
    // messages. The worker must be done with it before it calls again. Messages arriving during
    // its work go to the other buffer.
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    std::swap(m_writeBuffer, m_readBuffer);
    m_writeBuffer->reset();
    return m_readBuffer;
}

void MIDIDevice::handleWorkerMessage(const vyrMidiMessage& message)
{
    // Input may have been switched off after the message was queued, so the state is checked again
    // here.
    if (!inputEnabled())
        return;
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    dispatchInput(message);
}

int32_t MIDIDevice::pendingInput() const
{
    return m_worker ? m_worker->pendingCount() : 0;
}

// The caller holds m_deviceMutex, which keeps the tables and the assignments in them alive through
// the loops. A malformed message is dropped before any assignment sees it.
void MIDIDevice::dispatchInput(const vyrMidiMessage& message)
{
    if (!inputEnabled() || message.size() < 2)
        return;
    const uint8_t status = message.bytes[0];
    if (status < 0x80 || status >= 0xF0)
        return;
    // The data bytes index the tables of 128 slots, so a byte of 0x80 or more has to be stopped
    // here.
    for (int i = 1; i < message.size(); ++i) {
        if (!isDataByte(message.bytes[size_t(i)]))
            return;
    }
    const int32_t channel = status & 0x0F;
    const int32_t d1 = message.bytes[1];
    const bool full = message.size() >= 3;
    const int32_t d2 = full ? message.bytes[2] : 0;
    const double time = message.time;

    // Marks this thread as dispatching. An assignment that asks for a table rebuild from its
    // callback would otherwise wait for a mutex its own thread holds, or clear a list that is
    // being walked.
    m_dispatchThread.store(std::this_thread::get_id());
    bool known = true;
    switch (status & 0xF0) {
    case 0x90:
        if (!full) {
            known = false;
        } else if (d2 > 0) {
            // The tables choose by message kind and number. The channel is handed on, and the
            // assignment decides whether it is meant.
            for (MIDIInputAssignment* a : m_noteTable[d1])
                a->noteOn(channel, d1, d2, time);
        } else {
            // A note-on with velocity 0 means release in MIDI, so it is delivered as a note-off.
            for (MIDIInputAssignment* a : m_noteTable[d1])
                a->noteOff(channel, d1, 0, time);
        }
        break;
    case 0x80:
        for (MIDIInputAssignment* a : m_noteTable[d1])
            a->noteOff(channel, d1, d2, time);
        break;
    case 0xB0:
        if (!full) {
            known = false;
            break;
        }
        for (MIDIInputAssignment* a : m_controlChangeTable[d1])
            a->controlChange(channel, d1, d2, time);
        break;
    case 0xE0: {
        if (!full) {
            known = false;
            break;
        }
        // The second data byte holds the upper seven bits. Bytes 0 and 64 give 8192 / 16383, about
        // 0.50003, and 127 and 127 give 16383 / 16383, the upper end of the range 0 to 1.
        const float value = float(d2 * 128 + d1) * (1.0f / 16383.0f);
        for (MIDIInputAssignment* a : m_pitchWheelList)
            a->pitchWheel(channel, value, time);
        break;
    }
    case 0xA0:
        if (!full) {
            known = false;
            break;
        }
        for (MIDIInputAssignment* a : m_aftertouchTable[d1])
            a->aftertouch(channel, d1, d2);
        break;
    case 0xC0:
        // Program change and channel pressure have a single data byte, so these two cases do not
        // ask for a full message.
        for (MIDIInputAssignment* a : m_programChangeList)
            a->programChange(channel, d1);
        break;
    case 0xD0:
        for (MIDIInputAssignment* a : m_channelPressureList)
            a->channelPressure(channel, d1);
        break;
    default:
        known = false;
        break;
    }
    // The mark goes before the pending rebuild runs. The mutex is still held, hence rebuildLocked
    // and not rebuildAssignmentTables.
    m_dispatchThread.store(std::thread::id());
    if (m_rebuildPending) {
        m_rebuildPending = false;
        rebuildLocked();
    }
    // The activity is shown for any complete channel message, whether or not an assignment listens
    // to it.
    if (known)
        pulseActivity(true);
}

// ---- tables and lists

void MIDIDevice::rebuildAssignmentTables()
{
    // Only the dispatching thread can find its own id here, so the comparison holds without the
    // mutex. Any other thread goes on and waits for the dispatch to end.
    if (m_dispatchThread.load() == std::this_thread::get_id()) {
        // Asked from inside a dispatch (an assignment changed one of ours):
        // the dispatch rebuilds once it is done with the tables.
        m_rebuildPending = true;
        return;
    }
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    rebuildLocked();
}

// The caller holds m_deviceMutex. The tables are emptied and filled again from the settings, so a
// changed or removed assignment leaves no stale entry behind.
void MIDIDevice::rebuildLocked()
{
    for (int32_t i = 0; i < NumberCount; ++i) {
        m_controlChangeTable[i].clear();
        m_noteTable[i].clear();
        m_aftertouchTable[i].clear();
    }
    m_pitchWheelList.clear();
    m_programChangeList.clear();
    m_channelPressureList.clear();

    // The keep flags are collected locally because several assignments may share a control, and
    // one relative assignment among them is enough to keep its messages.
    bool keepCC[16][NumberCount] = {};
    bool keepPW[16] = {};
    // A negative input channel listens to all 16 channels and marks each of them; 16 or more marks
    // none.
    auto channelsOf = [](int32_t inputChannel, auto&& mark) {
        if (inputChannel < 0) {
            for (int32_t c = 0; c < 16; ++c)
                mark(c);
        } else if (inputChannel < 16) {
            mark(inputChannel);
        }
    };

    std::lock_guard<std::mutex> listLock(m_listMutex);
    for (MIDIInputAssignment* a : m_inputAssignments) {
        const MIDIInputSettings s = a->settings();
        const bool index1 = s.inputIndex1 >= 0 && s.inputIndex1 < NumberCount;
        const bool relative = s.controllerType == MIDIControllerType::Relative;
        switch (s.inputType) {
        case MIDIMessageKind::Note:
            if (index1)
                appendOnce(m_noteTable[s.inputIndex1], a);
            break;
        case MIDIMessageKind::NoteRange:
            // A range below one note matches nothing.
            if (index1 && s.noteRange >= 1) {
                // The range includes its first note and is cut at the top: index 36 with range 4
                // covers 36 to 39, and index 120 with range 16 ends at 127 instead of 135.
                const int32_t last = std::min(NumberCount - 1, s.inputIndex1 + s.noteRange - 1);
                for (int32_t n = s.inputIndex1; n <= last; ++n)
                    appendOnce(m_noteTable[n], a);
            }
            break;
        case MIDIMessageKind::ControlChange: {
            // A control change may use two controller numbers, and the assignment is entered under
            // both of them.
            const bool index2 = s.inputIndex2 >= 0 && s.inputIndex2 < NumberCount;
            if (index1)
                appendOnce(m_controlChangeTable[s.inputIndex1], a);
            if (index2)
                appendOnce(m_controlChangeTable[s.inputIndex2], a);
            if (relative) {
                channelsOf(s.inputChannel, [&](int32_t c) {
                    if (index1)
                        keepCC[c][s.inputIndex1] = true;
                    if (index2)
                        keepCC[c][s.inputIndex2] = true;
                });
            }
            break;
        }
        case MIDIMessageKind::PitchWheel:
            appendOnce(m_pitchWheelList, a);
            if (relative)
                channelsOf(s.inputChannel, [&](int32_t c) { keepPW[c] = true; });
            break;
        case MIDIMessageKind::Aftertouch:
            if (index1)
                appendOnce(m_aftertouchTable[s.inputIndex1], a);
            break;
        case MIDIMessageKind::ProgramChange:
            appendOnce(m_programChangeList, a);
            break;
        case MIDIMessageKind::ChannelPressure:
            appendOnce(m_channelPressureList, a);
            break;
        default:
            break;
        }
    }
    // Flag by flag, so a flag that stays set never reads clear to the pusher.
    for (int32_t c = 0; c < 16; ++c) {
        for (int32_t n = 0; n < NumberCount; ++n)
            m_keepAllControlChange[c][n].store(keepCC[c][n], std::memory_order_relaxed);
        m_keepAllPitchWheel[c].store(keepPW[c], std::memory_order_relaxed);
    }
}

MIDIInputAssignment* MIDIDevice::newInputAssignment(int32_t number)
{
    // The new assignment is in no list yet and belongs to the caller until appendInput takes it
    // over.
    return new ZorletTimer::Receiver<MIDIInputAssignment>(deviceNumber(), number, deviceName(), stateMap(), this,
                                                          timer());
}

MIDIOutputAssignment* MIDIDevice::newOutputAssignment(int32_t number)
{
    return new ZorletTimer::Receiver<MIDIOutputAssignment>(deviceNumber(), number, deviceName(), stateMap(), this,
                                                           timer());
}

void MIDIDevice::appendInput(MIDIInputAssignment* assignment)
{
    {
        // The list lock is released before the rebuild, which takes the device mutex and then the
        // list mutex. Keeping it would turn the lock order round. From here on the device owns the
        // assignment.
        std::lock_guard<std::mutex> lock(m_listMutex);
        m_inputAssignments.push_back(assignment);
    }
    rebuildAssignmentTables();
}

void MIDIDevice::applyOutputControl(MIDIOutputAssignment* output, int32_t kind, int32_t outputIndex,
                                    int32_t channel)
{
    MIDIControlDescription control;
    // A pitch wheel has no number, so its control is looked up under -1. Without a matching output
    // control the output stays as the caller configured it.
    if (!output || !findControl(kind, kind == MIDIControlKind::PitchWheel ? -1 : outputIndex, channel, false, control))
        return;
    if (AssignmentLearner* l = learner())
        l->applyNamedDefaultAssignment(output, control.templatePath);
    // The index is set after the template has been applied, so it holds whatever the template
    // brings along. Type and channel are taken as they are at that point.
    output->setOutput(output->outputType(), outputIndex, output->outputChannel());
}

namespace {

int32_t controlKindOfInput(int32_t inputType)
{
    switch (inputType) {
    case MIDIMessageKind::ControlChange: return MIDIControlKind::ControlChange;
    case MIDIMessageKind::PitchWheel: return MIDIControlKind::PitchWheel;
    // Note ranges and the remaining input types are looked up as notes.
    default: return MIDIControlKind::Note;
    }
}

} // namespace

MIDIInputAssignment* MIDIDevice::createInputAssignment(int32_t number, const MIDIControlDescription* description,
                                                       const QString& feedbackSourcePath)
{
    MIDIInputAssignment* a = newInputAssignment(number);
    // The assignment joins the list before it is set up, so the tables must be rebuilt at the end.
    // Without a description or a learner it is returned unconfigured, already owned by the device.
    appendInput(a);
    AssignmentLearner* l = learner();
    if (!description || !l)
        return a;
    switch (description->kind) {
    case MIDIControlKind::ControlChange:
        a->setMessage(MIDIMessageKind::ControlChange, description->number, -1, description->channel);
        break;
    case MIDIControlKind::Note:
        a->setMessage(MIDIMessageKind::Note, description->number, -1, description->channel);
        break;
    case MIDIControlKind::PitchWheel:
        a->setMessage(MIDIMessageKind::PitchWheel, description->number, -1, description->channel);
        break;
    default:
        break;
    }
    l->applyNamedDefaultAssignment(a, description->templatePath);
    // The feedback output takes number + 1 without checking it, so the caller must keep that
    // number free as well.
    if (description->outputIndex >= 0 && !feedbackSourcePath.isEmpty()) {
        MIDIOutputAssignment* o = newOutputAssignment(number + 1);
        o->setSourcePath(feedbackSourcePath);
        if (l->configureLearnedOutput(a, o, description->outputIndex, true)) {
            applyOutputControl(o, controlKindOfInput(a->inputType()), description->outputIndex, o->outputChannel());
            adoptOutputAssignment(o);
        } else {
            // The output was not adopted, so no list knows it and it can be deleted directly.
            delete o;
        }
    }
    rebuildAssignmentTables();
    return a;
}

// Takes the chosen assignments out of list, tables and learn selection and hands their ownership
// to the caller. The predicate runs with the device and list mutexes held, so it must not call
// anything that locks them, and the caller must hold neither. Holding the device mutex means no
// dispatch is using what is taken.
MIDIDevice::AssignmentList MIDIDevice::detachInputs(const std::function<bool(MIDIInputAssignment*)>& which)
{
    AssignmentList taken;
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    {
        std::lock_guard<std::mutex> listLock(m_listMutex);
        // The stable partition keeps the order of those that stay, which is also the order in
        // which they are called for a message.
        auto keep = std::stable_partition(m_inputAssignments.begin(), m_inputAssignments.end(),
                                          [&which](MIDIInputAssignment* a) { return !which(a); });
        taken.assign(keep, m_inputAssignments.end());
        m_inputAssignments.erase(keep, m_inputAssignments.end());
        std::lock_guard<std::mutex> learnLock(m_learnMutex);
        // The learn selection is a bare pointer into this list and would dangle once the
        // assignment is deleted. The armed flag has to follow it.
        if (std::find(taken.begin(), taken.end(), m_learn.selected) != taken.end()) {
            m_learn.selected = nullptr;
            updateLearnArmed();
        }
    }
    // The tables still point to what was taken, so they are rebuilt before the mutex is released.
    if (!taken.empty())
        rebuildLocked();
    return taken;
}

// Outputs are in no dispatch table, so the list mutex is enough. As for inputs, the predicate must
// not lock it and the caller owns the result.
std::vector<Assignment*> MIDIDevice::detachOutputs(const std::function<bool(Assignment*)>& which)
{
    std::vector<Assignment*> taken;
    std::lock_guard<std::mutex> lock(m_listMutex);
    auto keep = std::stable_partition(m_outputAssignments.begin(), m_outputAssignments.end(),
                                      [&which](Assignment* a) { return !which(a); });
    taken.assign(keep, m_outputAssignments.end());
    m_outputAssignments.erase(keep, m_outputAssignments.end());
    return taken;
}

void MIDIDevice::removeInputAssignment(MIDIInputAssignment* assignment)
{
    if (!assignment)
        return;
    for (MIDIInputAssignment* a : detachInputs([assignment](MIDIInputAssignment* a) { return a == assignment; }))
        dispose(a);
}

void MIDIDevice::dispose(Assignment* gone)
{
    ZorletTimer* t = timer();
    // Deletion happens at once on the owner thread, or when there is no timer to hand it to. From
    // any other thread the assignment waits in m_retired for the timer's idle call.
    if (!t || std::this_thread::get_id() == m_ownerThread) {
        delete gone;
        return;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_retiredMutex);
        // A queue that is not empty already has a drain on the way, so one posted call serves a
        // whole batch.
        first = m_retired.empty();
        m_retired.push_back(gone);
    }
    if (!first)
        return; // the drain posted before takes this one too
    // The posted call may run after the device is gone. It holds a weak token instead of a device
    // pointer and does nothing when the token has expired.
    std::weak_ptr<Token> token = m_token;
    t->postToIdle([token] {
        if (std::shared_ptr<Token> alive = token.lock())
            alive->device->deleteRetired();
    });
}

void MIDIDevice::deleteRetired()
{
    std::vector<Assignment*> gone;
    {
        std::lock_guard<std::mutex> lock(m_retiredMutex);
        // The queue is emptied under the lock and the deleting done outside it, so a destructor
        // that retires another assignment does not deadlock. That one finds an empty queue and
        // posts a new drain.
        gone.swap(m_retired);
    }
    for (Assignment* a : gone)
        delete a;
}

QList<MIDIInputAssignment*> MIDIDevice::inputAssignments() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    // The list is a copy but the pointers still belong to the device, so they are valid only until
    // their assignment is removed.
    return QList<MIDIInputAssignment*>(m_inputAssignments.begin(), m_inputAssignments.end());
}

bool MIDIDevice::removeAssignment(const QString& nodePath)
{
    // A node path names one assignment: its device and number.
    const AssignmentList inputs =
        detachInputs([&nodePath](MIDIInputAssignment* a) { return a->nodePath() == nodePath; });
    for (MIDIInputAssignment* a : inputs) {
        a->resetDestinationOnRemoval();
        dispose(a);
    }
    // Outputs are searched only when no input had the path. The result tells whether anything was
    // removed.
    if (!inputs.empty())
        return true;
    const std::vector<Assignment*> outputs =
        detachOutputs([&nodePath](Assignment* o) { return o->nodePath() == nodePath; });
    for (Assignment* o : outputs)
        dispose(o);
    return !outputs.empty();
}

void MIDIDevice::clearAssignments(bool all)
{
    // Without all, assignments that tell their expression are kept, and the same holds for the
    // outputs below.
    const AssignmentList inputs = all ? detachInputs([](MIDIInputAssignment*) { return true; })
                                      : detachInputs([](MIDIInputAssignment* a) { return !a->tellsExpression(); });
    for (MIDIInputAssignment* a : inputs) {
        // The destination is released and reset while the assignment still exists; after dispose
        // the pointer must not be used.
        a->releaseDestination();
        a->resetDestinationOnRemoval();
        dispose(a);
    }
    const std::vector<Assignment*> outputs = all ? detachOutputs([](Assignment*) { return true; })
                                                 : detachOutputs([](Assignment* o) { return !o->tellsExpression(); });
    for (Assignment* o : outputs)
        dispose(o);
}

MIDIOutputAssignment* MIDIDevice::createOutputAssignment(int32_t number, const MIDIControlDescription* description)
{
    auto* o = new ZorletTimer::Receiver<MIDIOutputAssignment>(deviceNumber(), number, deviceName(), stateMap(), this,
                                                              timer());
    if (description) {
        // Indexed by the control kind, in the order control change, note, pitch, number, text,
        // time. A kind outside the table leaves the output at its defaults, and the template is
        // applied all the same.
        static const int32_t typeOfKind[] = {MIDIOutputKind::ControlChange, MIDIOutputKind::NoteOnOff,
                                             MIDIOutputKind::PitchWheel,    MIDIOutputKind::Number,
                                             MIDIOutputKind::Text,          MIDIOutputKind::Time};
        if (description->kind >= 0 && description->kind < int32_t(std::size(typeOfKind)))
            o->setOutput(typeOfKind[description->kind], description->number, description->channel);
        if (AssignmentLearner* l = learner())
            l->applyNamedDefaultAssignment(o, description->templatePath);
    }
    // Adopted after the set-up, so other threads walking the output list do not meet it half
    // configured.
    adoptOutputAssignment(o);
    return o;
}

void MIDIDevice::adoptOutputAssignment(Assignment* output)
{
    if (!output)
        return;
    std::lock_guard<std::mutex> lock(m_listMutex);
    // From here on the device owns the output and deletes it through dispose or in the destructor.
    m_outputAssignments.push_back(output);
}

void MIDIDevice::removeOutputAssignment(Assignment* output)
{
    if (!output)
        return;
    for (Assignment* o : detachOutputs([output](Assignment* o) { return o == output; }))
        dispose(o);
}

QList<Assignment*> MIDIDevice::outputAssignmentList() const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    return QList<Assignment*>(m_outputAssignments.begin(), m_outputAssignments.end());
}

void MIDIDevice::resendOutputs()
{
    // Under the list lock, so no output is deleted while it sends.
    std::lock_guard<std::mutex> lock(m_listMutex);
    // conditionChanged runs with the list mutex held, so it must not add or remove outputs of this
    // device, which would wait for the same mutex.
    for (Assignment* o : m_outputAssignments)
        o->conditionChanged();
}

// ---- start-up period

void MIDIDevice::synchronize(bool resendOnly)
{
    // Without a timer nothing would ever end the period.
    const bool startup = !resendOnly && m_timerRef;
    // The period begins before the messages go out, so whatever they trigger on the controller
    // falls inside it.
    if (startup)
        setStartupPeriod(true);
    sendTexts(m_description.load()->synchronizeMessages);
    if (startup) {
        // The end is stored before the receiver is added, because tick does nothing while the end
        // is negative.
        m_startupPeriodEnd.store(m_timerRef->currentTime() + StartupPeriodSeconds);
        m_timerRef->addReceiver(this);
    }
}

void MIDIDevice::tick(double now, double, ZorletTimer* timer)
{
    const double end = m_startupPeriodEnd.load();
    if (end < 0.0)
        return;
    // The end was set on currentTime(), which trails the pass's audio time by
    // up to a buffer: read on the pass's time the period would end that much
    // early.
    if (!(end < (timer ? timer->currentTime() : now)))
        return;
    // The period is ended and the end time set back to -1 before the receiver is removed, so a
    // further tick returns at once.
    setStartupPeriod(false);
    m_startupPeriodEnd.store(-1.0);
    if (timer)
        timer->removeReceiver(this);
}

// ---- output road

void MIDIDevice::sendToPort(const OutputRoad& road, const vyrMidiMessage& message)
{
    if (road.port && !message.isEmpty())
        road.port->send(message);
}

void MIDIDevice::sendMessage(const vyrMidiMessage& message)
{
    if (message.isEmpty())
        return;
    // One snapshot serves the whole call, so translator and port belong together even if
    // setDeviceInfo publishes a new road meanwhile.
    const std::shared_ptr<const OutputRoad> road = m_output.load();
    std::vector<vyrMidiMessage> results;
    // When the translator takes the message, its results replace it, and an empty result sends
    // nothing. When it declines, the original goes out unchanged.
    if (road->translator && road->translator->translateOutgoing(message, results)) {
        for (const vyrMidiMessage& m : results)
            sendToPort(*road, m);
        return;
    }
    sendToPort(*road, message);
}

void MIDIDevice::sendTexts(const QVector<MIDIMessageText>& texts)
{
    // The messages pass the translator like any other. A text that cannot be read is sent as the
    // fallback of messageFromText, so one bad entry does not hold up those after it.
    for (const MIDIMessageText& item : texts)
        sendMessage(messageFromText(item));
}

void MIDIDevice::sendControlChange(int32_t channel, int32_t number, int32_t value)
{
    // -1 stands for no controller number. Nothing is sent then and no activity is shown.
    if (number == -1)
        return;
    sendMessage(vyrMidiMessage::controlChange(channel, number, value));
    pulseActivity(false);
}

void MIDIDevice::sendNoteOn(int32_t channel, int32_t note, int32_t velocity)
{
    sendMessage(vyrMidiMessage::noteOn(channel, note, velocity));
    pulseActivity(false);
}

void MIDIDevice::sendNoteOff(int32_t channel, int32_t note)
{
    vyrMidiMessage m = vyrMidiMessage::noteOff(channel, note);
    if (!m.isEmpty())
        m.bytes.push_back(0); // what the port sends anyway; a plug-in sees it too
    sendMessage(m);
    pulseActivity(false);
}

void MIDIDevice::sendPitchWheel(int32_t channel, float value)
{
    // The 14-bit value wraps outside 0..1, and a non-number has none.
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    sendMessage(vyrMidiMessage::pitchWheel(channel, v));
}

void MIDIDevice::sendAftertouch(int32_t channel, int32_t note, int32_t pressure)
{
    sendMessage(vyrMidiMessage::polyAftertouch(channel, note, pressure));
    pulseActivity(false);
}

void MIDIDevice::sendProgramChange(int32_t channel, int32_t program)
{
    sendMessage(vyrMidiMessage::programChange(channel, program));
    pulseActivity(false);
}

void MIDIDevice::sendChannelPressure(int32_t channel, int32_t value)
{
    sendMessage(vyrMidiMessage::channelPressure(channel, value));
    pulseActivity(false);
}

void MIDIDevice::sendClock()
{
    sendMessage(vyrMidiMessage::midiClock());
    pulseActivity(false);
}

void MIDIDevice::sendStart()
{
    sendMessage(vyrMidiMessage::midiStart());
    pulseActivity(false);
}

void MIDIDevice::sendStop()
{
    sendMessage(vyrMidiMessage::midiStop());
    pulseActivity(false);
}

void MIDIDevice::sendDisplay(const std::function<void(MIDITranslator&, std::vector<vyrMidiMessage>&)>& build)
{
    const std::shared_ptr<const OutputRoad> road = m_output.load();
    // A plain MIDI port has no message for display contents, so without a translator nothing is
    // sent and no activity shown.
    if (!road->translator)
        return;
    std::vector<vyrMidiMessage> results;
    // build runs within this call, so the senders below can capture their arguments by reference.
    build(*road->translator, results);
    // Display messages are the plug-in's own: they do not pass it again.
    for (const vyrMidiMessage& m : results)
        sendToPort(*road, m);
    pulseActivity(false);
}

void MIDIDevice::sendText(int32_t channel, int32_t index, const char* utf8Text)
{
    sendDisplay([&](MIDITranslator& t, std::vector<vyrMidiMessage>& out) {
        t.displayText(channel, index, utf8Text, out);
    });
}

void MIDIDevice::sendNumber(int32_t channel, int32_t index, float value)
{
    sendDisplay([&](MIDITranslator& t, std::vector<vyrMidiMessage>& out) {
        t.displayNumber(channel, index, value, out);
    });
}

void MIDIDevice::sendTime(int32_t channel, int32_t index, int32_t time0, int32_t time1, int32_t time2,
                          int32_t time3)
{
    const int32_t time[4] = {time0, time1, time2, time3};
    sendDisplay([&](MIDITranslator& t, std::vector<vyrMidiMessage>& out) {
        t.displayTime(channel, index, time, out);
    });
}

// ---- set-up texts

vyrMidiMessage MIDIDevice::messageFromText(const MIDIMessageText& item)
{
    // Built from no bytes, and returned for any text that does not parse, so callers get a message
    // in every case.
    const vyrMidiMessage fallback = buildSysExMessage(nullptr, 0);
    const QString& text = item.text;
    if (item.kind == MIDIMessageTextKind::ControlChange) {
        // "B0 07 7F": three two-digit bytes, nothing else.
        if (text.size() != 8)
            return fallback;
        uint8_t status = 0, number = 0, value = 0;
        // With a length of 8 the bytes stand at 0, 3 and 6; the characters between them are not
        // checked. A first byte of "92" becomes 0x92 | 0xB0 = 0xB2, a control change on the third
        // channel.
        const QString rest = text.right(5);
        if (!hexByte(text.left(2), status) || !hexByte(rest.left(2), number) || !hexByte(rest.right(2), value))
            return fallback;
        // The first byte gives the channel; the message is a control change whatever its high bits.
        return vyrMidiMessage(uint8_t(status | 0xB0), number, value, 0.0);
    }
    if (item.kind != MIDIMessageTextKind::SystemExclusive)
        return fallback;

    // The length of a text of two-digit bytes gives their number: "7E 00 06" has 8 characters, 8 /
    // 3 + 1 = 3 bytes. Shorter tokens can yield more bytes than that, and such a text is refused.
    const int capacity = text.size() / 3 + 1;
    std::vector<uint8_t> bytes;
    QString rest = text;
    for (;;) {
        int end;
        // Cuts off one token at a time at the next space. Two spaces in a row give an empty token,
        // and the whole text falls back. A single character left at the end stops the loop and is
        // not used: "7E 0" gives the one byte 7E.
        if (rest.size() > 2) {
            end = rest.indexOf(QLatin1Char(' '));
            if (end < 0)
                end = rest.size();
        } else if (rest.size() == 2) {
            end = 2;
        } else {
            break;
        }
        uint8_t b = 0;
        if (!hexByte(rest.left(end), b) || int(bytes.size()) >= capacity)
            return fallback;
        bytes.push_back(b);
        // Skips the token and its space. After the last token the start lies past the end, mid
        // gives an empty string, and the loop ends.
        rest = rest.mid(end + 1);
    }
    return buildSysExMessage(bytes.data(), int(bytes.size()));
}

// ---- action log

void MIDIDevice::writeActionLog(const QString& text)
{
    std::shared_ptr<SharedActionLog> log;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // The pointer is copied so that the file is written outside m_logMutex. The log stays open
        // for this write even if closeActionLog runs meanwhile.
        log = m_actionLog;
    }
    if (log)
        log->write(text.toUtf8() + '\n');
}

bool MIDIDevice::actionLogOpen() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_actionLog != nullptr;
}

bool MIDIDevice::openActionLog(const QString& filePath)
{
    QString error;
    // The new log is opened before the old one is let go. A failure therefore keeps the current
    // log, and opening the same path again finds the running one instead of truncating it.
    std::shared_ptr<SharedActionLog> log = SharedActionLog::open(filePath, &error);
    if (!log) {
        qWarning().noquote() << "MIDI device" << deviceName() << ": cannot write the action log" << filePath << ":"
                             << error;
        return false;
    }
    // Holds the previous log until the method returns, so a file that closes with it does so
    // outside the mutex.
    std::shared_ptr<SharedActionLog> old;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        old = std::move(m_actionLog);
        m_actionLog = std::move(log);
    }
    return true;
}

void MIDIDevice::closeActionLog()
{
    std::shared_ptr<SharedActionLog> old;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        // Only this device's share is given up; the file stays open while another device uses it.
        // The release happens at the end of the method, outside the mutex.
        old = std::move(m_actionLog);
    }
}

// ---- learning

namespace {

QString comparable(const QString& path, bool neutral)
{
    // With neutral set, paths that differ only in what deckNeutralPath removes compare as equal.
    return neutral ? Assignment::deckNeutralPath(path) : path;
}

struct InputKey
{
    int32_t type, channel, first, last;
};

InputKey inputKeyOf(const MIDIInputSettings& s)
{
    // A range is given the type of a single note, so the two can conflict: index 36 with range 4
    // covers 36 to 39 and meets a single note 38. The second index plays no part in the key.
    const int32_t type = s.inputType == MIDIMessageKind::NoteRange ? MIDIMessageKind::Note : s.inputType;
    const int32_t last = s.inputType == MIDIMessageKind::NoteRange ? s.inputIndex1 + s.noteRange - 1 : s.inputIndex1;
    return {type, s.inputChannel, s.inputIndex1, last};
}

InputKey outputKeyOf(const MIDIOutputAssignment& o)
{
    const MIDIOutputSettings s = o.settings();
    // The note output types are treated as one, so a range and an on/off output on the same note
    // are found to conflict.
    const bool note = s.outputType == MIDIOutputKind::NoteOnOff || s.outputType == MIDIOutputKind::NoteRange;
    const int32_t last = s.outputType == MIDIOutputKind::NoteRange ? s.outputIndex + s.noteRange - 1 : s.outputIndex;
    return {note ? int32_t(MIDIOutputKind::NoteOn) : s.outputType, s.outputChannel, s.outputIndex, last};
}

bool conflicts(const InputKey& given, const InputKey& other)
{
    // The spans overlap unless one ends before the other begins: 36 to 39 meets 39 to 40 but not
    // 40 to 41. The channel test is one-sided: an existing assignment on channel -1 conflicts with
    // any given channel, while a given -1 meets only another -1.
    return other.type == given.type && (other.channel == given.channel || other.channel == -1)
        && !(other.last < given.first || given.last < other.first);
}

bool sameConditions(const Assignment& other, const Assignment::Conditions& given)
{
    const Assignment::Conditions mine = other.conditions();
    return Assignment::conditionsContained(*mine, *given);
}

bool isSnapshotFeedback(const OutputAssignment& o)
{
    // The comparison with 0 leaves out a path that begins with the word; it has to stand further
    // in.
    return o.sourcePath().indexOf(QLatin1String("Snapshots")) > 0;
}

} // namespace

void MIDIDevice::updateLearnArmed()
{
    // The caller holds m_learnMutex and calls this after changing any of the three states. The
    // release store pairs with the acquire load in pushInput, which checks the flag before every
    // channel message.
    m_learnArmed.store(m_learn.destination || m_learn.button || m_learn.selected, std::memory_order_release);
}

void MIDIDevice::setLearnTarget(const QString& destinationPath, const QString& shiftDestinationPath,
                                const QString& feedbackSourcePath, int32_t nextAssignmentNumber, int32_t learnKind,
                                int32_t buttonLearnMode)
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    // An empty destination ends this kind of learning. The next number is left as it was, so
    // numbering carries on.
    if (!destinationPath.isEmpty()) {
        m_learn.destination = true;
        m_learn.path = destinationPath;
        m_learn.shiftPath = shiftDestinationPath;
        m_learn.feedbackPath = feedbackSourcePath;
        m_learn.nextNumber = nextAssignmentNumber;
        m_learn.kind = learnKind;
        m_learn.buttonMode = buttonLearnMode;
    } else {
        m_learn.destination = false;
        m_learn.path.clear();
        m_learn.shiftPath.clear();
        m_learn.feedbackPath.clear();
        m_learn.kind = LearnKind::Any;
        m_learn.buttonMode = 0;
    }
    updateLearnArmed();
}

void MIDIDevice::stopLearning()
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    // Ends destination learning alone. A button target or a selected assignment keeps the device
    // armed.
    m_learn.destination = false;
    m_learn.path.clear();
    updateLearnArmed();
}

void MIDIDevice::setButtonLearnTarget(const QString& path, int32_t nextAssignmentNumber)
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    // An empty path disarms button learning and keeps the number reached so far.
    m_learn.button = !path.isEmpty();
    m_learn.buttonPath = path;
    if (!path.isEmpty())
        m_learn.nextButtonNumber = nextAssignmentNumber;
    updateLearnArmed();
}

void MIDIDevice::selectLearnAssignment(AssignmentTranslator* translator, int32_t deviceKind)
{
    if (deviceKind != LearnDeviceKind::MIDI)
        return;
    // Under the device mutex no assignment is deleted: the previous selection
    // lives while its flag is cleared.
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    MIDIInputAssignment* previous = nullptr;
    {
        std::lock_guard<std::mutex> learnLock(m_learnMutex);
        // The old selection is taken out under the learn mutex, but its flag is cleared after that
        // lock is released, because the assignment may call back.
        previous = m_learn.selected;
        m_learn.selected = nullptr;
        updateLearnArmed();
    }
    // The flag alone: the learner already moved on, telling it again would
    // call back into this selection.
    if (previous && previous->learn())
        previous->setLearnFlag(false);
    // A null translator just ends the selection.
    if (!translator)
        return;
    std::lock_guard<std::mutex> listLock(m_listMutex);
    // The learner names a translator, and the input that owns it is searched for on this device.
    // When it belongs to another device, nothing is selected here.
    for (MIDIInputAssignment* a : m_inputAssignments) {
        if (a->ownsTranslator(translator)) {
            std::lock_guard<std::mutex> learnLock(m_learnMutex);
            m_learn.selected = a;
            updateLearnArmed();
            return;
        }
    }
}

bool MIDIDevice::destinationLearnActive() const
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    return m_learn.destination;
}

bool MIDIDevice::buttonLearnActive() const
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    return m_learn.button;
}

MIDIInputAssignment* MIDIDevice::selectedLearnAssignment() const
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    return m_learn.selected;
}

int32_t MIDIDevice::nextLearnNumber() const
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    return m_learn.nextNumber;
}

int32_t MIDIDevice::nextButtonLearnNumber() const
{
    std::lock_guard<std::mutex> lock(m_learnMutex);
    return m_learn.nextButtonNumber;
}

MIDIDevice::LearnMessage MIDIDevice::learnMessageOf(const vyrMidiMessage& message)
{
    LearnMessage m;
    // Messages of two bytes, such as program change and channel pressure, cannot be learned. They
    // return the untouched default, whose negative kind the learn methods refuse.
    if (message.size() < 3 || !isDataByte(message.bytes[1]) || !isDataByte(message.bytes[2]))
        return m;
    m.channel = message.bytes[0] & 0x0F;
    switch (message.bytes[0] & 0xF0) {
    case 0xB0:
        m.kind = MIDIControlKind::ControlChange;
        m.number = message.bytes[1];
        break;
    case 0xE0:
        m.kind = MIDIControlKind::PitchWheel;
        break;
    case 0x90:
        // A note-on of velocity 0 is a release.
        if (message.bytes[2] > 0) {
            m.kind = MIDIControlKind::Note;
            m.number = message.bytes[1];
        }
        break;
    default:
        break;
    }
    return m;
}

bool MIDIDevice::learnHooks(const vyrMidiMessage& message)
{
    const LearnMessage m = learnMessageOf(message);
    bool destination = false, selected = false, button = false;
    {
        // The states are read together and the lock is released, because the learn methods below
        // take the same mutex again.
        std::lock_guard<std::mutex> lock(m_learnMutex);
        destination = m_learn.destination;
        selected = m_learn.selected != nullptr;
        button = m_learn.button;
    }
    // The first method that accepts the message ends the search, so destination learning goes
    // before the selected assignment and that before the button. A message nobody takes goes on to
    // the normal input road.
    if (destination && learnToDestination(m))
        return true;
    if (selected && learnIntoSelected(m))
        return true;
    return button && learnButton(m);
}

bool MIDIDevice::findControl(int32_t kind, int32_t number, int32_t channel, bool input,
                             MIDIControlDescription& out) const
{
    const std::shared_ptr<const MIDIDeviceInfo> info = m_description.load();
    for (const MIDIControlDescription& c : input ? info->inputControls : info->outputControls) {
        // The number must match exactly, while a described channel below 0 fits any channel. The
        // first match in list order wins, so an entry for one channel must stand before a general
        // one.
        if (c.kind == kind && c.number == number && (c.channel == channel || c.channel < 0)) {
            out = c;
            return true;
        }
    }
    return false;
}

bool MIDIDevice::isLearnIgnored(const LearnMessage& m) const
{
    if (m.kind < 0)
        return false;
    const std::shared_ptr<const MIDIDeviceInfo> info = m_description.load();
    for (const MIDIControlDescription& c : info->learnIgnoreControls) {
        // Unlike findControl, a negative number matches as well, so one entry can exclude a whole
        // kind of control on a channel.
        if (c.kind == m.kind && (c.number == m.number || c.number < 0) && (c.channel == m.channel || c.channel < 0))
            return true;
    }
    return false;
}

// Tells whether an assignment that tells its expression already listens to this control.
// Destination learning leaves such a control alone, and the message goes on to the assignment.
bool MIDIDevice::matchesToldAssignment(const LearnMessage& m) const
{
    std::lock_guard<std::mutex> lock(m_listMutex);
    for (MIDIInputAssignment* a : m_inputAssignments) {
        if (!a->tellsExpression())
            continue;
        const MIDIInputSettings s = a->settings();
        if (s.inputChannel >= 0 && s.inputChannel != m.channel)
            continue;
        const bool matches = (m.kind == MIDIControlKind::ControlChange && s.inputType == MIDIMessageKind::ControlChange
                              && s.inputIndex1 == m.number)
            || (m.kind == MIDIControlKind::PitchWheel && s.inputType == MIDIMessageKind::PitchWheel)
            || (m.kind == MIDIControlKind::Note && s.inputType == MIDIMessageKind::Note && s.inputIndex1 == m.number);
        if (matches)
            return true;
    }
    return false;
}

int32_t MIDIDevice::takeNumber(int32_t& next) const
{
    // Numbers in use are skipped: from 7, with 7 and 8 taken, the result is 9 and next becomes 10.
    // The number is not reserved until an assignment with it exists, so the caller passes the same
    // counter for each further one.
    while (assignmentNumberInUse(stateMap(), deviceNumber(), next) && next < std::numeric_limits<int32_t>::max())
        ++next;
    return next++;
}

namespace {

struct LearnKinds
{
    int32_t inputType;
    const char* tag;
    const char* shiftTag;
};

LearnKinds learnKindsOf(int32_t controlKind)
{
    // The tags name the default set-up applied to a learned control, the shift tag that of its
    // shifted partner. Kinds other than control change and pitch are treated as notes.
    switch (controlKind) {
    case MIDIControlKind::ControlChange: return {MIDIMessageKind::ControlChange, "CCAssignment", "ShiftCCAssignment"};
    case MIDIControlKind::PitchWheel: return {MIDIMessageKind::PitchWheel, "PitchAssignment", "ShiftPitchAssignment"};
    default: return {MIDIMessageKind::Note, "NoteAssignment", "ShiftNoteAssignment"};
    }
}

QString valueClassOf(MIDIInputAssignment* a)
{
    const TargetController c = a ? a->destinationController(false) : TargetController();
    // The class name helps to choose the default set-up. Without a destination controller it is
    // empty.
    return c ? QLatin1String(c->valueClassName()) : QString();
}

// The button learn modes make a learned button step its destination.
void applyButtonMode(MIDIInputAssignment* a, int32_t interaction)
{
    // Null is accepted, so the caller can pass the shifted assignment without checking whether
    // there is one. A control that did not become a button is left alone.
    if (!a || a->controllerType() != MIDIControllerType::Button)
        return;
    a->setButtonInteraction(interaction);
    a->setIncDecResolution(1.0f);
    a->fitRangeToDestination();
}

} // namespace

// Builds up to two inputs and two outputs in owning pointers and hands them to the device only at
// the end. A return before that deletes them and leaves lists, tables and numbers as they were.
// False lets the message go on to the other learn methods or the normal input.
bool MIDIDevice::learnToDestination(const LearnMessage& m)
{
    AssignmentLearner* l = learner();
    if (!l || !inputEnabled() || m.kind < 0 || matchesToldAssignment(m) || isLearnIgnored(m))
        return false;
    LearnState st;
    {
        std::lock_guard<std::mutex> lock(m_learnMutex);
        // The rest works on a copy, so the learn mutex is not held while the learner and the
        // assignments are called. Learning may have ended since learnHooks looked, hence the check
        // below.
        st = m_learn;
    }
    if (!st.destination)
        return false;
    // A continuous target does not take notes, and a button target takes nothing but notes.
    if ((m.kind == MIDIControlKind::Note && st.kind == LearnKind::Continuous)
        || (m.kind != MIDIControlKind::Note && st.kind == LearnKind::Buttons))
        return false;

    int32_t next = st.nextNumber;
    std::unique_ptr<MIDIInputAssignment> a(newInputAssignment(takeNumber(next)));
    a->setDestinationPath(st.path);
    std::unique_ptr<MIDIInputAssignment> b;
    if (!st.shiftPath.isEmpty()) {
        b.reset(newInputAssignment(takeNumber(next)));
        b->setDestinationPath(st.shiftPath);
    }
    // Without a property and its translator there is nothing to drive, so the message is not used
    // up.
    const vyr::ref_ptr<Property> target = a->destinationProperty();
    if (!target || !target->translator())
        return false;

    const LearnKinds kinds = learnKindsOf(m.kind);
    // A pitch wheel has no number. -1 also is what the device description is searched for below.
    const int32_t index = m.kind == MIDIControlKind::PitchWheel ? -1 : m.number;
    a->setMessage(kinds.inputType, index, -1, m.channel);
    if (b)
        b->setMessage(kinds.inputType, index, -1, m.channel);
    const bool completedA =
        l->applyDefaultAssignment(a.get(), QLatin1String(kinds.tag), st.path, valueClassOf(a.get())) != nullptr;
    // A shifted half that finds no set-up is dropped on its own and the plain half is still
    // learned. The number it took stays used.
    const bool completedB = b
        && l->applyDefaultAssignment(b.get(), QLatin1String(kinds.shiftTag), st.shiftPath, valueClassOf(b.get()))
            != nullptr;
    if (!completedA)
        return false; // nothing learned: the numbers stay, the message goes on
    if (!completedB)
        b.reset();

    std::unique_ptr<MIDIOutputAssignment> o, o2;
    MIDIControlDescription description;
    // When the device file describes this control, its named template is applied over the default
    // set-up, and it may bring a feedback output as well.
    if (findControl(m.kind, index, m.channel, true, description)) {
        l->applyNamedDefaultAssignment(a.get(), description.templatePath);
        if (b)
            l->applyNamedDefaultAssignment(b.get(), description.templatePath);
        if (description.outputIndex >= 0) {
            // A given feedback path leads to a single output that shows it. Without one each input
            // gets an output showing its own destination.
            const bool explicitOutput = !st.feedbackPath.isEmpty();
            o.reset(newOutputAssignment(takeNumber(next)));
            o->setSourcePath(explicitOutput ? st.feedbackPath : a->destinationPath());
            if (l->configureLearnedOutput(a.get(), o.get(), description.outputIndex, explicitOutput))
                applyOutputControl(o.get(), m.kind, description.outputIndex, o->outputChannel());
            else
                o.reset();
            if (b && !explicitOutput) {
                o2.reset(newOutputAssignment(takeNumber(next)));
                // The shifted lamp shows what the shifted control drives.
                o2->setSourcePath(b->destinationPath());
                if (l->configureLearnedOutput(b.get(), o2.get(), description.outputIndex, false))
                    applyOutputControl(o2.get(), m.kind, description.outputIndex, o2->outputChannel());
                else
                    o2.reset();
            }
        }
        // One deck side serves all the assignments of this control, so inputs and lamps switch
        // decks together.
        const int32_t side = l->learnedDeckSide(description.deckSide, st.path);
        for (Assignment* x : {static_cast<Assignment*>(a.get()), static_cast<Assignment*>(b.get()),
                              static_cast<Assignment*>(o.get()), static_cast<Assignment*>(o2.get())})
            if (x)
                x->setAutoDeckSwitch(side);
    }

    // Mode 1 steps down and mode 2 steps up. Modes 3 and 4 use both halves: 3 steps up and down
    // with shift, 4 steps down and up with shift.
    if (st.buttonMode >= 1 && st.buttonMode <= 4) {
        const bool aDown = st.buttonMode == 1 || st.buttonMode == 4;
        applyButtonMode(a.get(), aDown ? ButtonInteractionType::DecValue : ButtonInteractionType::IncValue);
        if (st.buttonMode == 3)
            applyButtonMode(b.get(), ButtonInteractionType::DecValue);
        else if (st.buttonMode == 4)
            applyButtonMode(b.get(), ButtonInteractionType::IncValue);
    }

    // The old assignments go before the new ones are appended. Both halves listen to the same
    // message, so if b were in the list already it would be removed as a conflict of a.
    removeConflictingAssignments(a.get(), RemoveAll);
    if (o)
        removeConflictingAssignments(o.get(), RemoveAll);
    // Both halves react to one control, and the Shift condition decides which of them acts. A
    // single assignment gets no condition and works whether or not shift is held.
    if (b) {
        b->addCondition(QStringLiteral("Shift"));
        b->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
        a->addCondition(QStringLiteral("Shift"));
        a->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Released"));
        if (o2) {
            o2->addCondition(QStringLiteral("Shift"));
            o2->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
            if (o) {
                o->addCondition(QStringLiteral("Shift"));
                o->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Released"));
            }
        }
    }
    // Ownership passes to the device here, and the assignment becomes live for the worker. Its
    // conditions had to be set before this.
    appendInput(a.release());
    if (b)
        appendInput(b.release());
    // Both are released before either is used. After adoption conditionChanged makes the output
    // send, as in resendOutputs, so the lamp shows the current state without waiting for a change.
    MIDIOutputAssignment* outputs[] = {o.release(), o2.release()};
    for (MIDIOutputAssignment* x : outputs) {
        if (x) {
            adoptOutputAssignment(x);
            x->conditionChanged();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_learnMutex);
        // Stored on success only, so a message that taught nothing uses up no numbers.
        m_learn.nextNumber = next;
    }
    if (!description.name.isEmpty())
        l->setControlClearName(description.name);
    // The learner is told last, with none of this device's mutexes held, since it may call back to
    // end the learning here.
    l->endLearning(false);
    return true;
}

bool MIDIDevice::learnIntoSelected(const LearnMessage& m)
{
    if (m.kind < 0)
        return false;
    AssignmentLearner* l = learner();
    std::vector<MIDIInputAssignment*> removed;
    {
        // Holds the selection alive; the table rebuilds it asks for wait for the end.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        MIDIInputAssignment* a = nullptr;
        {
            std::lock_guard<std::mutex> learnLock(m_learnMutex);
            // Read again under the device mutex: the selection may have been removed after
            // learnHooks saw it.
            a = m_learn.selected;
        }
        if (!a)
            return false;
        // Pretends to be dispatching. A rebuild that the changes below ask for is then only noted,
        // where it would otherwise wait for the device mutex held by this very thread.
        m_dispatchThread.store(std::this_thread::get_id());
        const LearnKinds kinds = learnKindsOf(m.kind);
        const int32_t index = m.kind == MIDIControlKind::PitchWheel ? -1 : m.number;
        a->setMessage(kinds.inputType, index, -1, m.channel);
        MIDIControlDescription description;
        if (l && findControl(m.kind, index, m.channel, true, description))
            l->applyNamedDefaultAssignment(a, description.templatePath);
        // The flag alone is cleared here; the learner is told at the end, once the locks are
        // released.
        a->setLearnFlag(false);
        // The conflicts go (mode 0) with the device mutex already held.
        {
            // removeConflictingAssignments cannot be used at this point, as detachInputs would
            // lock the device mutex a second time. The key is taken after the new message is set,
            // so it describes the learned control.
            std::lock_guard<std::mutex> listLock(m_listMutex);
            const InputKey key = inputKeyOf(a->settings());
            auto conflicting = [&](MIDIInputAssignment* other) {
                return other != a && conflicts(key, inputKeyOf(other->settings()));
            };
            auto keep = std::stable_partition(m_inputAssignments.begin(), m_inputAssignments.end(),
                                              [&](MIDIInputAssignment* x) { return !conflicting(x); });
            removed.assign(keep, m_inputAssignments.end());
            m_inputAssignments.erase(keep, m_inputAssignments.end());
        }
        m_dispatchThread.store(std::thread::id());
        // The rebuild below covers every request noted meanwhile, so the note is cleared to avoid
        // doing it twice.
        m_rebuildPending = false;
        rebuildLocked();
    }
    // The removed ones are in neither list nor tables any more, so they are released and disposed
    // of without the device mutex.
    for (MIDIInputAssignment* x : removed) {
        x->releaseDestination();
        dispose(x);
    }
    if (l)
        l->dedicatedLearnDone();
    notifyAssignmentsChanged();
    return true;
}

bool MIDIDevice::learnButton(const LearnMessage& m)
{
    AssignmentLearner* l = learner();
    // A pitch wheel cannot act as a button, so only control changes and notes are taken.
    if (!l || !inputEnabled() || (m.kind != MIDIControlKind::ControlChange && m.kind != MIDIControlKind::Note))
        return false;
    LearnState st;
    {
        std::lock_guard<std::mutex> lock(m_learnMutex);
        st = m_learn;
    }
    if (!st.button)
        return false;
    // What earlier messages taught for this target is deleted first, before the new assignment
    // exists, so that it cannot be deleted along with them.
    l->deleteLearnTargetAssignments();
    int32_t next = st.nextButtonNumber;
    MIDIInputAssignment* a = newInputAssignment(takeNumber(next));
    a->setDestinationPath(st.buttonPath);
    a->setMessage(m.kind == MIDIControlKind::ControlChange ? MIDIMessageKind::ControlChange : MIDIMessageKind::Note,
                  m.number, -1, m.channel);
    // The control is made a button that acts while it is held, without repeat and without
    // switching decks, whatever kind of message it sends.
    a->setControllerType(MIDIControllerType::Button);
    a->setButtonInteraction(ButtonInteractionType::HoldAction);
    a->setAutoRepeat(false);
    a->setAutoDeckSwitch(0);
    // Only told assignments with the same conditions give way. Others on this control stay, so it
    // can still have a function outside the learned one.
    removeConflictingAssignments(a, RemoveToldWithSameConditions);
    a->setTellExpression(true);
    appendInput(a);
    {
        std::lock_guard<std::mutex> lock(m_learnMutex);
        // The counter is written back after the assignment has been appended, so the next button
        // starts behind the number taken here.
        m_learn.nextButtonNumber = next;
    }
    l->endSnapshotLearning(false);
    return true;
}


// ---- removal by destination and by conflict

void MIDIDevice::removeAssignmentsForDestination(const QString& destinationPath, const QString& shiftDestinationPath,
                                                 const QString& feedbackSourcePath)
{
    const AssignmentList inputs = detachInputs([&](MIDIInputAssignment* a) {
        // An assignment that switches decks by itself serves both sides, so its path is compared
        // without the deck. For any other the deck has to agree.
        const bool neutral = a->autoDeckSwitch() != 0;
        const QString own = comparable(a->destinationPath(), neutral);
        // The shifted path counts only for an assignment with Shift pressed, so one that drives
        // the same destination without shift stays. Empty paths match nothing.
        return (!destinationPath.isEmpty() && comparable(destinationPath, neutral) == own)
            || (!shiftDestinationPath.isEmpty() && comparable(shiftDestinationPath, neutral) == own
                && a->hasCondition(QStringLiteral("Shift"), QStringLiteral("Pressed")));
    });
    for (MIDIInputAssignment* a : inputs) {
        a->releaseDestination();
        dispose(a);
    }
    const std::vector<Assignment*> outputs = detachOutputs([&](Assignment* x) {
        // The list holds general assignments, and those without a source path are left alone.
        auto* o = dynamic_cast<OutputAssignment*>(x);
        if (!o)
            return false;
        const bool neutral = o->autoDeckSwitch() != 0;
        const QString own = comparable(o->sourcePath(), neutral);
        // An output goes when it shows the destination itself or the separate feedback source.
        return (!destinationPath.isEmpty() && comparable(destinationPath, neutral) == own)
            || (!feedbackSourcePath.isEmpty() && comparable(feedbackSourcePath, neutral) == own);
    });
    for (Assignment* o : outputs)
        dispose(o);
    // Told once, after everything is detached, and only when something was removed.
    if (!inputs.empty() || !outputs.empty())
        notifyAssignmentsChanged();
}

void MIDIDevice::removeAssignmentsWithPath(const QString& path)
{
    // An empty path would match every assignment that has no destination yet, so it removes
    // nothing.
    if (path.isEmpty())
        return;
    // The path is compared as it is, deck included, in contrast to
    // removeAssignmentsForDestination.
    for (MIDIInputAssignment* a : detachInputs([&](MIDIInputAssignment* a) { return a->destinationPath() == path; }))
        dispose(a);
    for (Assignment* o : detachOutputs([&](Assignment* x) {
             auto* o = dynamic_cast<OutputAssignment*>(x);
             return o && o->sourcePath() == path;
         }))
        dispose(o);
}

void MIDIDevice::removeConflictingAssignments(MIDIInputAssignment* assignment, int32_t mode)
{
    if (!assignment)
        return;
    // Key and conditions are read once before the detaching, since the predicate runs under the
    // locks for each assignment in the list.
    const InputKey key = inputKeyOf(assignment->settings());
    const Assignment::Conditions given = assignment->conditions();
    const AssignmentList removed = detachInputs([&](MIDIInputAssignment* a) {
        // The assignment itself is spared, so the method works whether or not it is in the list
        // already.
        if (a == assignment || !conflicts(key, inputKeyOf(a->settings())))
            return false;
        // The mode decides how far a conflict reaches: all of them, those with the same
        // conditions, or a choice that depends on whether the assignment tells its expression. An
        // unknown mode removes nothing.
        switch (mode) {
        case RemoveAll: return true;
        case RemoveSameConditions: return sameConditions(*a, given);
        case KeepToldWithOtherConditions: return !a->tellsExpression() || sameConditions(*a, given);
        case RemoveToldWithSameConditions: return a->tellsExpression() && sameConditions(*a, given);
        default: return false;
        }
    });
    for (MIDIInputAssignment* a : removed) {
        // The destination is released only when the control is taken over completely. In the other
        // modes the assignment is disposed of without it.
        if (mode == RemoveAll)
            a->releaseDestination();
        dispose(a);
    }
}

void MIDIDevice::removeConflictingAssignments(MIDIOutputAssignment* assignment, int32_t mode)
{
    if (!assignment)
        return;
    const InputKey key = outputKeyOf(*assignment);
    const Assignment::Conditions given = assignment->conditions();
    const std::vector<Assignment*> removed = detachOutputs([&](Assignment* x) {
        // Outputs of another class have no MIDI key to compare and so never count as a conflict.
        auto* o = dynamic_cast<MIDIOutputAssignment*>(x);
        if (!o || o == assignment || !conflicts(key, outputKeyOf(*o)))
            return false;
        switch (mode) {
        case RemoveAll: return true;
        case RemoveSameConditions: return sameConditions(*o, given);
        // For outputs, feedback from a snapshot path takes the part that told assignments have
        // among the inputs, so the same mode can be used for both sides of a control.
        case KeepToldWithOtherConditions: return !isSnapshotFeedback(*o) || sameConditions(*o, given);
        case RemoveToldWithSameConditions: return isSnapshotFeedback(*o) && sameConditions(*o, given);
        default: return false;
        }
    });
    for (Assignment* o : removed)
        dispose(o);
}
