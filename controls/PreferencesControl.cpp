/*
 * Publishes the engine-wide preferences as properties and passes some of them to the EngineWrapper
 * when they change; those without a branch in stateChanged just hold their value for whoever reads
 * or observes them. The musical style and the two BPM limits are tied together: choosing a style
 * writes both limits, and editing a limit switches the style to "Custom". m_low and m_high hold
 * the range in force and are always set before the properties, which keeps these mutual writes
 * from going round in circles.
 */
#include "controls/PreferencesControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace controlvalue;

namespace {

// One musical style with its tempo range in BPM. MusicalStyle holds the row number, so moving a
// row changes what an index means.
struct Style
{
    const char* name;
    int32_t low;
    int32_t high;
};

// The constructor builds the style list from these rows and styleRange looks ranges up in them,
// which keeps names and ranges in step. StyleCount must match the number of rows: one too many
// does not compile, while a missing one would leave a row with a null name and a range of 0 to 0.
constexpr Style Styles[PreferencesControl::StyleCount] = {
    {QT_TRANSLATE_NOOP("ValueText", "All Styles"), 60, 250},
    {QT_TRANSLATE_NOOP("ValueText", "Hip-Hop / Urban"), 70, 118},
    {QT_TRANSLATE_NOOP("ValueText", "Reggae / Dancehall"), 60, 130},
    {QT_TRANSLATE_NOOP("ValueText", "Trip-Hop / Downtempo"), 70, 120},
    {QT_TRANSLATE_NOOP("ValueText", "Electronica / Acid-Jazz"), 69, 139},
    {QT_TRANSLATE_NOOP("ValueText", "House / Deep-House"), 110, 133},
    {QT_TRANSLATE_NOOP("ValueText", "Club / NRG"), 120, 145},
    {QT_TRANSLATE_NOOP("ValueText", "Progressive House"), 118, 140},
    {QT_TRANSLATE_NOOP("ValueText", "Trance"), 125, 150},
    {QT_TRANSLATE_NOOP("ValueText", "Progressive Trance"), 120, 144},
    {QT_TRANSLATE_NOOP("ValueText", "Psy-Trance"), 125, 155},
    {QT_TRANSLATE_NOOP("ValueText", "Dark-Psy"), 140, 180},
    {QT_TRANSLATE_NOOP("ValueText", "Drum & Bass / Jungle"), 150, 220},
    {QT_TRANSLATE_NOOP("ValueText", "IDM / Glitch"), 80, 150},
    {QT_TRANSLATE_NOOP("ValueText", "Electro"), 110, 140},
    {QT_TRANSLATE_NOOP("ValueText", "Breakbeat"), 90, 140},
    {QT_TRANSLATE_NOOP("ValueText", "Dub"), 60, 110},
    {QT_TRANSLATE_NOOP("ValueText", "Dubstep"), 60, 130},
    {QT_TRANSLATE_NOOP("ValueText", "Pop / Top40"), 80, 155},
    {QT_TRANSLATE_NOOP("ValueText", "Rock"), 90, 210},
    {QT_TRANSLATE_NOOP("ValueText", "Industrial"), 80, 150},
    {QT_TRANSLATE_NOOP("ValueText", "Emo"), 80, 150},
    {QT_TRANSLATE_NOOP("ValueText", "Hardcore"), 135, 230},
    {QT_TRANSLATE_NOOP("ValueText", "Custom"), 60, 250},
};

// The words of the choices below, marked for translation: the skin shows
// them in the user's language, the leaves keep them as they stand.
const char* const No = QT_TRANSLATE_NOOP("ValueText", "No");
const char* const Yes = QT_TRANSLATE_NOOP("ValueText", "Yes");
const char* const Off = QT_TRANSLATE_NOOP("ValueText", "Off");
const char* const On = QT_TRANSLATE_NOOP("ValueText", "On");
const char* const Normal = QT_TRANSLATE_NOOP("ValueText", "Normal");
const char* const AbsoluteRotationAngle = QT_TRANSLATE_NOOP("ValueText", "Absolute Rotation Angle");
const char* const Automatic = QT_TRANSLATE_NOOP("ValueText", "Automatic");
const char* const Full = QT_TRANSLATE_NOOP("ValueText", "Full");
const char* const Adjust = QT_TRANSLATE_NOOP("ValueText", "Adjust");
const char* const Reverse = QT_TRANSLATE_NOOP("ValueText", "Reverse");
const char* const Bar = QT_TRANSLATE_NOOP("ValueText", "Bar");
const char* const Beat = QT_TRANSLATE_NOOP("ValueText", "Beat");
const char* const Tempo = QT_TRANSLATE_NOOP("ValueText", "Tempo");
const char* const Sixteenth = QT_TRANSLATE_NOOP("ValueText", "16th");
const char* const Smart = QT_TRANSLATE_NOOP("ValueText", "Smart");
const char* const CutAndGrow = QT_TRANSLATE_NOOP("ValueText", "Cut And Grow");
const char* const Direct = QT_TRANSLATE_NOOP("ValueText", "Direct");
const char* const Default = QT_TRANSLATE_NOOP("ValueText", "Default");
const char* const Chain = QT_TRANSLATE_NOOP("ValueText", "Chain");
const char* const Ask = QT_TRANSLATE_NOOP("ValueText", "Ask");
const char* const Enable = QT_TRANSLATE_NOOP("ValueText", "Enable");
const char* const Disable = QT_TRANSLATE_NOOP("ValueText", "Disable");
const char* const Idle = QT_TRANSLATE_NOOP("ValueText", "Idle");
const char* const Reset = QT_TRANSLATE_NOOP("ValueText", "Reset");
const char* const Stop = QT_TRANSLATE_NOOP("ValueText", "Stop");
const char* const Freewheel = QT_TRANSLATE_NOOP("ValueText", "Freewheel");
const char* const Low = QT_TRANSLATE_NOOP("ValueText", "Low");
const char* const Medium = QT_TRANSLATE_NOOP("ValueText", "Medium");
const char* const High = QT_TRANSLATE_NOOP("ValueText", "High");
const char* const VeryHigh = QT_TRANSLATE_NOOP("ValueText", "Very High");

State twoState(int initial, const char* a, const char* b) { return makeTwoStateState(initial, initial, a, b); }

State list(int initial, const QStringList& entries) { return makeStringListState(initial, initial, entries); }

QStringList oneToNine()
{
    QStringList out;
    for (int i = 1; i <= 9; ++i)
        out << QString::number(i);
    return out;
}

// Where "Custom" stands in the style list as stored.
int customIndexOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr;
    // Found by its text rather than by position, since the stored list may be ordered differently
    // from the table. The literal must therefore stay equal to the name in the table.
    const int index = t ? int(t->entries().indexOf(QStringLiteral("Custom"))) : -1;
    // Covers a missing property or translator as well as a list without that entry.
    return index >= 0 ? index : PreferencesControl::CustomStyle;
}

} // namespace

// Row 5, for example, gives 110 to 133. An index outside the table gives the widest range instead
// of reading past its end.
PreferencesControl::BpmRange PreferencesControl::styleRange(int index)
{
    if (index < 0 || index >= StyleCount)
        return {LowestBpm, HighestBpm};
    return {Styles[index].low, Styles[index].high};
}

// Gives the range after one limit was edited, keeping low at least 1 below high. The edited limit
// wins and pushes the other along: with 110 to 133, a low of 140 gives 140 to 141. The value
// itself is expected to lie between LowestBpm and HighestBpm, as the limit properties' own range
// provides.
PreferencesControl::BpmRange PreferencesControl::editedLimits(BpmRange current, bool lowEdited, int32_t value)
{
    BpmRange r = current;
    if (lowEdited) {
        r.low = value;
        if (r.low >= r.high) {
            r.high = std::min(r.low + 1, HighestBpm);
            // Only at the top does the edited limit give way: a low of 250 finds high stopped at
            // 250 and becomes 249.
            r.low = std::min(r.low, r.high - 1);
        }
    } else {
        r.high = value;
        if (r.high <= r.low) {
            r.low = std::max(r.high - 1, LowestBpm);
            // The mirror case at the bottom: a high of 60 finds low stopped at 60 and becomes 61.
            r.high = std::max(r.high, r.low + 1);
        }
    }
    return r;
}

PreferencesControl::PreferencesControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Preferences", map, listener)
{
    if (listener)
        listener->addObserver(this);

    // Other controls find these leaves by path, as PlayCueControl does with
    // "/Engine/Preferences/QuantizeTo16th". A name must therefore stay exactly as it is spelled
    // here, or the lookups that use it no longer reach the property.
    m_skipProtection = own("SkipProtection", twoState(0, No, Yes), O | L);
    m_relativeModeBehaviour = own("RelativeModeBehviour", twoState(0, Normal, AbsoluteRotationAngle), O | L);
    m_autoRelativeSpeed = own("AutoRelativeSpeed", twoState(1, Off, Automatic), O | L);
    m_autoSetupKnownDevices = own("AutoSetupKnownDevices", twoState(1, Off, On), L);
    m_cueExclusive = own("CueExclusive", twoState(1, No, Yes), O | L);
    m_resetSpeedOnFileLoad = own("ResetSpeedOnFileLoad", twoState(1, No, Yes), O | L);
    // With "Off" at index 0, index n stands for -n, so the initial 6 is "-6".
    m_autoGain = own("AutoGain", list(6, {Off, "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"}), O | L);
    m_tooltips = own("Tooltips", list(0, {Full, Adjust, Off}), O | L);
    m_transportMode = own("TransportMode", twoState(0, Normal, Reverse), O | L);
    m_syncMode = own("SyncMode", list(0, {Bar, Beat, Tempo}), O | L);
    m_quantizeTo16th = own("QuantizeTo16th", twoState(1, No, Yes), O | L);
    m_loopOutMode = own("LoopOutMode", twoState(1, Sixteenth, Smart), O | L);
    m_quickloopSize = own("QuickloopSize", twoState(0, Bar, Beat), O | L);
    m_quickloopMode = own("QuickloopMode", twoState(0, CutAndGrow, Direct), O | L);
    m_effectsMode = own("EffectsMode", twoState(0, Default, Chain), O | L);
    m_searchITunes = own("SearchITunes", twoState(1, No, Yes), O | L);
    m_searchIPod = own("SearchIPod", twoState(1, No, Yes), O | L);
    m_warnDeckPlaying = own("WarnDeckPlaying", list(0, {Ask, Enable, Disable}), O | L);
    // Taken from the table in its own order, so that an index in this property is also a row
    // number for styleRange.
    QStringList styles;
    for (const Style& s : Styles)
        styles << QString::fromUtf8(s.name);
    m_musicalStyle = own("MusicalStyle", list(0, styles), O | L);
    // The initial values are normalized: 0.0 is the low end of the range and 1.0, for the high
    // limit below, the top. Together they match the "All Styles" row chosen above.
    m_bpmLowLimit = own("BPMLowLimit",
                        makeNormalizedFloatState(0.0f, 0.0f, float(LowestBpm), float(HighestBpm), 1.0f, "%.1f", 0),
                        O | L);
    m_bpmHighLimit = own("BPMHighLimit",
                         makeNormalizedFloatState(1.0f, 1.0f, float(LowestBpm), float(HighestBpm), 1.0f, "%.1f", 0),
                         O | L);
    m_resetSampleCounter = own("ResetSampleCounter", makeTriggerActionState(0, 0, Idle, Reset), O);
    // The whole int32 range is allowed, so the property sets no bound of its own to the count.
    m_sampleCounter = own("SampleCounter",
                          makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                          O | L);
    // Index 4 is the entry "5", the middle of the nine steps.
    m_scratchSensivity = own("ScratchSensivity", list(4, oneToNine()), O | L);
    m_nudgeSensivity = own("NudgeSensivity", list(4, oneToNine()), O | L);
    // Halfway between -1 and 1, so both phase offsets start at zero.
    const State offset = makeNormalizedFloatState(0.5f, 0.5f, -1.0f, 1.0f, 0.0f, "%.3f", 0);
    m_mcOutputPhaseOffset = own("MCOutputPhaseOffset", offset, O | L);
    m_mcInputPhaseOffset = own("MCInputPhaseOffset", offset, O | L);
    m_midiStopBehaviour = own("MIDIStopBehaviour", twoState(0, Stop, Freewheel), O | L);
    m_sendMidiBeatFlash = own("SendMIDIBeatFlash", twoState(1, Off, On), L);
    m_platterSpeedTolerance = own("PlatterSpeedTolerance", list(0, {Low, Medium, High, VeryHigh}), L);
    m_wheelStoppedMovingTime = own("WheelStoppedMovingTime",
                                   makeNormalizedFloatState(0.05f, 0.05f, 0.0f, 1000.0f, 0.0f, "%.2f %%", 0), 0);
}

PreferencesControl::~PreferencesControl()
{
    // Both sources of calls, the listener and the observed properties, are left before the members
    // they use are destroyed.
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> PreferencesControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

// Puts a style's range into force. Because the fields already match, the reactions to the two
// writes return before the line that selects "Custom"; otherwise choosing a style would at once
// undo the choice.
void PreferencesControl::applyLimits(BpmRange limits)
{
    // The fields first: the limits' own reactions then find nothing changed.
    m_low = limits.low;
    m_high = limits.high;
    setUnits(m_bpmLowLimit, float(limits.low));
    setUnits(m_bpmHighLimit, float(limits.high));
}

void PreferencesControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    // Keeps a reference while the raw engine pointer is in use. Without an engine or a live mixer
    // nothing below runs, so a limit or style changed then leaves m_low and m_high as they were.
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    if (!engine || !engine->mixerAlive())
        return;

    if (p == m_skipProtection.get()) {
        engine->setSkipProtection(isOn(m_skipProtection));
    } else if (p == m_relativeModeBehaviour.get()) {
        engine->setRelativeModeBehaviour(isOn(m_relativeModeBehaviour) ? 1 : 0);
    } else if (p == m_syncMode.get()) {
        engine->setSyncMode(indexOf(m_syncMode));
    } else if (p == m_musicalStyle.get()) {
        const int index = indexOf(m_musicalStyle);
        // "Custom" has no range of its own to apply: the limits stay as they are. This also ends
        // the chain when the limit branch below selects it.
        if (index == customIndexOf(m_musicalStyle))
            return;
        // An unknown entry keeps the limits and writes them again.
        applyLimits(index >= 0 && index < StyleCount ? styleRange(index) : limits());
    } else if (p == m_bpmLowLimit.get() || p == m_bpmHighLimit.get()) {
        const bool low = p == m_bpmLowLimit.get();
        // Fractions are cut off, so the range works in whole BPM: moving a limit from 128 to 128.7
        // still reads 128 and counts as no change.
        const int32_t value = int32_t(unitsOf(low ? m_bpmLowLimit : m_bpmHighLimit));
        const BpmRange current = limits();
        // Stops the echo of writes made by applyLimits and by this branch itself.
        if (value == (low ? current.low : current.high))
            return;
        const BpmRange edited = editedLimits(current, low, value);
        // Stored before any property is written, because each write below can call this handler
        // again, and that call compares against these fields.
        m_low = edited.low;
        m_high = edited.high;
        setIndex(m_musicalStyle, customIndexOf(m_musicalStyle));
        // The edited limit may itself have had to give way (250 and 60 have
        // no room beyond them), and the other may have moved.
        if (edited.low != (low ? value : current.low))
            setUnits(m_bpmLowLimit, float(edited.low));
        // With 110 to 133 and a low of 140, the low already shows 140 and is not written, while
        // the high goes from 133 to 141. The reaction to that finds 141 in m_high and returns.
        if (edited.high != (low ? current.high : value))
            setUnits(m_bpmHighLimit, float(edited.high));
    } else if (p == m_resetSampleCounter.get()) {
        // Only the trigger going on resets the counter; its return to idle does nothing.
        if (isOn(m_resetSampleCounter)) {
            if (vyr::ref_ptr<IntegerTranslator> t = m_sampleCounter ? m_sampleCounter->translator<IntegerTranslator>() : nullptr)
                t->setValue(0);
        }
    } else if (p == m_mcInputPhaseOffset.get()) {
        // Passes the offset in its own units from -1 to 1, not the normalized value: a normalized
        // 0.5 arrives as 0.
        engine->setMidiClockInputPhaseOffset(unitsOf(m_mcInputPhaseOffset));
    } else if (p == m_mcOutputPhaseOffset.get()) {
        engine->setMidiClockOutputOffset(unitsOf(m_mcOutputPhaseOffset));
    } else if (p == m_midiStopBehaviour.get()) {
        // True stands for the second choice, "Freewheel", and false for "Stop".
        engine->setMidiStopBehaviour(isOn(m_midiStopBehaviour));
    }
}
