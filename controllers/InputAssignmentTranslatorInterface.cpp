/*
 * Works out what an assignment points at and, from that, how its range and values are edited and
 * shown. AssignmentTarget::of gathers the property, its translator and its controller once, and
 * the rules take that target and choose by the controller's value class or the translator's type.
 * They keep no state, and a target with nothing in it gets fallback answers.
 */
#include "controllers/InputAssignmentTranslatorInterface.h"

#include "translators/AssignmentTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TwoStateTranslator.h"

InputAssignmentTranslatorInterface* InputAssignmentTranslatorInterface::of(Translator* translator)
{
    return translator ? qobject_cast<InputAssignmentTranslatorInterface*>(translator) : nullptr;
}

AssignmentTarget AssignmentTarget::of(const AssignmentTranslator& assignment)
{
    AssignmentTarget target;
    target.property = assignment.targetProperty();
    // The translator and controller are looked up only through a property, so a target with a
    // translator also has the property that the rules below dereference.
    if (target.property) {
        target.translator = target.property->translator();
        target.controller = ExternalControllerTranslator::of(target.translator.get());
    }
    return target;
}

QString AssignmentTarget::valueClass() const
{
    return controller ? QString::fromLatin1(controller->valueClassName()) : QString();
}

namespace InputAssignmentRules {

int rangeEditorKind(bool condition, const AssignmentTarget& target)
{
    if (!condition)
        return NoEditor;
    const QString cls = target.valueClass();
    if (cls == QLatin1String("DiscreteValue"))
        return ListEditor;
    // A two-state destination gets no range editor, though valueEditorKind gives it a list. A
    // target without a controller has an empty class and ends up with the number editor here, but
    // with none there.
    if (cls == QLatin1String("TwoStateValue"))
        return NoEditor;
    return NumberEditor;
}

int valueEditorKind(bool condition, const AssignmentTarget& target)
{
    if (!condition || !target.controller)
        return NoEditor;
    return target.valueClass() == QLatin1String("ContinuousValue") ? NumberEditor : ListEditor;
}

int indexOfValue(float value, const AssignmentTarget& target)
{
    Translator* t = target.translator.get();
    if (dynamic_cast<StringListTranslator*>(t))
        return stringListIndexFromValue(value, target.property->state());
    // Exactly 0.5 counts as the first entry. valueOfIndex gives 0.0 and 1.0, so both entries
    // survive the round trip.
    if (dynamic_cast<TwoStateTranslator*>(t))
        return value > 0.5f ? 1 : 0;
    return 0;
}

float valueOfIndex(int index, const AssignmentTarget& target)
{
    if (dynamic_cast<StringListTranslator*>(target.translator.get()))
        return stringListValueFromIndex(index, target.property->state());
    // Negative indexes, such as a list with no selection, give 0.0.
    return index < 1 ? 0.0f : 1.0f;
}

QStringList valueEntries(const AssignmentTarget& target, const QStringList& fallback)
{
    Translator* t = target.translator.get();
    if (auto* list = dynamic_cast<StringListTranslator*>(t))
        return list->entries();
    if (auto* twoState = dynamic_cast<TwoStateTranslator*>(t))
        return twoState->entries();
    return fallback;
}

QString numberText(float value)
{
    return QString::number(double(value), 'f', 2);
}

QString valueText(float value, const AssignmentTarget& target)
{
    // Shows the destination's own units: 0.75 on a linear -8 to +8 control reads "4.00". Other
    // destinations show the number as it is.
    if (auto* normalized = dynamic_cast<NormalizedFloatTranslator*>(target.translator.get()))
        return numberText(normalized->unnormalize(target.property->state(), value));
    return numberText(value);
}

void stepMaxima(const AssignmentTarget& target, float& maxResolution, float& maxFineResolution)
{
    maxResolution = 1.0f;
    maxFineResolution = 1.0f;
    auto* normalized = dynamic_cast<NormalizedFloatTranslator*>(target.translator.get());
    if (!normalized)
        return;
    const float span = normalized->maximum() - normalized->minimum();
    // A range of -8 to +8 has a span of 16 and gives 4 and 1.6. An empty or reversed range keeps
    // both at 1, so neither maximum can become zero or negative.
    if (span > 0.0f) {
        maxResolution = span * 0.25f;
        maxFineResolution = span * 0.1f;
    }
}

bool showResetOnDeckSwitch(const QString& path, int autoDeckSwitch)
{
    // A path that names no deck resolves to the same controller whichever deck is selected, so
    // there is nothing to carry between decks.
    return autoDeckSwitch != 0 && AssignmentTranslator::isDeckPath(path);
}

} // namespace InputAssignmentRules
