#pragma once
// The node "AssignmentOperator" below "/Engine": the assignment editor. It
// keeps the list of controller devices (the computer keyboard and every open
// MIDI device), publishes their names for selection in "ControllerDevices",
// carries out the editing commands the QML editor writes into its properties
// (new, copy, delete, load, save, reset, clear, preset an output from a named
// output message) and keeps "Assignments", the grouped list of the selected
// device's assignments: one type-19 record per assignment and one per
// headline ("New Input Assignments", "New Output Assignments", "Engine",
// "Control States", "Browser", "Deck Switch", "GUI", "Other").
//
//   vyr::ref_ptr<AssignmentOperator> e(new AssignmentOperator(engine, map, handler, timer));
//   e->addDevice(keyboard, true, "Keyboard");
//   editorProperty("NewInputAssignment") <- Action   // 500000 on NoOperation
//   e->refresh();                                    // any thread
//
// The settings of one assignment are edited through its own property; the
// editor only creates, copies and removes assignments.
//
// Threads. The property reactions, the device list and the records are the
// main thread's (the thread that built the editor; without a timer, any
// caller's): a property written on another thread (a controller mapped to a
// command) has its reaction posted there. refresh, addDevice and removeDevice may come from any thread:
// off the main thread the rebuilds are posted to the engine idle and
// coalesced. The device entries are guarded by a lock of the editor's, held
// while a rebuild or an edit uses a device, so removeDevice returns only
// once no editor code uses that device (the handler deletes it after).
// The handler is reached through a weak reference and called without that
// lock held (the handler's lock comes first).

#include "core/ZorletNode.h"
#include "state/refcounted.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ControllerDevice;
class ControllerDeviceHandler;
class Property;
class StateMap;
class ZorletTimer;

class AssignmentOperator : public ZorletNode
{
public:
    static constexpr int32_t FirstNumber = 500000;
    static constexpr const char* NoOperationPath = "/Engine/Master/NoOperation";

    // Categories of a path (categoryOfPath).
    enum Category : int32_t {
        Engine = 1,
        DeckSwitch = 2,
        GUI = 3,
        Browser = 4,
        ControlStates = 5,
        Other = 6,
        Unassigned = 7,
    };
    // The kind byte of a record.
    enum Kind : uint8_t { MIDIInputKind = 0, MIDIOutputKind = 1, KeyInputKind = 2, HeadlineKind = 255 };
    // Flags of the records.
    enum Flag : int32_t {
        InputFlag = 1,
        OutputFlag = 2,
        Deck1Flag = 4,
        NoDeckFlag = 64,
        NoOperationFlag = 128,
        HeadlineFlag = 1 << 12,
        FirstInputGroupFlag = 1 << 13,
        FirstOutputGroupFlag = 1 << 18,
        NewGroupFlag = 1 << 23,
    };

    // handler and timer may be null; without a map the editor does nothing.
    AssignmentOperator(vyr::INode* parent, StateMap* map, ControllerDeviceHandler* handler = nullptr,
                       ZorletTimer* timer = nullptr);
    ~AssignmentOperator() override;

    // Rebuilds the grouped list. Any thread.
    virtual void refresh();
    // A device to list; an existing entry only takes the new name and kind.
    void addDevice(ControllerDevice* device, bool isKeyboard, const QString& name);
    // Once it returns, the editor no longer uses the device.
    void removeDevice(ControllerDevice* device);

    // The commands (main thread); the property reactions call them.
    void newInputAssignment();
    void newOutputAssignment();
    // path: the assignment's property ("/Engine/Device%1/Assignment%2").
    void deleteAssignment(const QString& path);
    void duplicateAssignment(const QString& path);
    void rebuildDeviceList();
    void updateOutputClearNames();
    void rebuildAssignmentList();

    // The deck bits of a path (4, 8, 16, 32, 64) or 128 for an unassigned one.
    static int32_t deckFlagsOfPath(const QString& path);
    // The category; path becomes its display text.
    static int32_t categoryOfPath(QString& path);
    // A member's group bit in its headline (13-17 inputs, 18-22 outputs), or 0.
    static int32_t headlineFlagOf(int32_t flags);

    // For tests and the tool.
    int32_t selectedIndex() const;
    int32_t nextNumber() const;
    QStringList deviceNames() const;
    ControllerDevice* selectedDevice() const;

protected:
    void stateChanged(Property* property) override;

private:
    struct Entry
    {
        ControllerDevice* device = nullptr;
        bool isKeyboard = false;
        QString name;
    };
    // Which posted rebuilds are pending.
    enum Pending : int { PendingList = 1, PendingDevices = 2 };

    void createProperties();
    void reaction(Property* property);
    void selectionChanged();
    // The selected entry (false when none or it has no device); m_entriesMutex held.
    bool selectedEntryLocked(Entry& out) const;
    bool selectedEntry(Entry& out) const;
    // Whether the device is still listed; m_entriesMutex held.
    bool listedLocked(const ControllerDevice* device) const;
    int32_t takeNumber(int32_t deviceNumber);
    void announceNew(const QString& propertyPath);
    void loadFile(const QString& path);
    void saveFile(const QString& path);
    void resetToPreset();
    void clearSelected();
    void applyOutputClearName(const QString& text);
    bool onOwnerThread() const;
    // Runs the rebuilds now on the main thread, else posts them once.
    void rebuildSoon(int what);

    vyr::ref_ptr<StateMap> m_map;
    vyr::weak_ref<ControllerDeviceHandler> m_handler;
    vyr::ref_ptr<ZorletTimer> m_timer;
    const std::thread::id m_ownerThread;

    mutable std::recursive_mutex m_entriesMutex;
    std::vector<Entry> m_entries;    // under m_entriesMutex
    std::atomic<int32_t> m_selectedIndex{0};
    std::atomic<int32_t> m_nextNumber{FirstNumber};
    std::atomic<int> m_pending{0};

    vyr::ref_ptr<Property> m_controllerDevices, m_assignments, m_latest, m_newInput, m_newOutput, m_delete,
        m_duplicate, m_load, m_save, m_reset, m_clear, m_outputClearNames, m_outputClearSelection;
};
