/*
 * Lays out the stored block, numbers the messages that change it and declares the translator that
 * shows it to Qt. An edit enters through a setter, travels as a numbered message, becomes a new
 * value in translateMessage and comes back as the changed signal, upon which bindings call the
 * getters again. Message numbers, offsets and field widths form one contract with the table in the
 * source file, so a field is added in all of them together. The class declares no data members;
 * what two calls share is the property's value.
 */
#pragma once
// The translator of a MIDI input assignment's settings (value type 16): which
// controller message it listens to, what kind of control sends it, how a
// button, fader or jog acts on the target, and the range it maps into. The
// assignment editor reads and writes them as Qt properties with the choice
// lists and visibility flags it shows; the MIDI input assignment reads them
// through the typed reads; learning into this assignment starts here.
//
//   map->createProperty(p, "/Engine/Device1/Assignment100000", makeMIDIInputAssignmentState(), true);
//   auto t = p->translator<MIDIInputAssignmentTranslator>();
//   t->setControllerType(MIDIControllerType::Fader);
//
// The value is the assignment value with an 80-byte block of its own in
// front. Everything lives in the property's value; any thread may read and
// write (reads copy the value, writes send one change message each).

#include "controllers/InputAssignmentTranslatorInterface.h"
#include "translators/AssignmentTranslator.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace MIDIInputMessage {
// One number per stored field, from 1053 to 1076, plus ResetBlock, which is sent with an empty
// payload and concerns the whole own block. Each number except ResetBlock has a row in the Fields
// table that names the bytes it writes.
enum : int32_t {
    ResetBlock = 1052,
    SetMsgType = 1053,
    SetMsgChannel = 1054,
    SetMsgIndex = 1055,
    SetMsgIndexFine = 1056,
    SetControllerType = 1057,
    SetButtonInteractionType = 1058,
    SetJogInteractionType = 1059,
    SetDirectFeedbackIndex = 1060,
    SetJogType = 1061,
    SetNoteRange = 1062,
    SetJogSensivity = 1063,
    SetJogAcceleration = 1064,
    SetButtonValue1 = 1065,
    SetButtonValue2 = 1066,
    SetResolution = 1067,
    SetFineResolution = 1068,
    SetRangeMin = 1069,
    SetRangeMax = 1070,
    SetInvert = 1071,
    SetResetJogAfterUse = 1072,
    SetAutoRepeat = 1073,
    SetSoftTakeOver = 1074,
    SetResetOnDeckSwitch = 1075,
    SetLearn = 1076,
};
} // namespace MIDIInputMessage

// Offsets in the own block.
namespace MIDIInputLayout {
// Ten ints fill offsets 0 to 39 and eight floats 40 to 71, each four bytes wide, so the next
// offset is the last plus 4. Moving one changes the meaning of values already stored.
constexpr int32_t InputType = 0;
constexpr int32_t InputChannel = 4;
constexpr int32_t InputIndex1 = 8;
constexpr int32_t InputIndex2 = 12;
constexpr int32_t ControllerType = 16;
constexpr int32_t ButtonInteraction = 20;
constexpr int32_t JogInteraction = 24;
constexpr int32_t DirectFeedbackIndex = 28;
constexpr int32_t JogType = 32;
constexpr int32_t NoteRange = 36;
// The floats start here and run to RangeMax; reading one of them as an int would give its bit
// pattern.
constexpr int32_t JogSensivity = 40;
constexpr int32_t JogAcceleration = 44;
constexpr int32_t ButtonValue1 = 48;
constexpr int32_t ButtonValue2 = 52;
constexpr int32_t Resolution = 56;
constexpr int32_t FineResolution = 60;
constexpr int32_t RangeMin = 64;
constexpr int32_t RangeMax = 68;
// The six flags take one byte each, from 72 to 77, and are read and written as single bytes.
constexpr int32_t Invert = 72;
constexpr int32_t ResetAfterJogUse = 73;
constexpr int32_t AutoRepeat = 74;
constexpr int32_t SoftTakeOver = 75;
constexpr int32_t ResetOnDeckSwitch = 76;
constexpr int32_t Learn = 77;
// The flags end at 77, so bytes 78 and 79 belong to no field. The general assignment part follows
// at offset 80, which is why a larger block would move it and alter the minimum size that the
// source file asserts.
constexpr int32_t Size = 80;
} // namespace MIDIInputLayout

namespace MIDIMessageKind {
// Stored as numbers in the block, so existing ones must keep their meaning. The first four also
// match the positions in entriesMsgType.
enum : int32_t { Note = 0, NoteRange = 1, ControlChange = 2, PitchWheel = 3, Aftertouch = 4,
                 ProgramChange = 5, ChannelPressure = 6 };
}
namespace MIDIControllerType {
// Stored numbers that equal the positions in entriesControllerType. They decide which editors and
// flags apply; the fields of the other control types stay in the block meanwhile.
enum : int32_t { Button = 0, Fader = 1, Relative = 2, MultiButton = 3, KeyboardRange = 4, OnOffSwitch = 5 };
}

// The default type-16 value: an empty path, cleared conditions and the
// defaults of every field (a note 36 on any channel acting as a hold button).
State makeMIDIInputAssignmentState();

// Splits its Qt properties over two signals: changed for whatever follows from the stored value,
// menusChanged for the choice lists. A new property has to name the signal that really accompanies
// its changes, or its binding goes stale.
class MIDIInputAssignmentTranslator : public AssignmentTranslator, public InputAssignmentTranslatorInterface
{
    Q_OBJECT
    Q_INTERFACES(InputAssignmentTranslatorInterface)
    // Stored fields.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(int msgType READ msgType WRITE setMsgType NOTIFY changed)
    Q_PROPERTY(int msgChannel READ msgChannel WRITE setMsgChannel NOTIFY changed)
    Q_PROPERTY(int controllerType READ controllerType WRITE setControllerType NOTIFY changed)
    Q_PROPERTY(int buttonInteractionType READ buttonInteractionType WRITE setButtonInteractionType NOTIFY changed)
    Q_PROPERTY(int jogInteractionType READ jogInteractionType WRITE setJogInteractionType NOTIFY changed)
    Q_PROPERTY(int jogType READ jogType WRITE setJogType NOTIFY changed)
    Q_PROPERTY(float jogSensivity READ jogSensivity WRITE setJogSensivity NOTIFY changed)
    Q_PROPERTY(float jogAcceleration READ jogAcceleration WRITE setJogAcceleration NOTIFY changed)
    Q_PROPERTY(float value1 READ buttonValue1 WRITE setButtonValue1 NOTIFY changed)
    Q_PROPERTY(float value2 READ buttonValue2 WRITE setButtonValue2 NOTIFY changed)
    Q_PROPERTY(float resolution READ resolution WRITE setResolution NOTIFY changed)
    Q_PROPERTY(float fineResolution READ fineResolution WRITE setFineResolution NOTIFY changed)
    Q_PROPERTY(float rangeMin READ rangeMin WRITE setRangeMin NOTIFY changed)
    Q_PROPERTY(float rangeMax READ rangeMax WRITE setRangeMax NOTIFY changed)
    Q_PROPERTY(bool invert READ invert WRITE setInvert NOTIFY changed)
    Q_PROPERTY(bool resetJogAfterUse READ resetJogAfterUse WRITE setResetJogAfterUse NOTIFY changed)
    Q_PROPERTY(bool autoRepeat READ autoRepeat WRITE setAutoRepeat NOTIFY changed)
    Q_PROPERTY(bool softTakeOver READ softTakeOver WRITE setSoftTakeOver NOTIFY changed)
    Q_PROPERTY(bool resetOnDeckSwitch READ resetOnDeckSwitch WRITE setResetOnDeckSwitch NOTIFY changed)
    Q_PROPERTY(bool learn READ learn WRITE setLearn NOTIFY changed)
    // Number texts: the editor writes the text of the chosen list entry.
    Q_PROPERTY(QString msgIndexText READ msgIndexText WRITE setMsgIndexText NOTIFY changed)
    Q_PROPERTY(QString msgIndexFineText READ msgIndexFineText WRITE setMsgIndexFineText NOTIFY changed)
    Q_PROPERTY(QString directFeedbackIndexText READ directFeedbackIndexText WRITE setDirectFeedbackIndexText NOTIFY changed)
    Q_PROPERTY(QString noteRangeText READ noteRangeText WRITE setNoteRangeText NOTIFY changed)
    // Lists.
    Q_PROPERTY(QStringList entriesValue READ entriesValue NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgType READ entriesMsgType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgChannel READ entriesMsgChannel NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgIndex READ entriesMsgIndex NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesMsgIndexFine READ entriesMsgIndexFine NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesDirectFeedbackIndex READ entriesDirectFeedbackIndex NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesControllerType READ entriesControllerType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesButtonInteractionType READ entriesButtonInteractionType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesJogInteractionType READ entriesJogInteractionType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesJogType READ entriesJogType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesNoteRange READ entriesNoteRange NOTIFY menusChanged)
    // Display texts, editor kinds, list positions and maxima.
    Q_PROPERTY(QString value1_string READ value1String NOTIFY changed)
    Q_PROPERTY(QString value2_string READ value2String NOTIFY changed)
    Q_PROPERTY(QString min_string READ minString NOTIFY changed)
    Q_PROPERTY(QString max_string READ maxString NOTIFY changed)
    Q_PROPERTY(QString resolution_string READ resolutionString NOTIFY changed)
    Q_PROPERTY(QString fineResolution_string READ fineResolutionString NOTIFY changed)
    Q_PROPERTY(QString jogSensivity_string READ jogSensivityString NOTIFY changed)
    Q_PROPERTY(QString jogAcceleration_string READ jogAccelerationString NOTIFY changed)
    Q_PROPERTY(int value1_type READ value1Type NOTIFY changed)
    Q_PROPERTY(int value2_type READ value2Type NOTIFY changed)
    Q_PROPERTY(int value1_index READ value1Index WRITE setValue1Index NOTIFY changed)
    Q_PROPERTY(int value2_index READ value2Index WRITE setValue2Index NOTIFY changed)
    Q_PROPERTY(int min_index READ minIndex WRITE setMinIndex NOTIFY changed)
    Q_PROPERTY(int max_index READ maxIndex WRITE setMaxIndex NOTIFY changed)
    Q_PROPERTY(int minMax_type READ minMaxType NOTIFY changed)
    Q_PROPERTY(bool show_resolution READ showResolution NOTIFY changed)
    Q_PROPERTY(bool show_jog READ showJog NOTIFY changed)
    Q_PROPERTY(float maxReso READ maxReso NOTIFY changed)
    Q_PROPERTY(float maxFineReso READ maxFineReso NOTIFY changed)
    Q_PROPERTY(float maxJogSens READ maxJogSens NOTIFY changed)
    Q_PROPERTY(float maxJogAcc READ maxJogAcc NOTIFY changed)
    // Visibility flags.
    Q_PROPERTY(bool show_noteRange READ showNoteRange NOTIFY changed)
    Q_PROPERTY(bool show_jogInteractionType READ showJogInteractionType NOTIFY changed)
    Q_PROPERTY(bool show_jogType READ showJogType NOTIFY changed)
    Q_PROPERTY(bool show_jogParams READ showJogParams NOTIFY changed)
    Q_PROPERTY(bool show_fdbk READ showFeedback NOTIFY changed)
    Q_PROPERTY(bool show_resetOnDeckSwitch READ showResetOnDeckSwitch NOTIFY changed)
    Q_PROPERTY(bool show_autorepeat READ showAutoRepeat NOTIFY changed)
    Q_PROPERTY(bool show_invert READ showInvert NOTIFY changed)
    Q_PROPERTY(bool show_index READ showIndex NOTIFY changed)
    Q_PROPERTY(bool show_indexFine READ showIndexFine NOTIFY changed)
    Q_PROPERTY(bool show_buttonInteraction READ showButtonInteraction NOTIFY changed)
    Q_PROPERTY(bool show_softTakeOver READ showSoftTakeOver NOTIFY changed)

public:
    // Passes the property on to the base together with the size and type of the own block.
    explicit MIDIInputAssignmentTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    // Runs for a new value and emits changed, not menusChanged.
    void onStateChanged() override;
    // Emits changed and menusChanged, then lets the base do its part.
    void emitAllChanged() override;

    // InputAssignmentTranslatorInterface
    void setRangeMin(float value) override;
    float rangeMin() const override;
    void setRangeMax(float value) override;
    float rangeMax() const override;
    void setResetOnDeckSwitch(bool on) override;
    bool resetOnDeckSwitch() const override;
    QString path() const override;
    // Emits menusChanged besides storing the path, since the value list belongs to the target.
    void setPath(const QString& path) override;

    // Typed reads of the own block.
    int msgType() const;
    // -1 accepts any channel.
    int msgChannel() const;
    int msgIndex() const;
    // -1 means that there is no fine half, so the control is a plain 7-bit one.
    int msgIndexFine() const;
    int controllerType() const;
    int buttonInteractionType() const;
    int jogInteractionType() const;
    // A negative index means no feedback.
    int directFeedbackIndex() const;
    // 0 to 3, matching Type A to Type D; type 3 is the one with a choice of interaction.
    int jogType() const;
    // A count of notes that applies to the message type NoteRange only, as showNoteRange reflects.
    int noteRange() const;
    float jogSensivity() const;
    float jogAcceleration() const;
    // The first and second button values are stored as floats even when the editor picks them from
    // a list; value1Index and value2Index translate.
    float buttonValue1() const;
    float buttonValue2() const;
    float resolution() const;
    float fineResolution() const;
    bool invert() const;
    bool resetJogAfterUse() const;
    bool autoRepeat() const;
    bool softTakeOver() const;
    bool learn() const;

    // Setters: one change message each.
    void resetMIDIBlock();
    // The int setters pass the number on unchecked, so a caller that does not go through the text
    // setters has to keep to the valid range itself.
    void setMsgType(int type);
    void setMsgChannel(int channel);
    void setMsgIndex(int index);
    void setMsgIndexFine(int index);
    // Also points the condition menus at the fader control states (1) or the others (0).
    void setControllerType(int type);
    void setButtonInteractionType(int interaction);
    void setJogInteractionType(int interaction);
    void setDirectFeedbackIndex(int index);
    void setJogType(int type);
    void setNoteRange(int notes);
    void setJogSensivity(float factor);
    void setJogAcceleration(float factor);
    // Takes the value itself. To store a list position, use setValue1Index, which converts it
    // first.
    void setButtonValue1(float value);
    void setButtonValue2(float value);
    void setResolution(float step);
    void setFineResolution(float step);
    void setInvert(bool on);
    void setResetJogAfterUse(bool on);
    void setAutoRepeat(bool on);
    void setSoftTakeOver(bool on);
    // The learn flag alone, without naming the assignment to the learner
    // (the device clears it when the learner moves on).
    void setLearnFlag(bool on) { sendFlag(MIDIInputMessage::SetLearn, on); }
    // Hands this assignment to the learner as its target, or takes it back.
    void setLearn(bool on);

    // The text accessors stand between the stored number and the wording of the lists. Reading
    // gives the text of an entry, with words in place of a negative number; writing parses it and
    // falls back to the current number when it is out of range.
    QString msgIndexText() const;
    void setMsgIndexText(const QString& text);
    QString msgIndexFineText() const;
    void setMsgIndexFineText(const QString& text);
    QString directFeedbackIndexText() const;
    void setDirectFeedbackIndexText(const QString& text);
    QString noteRangeText() const;
    void setNoteRangeText(const QString& text);

    // The one list that depends on the target, and the reason setPath emits menusChanged.
    QStringList entriesValue() const;
    QStringList entriesMsgType() const;
    QStringList entriesMsgChannel() const;
    QStringList entriesMsgIndex() const;
    QStringList entriesMsgIndexFine() const;
    QStringList entriesDirectFeedbackIndex() const;
    QStringList entriesControllerType() const;
    QStringList entriesButtonInteractionType() const;
    QStringList entriesJogInteractionType() const;
    QStringList entriesJogType() const;
    QStringList entriesNoteRange() const;

    // Derived from the stored number and the target at each read, so it can be shown but not
    // written back; edits go through the float or the index.
    QString value1String() const;
    QString value2String() const;
    QString minString() const;
    QString maxString() const;
    QString resolutionString() const;
    QString fineResolutionString() const;
    QString jogSensivityString() const;
    QString jogAccelerationString() const;
    // Combines the control type, the button interaction and the target into the kind of editor to
    // show for the value.
    int value1Type() const;
    int value2Type() const;
    int value1Index() const;
    // Looks up the value at that position for the current target, so a position is meaningful only
    // for the list the editor has just shown.
    void setValue1Index(int index);
    int value2Index() const;
    void setValue2Index(int index);
    int minIndex() const;
    void setMinIndex(int index);
    int maxIndex() const;
    void setMaxIndex(int index);
    // One answer for both ends of the range, since minimum and maximum are edited alike.
    int minMaxType() const;
    bool showResolution() const;
    bool showJog() const;
    // The largest steps depend on the target, so maxReso and maxFineReso ask for it on each read.
    float maxReso() const;
    float maxFineReso() const;
    // Fixed limits for the jog editors, the same for every target. The setters do not enforce
    // them.
    float maxJogSens() const { return 10.0f; }
    float maxJogAcc() const { return 10.0f; }
    bool showNoteRange() const;
    // The jog flags look at the control type first, so jog settings left in the block stay hidden
    // once the control is no longer a jog.
    bool showJogInteractionType() const;
    bool showJogType() const;
    bool showJogParams() const;
    bool showFeedback() const;
    // Depends on the path and on the base's autoDeckSwitch, not on the own block.
    bool showResetOnDeckSwitch() const;
    bool showAutoRepeat() const;
    bool showInvert() const;
    bool showIndex() const;
    bool showIndexFine() const;
    bool showButtonInteraction() const;
    bool showSoftTakeOver() const;

signals:
    // Tells bindings to reread the lists. It is separate from changed so that turning a knob in
    // the editor does not reload every list.
    void menusChanged();

private:
    // True for a button that steps its value up or down. minMaxType, showResolution and
    // showAutoRepeat all ask here, so a further stepping interaction is added in one place.
    bool isIncDecButton() const;
};
