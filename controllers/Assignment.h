#pragma once
// The common base of the controller assignments: the input assignments that
// map a control of a controller to a property, and the output assignments
// that map a property to a controller output. An assignment keeps all its
// settings in the value of its node property "/Engine/Device%1/Assignment%2"
// (read and written only by that property's AssignmentTranslator); its
// setters send an edit message through the translator and the change comes
// back through the observer, which refreshes the copies the assignment keeps
// and rebuilds its conditions when they changed.
//
//   assignment->addCondition("Shift");
//   assignment->setConditionValue("Shift", "Pressed");
//   if (assignment->conditionsMet()) ...
//
// Created and owned by its controller device. Threads: the settings change on
// whichever thread writes the node property (the editor's, the learner's, the
// device's); the matching reads run on the device's worker. The cached
// settings are atomics or snapshots replaced as a whole, and the condition
// list is rebuilt into a new list that replaces the old one, so a reader
// sees one list or the other. No lock is held while a property changes.
// A concrete class calls detachObservers() in its destructor before it tears
// down anything a callback uses.

#include "controllers/AssignmentCondition.h"
#include "controllers/SharedSnapshot.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class AssignmentTranslator;
class ControllerDevice;
class QDomElement;
class StateMap;
class Translator;

// Which deck switch an assignment's destination follows.
namespace AssignmentDeckSwitch {
enum : int32_t { Fixed = 0, Left = 1, Right = 2 };
}

class Assignment : public QObject, public Property::Observer
{
    Q_OBJECT
public:
    using ConditionList = std::vector<std::unique_ptr<AssignmentCondition>>;
    // A list as it was at one moment; kept valid while held.
    using Conditions = std::shared_ptr<const ConditionList>;

    static constexpr int MaxConditions = 4;
    // The decks the left and the right side of the controllers drive (string lists).
    static constexpr const char* DeckSwitchLeftPath = "/Engine/ControllerDevicesControl/DeckSwitchLeft";
    static constexpr const char* DeckSwitchRightPath = "/Engine/ControllerDevicesControl/DeckSwitchRight";

    // Without a state map there is no node property: the getters answer the
    // defaults and the setters do nothing.
    Assignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
               ControllerDevice* device);
    ~Assignment() override;

    // "/Engine/Device%1/Assignment%2", empty without a state map.
    virtual QString nodePath() const;
    // A control state of one of the conditions changed.
    virtual void conditionChanged();
    // The mapping-file element of the assignment (the concrete classes).
    virtual void readXml(const QDomElement& element);
    virtual void writeXml(QDomElement& element) const;
    // Writes the two numbers, only when both pointers are given.
    virtual void numbers(int32_t* deviceNumber, int32_t* assignmentNumber) const;
    virtual bool tellsExpression() const;
    // Puts the name into the first empty condition slot, unless a condition
    // has that name or all four slots are taken.
    virtual void addCondition(const QString& name);
    virtual bool orCondition() const;
    virtual void setOrCondition(bool on);
    // Writes the value into the slot that holds the name; nothing when none does.
    virtual void setConditionValue(const QString& name, const QString& value);
    // The value of the first condition of that name; empty when there is none.
    virtual QString conditionValue(const QString& name) const;
    virtual Conditions conditions() const;
    // One of AssignmentDeckSwitch.
    virtual int32_t autoDeckSwitch() const;
    virtual void setAutoDeckSwitch(int32_t mode);
    virtual uint8_t tellExpression() const;
    virtual void setTellExpression(bool on);
    // 1 offers the fader control states as condition names, 0 the others.
    virtual void setControlStateListIndex(int32_t index);

    // Whether the assignment may act now: all conditions hold (none is
    // enough), or with the or-flag at least one holds (none is not).
    bool conditionsMet() const;
    bool hasCondition(const QString& name, const QString& value) const;
    // True when every condition of a has one of equal name and value in b.
    static bool conditionsContained(const ConditionList& a, const ConditionList& b);
    // "Deck1" to "Deck4" replaced by "Deck", so paths compare across decks.
    static QString deckNeutralPath(const QString& path);
    // The entry index of a string-list property (a deck switch, a control
    // state), or fallback while it has no string-list translator.
    static int32_t entryIndex(Property* property, int32_t fallback);

    int32_t deviceNumber() const noexcept { return m_deviceNumber; }
    int32_t assignmentNumber() const noexcept { return m_assignmentNumber; }
    const QString& deviceName() const noexcept { return m_deviceName; }
    StateMap* stateMap() const noexcept { return m_stateMap.get(); }
    Property* nodeProperty() const noexcept { return m_nodeProperty.get(); }
    ControllerDevice* device() const noexcept { return m_device; }
    // The node property's translator when it is an assignment translator.
    vyr::ref_ptr<AssignmentTranslator> assignmentTranslator() const;

    void translatorChanged(Property* property, Translator* translator) override;
    void stateChanged(Property* property) override;

protected:
    // Stops observing every property and detaches the conditions, waiting for
    // calls running on other threads: afterwards no callback reaches the
    // assignment. Concrete classes call it in their destructor before they
    // tear down anything a callback uses.
    void detachObservers();

    // The items every mapping-file element shares.
    void writeConditionOperatorXml(QDomElement& element) const;
    void writeTellExpressionXml(QDomElement& element) const;
    void writeDeckSwitchXml(QDomElement& element) const;
    void writeConditionsXml(QDomElement& element) const;
    void readConditionOperatorXml(const QDomElement& element);
    void readTellExpressionXml(const QDomElement& element);
    void readDeckSwitchXml(const QDomElement& element);
    void readConditionsXml(const QDomElement& element);

private:
    void rebuildConditions(const AssignmentTranslator& translator);
    // The condition slot (0..3) holding the name, or -1.
    int slotOf(const AssignmentTranslator& translator, const QString& name) const;

    const int32_t m_deviceNumber;
    const int32_t m_assignmentNumber;
    const QString m_deviceName;
    const vyr::ref_ptr<StateMap> m_stateMap;
    const QString m_nodePath;
    const vyr::ref_ptr<Property> m_nodeProperty;
    ControllerDevice* const m_device;

    mutable std::mutex m_translatorMutex; // guards m_translator only
    vyr::ref_ptr<AssignmentTranslator> m_translator;

    std::atomic<bool> m_orCondition{false};
    std::atomic<int32_t> m_autoDeckSwitch{AssignmentDeckSwitch::Fixed};
    std::atomic<bool> m_tellExpression{false};

    // Orders the rebuilds: the one that read the value last publishes its list.
    std::mutex m_rebuildMutex; // guards the two fields below; never held while a condition binds
    uint m_conditionHash = 0;
    bool m_conditionHashKnown = false;
    uint64_t m_rebuildSequence = 0;
    SharedSnapshot<ConditionList> m_conditions;
};
