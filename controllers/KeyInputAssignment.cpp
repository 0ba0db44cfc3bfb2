/*
 * Turns presses and releases of one keyboard key into changes of a destination control. The node
 * property holds the stored settings: the setters and readXml send edits to its translator,
 * stateChanged sees the new value, and refresh copies it into a read-only snapshot that keyEvent
 * loads. An event that passes the key, auto-repeat and condition checks goes to act, which picks
 * the target and either toggles it here or hands over to the shared button interactions. The
 * toggle, pending and held flags carry over from press to release and from stroke to stroke, so
 * events have to arrive in order.
 */
#include "controllers/KeyInputAssignment.h"

#include "controllers/AssignmentXml.h"
#include "controllers/KeyboardDevice.h"

#include <QDomElement>
#include <QKeySequence>

namespace {

// The position in this list is the interaction code, so it has to keep the order of
// ButtonInteractionType: code 5 is HoldValue in both. The names go into the mapping file, and
// changing one makes readXml miss it in files written earlier.
const char* const KeyInteractionNames[] = {"TriggerAction", "HoldAction", "SetToValue",
                                           "ToggleValues",  "ToggleDefaultAndLast", "HoldValue",
                                           "IncValue",      "DecValue",   "ResetValue"};

} // namespace

const char* KeyInputAssignment::interactionName(int32_t interaction)
{
    return AssignmentXml::nameOf(KeyInteractionNames, interaction);
}

KeyInputAssignment::KeyInputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName,
                                       StateMap* map, KeyboardDevice* device)
    : InputAssignment(deviceNumber, assignmentNumber, deviceName, map, device), m_keyboard(device)
{
    if (Property* node = nodeProperty()) {
        // The full default value goes in before the observer is added, so the refresh that follows
        // at once reads a complete key block.
        node->setValue(makeKeyInputAssignmentState(), true);
        node->addObserver(this); // fills the settings at once
    }
}

KeyInputAssignment::~KeyInputAssignment()
{
    markDestinationLabelStale();
    // The observers go before the node is emptied, so that clearing the value does not call back
    // into an assignment that is being destroyed.
    detachObservers();
    if (Property* node = nodeProperty())
        node->setValue(State(), true);
}

vyr::ref_ptr<KeyInputAssignmentTranslator> KeyInputAssignment::keyTranslator() const
{
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    return vyr::ref_ptr<KeyInputAssignmentTranslator>(dynamic_cast<KeyInputAssignmentTranslator*>(t.get()));
}

bool KeyInputAssignment::ownsTranslator(const Translator* translator) const
{
    // Null is refused first: keyTranslator() can be null too, and the comparison alone would then
    // claim ownership of no translator.
    return translator && translator == keyTranslator().get();
}

// ---- settings: each setter sends one edit message; the refresh follows

#define KEY_SETTER(Name, Type, Call)                                                                           \
    void KeyInputAssignment::Name(Type value)                                                                  \
    {                                                                                                          \
        if (vyr::ref_ptr<KeyInputAssignmentTranslator> t = keyTranslator())                                   \
            t->Call(value);                                                                                    \
    }

// A setter leaves m_settings untouched, so a getter shows the new value only once refresh has run.
// The two learn switches have no field in KeyInputSettings and reach the translator alone.
KEY_SETTER(setKey, int32_t, setKey)
KEY_SETTER(setKeyInteraction, int32_t, setKeyInteractionType)
KEY_SETTER(setKeyValue1, float, setKeyValue1)
KEY_SETTER(setKeyValue2, float, setKeyValue2)
KEY_SETTER(setIncDecResolution, float, setResolution)
KEY_SETTER(setIncDecFineResolution, float, setFineResolution)
KEY_SETTER(setAutoRepeat, bool, setAutoRepeat)
KEY_SETTER(setUseScanCode, bool, setUseScanCode)
KEY_SETTER(setLearnKey, bool, setLearnKey)
KEY_SETTER(setLearnCode, bool, setLearnCode)

#undef KEY_SETTER

// ---- refresh

void KeyInputAssignment::stateChanged(Property* property)
{
    InputAssignment::stateChanged(property);
    // Only a change of the node itself rebuilds the key settings. The null test matters because
    // nodeProperty() can be null as well.
    if (property && property == nodeProperty()) {
        if (vyr::ref_ptr<KeyInputAssignmentTranslator> t = keyTranslator())
            refresh(*t);
    }
}

void KeyInputAssignment::refresh(const KeyInputAssignmentTranslator& t)
{
    std::shared_ptr<const KeyInputSettings> previous;
    // Filled aside and swapped in whole, so a key event on another thread sees either all old
    // settings or all new ones, and keeps the snapshot it loaded even after the swap.
    std::shared_ptr<KeyInputSettings> s = std::make_shared<KeyInputSettings>();
    {
        // Read and published in one go, so the refresh that reads last wins.
        std::lock_guard<std::mutex> lock(m_refreshMutex);
        s->key = t.key();
        s->keyInteraction = t.keyInteractionType();
        s->keyValue1 = t.keyValue1();
        s->keyValue2 = t.keyValue2();
        s->incDecResolution = t.resolution();
        s->incDecFineResolution = t.fineResolution();
        s->autoRepeat = t.autoRepeat();
        s->useScanCode = t.useScanCode();
        // The old settings come from the exchange itself, so when two refreshes race, each
        // compares with the one directly before it and no change of key goes unnoticed.
        previous = m_settings.exchange(s);
    }
    // The device files assignments by key value, which is the key code or the scan code.
    if ((previous->key != s->key || previous->useScanCode != s->useScanCode) && device())
        device()->rebuildAssignmentTables();
    // Runs on every refresh, not just when the key changed, and after the lock is released. An
    // assignment without a destination has nothing to label.
    if (tellsExpression() && !destinationPath().isEmpty())
        setDestinationLabel(expressionLabel());
}

// ---- label

QString KeyInputAssignment::expressionLabel() const
{
    const int32_t code = key();
    if (code <= 0)
        return QStringLiteral("Unassigned");
    QString label;
    const Conditions list = conditions();
    for (const std::unique_ptr<AssignmentCondition>& c : *list) {
        // Only conditions that ask for Pressed add a prefix, in the order of the list: Control
        // listed before Shift on the F key gives "Cntr/Cmnd + Shift + F". Conditions with other
        // names leave no trace in the label.
        if (c->value() != QLatin1String("Pressed"))
            continue;
        if (c->name() == QLatin1String("Shift"))
            label += QLatin1String("Shift + ");
        else if (c->name() == QLatin1String("Alt"))
            label += QLatin1String("Alt + ");
        else if (c->name() == QLatin1String("Control"))
            label += QLatin1String("Cntr/Cmnd + ");
    }
    return label + QKeySequence(code).toString(QKeySequence::PortableText);
}

// ---- key events

bool KeyInputAssignment::keyEvent(int32_t key, int32_t scanCode, bool pressed, bool autoRepeat)
{
    // One snapshot serves the whole event, so the code compared, the repeat rule and the values
    // acted on belong together even if a refresh comes in between.
    const std::shared_ptr<const KeyInputSettings> s = m_settings.load();
    const int32_t code = s->useScanCode ? scanCode : key;
    // Codes of 0 and below are refused before the comparison counts; otherwise an event with scan
    // code 0 would match an unassigned key, which is also stored as 0.
    if (code <= 0 || code != s->key)
        return false;
    if (autoRepeat && !s->autoRepeat)
        return false;
    // With Shift as a condition, pressing Shift and F sets m_held. If Shift goes up first, the
    // release of F skips the condition test and still reaches act. A release whose press was
    // refused has to pass the conditions itself.
    const bool releasingOwnPress = !pressed && m_held;
    if (!releasingOwnPress && !conditionsMet())
        return false;
    // Set before act() and whether or not that finds an editable target, so the matching release
    // is let through in either case.
    m_held = pressed;
    act(*s, pressed);
    return true;
}

void KeyInputAssignment::act(const KeyInputSettings& s, bool pressed)
{
    // A release must not make the deck selected now the last one: the
    // release belongs to the deck that was pressed.
    const TargetController t = pressed ? destinationController(false) : currentController();
    if (!t || !t->editable())
        return;
    // The two toggles are worked out here because they depend on the stored state of the target or
    // the flags of this assignment. The other interactions need just the first value and the
    // steps.
    if (s.keyInteraction == ButtonInteractionType::ToggleValues) {
        toggleValues(s, t, pressed);
    } else if (s.keyInteraction == ButtonInteractionType::ToggleDefaultAndLast) {
        // On the release only: to the default, and back to the value before it.
        if (!pressed) {
            // With a default of 0.5 and a value of 0.8, the first release stores 0.8 and goes to
            // 0.5; the second finds the default and brings 0.8 back.
            if (t->value() != t->defaultValue()) {
                t->storeValue();
                t->resetToDefault();
                m_toggleState = true;
            } else {
                t->recallStoredValue();
                m_toggleState = false;
            }
        }
    } else {
        applyButtonInteraction(s.keyInteraction, t, pressed, s.keyValue1, s.incDecResolution,
                               s.incDecFineResolution);
    }
}

void KeyInputAssignment::toggleValues(const KeyInputSettings& s, const TargetController& t, bool pressed)
{
    const float current = t->value();
    const float v1 = s.keyValue1;
    const float v2 = s.keyValue2;
    // Between the two positions of a switch, a value rises on the press and
    // drops only on the release of the next stroke.
    const bool zeroOne = v1 <= 0.01f && v2 >= 0.99f;
    float target;
    bool toggleAfter;
    // An exact match with one of the values decides the direction; the flag serves a current value
    // that is neither. With values 0.2 and 0.8 and the control at 0.5, a clear flag sends 0.2 and
    // sets the flag, and the next press sends 0.8 even if the control rounded 0.2 to something
    // else.
    if (current == v2) {
        target = v1;
        toggleAfter = true;
    } else if (current == v1) {
        target = v2;
        toggleAfter = false;
    } else {
        target = m_toggleState ? v2 : v1;
        toggleAfter = !m_toggleState;
    }
    const bool down = target < current;

    // With values 0 and 1 and the control at 0, the first press sends 1 and its release does
    // nothing. The second press only sets m_pendingRelease, and its release sends 0. Other value
    // pairs, such as 0.2 and 0.8, switch on the press in both directions.
    if (pressed) {
        if (zeroOne && down) {
            m_pendingRelease = true;
            return;
        }
        m_pendingRelease = false;
        m_toggleState = toggleAfter;
        t->setValue(target, ChangeSource::Direct, ChangeKind::Plain);
        return;
    }
    // The flag is cleared whether or not a value is sent, so one press defers at most one drop.
    // After a press that already sent its value it is clear, and the release changes nothing.
    const bool deferred = zeroOne && m_pendingRelease;
    m_pendingRelease = false;
    if (deferred) {
        m_toggleState = toggleAfter;
        t->setValue(target, ChangeSource::Direct, ChangeKind::Plain);
    }
}

// ---- mapping-file element

void KeyInputAssignment::writeXml(QDomElement& e) const
{
    using AssignmentXml::floatText;
    // Numbers equal to the defaults of KeyInputSettings are left out, and readXml leaves a setting
    // alone when its attribute is missing. A default changed there or in the translator has to
    // change here too, or an omitted number reads back differently.
    const KeyInputSettings s = settings();
    const QString path = destinationPath();
    if (!path.isEmpty())
        e.setAttribute(QStringLiteral("DestinationPath"), path);
    e.setAttribute(QStringLiteral("Key"), QString::number(s.key));
    if (s.keyValue1 != 0.0f)
        e.setAttribute(QStringLiteral("KeyValue1"), floatText(s.keyValue1));
    if (s.keyValue2 != 1.0f)
        e.setAttribute(QStringLiteral("KeyValue2"), floatText(s.keyValue2));
    if (s.incDecResolution != 0.1f)
        e.setAttribute(QStringLiteral("IncDecResolution"), floatText(s.incDecResolution));
    if (s.incDecFineResolution != 0.01f)
        e.setAttribute(QStringLiteral("IncDecFineResolution"), floatText(s.incDecFineResolution));
    // Not left out for any default, since KeyInputSettings starts with SetToValue but a new node
    // value with HoldAction. A code without a name writes no attribute.
    if (const char* name = interactionName(s.keyInteraction))
        e.setAttribute(QStringLiteral("KeyInteraction"), QLatin1String(name));
    if (s.autoRepeat)
        e.setAttribute(QStringLiteral("AutoRepeat"), QStringLiteral("On"));
    writeConditionOperatorXml(e);
    if (s.useScanCode)
        e.setAttribute(QStringLiteral("UseScanCode"), QStringLiteral("True"));
    writeTellExpressionXml(e);
    writeDeckSwitchXml(e);
    if (resetOnDeckSwitch())
        e.setAttribute(QStringLiteral("ResetOnDeckSwitch"), QStringLiteral("On"));
    writeConditionsXml(e);
}

void KeyInputAssignment::readXml(const QDomElement& e)
{
    const AssignmentXml::AttributeReader read(
        e, QStringLiteral("Key assignment %1 of \"%2\"").arg(nodePath(), deviceName()));
    int32_t i = 0;
    float f = 0.0f;
    QString t;

    // Each attribute found is sent as an edit of its own, and an empty text counts as missing.
    if (!(t = read.text("DestinationPath")).isEmpty())
        setDestinationPath(t);
    if (read.integer("Key", 0, INT32_MAX, i))
        setKey(i);
    // writeXml writes True, but On is accepted as well. Any other text turns the setting off.
    if (!(t = read.text("UseScanCode")).isEmpty())
        setUseScanCode(t == QLatin1String("True") || t == QLatin1String("On"));
    // A missing or unknown name gives a negative index and leaves the interaction as it was.
    if ((i = AssignmentXml::indexOfName(KeyInteractionNames, read.text("KeyInteraction"))) >= 0)
        setKeyInteraction(i);
    if (!(t = read.text("AutoRepeat")).isEmpty())
        setAutoRepeat(t == QLatin1String("On"));
    if (read.number("KeyValue1", f))
        setKeyValue1(f);
    if (read.number("KeyValue2", f))
        setKeyValue2(f);
    if (read.number("IncDecResolution", f))
        setIncDecResolution(f);
    if (read.number("IncDecFineResolution", f))
        setIncDecFineResolution(f);
    readConditionOperatorXml(e);
    readDeckSwitchXml(e);
    if (!(t = read.text("ResetOnDeckSwitch")).isEmpty())
        setResetOnDeckSwitch(t == QLatin1String("On"));
    readTellExpressionXml(e);
    readConditionsXml(e);
}
