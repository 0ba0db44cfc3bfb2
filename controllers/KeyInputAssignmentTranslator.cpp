/*
 * Gives typed access to the stored value of a key assignment and tells the editor how to show it.
 * The setters do not write the value themselves: they send a message, translateMessage applies it
 * with the help of the Fields table, and the change signals tell the editor. The typed reads use
 * the same offsets, and the texts, list positions and editor kinds are worked out from them and
 * from the current target on each call. Learning also writes two string properties outside the
 * value, at fixed paths that the assignments of a map share.
 */
#include "controllers/KeyInputAssignmentTranslator.h"

#include "state/ByteIO.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "translators/StringTranslator.h"

#include <QKeySequence>

#include <iterator>

// Stored values shorter than both blocks are refused before they reach us.
static_assert(StateType::minimumSize(StateType::KeyInputAssignment) == KeyInputLayout::Size + AssignmentLayout::MinSize,
              "the state layer's minimum size is this value's full layout");

namespace {

using namespace KeyInputLayout;
namespace Msg = KeyInputMessage;

// Each row ties a message to the offset and byte count it replaces in the key's own block: 4 bytes
// for integers and floats, 1 for flags. The count has to agree with the sender used below
// (sendInt, sendFloat or sendFlag) and with the typed read at the same offset.
const AssignmentTranslator::OwnField Fields[] = {
    {Msg::SetKey, Key, 4},
    {Msg::SetKeyInteractionType, KeyInteraction, 4},
    {Msg::SetKeyValue1, KeyValue1, 4},
    {Msg::SetKeyValue2, KeyValue2, 4},
    {Msg::SetResolution, Resolution, 4},
    {Msg::SetFineResolution, FineResolution, 4},
    {Msg::SetRangeMin, RangeMin, 4},
    {Msg::SetRangeMax, RangeMax, 4},
    {Msg::SetAutoRepeat, AutoRepeat, 1},
    {Msg::SetUseScanCode, UseScanCode, 1},
    {Msg::SetResetOnDeckSwitch, ResetOnDeckSwitch, 1},
    {Msg::SetLearnKey, LearnKey, 1},
    {Msg::SetLearnCode, LearnCode, 1},
};

// Used both for the new value and as the second argument of the typed reads, so the two cannot
// drift apart.
constexpr int32_t DefaultInteraction = ButtonInteractionType::HoldAction;
constexpr float DefaultValue1 = 0.0f;
constexpr float DefaultValue2 = 1.0f;
constexpr float DefaultResolution = 0.1f;
constexpr float DefaultFineResolution = 0.01f;

// Each string holds the path of the assignment that is learning, and is empty while none is.
const char* const LearnKeyPath = "/Engine/AssignmentLearner/LearnKeyToDedicatedAssignment";
const char* const LearnCodePath = "/Engine/AssignmentLearner/LearnCodeToDedicatedAssignment";

// Built on the first call and then kept, so translating a message does not build the default value
// again. The language makes threads that arrive together wait for the one initialization.
const State& defaults()
{
    static const State value = makeKeyInputAssignmentState();
    return value;
}

} // namespace

State makeKeyInputAssignmentState()
{
    // Comes first because it creates the storage that the writes below fill; the type is then set
    // to the one the translator is constructed with. The flags are not written here and keep what
    // makeAssignmentState gave them.
    State s = makeAssignmentState(Size);
    s._type = StateType::KeyInputAssignment;
    vyr::writeLE<int32_t>(s, Key, 0);
    vyr::writeLE<int32_t>(s, KeyInteraction, DefaultInteraction);
    vyr::writeLE<float>(s, KeyValue1, DefaultValue1);
    vyr::writeLE<float>(s, KeyValue2, DefaultValue2);
    vyr::writeLE<float>(s, Resolution, DefaultResolution);
    vyr::writeLE<float>(s, FineResolution, DefaultFineResolution);
    vyr::writeLE<float>(s, RangeMin, 0.0f);
    vyr::writeLE<float>(s, RangeMax, 1.0f);
    return s;
}

KeyInputAssignmentTranslator::KeyInputAssignmentTranslator(Property* property)
    : AssignmentTranslator(property, Size, StateType::KeyInputAssignment)
{
}

State KeyInputAssignmentTranslator::translateMessage(State current, const State& message)
{
    // What is specific to keys goes in as arguments: the field table, the reset message and the
    // default value. A new field with its own message therefore needs a row in Fields, not another
    // branch here.
    return translateWithOwnBlock(current, message, Fields, int(std::size(Fields)), Msg::ResetBlock, defaults(),
                                 DefaultedBytes);
}

void KeyInputAssignmentTranslator::onStateChanged()
{
    emit changed();
    AssignmentTranslator::onStateChanged();
}

void KeyInputAssignmentTranslator::emitAllChanged()
{
    // menusChanged goes out here as well, because the entries of the value lists depend on the
    // target and not only on this value. onStateChanged leaves it out, so an ordinary edit
    // announces no new lists.
    emit changed();
    emit menusChanged();
    AssignmentTranslator::emitAllChanged();
}

// --- interface ---------------------------------------------------------------

void KeyInputAssignmentTranslator::setRangeMin(float value) { sendFloat(Msg::SetRangeMin, value); }
// The 0 here and the 1 in rangeMax() repeat the bounds that makeKeyInputAssignmentState writes, so
// a change there has to be made here too.
float KeyInputAssignmentTranslator::rangeMin() const { return ownFloat(RangeMin, 0.0f); }
void KeyInputAssignmentTranslator::setRangeMax(float value) { sendFloat(Msg::SetRangeMax, value); }
float KeyInputAssignmentTranslator::rangeMax() const { return ownFloat(RangeMax, 1.0f); }
void KeyInputAssignmentTranslator::setResetOnDeckSwitch(bool on) { sendFlag(Msg::SetResetOnDeckSwitch, on); }
bool KeyInputAssignmentTranslator::resetOnDeckSwitch() const { return ownFlag(ResetOnDeckSwitch, false); }
// The base class has to be named: this method overrides path(), and an unqualified call would call
// itself without end. The same holds for setPath below.
QString KeyInputAssignmentTranslator::path() const { return AssignmentTranslator::path(); }

void KeyInputAssignmentTranslator::setPath(const QString& path)
{
    AssignmentTranslator::setPath(path);
    // Comes after the path is sent, since entriesValue() finds its target through the assignment
    // and would otherwise be asked while the old path still holds.
    emit menusChanged();
}

// --- typed reads and setters -------------------------------------------------

int KeyInputAssignmentTranslator::key() const { return ownInt(Key, 0); }
int KeyInputAssignmentTranslator::keyInteractionType() const { return ownInt(KeyInteraction, DefaultInteraction); }
float KeyInputAssignmentTranslator::keyValue1() const { return ownFloat(KeyValue1, DefaultValue1); }
float KeyInputAssignmentTranslator::keyValue2() const { return ownFloat(KeyValue2, DefaultValue2); }
float KeyInputAssignmentTranslator::resolution() const { return ownFloat(Resolution, DefaultResolution); }
float KeyInputAssignmentTranslator::fineResolution() const { return ownFloat(FineResolution, DefaultFineResolution); }
bool KeyInputAssignmentTranslator::autoRepeat() const { return ownFlag(AutoRepeat, false); }
bool KeyInputAssignmentTranslator::useScanCode() const { return ownFlag(UseScanCode, false); }
bool KeyInputAssignmentTranslator::learnKey() const { return ownFlag(LearnKey, false); }
bool KeyInputAssignmentTranslator::learnCode() const { return ownFlag(LearnCode, false); }

// The message carries no data, hence the size of 0; the values to go back to are the defaults that
// translateMessage passes on.
void KeyInputAssignmentTranslator::resetKeyBlock() { sendMessage(State::allocate(Msg::ResetBlock, 0)); }
void KeyInputAssignmentTranslator::setKey(int key) { sendInt(Msg::SetKey, key); }
void KeyInputAssignmentTranslator::setKeyInteractionType(int interaction)
{
    sendInt(Msg::SetKeyInteractionType, interaction);
}
void KeyInputAssignmentTranslator::setKeyValue1(float value) { sendFloat(Msg::SetKeyValue1, value); }
void KeyInputAssignmentTranslator::setKeyValue2(float value) { sendFloat(Msg::SetKeyValue2, value); }
void KeyInputAssignmentTranslator::setResolution(float step) { sendFloat(Msg::SetResolution, step); }
void KeyInputAssignmentTranslator::setFineResolution(float step) { sendFloat(Msg::SetFineResolution, step); }
void KeyInputAssignmentTranslator::setAutoRepeat(bool on) { sendFlag(Msg::SetAutoRepeat, on); }
void KeyInputAssignmentTranslator::setUseScanCode(bool on) { sendFlag(Msg::SetUseScanCode, on); }

// --- learning ------------------------------------------------------------------

bool KeyInputAssignmentTranslator::learnerBusy(const char* learnerPath) const
{
    vyr::ref_ptr<Property> self = property();
    // Without a property or a map there is no learner to ask, which counts as not busy.
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (!map)
        return false;
    vyr::ref_ptr<Translator> learner = map->property(learnerPath)->translator();
    // Any path in the string counts as busy, not just the path of this assignment.
    return learner && !learner->string().isEmpty();
}

void KeyInputAssignmentTranslator::announceLearning(const char* learnerPath, bool on)
{
    vyr::ref_ptr<Property> self = property();
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (!map)
        return;
    // Switching on enters this assignment's path, and switching off empties the string. Nothing is
    // written if the learner's property has no string translator.
    if (vyr::ref_ptr<StringTranslator> learner = map->property(learnerPath)->translator<StringTranslator>())
        learner->setString(on ? self->pathString() : QString());
}

void KeyInputAssignmentTranslator::setLearnKey(bool on)
{
    // Key and code learning exclude each other. If the code learner holds a path,
    // setLearnCode(false) first empties it and clears the LearnCode flag; then this assignment's
    // path goes to the key learner, and the LearnKey flag is sent last.
    if (on && learnerBusy(LearnCodePath))
        setLearnCode(false);
    announceLearning(LearnKeyPath, on);
    sendFlag(Msg::SetLearnKey, on);
}

void KeyInputAssignmentTranslator::setLearnCode(bool on)
{
    // The two setters cannot call each other without end: the check runs only when switching on,
    // and the nested call switches off.
    if (on && learnerBusy(LearnKeyPath))
        setLearnKey(false);
    announceLearning(LearnCodePath, on);
    sendFlag(Msg::SetLearnCode, on);
}

// --- texts, lists, editor kinds ----------------------------------------------

QString KeyInputAssignmentTranslator::keyText() const
{
    const int code = key();
    if (code <= 0)
        return QStringLiteral("Unassigned");
    // In this mode the stored number is a native code and not a Qt key, so it is shown as digits:
    // 65 gives "Scan Code: 65". The test has to come before the switch, which reads the number as
    // a Qt key.
    if (useScanCode())
        return QStringLiteral("Scan Code: ") + QString::number(code);
    // Modifiers on their own get fixed names. On a Mac, Qt by default reports the Command key as
    // Key_Control, which the double name covers. Other keys take Qt's portable text, so Key_F
    // gives "Key: F".
    switch (code) {
    case Qt::Key_Shift:
        return QStringLiteral("Key: Shift");
    case Qt::Key_Alt:
        return QStringLiteral("Key: Alt");
    case Qt::Key_Control:
        return QStringLiteral("Key: Cntrl/Cmnd");
    default:
        return QStringLiteral("Key: ") + QKeySequence(code).toString(QKeySequence::PortableText);
    }
}

QStringList KeyInputAssignmentTranslator::entriesKeyInteractionType() const
{
    // The position in the list is the interaction code, so the order has to follow
    // ButtonInteractionType: entry 2, "Set To Value", is SetToValue. These texts are for display
    // and may differ from the names in the mapping file.
    static const QStringList list{"Trigger Action", "Hold-Action", "Set To Value",
                                  "Toggle Values",  "Toggle Def./Last", "Hold Value",
                                  "Inc. Value",     "Dec. Value",  "Reset Value"};
    return list;
}

QStringList KeyInputAssignmentTranslator::entriesValue() const
{
    // The fallback is a list with one empty entry rather than an empty list.
    return InputAssignmentRules::valueEntries(AssignmentTarget::of(*this), QStringList{QString()});
}

QString KeyInputAssignmentTranslator::value1String() const
{
    // The target is looked up anew on each call, here and in the methods below, so the text
    // follows a changed destination with no cached state to refresh.
    return InputAssignmentRules::valueText(keyValue1(), AssignmentTarget::of(*this));
}
QString KeyInputAssignmentTranslator::value2String() const
{
    return InputAssignmentRules::valueText(keyValue2(), AssignmentTarget::of(*this));
}
QString KeyInputAssignmentTranslator::minString() const
{
    return InputAssignmentRules::valueText(rangeMin(), AssignmentTarget::of(*this));
}
QString KeyInputAssignmentTranslator::maxString() const
{
    return InputAssignmentRules::valueText(rangeMax(), AssignmentTarget::of(*this));
}
QString KeyInputAssignmentTranslator::resolutionString() const { return InputAssignmentRules::numberText(resolution()); }
QString KeyInputAssignmentTranslator::fineResolutionString() const
{
    return InputAssignmentRules::numberText(fineResolution());
}

float KeyInputAssignmentTranslator::maxReso() const
{
    float coarse = 1.0f, fine = 1.0f;
    // One rule fills both maxima; this method returns the coarse one and maxFineReso() the fine
    // one.
    InputAssignmentRules::stepMaxima(AssignmentTarget::of(*this), coarse, fine);
    return coarse;
}

float KeyInputAssignmentTranslator::maxFineReso() const
{
    float coarse = 1.0f, fine = 1.0f;
    InputAssignmentRules::stepMaxima(AssignmentTarget::of(*this), coarse, fine);
    return fine;
}

bool KeyInputAssignmentTranslator::isIncDec() const
{
    // The range editor, the step fields and the auto-repeat switch all hang on this test, so an
    // interaction added here gets all three.
    const int interaction = keyInteractionType();
    return interaction == ButtonInteractionType::IncValue || interaction == ButtonInteractionType::DecValue;
}

int KeyInputAssignmentTranslator::minMaxType() const
{
    return InputAssignmentRules::rangeEditorKind(isIncDec(), AssignmentTarget::of(*this));
}

int KeyInputAssignmentTranslator::value1Type() const
{
    const int interaction = keyInteractionType();
    // These three interactions work with a value the user picks. The actions, the stepping, the
    // reset and the toggle between default and last pass a false condition instead.
    const bool condition = interaction == ButtonInteractionType::SetToValue
        || interaction == ButtonInteractionType::ToggleValues || interaction == ButtonInteractionType::HoldValue;
    return InputAssignmentRules::valueEditorKind(condition, AssignmentTarget::of(*this));
}

int KeyInputAssignmentTranslator::value2Type() const
{
    // Toggle Values alone has a second value; KeyInputAssignment::act hands it to no other
    // interaction.
    const bool condition = keyInteractionType() == ButtonInteractionType::ToggleValues;
    return InputAssignmentRules::valueEditorKind(condition, AssignmentTarget::of(*this));
}

int KeyInputAssignmentTranslator::value1Index() const
{
    // The stored setting is the value, and its list position is worked out through the target.
    // After a change of path the same value can therefore stand at another position.
    return InputAssignmentRules::indexOfValue(keyValue1(), AssignmentTarget::of(*this));
}
void KeyInputAssignmentTranslator::setValue1Index(int index)
{
    // The position is turned into a value at once, by the target of this moment, and only the
    // value is sent. The other index setters work the same way.
    setKeyValue1(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int KeyInputAssignmentTranslator::value2Index() const
{
    return InputAssignmentRules::indexOfValue(keyValue2(), AssignmentTarget::of(*this));
}
void KeyInputAssignmentTranslator::setValue2Index(int index)
{
    setKeyValue2(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int KeyInputAssignmentTranslator::minIndex() const
{
    return InputAssignmentRules::indexOfValue(rangeMin(), AssignmentTarget::of(*this));
}
void KeyInputAssignmentTranslator::setMinIndex(int index)
{
    // The range bounds count positions by the same rule as the two key values.
    setRangeMin(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}
int KeyInputAssignmentTranslator::maxIndex() const
{
    return InputAssignmentRules::indexOfValue(rangeMax(), AssignmentTarget::of(*this));
}
void KeyInputAssignmentTranslator::setMaxIndex(int index)
{
    setRangeMax(InputAssignmentRules::valueOfIndex(index, AssignmentTarget::of(*this)));
}

bool KeyInputAssignmentTranslator::showResolution() const
{
    // Tested first, which spares the target lookup for interactions that do not step.
    if (!isIncDec())
        return false;
    const AssignmentTarget target = AssignmentTarget::of(*this);
    // The step fields appear for a target of class ContinuousValue alone, and stay hidden while
    // the target has no translator.
    return target.translator && target.valueClass() == QLatin1String("ContinuousValue");
}

bool KeyInputAssignmentTranslator::showResetOnDeckSwitch() const
{
    // Decided by the path and the deck-switch setting alone, whatever the interaction is.
    return InputAssignmentRules::showResetOnDeckSwitch(path(), autoDeckSwitch());
}

// The editor offers the switch for stepping only, but keyEvent() applies the stored flag to
// whichever interaction is set.
bool KeyInputAssignmentTranslator::showAutoRepeat() const { return isIncDec(); }
