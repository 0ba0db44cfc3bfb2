#pragma once
// One MIDI controller as a controller device: its input port and, when it
// has one, the output port paired with it. Messages from the port pass the
// device's translator plug-in, are coalesced in a double input buffer and
// applied by the device's worker thread to its input assignments; feedback,
// set-up messages and beat clock leave through the output road.
//
//   ZorletTimer::Receiver<MIDIDevice> device(3, "Mixer", map, learner, timer, editor, handler);
//   device.setInputEnabled(false);
//   device.setDeviceInfo(info);                      // sends the init messages
//   MIDIInputAssignment* a = device.createInputAssignment(2, nullptr, QString());
//   a->setMessage(MIDIMessageKind::ControlChange, 7, -1, 0);
//   device.rebuildAssignmentTables();
//   device.setInputEnabled(true);
//   device.receive(port, message);                   // from the port's thread
//
// Threads: receive on the port's delivery thread (one at a time); the
// worker dispatches; the sends from any thread (the worker, the threads that
// change fed-back properties, the beat clock); setDeviceInfo, synchronize,
// the assignment lists and the destructor on the owner's (main) thread.
// Dispatch and the table rebuild share the device mutex; the buffer mutex
// comes first when both are taken. The lists change under a list lock taken
// after the device mutex; an assignment is deleted only after it has left
// the tables, outside both, so no dispatch ever reaches a deleted one.
// Whoever feeds receive stops doing so before it deletes the device.

#include "controllers/ControllerDevice.h"
#include "controllers/MIDIDeviceInfo.h"
#include "controllers/MIDIWorkerThread.h"
#include "controllers/SharedSnapshot.h"
#include "core/ZorletTimer.h"
#include "devices/vyrMidiInDevice.h"
#include "devices/vyrMidiMessage.h"
#include "devices/vyrMidiOutDevice.h"
#include "engine/MidiBeatClockHandler.h"
#include "engine/MidiBeatClockSender.h"
#include "platform/AutoResetEvent.h"
#include "state/refcounted.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Assignment;
class ControllerDeviceHandler;
class MIDIInputAssignment;
class MIDIInputBuffer;
class MIDIOutputAssignment;

class MIDIDevice : public ControllerDevice,
                   public MidiBeatClockSender,
                   public MIDIWorkerThreadListener,
                   public ZorletTimer::TimeReceiver
{
public:
    class MIDITranslator;

    static constexpr int32_t InitAnswerWaitMs = 1000;
    static constexpr double StartupPeriodSeconds = 4.0;
    static constexpr int32_t WorkerStopTimeoutMs = 60000;
    static constexpr const char* ActionLogName = "MIDIActions.log";

    // learner, timer, editor and handler may be null. Starts the worker.
    // Built as ZorletTimer::Receiver<MIDIDevice> (or of a subclass).
    MIDIDevice(Key key, int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
               ZorletTimer* timer, AssignmentOperator* editor, ControllerDeviceHandler* handler);
    // Stops the worker, sends the release messages, deletes the assignments.
    ~MIDIDevice() override;

    // ControllerDevice
    // Sends the synchronize messages; a full one (resendOnly false) also starts
    // the start-up period, in which faders take over their targets at once.
    void synchronize(bool resendOnly) override;
    // Files every input assignment under its message kind and number.
    void rebuildAssignmentTables() override;
    bool removeAssignment(const QString& nodePath) override;
    // With all false, assignments that tell their expression stay.
    void clearAssignments(bool all) override;
    // Learning (any thread): the next fitting message from the port builds
    // the assignments instead of reaching the assignments it would drive.
    void setLearnTarget(const QString& destinationPath, const QString& shiftDestinationPath,
                        const QString& feedbackSourcePath, int32_t nextAssignmentNumber, int32_t learnKind,
                        int32_t buttonLearnMode) override;
    void stopLearning() override;
    // Only for LearnDeviceKind::MIDI.
    void selectLearnAssignment(AssignmentTranslator* translator, int32_t deviceKind) override;
    void setButtonLearnTarget(const QString& path, int32_t nextAssignmentNumber) override;
    void removeAssignmentsForDestination(const QString& destinationPath, const QString& shiftDestinationPath,
                                         const QString& feedbackSourcePath) override;
    void removeAssignmentsWithPath(const QString& path) override;

    // How removeConflictingAssignments treats the conflicting ones.
    enum ConflictMode : int32_t {
        RemoveAll = 0,            // inputs are released first
        RemoveSameConditions = 1,
        KeepToldWithOtherConditions = 2, // outputs: keep snapshot feedback with other conditions
        RemoveToldWithSameConditions = 3 // outputs: snapshot feedback with the same conditions
    };
    // Removes the other assignments of that kind on the same message (a
    // channel -1 one counts on every channel) whose spans overlap.
    void removeConflictingAssignments(MIDIInputAssignment* assignment, int32_t mode);
    void removeConflictingAssignments(MIDIOutputAssignment* assignment, int32_t mode);

    // Learn state, for tests and the editor.
    bool destinationLearnActive() const;
    bool buttonLearnActive() const;
    MIDIInputAssignment* selectedLearnAssignment() const;
    int32_t nextLearnNumber() const;
    int32_t nextButtonLearnNumber() const;

    // Attaches the input of received beat clock (null detaches); the one it
    // replaces is reset first.
    virtual void setClockInput(MidiBeatClockHandler* clockInput);
    // One message from the input port, on the port's thread.
    virtual void receive(vyrMidiInDevice* port, const vyrMidiMessage& message);
    // Takes the description; loads the translator it names and sends its
    // initialisation messages, then waits for a system-exclusive answer.
    virtual void setDeviceInfo(const MIDIDeviceInfo& info);
    // A new input assignment, appended to the list, tables rebuilt. The
    // description (when given, with a learner) sets its message.
    virtual MIDIInputAssignment* createInputAssignment(int32_t number, const MIDIControlDescription* description,
                                                       const QString& feedbackSourcePath);
    // Removes the assignment from the list and deletes it (null: nothing).
    virtual void removeInputAssignment(MIDIInputAssignment* assignment);
    virtual QList<MIDIInputAssignment*> inputAssignments() const;

    // The output road. Channels are 0 to 15; a pitch-wheel value is 0..1.
    // A control change to number -1 sends nothing. Each send passes the
    // translator and reaches the output port when there is one.
    virtual void sendControlChange(int32_t channel, int32_t number, int32_t value);
    virtual void sendNoteOn(int32_t channel, int32_t note, int32_t velocity);
    // Goes out as 8n, note, 0.
    virtual void sendNoteOff(int32_t channel, int32_t note);
    virtual void sendPitchWheel(int32_t channel, float value);
    virtual void sendAftertouch(int32_t channel, int32_t note, int32_t pressure);
    virtual void sendProgramChange(int32_t channel, int32_t program);
    // Displays exist only through the translator: without one nothing is sent.
    virtual void sendText(int32_t channel, int32_t index, const char* utf8Text);
    virtual void sendTime(int32_t channel, int32_t index, int32_t time0, int32_t time1, int32_t time2,
                          int32_t time3);
    virtual void sendNumber(int32_t channel, int32_t index, float value);
    virtual void sendChannelPressure(int32_t channel, int32_t value);

    // MidiBeatClockSender
    void sendClock() override;
    void sendStart() override;
    void sendStop() override;

    // A new output assignment, appended to the output list. A description
    // of an output control sets its message type, number and channel.
    virtual MIDIOutputAssignment* createOutputAssignment(int32_t number, const MIDIControlDescription* description);
    // Output assignments: the device owns them, re-sends their values when
    // the translator asks (conditionChanged) and deletes them with itself.
    void adoptOutputAssignment(Assignment* output);
    void removeOutputAssignment(Assignment* output);
    QList<Assignment*> outputAssignmentList() const;

    // While clear, input is dropped at receive and at dispatch. Answers the
    // previous value.
    bool setInputEnabled(bool enabled) noexcept { return m_inputEnabled.exchange(enabled); }
    bool inputEnabled() const noexcept { return m_inputEnabled.load(std::memory_order_acquire); }

    int32_t initialOutputSendDelay() const noexcept { return m_initialOutputSendDelay.load(); }
    void setInitialOutputSendDelay(int32_t ms) noexcept { m_initialOutputSendDelay.store(ms); }

    // The controls of the description, for learning.
    QVector<MIDIControlDescription> inputControls() const;
    QVector<MIDIControlDescription> outputControls() const;
    QVector<MIDIControlDescription> learnIgnoreControls() const;
    // The translator plug-in, when the description named a usable one.
    std::shared_ptr<MIDITranslator> translator() const;

    // True from a full synchronisation until its start-up period ends: the
    // positions the controller reports then take over their targets at once.
    bool isInStartupPeriod() const noexcept { return m_startupPeriod.load(std::memory_order_acquire); }
    // One line (a line feed is added) into the action log when it is open,
    // as UTF-8, flushed at once. All devices share one log file.
    void writeActionLog(const QString& text);
    bool actionLogOpen() const;

    ZorletTimer* timer() const noexcept { return m_timerRef.get(); }
    // The handler that created the device, while it lives. Held weakly: the
    // handler owns its devices.
    vyr::ref_ptr<ControllerDeviceHandler> handler() const;

    // A set-up text as a message; an unusable text gives the empty
    // system-exclusive message F0 F7.
    static vyrMidiMessage messageFromText(const MIDIMessageText& item);

    // How long setDeviceInfo waits for an answer to the init messages
    // (InitAnswerWaitMs unless changed), and whether the last wait got one.
    void setInitAnswerWait(int32_t ms) noexcept { m_initAnswerWaitMs.store(ms); }
    bool initAnswerReceived() const noexcept { return m_initAnswered.load(); }
    // Messages stored for the worker and not yet read.
    int32_t pendingInput() const;
    // How long the destructor waits for the worker (WorkerStopTimeoutMs
    // unless changed); a worker that does not stop ends the program.
    void setWorkerStopTimeout(int32_t ms) noexcept { m_workerStopTimeoutMs.store(ms); }

protected:
    void setStartupPeriod(bool on) noexcept { m_startupPeriod.store(on, std::memory_order_release); }
    // Opens the shared action log at that path (created empty by the first
    // device that opens it); false, logged, when it cannot be written.
    bool openActionLog(const QString& filePath);
    void closeActionLog();

    // MIDIWorkerThreadListener
    MIDIInputBuffer* swapInputBuffers() override;
    void handleWorkerMessage(const vyrMidiMessage& message) override;
    // ZorletTimer::TimeReceiver: ends the start-up period.
    void tick(double now, double delta, ZorletTimer* timer) override;
    // Before any destructor runs: input off and the worker stopped, so no
    // dispatch reaches the device (or a subclass) while it goes.
    void stopCallbacks() override;

    // After translation: clock and system messages, then the input buffer.
    void pushInput(const vyrMidiMessage& message);
    // Under the device mutex: the message to the assignments filed for it.
    void dispatchInput(const vyrMidiMessage& message);
    // The outgoing path: translator, then the output port.
    void sendMessage(const vyrMidiMessage& message);

private:
    class SharedActionLog;
    using AssignmentList = std::vector<MIDIInputAssignment*>;

    // Stops and deletes the worker; nothing once it is gone.
    void stopWorker();

    // A message a learn can take: its control kind (MIDIControlKind), number and channel.
    struct LearnMessage
    {
        int32_t kind = -1;
        int32_t number = -1;
        int32_t channel = 0;
    };
    static LearnMessage learnMessageOf(const vyrMidiMessage& message);
    // The hooks, on the port's thread; true when the message was used.
    bool learnHooks(const vyrMidiMessage& message);
    bool learnToDestination(const LearnMessage& m);
    bool learnIntoSelected(const LearnMessage& m);
    bool learnButton(const LearnMessage& m);
    bool isLearnIgnored(const LearnMessage& m) const;
    bool matchesToldAssignment(const LearnMessage& m) const;
    // The first control of the description of that kind and number whose
    // channel is the given one or any.
    bool findControl(int32_t kind, int32_t number, int32_t channel, bool input, MIDIControlDescription& out) const;
    // The first number from next whose assignment property is free; next moves past it.
    int32_t takeNumber(int32_t& next) const;
    MIDIInputAssignment* newInputAssignment(int32_t number);
    MIDIOutputAssignment* newOutputAssignment(int32_t number);
    // Sets the output of an output control: its template, then its message.
    void applyOutputControl(MIDIOutputAssignment* output, int32_t kind, int32_t outputIndex, int32_t channel);
    void appendInput(MIDIInputAssignment* assignment);
    void updateLearnArmed();

    // What the sends need, replaced as a whole by setDeviceInfo.
    struct OutputRoad
    {
        vyrMidiOutDevicePtr port;
        std::shared_ptr<MIDITranslator> translator;
    };
    void sendToPort(const OutputRoad& road, const vyrMidiMessage& message);
    void sendTexts(const QVector<MIDIMessageText>& texts);
    // Asks the translator for a display's messages and sends them.
    void sendDisplay(const std::function<void(MIDITranslator&, std::vector<vyrMidiMessage>&)>& build);
    void pulseActivity(bool input);
    void resendOutputs();
    void rebuildLocked();
    // Takes the assignments out of the list and the tables; the caller deletes them.
    AssignmentList detachInputs(const std::function<bool(MIDIInputAssignment*)>& which);
    std::vector<Assignment*> detachOutputs(const std::function<bool(Assignment*)>& which);
    // Deletes a detached assignment. The editor and the save read the lists
    // on the main thread (the one that made the device) through plain
    // pointers, so one taken out on another thread (a learn on the MIDI
    // thread) is deleted by the main thread at its next idle pass, or by the
    // destructor if the device goes first.
    void dispose(Assignment* gone);
    void deleteRetired();
    bool waitForInitAnswer(int32_t ms);

    const vyr::ref_ptr<ZorletTimer> m_timerRef;
    const vyr::weak_ref<ControllerDeviceHandler> m_handler;

    SharedSnapshot<OutputRoad> m_output;
    SharedSnapshot<MIDIDeviceInfo> m_description; // the lists; the road holds port and translator
    std::mutex m_retiredMutex; // guards m_retired
    std::vector<Assignment*> m_retired;
    // Posted deletions that run after the device went find no device.
    struct Token
    {
        MIDIDevice* device;
    };
    std::shared_ptr<Token> m_token;
    const std::thread::id m_ownerThread = std::this_thread::get_id();
    mutable std::mutex m_clockMutex; // guards m_clockInput only
    vyr::ref_ptr<MidiBeatClockHandler> m_clockInput;

    // The input road.
    std::mutex m_bufferMutex; // the write buffer and the swap
    std::mutex m_deviceMutex; // dispatch, the tables
    std::unique_ptr<MIDIInputBuffer> m_buffers[2];
    MIDIInputBuffer* m_writeBuffer = nullptr;
    MIDIInputBuffer* m_readBuffer = nullptr;
    std::unique_ptr<MIDIWorkerThread> m_worker;
    std::atomic<bool> m_inputEnabled{true};
    // Read by the pusher under the buffer mutex, written by the rebuild under
    // the device mutex: atomics, so neither waits for the other's lock.
    std::atomic<bool> m_keepAllControlChange[16][128];
    std::atomic<bool> m_keepAllPitchWheel[16];

    // Under the device mutex.
    AssignmentList m_controlChangeTable[128];
    AssignmentList m_noteTable[128];
    AssignmentList m_aftertouchTable[128];
    AssignmentList m_pitchWheelList;
    AssignmentList m_programChangeList;
    AssignmentList m_channelPressureList;
    // The thread dispatching now: a rebuild it asks for waits until the
    // dispatch ends instead of taking the device mutex a second time.
    std::atomic<std::thread::id> m_dispatchThread{};
    bool m_rebuildPending = false;

    mutable std::mutex m_listMutex; // the two lists; after the device mutex
    AssignmentList m_inputAssignments;
    std::vector<Assignment*> m_outputAssignments;

    // Learning. The state is set from any thread and read by the hooks;
    // the selection is also cleared when its assignment leaves the list.
    // Taken after the device mutex and the list lock, never before them.
    struct LearnState
    {
        bool destination = false;
        QString path, shiftPath, feedbackPath;
        int32_t kind = 0;
        int32_t buttonMode = 0;
        int32_t nextNumber = 0;
        bool button = false;
        QString buttonPath;
        int32_t nextButtonNumber = 0;
        MIDIInputAssignment* selected = nullptr;
    };
    mutable std::mutex m_learnMutex;
    LearnState m_learn;
    std::atomic<bool> m_learnArmed{false};

    vyr::platform::AutoResetEvent m_sysExAnswer;
    std::atomic<int32_t> m_initAnswerWaitMs{InitAnswerWaitMs};
    std::atomic<bool> m_initAnswered{false};
    std::atomic<bool> m_startupPeriod{false};
    std::atomic<double> m_startupPeriodEnd{-1.0};
    std::atomic<int32_t> m_initialOutputSendDelay{-1};
    std::atomic<int32_t> m_workerStopTimeoutMs{WorkerStopTimeoutMs};

    mutable std::mutex m_logMutex; // guards m_actionLog (the pointer; the file has its own lock)
    std::shared_ptr<SharedActionLog> m_actionLog;
};
