#pragma once
// The translator of a controller assignment's settings (value type 15, and
// the common part of types 16 to 18): the target path, up to four conditions
// on control states, the or-combination of the conditions, automatic deck
// switching, and the menus the assignment editor shows for them.
//
//   State s = makeAssignmentState(0);                    // type 15, empty path
//   map->createProperty(p, "/Engine/Device1/Assignment7", s, true);
//   p->translator<AssignmentTranslator>()->setPath("/Engine/Deck1/Mixer/Volume");
//
// The controller-specific assignment values open with a block of their own
// (ownBlockSize bytes) in front of the common block; this class finds its
// block behind it and hands the own block to its subclasses. Everything lives
// in the property's value: every write sends one change message, every read
// copies the value and is bounded by its size (a value shorter than its
// blocks reads as empty and takes no message).
// Thread safety: as for every translator, any thread may read and write. The
// target watcher is swapped under a small lock that is never held while
// observers register or run.

#include "state/Property.h"
#include "state/State.h"
#include "state/StateTypes.h"
#include "state/refcounted.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

class AssignmentTranslator;

namespace AssignmentMessage {
enum : int32_t {
    ResetFlags = 1038,              // none: or-flag, deck switch, expression flag, list index := 0
    SetPath = 1039,                 // the path's UTF-8 bytes and a NUL
    SetCondName1 = 1040,            // 25 bytes; 1040 + condition index 0..3
    SetCondState1 = 1044,           // 25 bytes; 1044 + condition index 0..3
    SetAutoDeckSwitch = 1048,       // int32
    SetOrCondition = 1049,          // byte
    SetExpressionFlag = 1050,       // byte
    SetControlStateListIndex = 1051,// int32
};
} // namespace AssignmentMessage

// Offsets within the common block, counted from its start (behind the own block).
namespace AssignmentLayout {
constexpr int32_t TextBytes = 25;           // UTF-8, at most 24 bytes, NUL-padded
constexpr int32_t MaxTextBytes = 24;
constexpr int32_t Conditions = 4;
constexpr int32_t CondNames = 0;            // 4 x 25 bytes
constexpr int32_t CondStates = 100;         // 4 x 25 bytes
constexpr int32_t ConditionBytes = 200;     // the names and states together
constexpr int32_t OrCondition = 200;        // uint8
constexpr int32_t AutoDeckSwitch = 204;     // int32: 0 off, 1 left, 2 right
constexpr int32_t ExpressionFlag = 208;     // uint8
constexpr int32_t ControlStateListIndex = 212; // int32
constexpr int32_t Path = 216;               // UTF-8, NUL-terminated
constexpr int32_t MinSize = 217;            // the block with an empty path
} // namespace AssignmentLayout

// A fresh type-15 value for an own block of ownBlockSize bytes: size
// ownBlockSize + 217, every byte zero (own block, conditions, flags, empty
// path). Subclass builders fill their own block and set their type code.
State makeAssignmentState(int32_t ownBlockSize);
// A message of the given code holding one int32 (size 4).
State makeIntState(int32_t messageCode, int32_t value);
// A message of the given code holding one byte.
State makeByteState(int32_t messageCode, uint8_t value);
// A message of the given code holding one float32.
State makeFloatState(int32_t messageCode, float value);

// A target's controller interface together with the reference that keeps
// its translator alive while the caller uses it.
struct TargetController
{
    vyr::ref_ptr<Translator> translator;
    ExternalControllerTranslator* controller = nullptr;

    // The interface of a translator (kept referenced), or none.
    static TargetController of(Translator* translator)
    {
        TargetController result;
        result.controller = ExternalControllerTranslator::of(translator);
        if (result.controller)
            result.translator = translator;
        return result;
    }

    explicit operator bool() const noexcept { return controller != nullptr; }
    ExternalControllerTranslator* operator->() const noexcept { return controller; }
    bool operator==(const TargetController& other) const noexcept { return controller == other.controller; }
    bool operator!=(const TargetController& other) const noexcept { return controller != other.controller; }
};

// Watches a target property that had no value when an editor looked it up,
// and refreshes the assignment's editor once when the target gets its value.
// Held only by its AssignmentTranslator; its observer base unregisters it
// from the target when it goes.
class AssignmentTranslatorHelper : public Property::Observer, public vyr::refcounted
{
public:
    AssignmentTranslatorHelper() = default;
    ~AssignmentTranslatorHelper() override;

    // Takes the translator; starts watching the target unless it already
    // waits on that same target.
    void rebind(AssignmentTranslator* translator, Property* target);
    // The target has a value: stop observing it, unless still waiting.
    void stopUnlessWaiting();
    bool waiting() const noexcept { return m_waiting.load(std::memory_order_acquire); }

    void translatorChanged(Property* property, Translator* translator) override;

private:
    std::mutex m_mutex; // guards the two links; never held while observers register or run
    std::atomic<bool> m_waiting{false};
    vyr::weak_ref<AssignmentTranslator> m_translator;
    vyr::weak_ref<Property> m_target;
};

class AssignmentTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(QString condName1 READ condName1 WRITE setCondName1 NOTIFY changed)
    Q_PROPERTY(QString condName2 READ condName2 WRITE setCondName2 NOTIFY changed)
    Q_PROPERTY(QString condName3 READ condName3 WRITE setCondName3 NOTIFY changed)
    Q_PROPERTY(QString condName4 READ condName4 WRITE setCondName4 NOTIFY changed)
    Q_PROPERTY(QString condState1 READ condState1 WRITE setCondState1 NOTIFY changed)
    Q_PROPERTY(QString condState2 READ condState2 WRITE setCondState2 NOTIFY changed)
    Q_PROPERTY(QString condState3 READ condState3 WRITE setCondState3 NOTIFY changed)
    Q_PROPERTY(QString condState4 READ condState4 WRITE setCondState4 NOTIFY changed)
    Q_PROPERTY(int condition1_index READ condition1Index WRITE setCondition1Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condition2_index READ condition2Index WRITE setCondition2Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condition3_index READ condition3Index WRITE setCondition3Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condition4_index READ condition4Index WRITE setCondition4Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condState1_index READ condState1Index WRITE setCondState1Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condState2_index READ condState2Index WRITE setCondState2Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condState3_index READ condState3Index WRITE setCondState3Index NOTIFY condMenusChanged)
    Q_PROPERTY(int condState4_index READ condState4Index WRITE setCondState4Index NOTIFY condMenusChanged)
    Q_PROPERTY(QStringList entriesCondState1 READ entriesCondState1 NOTIFY condMenusChanged)
    Q_PROPERTY(QStringList entriesCondState2 READ entriesCondState2 NOTIFY condMenusChanged)
    Q_PROPERTY(QStringList entriesCondState3 READ entriesCondState3 NOTIFY condMenusChanged)
    Q_PROPERTY(QStringList entriesCondState4 READ entriesCondState4 NOTIFY condMenusChanged)
    Q_PROPERTY(bool orCondition READ orCondition WRITE setOrCondition NOTIFY changed)
    Q_PROPERTY(int autoDeckSwitch READ autoDeckSwitch WRITE setAutoDeckSwitch NOTIFY changed)
    Q_PROPERTY(QStringList entriesDeckSwitch READ entriesDeckSwitch NOTIFY changed)
    Q_PROPERTY(bool show_deckSwitch READ showDeckSwitch NOTIFY changed)
    Q_PROPERTY(int controlStateListIndex READ controlStateListIndex NOTIFY changed)

public:
    // One field of a subclass's own block and the message that sets it.
    struct OwnField
    {
        int32_t message;
        int32_t offset;
        int32_t width; // 4 for an int32 or float32, 1 for a flag
    };

    // ownBlockSize: the bytes of the subclass's block in front of the common
    // block (0 for a plain assignment); valueType: the type code of the
    // values this translator reads.
    explicit AssignmentTranslator(Property* property, int32_t ownBlockSize = 0,
                                  int32_t valueType = StateType::Assignment);
    ~AssignmentTranslator() override;

    int32_t ownBlockSize() const noexcept { return m_ownBlockSize; }
    int32_t valueType() const noexcept { return m_valueType; }

    // Translator
    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;
    // Tells the editor that every field may have changed.
    virtual void emitAllChanged();

    // Readers of the common block (each reads the current value).
    virtual QString path() const;
    QString condName(int condition) const;   // condition 0..3
    QString condState(int condition) const;
    bool orCondition() const;
    int autoDeckSwitch() const;
    bool expressionFlag() const;
    int controlStateListIndex() const;
    // Hash of the 200 condition bytes; changes whenever a condition does.
    uint conditionHash() const;

    // Senders: each sends one change message.
    virtual void setPath(const QString& path);
    void setCondName(int condition, const QString& name); // also emits condMenusChanged()
    void setCondState(int condition, const QString& state);
    void setOrCondition(bool on);
    void setAutoDeckSwitch(int mode);
    void setExpressionFlag(bool on);
    void setControlStateListIndex(int index) { sendIntMessage(index); }
    // Sends message 1051 with one int32.
    void sendIntMessage(int32_t value);

    // The condition menus.
    int conditionIndex(int condition) const;
    void setConditionIndex(int condition, int position);
    int condStateIndex(int condition) const;
    void setCondStateIndex(int condition, int position);
    QStringList entriesCondState(int condition) const;
    QStringList entriesDeckSwitch() const;
    bool showDeckSwitch() const;
    // True for a path below a deck node ("/Deck" after the first character)
    // that is not a deck switch control.
    static bool isDeckPath(const QString& path);

    // The target property of the path (created when it does not exist yet),
    // or null for an empty path. Looking up a target without a value sets a
    // watcher that calls emitAllChanged() once the target gets its value.
    vyr::ref_ptr<Property> targetProperty() const;
    // The target's translator as its controller interface, or none.
    TargetController targetController() const;

    // Qt property accessors of the numbered fields.
    QString condName1() const { return condName(0); }
    QString condName2() const { return condName(1); }
    QString condName3() const { return condName(2); }
    QString condName4() const { return condName(3); }
    void setCondName1(const QString& v) { setCondName(0, v); }
    void setCondName2(const QString& v) { setCondName(1, v); }
    void setCondName3(const QString& v) { setCondName(2, v); }
    void setCondName4(const QString& v) { setCondName(3, v); }
    QString condState1() const { return condState(0); }
    QString condState2() const { return condState(1); }
    QString condState3() const { return condState(2); }
    QString condState4() const { return condState(3); }
    void setCondState1(const QString& v) { setCondState(0, v); }
    void setCondState2(const QString& v) { setCondState(1, v); }
    void setCondState3(const QString& v) { setCondState(2, v); }
    void setCondState4(const QString& v) { setCondState(3, v); }
    int condition1Index() const { return conditionIndex(0); }
    int condition2Index() const { return conditionIndex(1); }
    int condition3Index() const { return conditionIndex(2); }
    int condition4Index() const { return conditionIndex(3); }
    void setCondition1Index(int v) { setConditionIndex(0, v); }
    void setCondition2Index(int v) { setConditionIndex(1, v); }
    void setCondition3Index(int v) { setConditionIndex(2, v); }
    void setCondition4Index(int v) { setConditionIndex(3, v); }
    int condState1Index() const { return condStateIndex(0); }
    int condState2Index() const { return condStateIndex(1); }
    int condState3Index() const { return condStateIndex(2); }
    int condState4Index() const { return condStateIndex(3); }
    void setCondState1Index(int v) { setCondStateIndex(0, v); }
    void setCondState2Index(int v) { setCondStateIndex(1, v); }
    void setCondState3Index(int v) { setCondStateIndex(2, v); }
    void setCondState4Index(int v) { setCondStateIndex(3, v); }
    QStringList entriesCondState1() const { return entriesCondState(0); }
    QStringList entriesCondState2() const { return entriesCondState(1); }
    QStringList entriesCondState3() const { return entriesCondState(2); }
    QStringList entriesCondState4() const { return entriesCondState(3); }

signals:
    void pathChanged();
    void changed();
    void condMenusChanged();

protected:
    // A copy of the current value when it has this translator's type and is
    // long enough for both blocks; false (with a log line) otherwise.
    bool readableState(State& value) const;
    bool isReadable(const State& value) const;

    // The message handling every subclass shares: a field message replaces
    // its field in a copy; the reset message rewrites the first resetBytes of
    // the own block from defaults (a value of this type); any other message
    // goes to this class and the own block and type code are carried over.
    State translateWithOwnBlock(const State& current, const State& message, const OwnField* fields,
                                int fieldCount, int32_t resetMessage, const State& defaults,
                                int32_t resetBytes);

    // An int32, float32 or flag of the own block, or fallback when the value
    // is not readable.
    int32_t ownInt(int32_t offset, int32_t fallback) const;
    float ownFloat(int32_t offset, float fallback) const;
    bool ownFlag(int32_t offset, bool fallback) const;
    void sendInt(int32_t message, int32_t value) { sendMessage(makeIntState(message, value)); }
    void sendFloat(int32_t message, float value) { sendMessage(makeFloatState(message, value)); }
    void sendFlag(int32_t message, bool on) { sendMessage(makeByteState(message, on ? 1 : 0)); }

private:
    QString blockText(int32_t offset) const;
    // A field of the shared block, or 0 when the value cannot be read.
    template <class T>
    T sharedField(int32_t offset) const;
    void sendText(int32_t message, const QString& text);
    // The child names of the offered list of control states; false when
    // the list index offers none.
    bool offeredControlStates(QStringList& names) const;
    // The entries of the control state of that name; false when it is no list.
    bool controlStateEntries(const QString& name, QStringList& entries) const;

    const int32_t m_ownBlockSize;
    const int32_t m_valueType;
    mutable std::mutex m_watcherMutex; // guards m_watcher only
    mutable vyr::ref_ptr<AssignmentTranslatorHelper> m_watcher;
};
