#pragma once
// The node "AssignmentLearner" below "/Engine": learns controller
// assignments from what the user touches. The user interface writes a
// target path into one of its learn properties; the learner hands the request
// to every registered controller device, and the device that hears the next
// fitting control builds the assignments, completes them from
// "DefaultAssignments.xml" through the lookups here and ends learning.
//
//   learner->setDefaultAssignmentsPath(assignmentFolder);
//   map->property("/Engine/AssignmentLearner/LearnPathShift")->translator<StringTranslator>()->setString(shifted);
//   map->property("/Engine/AssignmentLearner/LearnPath")->translator<StringTranslator>()->setString(path);
//
// Each learn request gives every device a block of four assignment numbers
// from 100000 upward (a snapshot trigger two, the same for all); a block skips numbers whose
// assignment property already holds a value, so a learn after a restart never
// reuses the number of a loaded assignment.
//
// Threads: the property reactions run on the thread that writes the learn
// properties; devices call the services from their own threads (a MIDI
// device's port thread, the keyboard's main thread). The device list has a
// small lock of its own, held while the learner calls devices and while a
// device unregisters: once unregisterDevice returns, no call reaches that
// device. Devices must not call the learner while holding a lock that their
// learn operations take.

#include "core/ZorletNode.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class Assignment;
class QDomDocument;
class AssignmentOperator;
class ControllerDevice;
class MIDIInputAssignment;
class MIDIOutputAssignment;
class Property;
class StateMap;

class AssignmentLearner : public ZorletNode
{
public:
    static constexpr int32_t FirstLearnNumber = 100000;
    // Numbers one destination learn may use per device (input, shifted
    // input, output, shifted output), and one snapshot trigger.
    static constexpr int32_t LearnBlock = 4;
    static constexpr int32_t SnapshotBlock = 2;

    AssignmentLearner(vyr::INode* parent, StateMap* map);
    ~AssignmentLearner() override;

    void setDefaultAssignmentsPath(const QString& folder);
    // "DefaultAssignments.xml" in that folder (a placeholder until given).
    QString defaultAssignmentsFile() const;
    void setAssignmentOperator(AssignmentOperator* editor);

    // Registration: a repeated registration leaves one entry; unregistering
    // removes every entry and waits for a call into the device that runs.
    virtual void registerDevice(ControllerDevice* device);
    virtual void unregisterDevice(ControllerDevice* device);
    std::vector<ControllerDevice*> devices() const;

    // Hands every device the request (learnKind: LearnKind; buttonType: the
    // index of LearnButtonType) with its own block of numbers.
    virtual void learn(const QString& path, const QString& shiftPath, const QString& outputPath, int32_t learnKind,
                       int32_t buttonType);
    // A device learned the destination (false) or the user asked to remove
    // its assignments instead (true): learning ends on every device and the
    // learn properties are emptied.
    virtual void endLearning(bool deleteExisting);
    virtual void endSnapshotLearning(bool deleteExisting);
    // Removes on every device the assignments of the current learn targets.
    virtual void deleteLearnTargetAssignments();
    virtual void escapeLearning();
    // A property went: every device drops its assignments of that path.
    virtual void propertyDeleted(const QString& path);
    // Learning a message into the assignment whose node property is at path
    // (empty ends it); kind is one of LearnDeviceKind.
    virtual void learnToDedicatedAssignment(const QString& path, int32_t kind);
    virtual void dedicatedLearnDone();
    void setControlClearName(const QString& text);

    // Sets up the feedback output of a learned MIDI input that the device
    // description gives an output index; null when the input gives none (the
    // device then drops the output). explicitOutput: LearnPathOutput named the source.
    MIDIOutputAssignment* configureLearnedOutput(MIDIInputAssignment* input, MIDIOutputAssignment* output,
                                                 int32_t outputIndex, bool explicitOutput);
    // The deck-switch mode of a learned assignment: the description's deck
    // side (1 left, 2 right) when the path is of the deck that side shows now.
    int32_t learnedDeckSide(int32_t side, const QString& path) const;

    // Completes the assignment from the default assignment of that kind tag
    // ("CCAssignment", "ShiftKeyAssignment"...) for the target and its value
    // class; null when none applies, the file is unusable, or another such
    // lookup runs at the moment.
    virtual Assignment* applyDefaultAssignment(Assignment* assignment, const QString& kindTag,
                                               const QString& targetPath, const QString& valueClass);
    // Reads the first element of that name into the assignment, when there
    // is one; returns the assignment in every case.
    virtual Assignment* applyNamedDefaultAssignment(Assignment* assignment, const QString& elementName);

    bool isLearning() const noexcept { return m_learning.load(); }
    bool isSnapshotLearning() const noexcept { return m_snapshotLearning.load(); }
    int32_t nextId() const noexcept { return m_nextId.load(); }
    int32_t leftDeckIndex() const noexcept { return m_leftDeckIndex.load(); }
    int32_t rightDeckIndex() const noexcept { return m_rightDeckIndex.load(); }

    void stateChanged(Property* property) override;

private:
    struct Targets
    {
        QString path, shiftPath, outputPath, snapshotPath;
    };

    // Calls f on every registered device in list order, under the list lock.
    void forEachDevice(const std::function<void(ControllerDevice&)>& f);
    // The first number from the learner's next one whose block of count
    // numbers is free on those devices; the next number moves past the block.
    int32_t takeBlock(const std::vector<int32_t>& deviceNumbers, int32_t count);
    void refreshEditor();
    // The defaults file parsed (guarded); false, with the debug line, when it cannot be.
    bool readDefaults(QDomDocument& doc) const;
    void learnFromProperty(const QString& path, Property* shiftProperty, int32_t kind);
    Targets targets() const;
    static QString textOf(const vyr::ref_ptr<Property>& property);
    static void setText(const vyr::ref_ptr<Property>& property, const QString& text);

    mutable std::recursive_mutex m_devicesMutex; // the list; held while devices are called
    std::vector<ControllerDevice*> m_devices;

    mutable std::mutex m_mutex; // the texts below and the editor
    QString m_defaultAssignmentsFile = QStringLiteral(":/DefaultAssignments.xml");
    Targets m_targets;
    vyr::ref_ptr<AssignmentOperator> m_editor;

    std::mutex m_numberMutex; // hands out blocks one at a time
    std::atomic<int32_t> m_nextId{FirstLearnNumber};
    std::atomic<bool> m_learning{false};
    std::atomic<bool> m_snapshotLearning{false};
    std::atomic<int32_t> m_leftDeckIndex{1};
    std::atomic<int32_t> m_rightDeckIndex{2};
    std::atomic_flag m_lookupBusy = ATOMIC_FLAG_INIT;

    vyr::ref_ptr<Property> m_learnPath, m_learnPathOnlyContValue, m_learnPathOnlyOnOffValue, m_learnPathShift,
        m_learnPathShiftOnlyContValue, m_learnPathOutput, m_learnButtonType, m_clearNames, m_learnActionCurrentId,
        m_learnToDedicated, m_learnKeyToDedicated, m_learnCodeToDedicated, m_learnSnapShot;
    vyr::ref_ptr<Property> m_deckSwitchLeft, m_deckSwitchRight;
};
