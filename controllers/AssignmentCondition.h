#pragma once
// One condition of an assignment: the control state it names (a string list
// under "/Engine/ControlStates/", such as "Shift") must show the named entry
// (such as "Pressed") for the assignment to act. A condition whose state or
// entry does not exist, or that lacks a name or a value, always holds.
//
//   AssignmentCondition c(map, assignment);
//   c.setName("Shift");                      // binds "/Engine/ControlStates/Shift"
//   c.setValue("Pressed");
//   if (c.holds()) ...
//
// Owned by its assignment, which builds its conditions once and then only
// reads them. The state's translator and the entry's index are taken when
// the condition is bound (by setName or setValue) and kept until it is bound
// again. holds() may run on any thread; a change of the state calls the
// owner's conditionChanged() on the thread that made it.

#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class Assignment;
class StateMap;
class StringListTranslator;

class AssignmentCondition : public Property::Observer
{
public:
    static constexpr const char* StatesPath = "/Engine/ControlStates/";

    AssignmentCondition(StateMap* map, Assignment* owner);
    ~AssignmentCondition() override;

    void setName(const QString& name);
    void setValue(const QString& value);
    QString name() const;
    QString value() const;
    bool holds() const;
    // Stops observing the state and forgets the owner: after it returns the
    // owner is not called again (a call running on another thread has ended).
    void detach();

    void stateChanged(Property* property) override;

private:
    void bind();

    const vyr::ref_ptr<StateMap> m_map;
    std::atomic<Assignment*> m_owner;
    mutable std::mutex m_mutex; // guards the fields below; never held while observers register or run
    vyr::ref_ptr<StringListTranslator> m_stateTranslator;
    vyr::ref_ptr<Property> m_stateProperty;
    QString m_name;
    QString m_value;
    int32_t m_valueIndex = 0;
};
