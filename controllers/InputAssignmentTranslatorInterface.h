#pragma once
// What the MIDI and key input assignment translators share: the interface
// through which an input assignment reads its range and deck-switch reset and
// the editor sets its path, and the rules that look at the assignment's target
// to decide how the editor shows the value, range and step fields.
//
//   if (auto* input = InputAssignmentTranslatorInterface::of(property->translator().get()))
//       input->setRangeMax(0.8f);
//
// The interface holds no state (everything lives in the assignment's value);
// the rules read the target at the moment they are asked, on the caller's
// thread, and keep nothing.

#include "state/Property.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class AssignmentTranslator;

// What a MIDI button or a key does to its target.
namespace ButtonInteractionType {
enum : int32_t { TriggerAction = 0, HoldAction = 1, SetToValue = 2, ToggleValues = 3, ToggleDefaultAndLast = 4,
                 HoldValue = 5, IncValue = 6, DecValue = 7, ResetValue = 8 };
}

class InputAssignmentTranslatorInterface
{
public:
    virtual ~InputAssignmentTranslatorInterface() = default;

    // The interface part of a translator, or null for any other translator.
    static InputAssignmentTranslatorInterface* of(Translator* translator);

    virtual void setRangeMin(float value) = 0;
    virtual float rangeMin() const = 0;
    virtual void setRangeMax(float value) = 0;
    virtual float rangeMax() const = 0;
    virtual void setResetOnDeckSwitch(bool on) = 0;
    virtual bool resetOnDeckSwitch() const = 0;
    virtual QString path() const = 0;
    // Sends the new path, then tells the editor that the value lists changed.
    virtual void setPath(const QString& path) = 0;
};

Q_DECLARE_INTERFACE(InputAssignmentTranslatorInterface, "InputAssignmentTranslatorInterface")

// The target of an assignment as the editor rules see it: the property, its
// translator (kept alive here) and that translator's controller interface.
struct AssignmentTarget
{
    vyr::ref_ptr<Property> property;
    vyr::ref_ptr<Translator> translator;
    ExternalControllerTranslator* controller = nullptr;

    // Looks the target up through the assignment (which watches a target
    // that has no value yet).
    static AssignmentTarget of(const AssignmentTranslator& assignment);
    QString valueClass() const;
};

// The editor rules on an assignment's normalized values (button or key
// values, range bounds) and its target.
namespace InputAssignmentRules {

// Editor kinds: no editor, a number editor, a list editor.
enum EditorKind : int { NoEditor = 0, NumberEditor = 1, ListEditor = 2 };

// Editor of the range bounds, where the class's condition holds.
int rangeEditorKind(bool condition, const AssignmentTarget& target);
// Editor of the values, where the class's condition holds.
int valueEditorKind(bool condition, const AssignmentTarget& target);
// The list position of a value: an entry of a string list, 0/1 of a switch.
int indexOfValue(float value, const AssignmentTarget& target);
// The value of a list position chosen in the editor.
float valueOfIndex(int index, const AssignmentTarget& target);
// The entries the list editor offers, or fallback.
QStringList valueEntries(const AssignmentTarget& target, const QStringList& fallback);
// A value as the target shows it, two decimals.
QString valueText(float value, const AssignmentTarget& target);
// A stored number with two decimals ("0.50").
QString numberText(float value);
// The largest coarse and fine steps the editor offers.
void stepMaxima(const AssignmentTarget& target, float& maxResolution, float& maxFineResolution);
// Whether the editor offers the reset on deck switches.
bool showResetOnDeckSwitch(const QString& path, int autoDeckSwitch);

} // namespace InputAssignmentRules
