#pragma once
// What the controller device handler knows of a MIDI controller from its
// device-info file, handed to its MIDIDevice with setDeviceInfo: the paired
// output port, the set-up messages, the named controls and the translator
// plug-in. Plain values: copy them freely.
//
//   MIDIDeviceInfo info;
//   info.outputPort = out;
//   info.initMessages.append({MIDIMessageTextKind::SystemExclusive, "7E 7F 06 01"});
//   device->setDeviceInfo(info);

#include "devices/vyrMidiOutDevice.h"

#include <QString>
#include <QVector>

#include <cstdint>

namespace MIDIMessageTextKind {
enum : int32_t { SystemExclusive = 0, ControlChange = 1 };
}

// One set-up message as the file writes it: hex bytes of two digits each,
// separated by single spaces. A system-exclusive text holds the bytes
// between F0 and F7; a control-change text holds all three bytes.
struct MIDIMessageText
{
    int32_t kind = MIDIMessageTextKind::SystemExclusive;
    QString text;
};

namespace MIDIControlKind {
// Input controls use the first three; output controls may be displays too.
enum : int32_t { ControlChange = 0, Note = 1, PitchWheel = 2, NumberDisplay = 3, TextDisplay = 4, TimeDisplay = 5 };
}

// One named control of the controller.
struct MIDIControlDescription
{
    int32_t direction = 1;                    // 1 input, 0 output
    int32_t kind = MIDIControlKind::ControlChange;
    QString name;
    QString templatePath;                     // an assignment template for the learner, or empty
    int32_t number = -1;                      // controller or note number, -1 for any
    int32_t channel = -1;                     // 0 to 15, -1 for any
    int32_t outputIndex = -1;                 // the feedback control of this input, -1 for none
    int32_t deckSide = 0;
};

struct MIDIDeviceInfo
{
    vyrMidiOutDevicePtr outputPort;           // empty when the controller has no output
    QVector<MIDIMessageText> initMessages;
    QVector<MIDIMessageText> releaseMessages;
    QVector<MIDIMessageText> synchronizeMessages;
    QVector<MIDIControlDescription> inputControls;
    QVector<MIDIControlDescription> outputControls;
    QVector<MIDIControlDescription> learnIgnoreControls;
    // The plug-in's name as the file gives it ("TranslatorDLL"), resolved
    // inside translatorFolder; empty for none.
    QString translatorPath;
    QString translatorFolder;
};
