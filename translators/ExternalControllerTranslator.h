#pragma once
// The face through which controllers, snapshots and control nodes drive a
// property as a controller would: a position normalized to 0..1, a default,
// stepping with limits, soft takeover, flashing and editable flags, and a
// value class name that tells an assignment editor what kind of control it is.
//
//   if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(property->translator().get()))
//       c->setValue(0.5f, assignmentId, ChangeKind::Plain);
//
// Implemented as a second base by the controllable translators; every other
// translator yields none. The interface holds no state: each operation reads
// the property's current value or sends one change message, so a call from
// any thread takes the same path as any other change of the property. Keep
// the translator referenced while you hold the interface.

#include <QObject>
#include <QString>

#include <cstdint>

class Translator;

// Kinds of change, kept in the controller header of the last change. Control
// nodes ignore kinds above SnapshotRecall: those leave the value as it was.
namespace ChangeKind {
enum : int32_t {
    Unnamed = -1,           // keep the previous kind (normalized float) or store -1 as given
    Plain = 0,
    Increment = 1,
    Decrement = 2,
    Default = 3,
    SnapshotRecall = 4,
    EditableChanged = 5,
    SoftTakeoverChanged = 6,
    LearnedExpressionChanged = 7,
    FlashingChanged = 8,
};
} // namespace ChangeKind

// The source word that comes with a value.
namespace ChangeSource {
enum : int32_t {
    Internal = 0,           // program code, the user interface, a snapshot
    Direct = 1,             // a controller applied at once, no soft takeover
    FirstController = 2,    // from here on: the identifier of a controller assignment
    TakeOverBit = 0x10000000, // with an identifier: apply even though soft takeover would hold it
};
} // namespace ChangeSource

// The 12 bytes that open the controllable values.
namespace ControllerHeader {
constexpr int64_t LastChangeKind = 0; // int32
constexpr int64_t LastSource = 4;     // int32
constexpr int64_t Flashing = 8;       // uint8
constexpr int64_t Editable = 9;       // uint8
constexpr int64_t Caught = 10;        // uint8
constexpr int64_t ShowSoft = 11;      // uint8
constexpr int32_t Size = 12;
} // namespace ControllerHeader

class ExternalControllerTranslator
{
public:
    virtual ~ExternalControllerTranslator() = default;

    // The interface part of a translator, or null for one that is not controllable.
    static ExternalControllerTranslator* of(Translator* translator);
    // The number a setting stands for: a control's unit value (its text may
    // carry a unit, "0.05 %" or "5000.0 Hz"), otherwise its text read as a number.
    static double unitValueOf(Translator* translator);

    virtual void setValue(float value, int source, int changeKind) = 0;
    virtual float value() const = 0;
    virtual float defaultValue() const = 0;
    // limit is a normalized bound; the opposite bound is the wrap target when
    // roundRobin (only the string list wraps).
    virtual void incValue(float diff, float limit, float lowLimit, bool roundRobin) = 0;
    virtual void decValue(float diff, float limit, float highLimit, bool roundRobin) = 0;
    virtual void resetToDefault() = 0;
    virtual void storeValue() = 0;
    virtual void recallStoredValue() = 0;
    virtual void catchValue() = 0;
    // "ContinuousValue", "TwoStateValue", "HoldAction", "Action", "DiscreteValue"
    // or "Meter"; static lifetime.
    virtual const char* valueClassName() const = 0;
    // The text the QML "string" property shows.
    virtual QString text() const = 0;
    virtual int32_t lastChangeKind() const = 0;
    virtual bool flashing() const = 0;
    virtual void setFlashing(bool on) = 0;
    virtual bool editable() const = 0;
    virtual void setEditable(bool on) = 0;
    virtual void setShowSoft(bool on) = 0;
    // The value in the property's own unit.
    virtual float unnormalized() const = 0;
    // A short description of the controller element an assignment learned;
    // only the two-state types keep it.
    virtual void setLearnedExpression(const QString& text) {}
    virtual QString learnedExpression() const { return QString(); }
};

// qt_metacast("ExternalControllerTranslator") gives the interface part.
Q_DECLARE_INTERFACE(ExternalControllerTranslator, "ExternalControllerTranslator")
