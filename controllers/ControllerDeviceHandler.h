#pragma once
// The node "ControllerDevicesControl" below "/Engine": identifies, pairs and
// opens the MIDI controllers and the computer keyboard, routes their input to
// the assignments and saves the assignment files. The engine root creates it,
// gives it its folders and is the only caller; it serialises every use with
// its own mutex, so the operations here never overlap.
//
// For now no controller is opened: the operations keep the folders and count
// what they were asked to do (calls), so the engine's routing can be checked.
// Threads: analyseDevices, saveAssignments and handleKeyEvent on the main
// thread, rescanDevices and saveAssignments on a thread-pool thread,
// handleMidiInput on the host's MIDI input thread, pulseActivity on any.

#include "controllers/AssignmentFiles.h"
#include "controllers/KnownDevices.h"
#include "core/KeyEvent.h"
#include "core/ZorletNode.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

class AssignmentLearner;
class MidiBeatClockHandler;
class StateMap;
class ZorletTimer;
class vyrDevice;
class vyrDeviceManager;
class vyrMidiMessage;

class ControllerDeviceHandler : public ZorletNode
{
public:
    ControllerDeviceHandler(vyr::INode* parent, StateMap* map, AssignmentLearner* learner,
                            MidiBeatClockHandler* beatClock, ZorletTimer* timer, vyrDeviceManager* deviceManager);
    ~ControllerDeviceHandler() override;

    // The folder of the shipped controller files, of the user's assignment
    // files, and of the MIDI translator plug-ins.
    void setAssignmentPath(const QString& folder);
    void setUserAssignmentPath(const QString& folder);
    void setMIDITranslatorPath(const QString& folder);
    QString assignmentPath() const;
    QString userAssignmentPath() const;
    QString midiTranslatorPath() const;
    // The read-only preset mapping files below the assignment folder.
    QString presetAssignmentPath() const;
    // "KnownMIDIDevices.xml" in the assignment folder (a resource path that
    // names no file until the folder is set).
    QString knownDevicesPath() const;

    // The mapping files and the known controller models; used under the
    // handler's serialisation (one caller at a time).
    AssignmentFiles& assignmentFiles() { return m_files; }
    KnownDevices& knownDevices() { return m_known; }

    // Identifies, pairs and opens the connected MIDI devices.
    void analyseDevices(bool openDevices);
    // Closes the devices and analyses them again.
    void rescanDevices();
    // Writes the keyboard and MIDI assignment files.
    void saveAssignments();
    // A block of MIDI messages from an input port.
    void handleMidiInput(vyrDevice* device, const vyrMidiMessage* records, int count);
    // A key press or release for the keyboard device.
    void handleKeyEvent(const KeyEvent& event);
    // A MIDI device received (input) or sent (output) a message. Any thread;
    // not counted among the serialised operations.
    void pulseActivity(bool input);

    // What the handler was asked to do since it was built.
    struct Calls
    {
        int analyses = 0;
        int rescans = 0;
        int saves = 0;
        int midiBlocks = 0;
        int midiMessages = 0;
        int keyEvents = 0;
        // The most operations that ever ran at the same time (1 when serialised).
        int mostAtOnce = 0;
        // The kinds in the order they came: 'a'nalyse, 'r'escan, 's'ave, 'm'idi, 'k'ey.
        QString order;
        // The thread of the last rescan.
        std::thread::id lastRescanThread;
        // Activity pulses of the MIDI devices.
        int inputPulses = 0;
        int outputPulses = 0;
    };
    Calls calls() const;

private:
    class Call;

    vyr::weak_ref<AssignmentLearner> m_learner;
    vyr::weak_ref<ZorletTimer> m_timer;
    vyrDeviceManager* const m_deviceManager;
    MidiBeatClockHandler* const m_beatClock;

    mutable std::mutex m_mutex;
    QString m_assignmentPath;
    QString m_userAssignmentPath;
    QString m_midiTranslatorPath;
    Calls m_calls;
    AssignmentFiles m_files;
    KnownDevices m_known;
    std::atomic<int> m_running{0};
    std::atomic<int> m_inputPulses{0};
    std::atomic<int> m_outputPulses{0};
};
