#pragma once
// The translator of a MIDI output assignment's settings (value type 17): the
// feedback that lights a controller's buttons or sends a value, a text or a
// time to its display. It offers the settings to the assignment editor with
// the message-type choices that fit the source property, and gives the output
// assignment typed reads of its settings.
//
//   map->createProperty(p, "/Engine/Device1/Assignment100001", makeMIDIOutputAssignmentState(), true);
//   p->translator<MIDIOutputAssignmentTranslator>()->setMsgType(MIDIOutputKind::NoteOnOff);
//
// The value is the assignment value with a 36-byte block of its own in front.
// Everything lives in the property's value; any thread may read and write.

#include "controllers/OutputAssignmentTranslatorInterface.h"
#include "translators/AssignmentTranslator.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace MIDIOutputMessage {
enum : int32_t {
    Reset = 1091,
    SetMsgType = 1092,
    SetMsgChannel = 1093,
    SetMsgIndex = 1094,
    SetMode = 1095,
    SetNoteRange = 1096,
    SetMinValue = 1097,
    SetMaxValue = 1098,
    SetPulseLength = 1099,
    SetInvert = 1100,
    SetFlashInBeatSpeed = 1101,
};
} // namespace MIDIOutputMessage

// Offsets in the own block.
namespace MIDIOutputLayout {
constexpr int32_t MsgType = 0;
constexpr int32_t MsgChannel = 4;
constexpr int32_t MsgIndex = 8;
constexpr int32_t Mode = 12;
constexpr int32_t NoteRange = 16;
constexpr int32_t MinValue = 20;
constexpr int32_t MaxValue = 24;
constexpr int32_t PulseLength = 28;
constexpr int32_t Invert = 32;
constexpr int32_t FlashInBeatSpeed = 33;
constexpr int32_t Size = 36;
} // namespace MIDIOutputLayout

namespace MIDIOutputKind {
enum : int32_t { NoteOn = 0, NoteOnOff = 1, NoteRange = 2, ControlChange = 3, PitchWheel = 4, Text = 5,
                 Number = 6, Time = 7, Aftertouch = 8, ProgramChange = 9, ChannelPressure = 10 };
}
namespace MIDIOutputMode {
enum : int32_t { ShowValue = 0, FlashOnAction = 1, FlashOnIncrement = 2, FlashOnDecrement = 3, FlashOnReset = 4 };
}

// The default type-17 value: a control change 0 on channel 1 showing the value.
State makeMIDIOutputAssignmentState();

class MIDIOutputAssignmentTranslator : public AssignmentTranslator, public OutputAssignmentTranslatorInterface
{
    Q_OBJECT
    Q_INTERFACES(OutputAssignmentTranslatorInterface)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(int msgType READ msgType WRITE setMsgType NOTIFY changed)
    Q_PROPERTY(int outMsgType READ outMsgType WRITE setOutMsgType NOTIFY changed)
    Q_PROPERTY(int msgChannel READ msgChannel WRITE setMsgChannel NOTIFY changed)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(float minValue READ minValue WRITE setMinValue NOTIFY changed)
    Q_PROPERTY(float maxValue READ maxValue WRITE setMaxValue NOTIFY changed)
    Q_PROPERTY(float pulseLength READ pulseLength WRITE setPulseLength NOTIFY changed)
    Q_PROPERTY(bool invert READ invert WRITE setInvert NOTIFY changed)
    Q_PROPERTY(bool flashInBeatSpeed READ flashInBeatSpeed WRITE setFlashInBeatSpeed NOTIFY changed)
    Q_PROPERTY(QString pulseLength_string READ pulseLengthString NOTIFY changed)
    Q_PROPERTY(QStringList entriesMsgType READ entriesMsgType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgChannel READ entriesMsgChannel NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgIndex READ entriesMsgIndex NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesNoteRange READ entriesNoteRange NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMode READ entriesMode NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesValue READ entriesValue NOTIFY menusChanged)
    Q_PROPERTY(bool show_noteRange READ showNoteRange NOTIFY changed)
    Q_PROPERTY(int minMax_type READ minMaxType NOTIFY changed)
    Q_PROPERTY(bool show_invert READ showInvert NOTIFY changed)
    Q_PROPERTY(bool show_flashInBeatSpeed READ showFlashInBeatSpeed NOTIFY changed)
    Q_PROPERTY(bool show_pulseLength READ showPulseLength NOTIFY changed)
    Q_PROPERTY(bool show_index READ showIndex NOTIFY changed)
    Q_PROPERTY(int min_index READ minIndex WRITE setMinIndex NOTIFY changed)
    Q_PROPERTY(int max_index READ maxIndex WRITE setMaxIndex NOTIFY changed)
    Q_PROPERTY(QString msgIndexText READ msgIndexText WRITE setMsgIndexText NOTIFY changed)
    Q_PROPERTY(QString noteRangeText READ noteRangeText WRITE setNoteRangeText NOTIFY changed)

public:
    explicit MIDIOutputAssignmentTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;
    void emitAllChanged() override;

    // OutputAssignmentTranslatorInterface
    QString path() const override;
    void setPath(const QString& path) override;
    int autoDeckSwitch() const override;
    void setAutoDeckSwitch(int mode) override;

    // Typed reads of the own block.
    int msgType() const;
    int msgChannel() const;
    int msgIndex() const;
    int mode() const;
    int noteRange() const;
    float minValue() const;
    float maxValue() const;
    float pulseLength() const;
    bool invert() const;
    bool flashInBeatSpeed() const;

    // Setters: one change message each.
    void reset();
    void setMsgType(int type);
    void setMsgChannel(int channel);
    void setMsgIndex(int index);
    void setMode(int mode);
    void setNoteRange(int notes);
    void setMinValue(float value);
    void setMaxValue(float value);
    void setPulseLength(float seconds);
    void setInvert(bool on);
    void setFlashInBeatSpeed(bool on);

    // The message type as a position in entriesMsgType, which depends on the source.
    int outMsgType() const;
    void setOutMsgType(int index);
    QString pulseLengthString() const;
    QStringList entriesMsgType() const;
    QStringList entriesMsgChannel() const;
    QStringList entriesMsgIndex() const;
    QStringList entriesNoteRange() const;
    QStringList entriesMode() const;
    QStringList entriesValue() const;
    bool showNoteRange() const;
    int minMaxType() const;
    bool showInvert() const;
    bool showFlashInBeatSpeed() const;
    bool showPulseLength() const;
    bool showIndex() const;
    int minIndex() const;
    void setMinIndex(int index);
    int maxIndex() const;
    void setMaxIndex(int index);
    QString msgIndexText() const;
    void setMsgIndexText(const QString& text);
    QString noteRangeText() const;
    void setNoteRangeText(const QString& text);

signals:
    void menusChanged();

private:
    enum class SourceKind { Other, Time, Text };
    SourceKind sourceKind() const;
};
