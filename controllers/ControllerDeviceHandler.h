#pragma once
// The node "ControllerDevicesControl" below "/Engine": owns every controller
// device (the computer keyboard and one MIDIDevice per opened MIDI input),
// pairs each MIDI input with the output of the same hardware (the input that
// answers an output's identity request, else by name), names the known
// models, opens the inputs whose property under "MIDIDevices" is on with
// their device-info and mapping files, keeps the control states, the deck
// switches and the beat-clock devices, and is the entry of incoming MIDI
// and key events.
//
//   vyr::ref_ptr<ControllerDeviceHandler> h(new ControllerDeviceHandler(engine, map, learner, clock, timer, mgr));
//   h->setAssignmentPath(folder); h->setUserAssignmentPath(user);
//   h->analyseDevices(true);                  // pairs, names, opens
//   h->handleMidiInput(port, records, n);     // the port's delivery thread
//   h->saveAssignments();                     // at exit: files, then closed
//
// Threads. Analysis, rescan, opening, closing and the files are serialised by
// the handler lock (recursive: an analysis opens devices through property
// reactions); the MIDI entry never takes it. Identity answers arrive on the
// MIDI thread while the analysis waits for them. The MIDI entry reads a
// routing table published whole and each listener's device atomically; a
// device is deleted only after its listener dropped it and no delivery is
// inside. A device property, "RefreshControllerDevices", "AutoDetect" or a
// clock choice changed on a thread that is neither the main thread nor the
// one holding the handler lock (a device's MIDI thread), or while another
// thread holds the lock, is handled at the next engine idle pass (a property
// reaction never waits for the lock: its holder may wait for the reaction).
// Activity holds are atomics; the indicators are set at the idle pass (a device calls signalActivity inside its sends).

#include "controllers/AssignmentFiles.h"
#include "controllers/KnownDevices.h"
#include "core/KeyEvent.h"
#include "core/ZorletNode.h"
#include "platform/AutoResetEvent.h"
#include "state/RefcountedStateNode.h"
#include "state/refcounted.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AssignmentLearner;
class AssignmentOperator;
class ControllerDevice;
class KeyboardDevice;
class MIDIDevice;
class MIDIListener;
class MidiBeatClockHandler;
class StateMap;
class ZorletTimer;
class vyrDevice;
class vyrDeviceManager;
class vyrMidiInDevice;
class vyrMidiMessage;
class vyrMidiOutDevice;

// Makes a property editable again some time after a device opened from it,
// so that a controller or the user cannot switch it on twice in a row.
class DelayedReactivate : public QObject
{
    Q_OBJECT
public:
    DelayedReactivate(Property* property, double delayMs);
    ~DelayedReactivate() override;
public slots:
    void reactivate();

private:
    vyr::ref_ptr<Property> m_property;
};

class ControllerDeviceHandler : public ZorletNode
{
public:
    static constexpr int32_t MaxInputs = 100;
    static constexpr int32_t FirstAnswerWaitMs = 300;
    static constexpr int32_t LateAnswerWaitMs = 1000;
    static constexpr double ActivityHoldSeconds = 0.25;
    static constexpr double ReactivateDelayMs = 3000.0;
    static constexpr const char* NodeName = "ControllerDevicesControl";
    static constexpr const char* BeatClockSenderName = "Beat Clock Sender";
    static constexpr const char* LogFileName = "MIDIDevices.log";

    // learner, beatClock, timer and deviceManager may be null.
    ControllerDeviceHandler(vyr::INode* parent, StateMap* map, AssignmentLearner* learner,
                            MidiBeatClockHandler* beatClock, ZorletTimer* timer, vyrDeviceManager* deviceManager);
    ~ControllerDeviceHandler() override;

    // Folders: the shipped controller files ("KnownMIDIDevices.xml",
    // "DeviceInfoFiles", "PresetAssignmentFiles"), the user's mapping files,
    // the translator plug-ins.
    void setAssignmentPath(const QString& folder);
    void setUserAssignmentPath(const QString& folder);
    void setMIDITranslatorPath(const QString& folder);
    QString assignmentPath() const;
    QString userAssignmentPath() const;
    QString midiTranslatorPath() const;
    QString presetAssignmentPath() const;
    QString knownDevicesPath() const;
    // Where "MIDIDevices.log" goes while logging is on (the log folder).
    void setLogPath(const QString& folder);

    AssignmentFiles& assignmentFiles() { return m_files; }
    KnownDevices& knownDevices() { return m_known; }

    // Pairs, names and opens the MIDI ports; firstRun also loads the keyboard file.
    void analyseDevices(bool firstRun);
    // Closes every device (saving its file) and analyses again.
    void rescanDevices();
    // Keyboard file, every open device's file, then every device closed.
    void saveAssignments();
    // A block of messages from an input port; never waits.
    void handleMidiInput(vyrDevice* port, const vyrMidiMessage* records, int count);
    void handleKeyEvent(const KeyEvent& event);
    // A device received (true) or sent (false) a message. Any thread.
    void signalActivity(bool received);
    void pulseActivity(bool input) { signalActivity(input); }

    // Opening and closing (input indices); see the property reactions.
    bool openDevice(int32_t input);
    void closeDevice(int32_t input);
    void closeAllDevices();
    int32_t pairedOutputOf(int32_t input) const;
    bool setClockInputDevice(int32_t input);
    void clearClockInputDevice();
    bool setClockOutputDevice(int32_t output);
    void stopClockOutput();
    void applyDeviceInfoPreferences(int32_t input);
    QString translatorPathOf(int32_t input);
    int32_t inputIndexOfMIDIDevice(const MIDIDevice* device) const;
    // "" then the names of the device's named output messages.
    QStringList outputMessageNames(const MIDIDevice* device);
    QStringList inputMessageNames(const MIDIDevice* device);
    // Sets type, channel and number of the output assignment at path from the
    // device's output message of that name.
    void applyOutputMessageToTranslator(const MIDIDevice* device, const QString& name, const QString& path);
    void reanalyse();

    // The assignment editor's files and presets, for a device the handler
    // owns (false for another): a load replaces the assignments only once the
    // file has loaded; a save replaces the file only once it was written whole.
    AssignmentOperator* editor() const { return m_editor.get(); }
    bool loadAssignmentFile(ControllerDevice* device, bool isKeyboard, const QString& path);
    bool saveAssignmentFile(ControllerDevice* device, bool isKeyboard, const QString& path);
    bool loadPresetAssignments(ControllerDevice* device, bool isKeyboard);
    bool hasPresetAssignments(ControllerDevice* device, bool isKeyboard);

    // Analysis helpers.
    QString uniqueDisplayName(const QString& name) const;
    int32_t pairOutputByName(const QString& outputId) const;
    static QStringList splitDriverNameTerms(const QString& text, bool negated);
    static vyrMidiMessage parseMessageText(const QString& text);
    int32_t inputIndexOfDevice(vyrDevice* port) const;

    // Called by an input's listener in identification mode (MIDI thread).
    void identityAnswer(int32_t input, int32_t output, vyrMidiInDevice* port, const vyrMidiMessage& message);

    // What the analysis found, for the tool and tests.
    QStringList midiInputIds() const;
    QStringList portDisplayNames() const;
    std::map<int32_t, int32_t> pairedOutputs() const;
    std::map<int32_t, MIDIDevice*> openMIDIDevices() const;
    MIDIDevice* beatClockSenderDevice() const;
    int32_t clockInputIndex() const;
    int32_t clockOutputIndex() const;
    KeyboardDevice* keyboardDevice() const { return m_keyboard.get(); }
    MIDIListener* listenerOfInput(int32_t input) const;
    bool analysing() const { return m_analysing.load(); }

    // Tests: how the analysis waits for an answer (the event's descriptor is
    // polled for that many milliseconds by default); true when it came.
    using AnswerWaiter = std::function<bool(vyr::platform::AutoResetEvent& event, int32_t ms)>;
    void setAnswerWaiter(AnswerWaiter waiter);
    // Tests: the delay of DelayedReactivate.
    void setReactivateDelay(double ms) { m_reactivateDelayMs = ms; }
    // The analysis log written so far in this run (also with logging off).
    QStringList analysisLog() const;

    // What the handler was asked to do since it was built (the engine's routing tests).
    struct Calls
    {
        int analyses = 0;
        int rescans = 0;
        int saves = 0;
        int midiBlocks = 0;
        int midiMessages = 0;
        int keyEvents = 0;
        // The most serialised operations (analyse, rescan, save) that ran at
        // once; key events are not serialised with them.
        int mostAtOnce = 0;
        // 'a'nalyse, 'r'escan, 's'ave, 'k'ey, in the order they came.
        QString order;
        std::thread::id lastRescanThread;
        int inputPulses = 0;
        int outputPulses = 0;
    };
    Calls calls() const;

protected:
    void stateChanged(Property* property) override;

private:
    class Call;
    class HandlerLock;
    struct Routing
    {
        QStringList inputIds;
        std::vector<std::shared_ptr<MIDIListener>> listeners; // by input index
        bool inputsOpen = false;
    };

    // The analysis itself (analyseDevices counts the call).
    void analyse(bool firstRun);
    void createProperties(StateMap* map);
    void addControlState(StateMap* map, const QString& name, const QString& entries, bool forFaders);
    void propertyReaction(Property* p);
    // Runs job under the handler lock now, or at the next idle pass (see the threads above).
    void whenLocked(std::function<void(ControllerDeviceHandler&)> job);
    void deviceSwitched(int32_t input);
    QStringList messageNames(const MIDIDevice* device, bool outputs);
    // The main thread (or no timer to reach it).
    bool onOwnerThread() const;
    void post(std::function<void(ControllerDeviceHandler&)> job);
    void publishRouting(bool inputsOpen);
    void logLine(const QString& text);
    void updateFormattedActiveDeviceList();
    bool waitForAnswer(int32_t ms);
    void identified(int32_t port, const QString& name);
    vyr::ref_ptr<vyrMidiOutDevice> outputPort(int32_t output) const;
    void deleteDevice(MIDIDevice* device);
    // The smallest number no open device holds (the keyboard's included).
    int32_t nextDeviceNumber() const;
    void setDeviceProperty(int32_t input, bool on);
    void autoDetect();
    void deckSwitchChanged(bool left);
    void clockInChanged();
    void clockOutChanged();
    void openLogFile();
    void closeLogFile();

    vyr::weak_ref<AssignmentLearner> m_learner;
    vyr::ref_ptr<ZorletTimer> m_timer;
    vyrDeviceManager* const m_deviceManager;
    vyr::ref_ptr<MidiBeatClockHandler> m_beatClock;
    vyr::ref_ptr<AssignmentOperator> m_editor;

    // Serialises analysis, rescan, open, close and files.
    mutable std::recursive_mutex m_handlerLock;
    std::atomic<std::thread::id> m_lockOwner{};
    int m_lockDepth = 0; // under m_handlerLock

    mutable std::mutex m_pathMutex;
    QString m_assignmentPath;
    QString m_userAssignmentPath;
    QString m_midiTranslatorPath;
    QString m_logPath;

    AssignmentFiles m_files;
    KnownDevices m_known;

    // Properties.
    vyr::ref_ptr<RefcountedStateNode> m_devicesNode;
    vyr::ref_ptr<Property> m_mcIn, m_mcOut, m_waitingForDownbeat, m_refresh, m_escapeLearning, m_deletedProperty,
        m_deckSwitchLeft, m_deckSwitchRight, m_autoDetect, m_activeList, m_outActivity, m_inActivity, m_writeLog;
    vyr::ref_ptr<Property> m_leftFlags[4], m_rightFlags[4];
    std::vector<vyr::ref_ptr<Property>> m_deviceActiveProperties;
    double m_reactivateDelayMs = ReactivateDelayMs;

    // Ports and pairing (the pairing table, names and flag under m_pairMutex:
    // the MIDI thread writes them while the analysis waits).
    mutable std::mutex m_pairMutex;
    QStringList m_midiInputIds;
    QStringList m_portDisplayNames;
    std::map<int32_t, int32_t> m_pairedOutputs;
    bool m_identifiedFlag = false;
    // Until an input answers the request under way: only the first answer pairs.
    bool m_requestOpen = true;
    vyr::platform::AutoResetEvent m_answerEvent;
    AnswerWaiter m_answerWaiter;

    std::map<int32_t, QString> m_outputPortIds;
    std::map<int32_t, QString> m_inputPortIds;
    std::map<int32_t, int32_t> m_clockOutputEntries;
    std::vector<std::shared_ptr<MIDIListener>> m_listeners;
    std::shared_ptr<const Routing> m_routing; // std::atomic_load/store

    // Devices (under the handler lock; the map is also read by the accessors under m_deviceMutex).
    mutable std::mutex m_deviceMutex;
    std::map<int32_t, MIDIDevice*> m_openMIDIDevices;
    std::vector<MIDIDevice*> m_deviceList;
    MIDIDevice* m_beatClockSenderDevice = nullptr;
    MIDIDevice* m_clockSender = nullptr; // the device whose output carries the clock
    std::atomic<int32_t> m_clockInputIndex{-1};
    std::atomic<int32_t> m_clockOutputIndex{-1};
    std::unique_ptr<KeyboardDevice> m_keyboard;
    std::atomic<bool> m_analysing{false};

    // Activity: the engine time until which no new pulse is shown.
    std::atomic<double> m_activityHoldIn{-1.0};
    std::atomic<double> m_activityHoldOut{-1.0};

    // The analysis log.
    std::atomic<bool> m_logSwitch{false};
    bool m_logFileCreated = false;
    std::unique_ptr<class QFile> m_logFile;
    mutable std::mutex m_logMutex;
    QStringList m_analysisLog;

    // Calls.
    mutable std::mutex m_callsMutex;
    Calls m_calls;
    std::atomic<int> m_running{0};
    std::atomic<int> m_midiBlocks{0};
    std::atomic<int> m_midiMessages{0};
    std::atomic<int> m_inputPulses{0};
    std::atomic<int> m_outputPulses{0};
    const std::thread::id m_ownerThread;
};
