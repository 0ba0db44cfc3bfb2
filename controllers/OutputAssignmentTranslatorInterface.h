#pragma once
// The face of a MIDI output assignment's translator that the output
// assignment and the learner use: the source path and the deck-switch side.
//
//   if (auto* output = OutputAssignmentTranslatorInterface::of(property->translator().get()))
//       output->setPath("/Engine/Deck1/Deck/Play");
//
// Holds no state; every call reads or changes the assignment's value.

#include "translators/Translator.h"

#include <QObject>
#include <QString>

class OutputAssignmentTranslatorInterface
{
public:
    virtual ~OutputAssignmentTranslatorInterface() = default;

    // The interface part of a translator, or null for any other translator.
    static OutputAssignmentTranslatorInterface* of(Translator* translator);

    virtual QString path() const = 0;
    // Sends the new path, then tells the editor that the message-type choices changed.
    virtual void setPath(const QString& path) = 0;
    virtual int autoDeckSwitch() const = 0;
    virtual void setAutoDeckSwitch(int mode) = 0;
};

Q_DECLARE_INTERFACE(OutputAssignmentTranslatorInterface, "OutputAssignmentTranslatorInterface")

inline OutputAssignmentTranslatorInterface* OutputAssignmentTranslatorInterface::of(Translator* translator)
{
    return translator ? qobject_cast<OutputAssignmentTranslatorInterface*>(translator) : nullptr;
}
