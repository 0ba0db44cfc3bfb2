/*
 * Publishes the master section's settings as leaf properties and keeps them and the engine in step
 * in both directions. createLeaves makes the leaves from one table and react binds a property to a
 * member function; stateChanged finds that function and calls it with a live engine. The other way
 * round, engine events such as masterDeckChanged write leaves, whose reactions then run too. The
 * state both ways share sits in atomics, often stored before a leaf is written so that the echo
 * finds nothing new. Some reactions skip their first call, which merely brings start-up values.
 */
#include "controls/global/MasterControl.h"

#include "controls/ControlValues.h"
#include "core/ZorletTimer.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "state/StateTypes.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/MeterTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Set on the thread that shows the engine's master tempo while MasterTempo's
// reaction to it runs.
thread_local bool t_showingEngineTempo = false;

// ---- Initial values

State position(float v, float minimum, float maximum, const char* format, float step = 0.0f,
               int curve = NormalizedFloatCurve::Linear)
{
    // v is a place between 0 and 1 and not a displayed number: on the range 0 to 100, 0.5 stands
    // for 50.
    return makeNormalizedFloatState(v, v, minimum, maximum, step, format, curve);
}

// A position given in display units, as the equalizer leaves state their defaults.
State displayed(float x, float minimum, float maximum, const char* format)
{
    // Converts a displayed value to its place in the range: a waveform zoom of 10 s on 1 to 40
    // becomes 9 / 39, about 0.23.
    return position(normalizeToRange(x, minimum, maximum), minimum, maximum, format);
}

State percent(float v)
{
    return position(v, 0.0f, 100.0f, "%.2f %%");
}

State fraction(float v)
{
    return position(v, 0.0f, 1.0f, "%.2f %%");
}

State volume(float v)
{
    return position(v, 0.0f, 1.0f, "%.2f dB", 0.0f, NormalizedFloatCurve::Decibel);
}

State offOn(int state = 0)
{
    return makeTwoStateState(state, state, "Off", "On");
}

State list(int index, const QStringList& entries)
{
    return makeStringListState(index, index, entries);
}

// Texts the skin shows are marked for translation (it shows them in the
// user's language); the leaves keep them as they stand.
const QStringList DeckEntries = {QT_TRANSLATE_NOOP("ValueText", "Deck A"), QT_TRANSLATE_NOOP("ValueText", "Deck B"),
                                 QT_TRANSLATE_NOOP("ValueText", "Deck C"), QT_TRANSLATE_NOOP("ValueText", "Deck D")};
// Serves as a mark as well as a text: recordFileChanged compares RecordFile with it to see that no
// file is chosen.
const char* const NoRecordFileText = QT_TRANSLATE_NOOP("ValueText", "SAVE...");

constexpr int O = StateNode::Observe;
constexpr int F = StateNode::Force;
constexpr int L = StateNode::List;

struct LeafSpec
{
    MasterControl::Leaf leaf;
    const char* name;
    int flags;
    // A function and not a finished State, so the value is made when createLeaves asks for it and
    // not while the table itself is initialised.
    State (*initial)();
};

// The leaves in creation order; the flags say which the node observes, which
// are forced to their initial value at every start and which are listed (and
// so saved in the engine state file).
const LeafSpec Leaves[] = {
    {MasterControl::Crossfader, "Crossfader", O | L | F, [] { return percent(0.5f); }},
    {MasterControl::CrossfaderTransformLeft, "CrossfaderTransformLeft", O | F,
     [] { return makeHoldActionState(0, 0, "Off", "On"); }},
    {MasterControl::CrossfaderTransformRight, "CrossfaderTransformRight", O | F,
     [] { return makeHoldActionState(0, 0, "Off", "On"); }},
    {MasterControl::CrossfaderInverted, "CrossfaderInverted", O | L | F,
     [] { return makeTriggerActionState(0, 0, "Idle", "Action"); }},
    {MasterControl::CrossFaderPFL, "CrossFaderPFL", O | L | F, [] { return offOn(); }},
    {MasterControl::CrossfaderCurve, "CrossfaderCurve", O | L, [] { return position(0.5f, 0, 100, "%.0f %%"); }},
    {MasterControl::CrossfaderStyleSelect, "CrossfaderStyleSelect", O | F,
     [] {
         // This order differs from the numbers in m_style. The entries are 0 Standard, 1 Filter, 2
         // Duck, 3 Cut, 4 Morph, while m_style uses 1 for Cut, 2 for Filter, 3 for Duck and 4 for
         // Morph. Moving an entry means changing both applyCrossfaderStyle and styleSelectChanged.
         return list(0, {QT_TRANSLATE_NOOP("ValueText", "Standard"), QT_TRANSLATE_NOOP("ValueText", "Filter"),
                          QT_TRANSLATE_NOOP("ValueText", "Duck"), QT_TRANSLATE_NOOP("ValueText", "Cut"),
                          QT_TRANSLATE_NOOP("ValueText", "Morph")});
     }},
    {MasterControl::CrossfaderStyleFreq, "CrossfaderStyleFreq", O | L | F, [] { return offOn(); }},
    {MasterControl::CrossfaderStyleDuck, "CrossfaderStyleDuck", O | L | F, [] { return offOn(); }},
    {MasterControl::CrossfaderStyleCut, "CrossfaderStyleCut", O | L | F, [] { return offOn(); }},
    {MasterControl::CrossfaderStyleMorph, "CrossfaderStyleMorph", O | L | F, [] { return offOn(); }},
    {MasterControl::CrossfaderMorphType, "CrossfaderMorphType", O | L, [] { return list(0, {"Strong", "Gentle"}); }},
    {MasterControl::CrossfaderDuckType, "CrossfaderDuckType", O | L,
     [] { return list(1, {"Standard", "Band-Duck"}); }},
    {MasterControl::CrossfaderCutType, "CrossfaderCutType", O | L,
     [] { return list(0, {"1/8 - 1/8", "1/16 - 3/16", "1/16 - 1/16"}); }},
    {MasterControl::CrossfaderFilterType, "CrossfaderFilterType", O | L, [] { return list(0, {"Low-High", "Mid"}); }},
    {MasterControl::CrossfaderStyleInverted, "CrossfaderStyleInverted", O | L, [] { return offOn(); }},
    {MasterControl::CrossfaderMasterValue, "CrossfaderMasterValue", F, [] { return fraction(0.5f); }},
    {MasterControl::PhaseAlignmentDeck12, "PhaseAlignmentDeck12", F, [] { return fraction(0.5f); }},
    {MasterControl::PhaseAlignmentDeck34, "PhaseAlignmentDeck34", F, [] { return fraction(0.5f); }},
    {MasterControl::PhaseAlignmentDeckSwitch, "PhaseAlignmentDeckSwitch", F, [] { return fraction(0.5f); }},
    {MasterControl::CombinedPFL, "CombinedPFL", O | F, [] { return fraction(0.0f); }},
    {MasterControl::HeadPhoneMasterMode, "HeadPhoneMasterMode", O | F, [] { return offOn(); }},
    {MasterControl::MasterDeck, "MasterDeck", O | L | F,
     [] { return list(0, DeckEntries + QStringList{QT_TRANSLATE_NOOP("ValueText", "MBC")}); }},
    {MasterControl::MasterDeckSet, "MasterDeckSet", O | L | F,
     [] { return list(0, DeckEntries + QStringList{"External"}); }},
    {MasterControl::AutoMasterDeck, "AutoMasterDeck", O | L | F, [] { return offOn(1); }},
    {MasterControl::MasterPhase, "MasterPhase", F, [] { return list(0, {"Off", "1", "2", "3", "4"}); }},
    {MasterControl::SendMidiDownBeat, "SendMidiDownBeat", O | F,
     [] { return makeTriggerActionState(0, 0, "Idle", "Action"); }},
    {MasterControl::SendMidiStop, "SendMidiStop", O | F, [] { return makeTriggerActionState(0, 0, "Idle", "Action"); }},
    {MasterControl::WaitingForDownbeat, "WaitingForDownbeat", O | F, [] { return offOn(); }},
    {MasterControl::AnchorEditMode, "AnchorEditMode", O | F, [] { return offOn(); }},
    {MasterControl::DrawPhaseGrid, "DrawPhaseGrid", O | L, [] { return offOn(1); }},
    {MasterControl::WaveformZoom, "WaveformZoom", O | L, [] { return displayed(10.0f, 1.0f, 40.0f, "%.1f s"); }},
    {MasterControl::MasterTempo, "MasterTempo", O | L,
     [] { return position(normalizeToRange(120.0f, 20.0f, 400.0f), 20.0f, 400.0f, "%.2f", 0.01f); }},
    {MasterControl::TapMasterTempo, "TapMasterTempo", O | F,
     [] { return makeTriggerActionState(0, 0, "Idle", "Tapped"); }},
    {MasterControl::IncrementMasterTempo, "IncrementMasterTempo", O | F,
     [] { return makeHoldActionState(0, 0, "Idle", "Held"); }},
    {MasterControl::DecrementMasterTempo, "DecrementMasterTempo", O | F,
     [] { return makeHoldActionState(0, 0, "Idle", "Held"); }},
    {MasterControl::ZorletRunning, "ZorletRunning", O | F, [] { return position(1.0f, 1.0f, 1.0f, "%.2f %%"); }},
    {MasterControl::BlankNumber, "BlankNumber", F, [] { return position(0.0f, -99999.0f, 0.0f, "%.2f"); }},
    {MasterControl::BlankText, "BlankText", F, [] { return makeStringState(""); }},
    {MasterControl::BlankTime, "BlankTime", F, [] { return makeTimeState(1); }},
    {MasterControl::NoOperation, "NoOperation", F, [] { return makeTwoStateState(0, 0, "-", "-"); }},
    {MasterControl::Quality, "Quality", O | L, [] { return makeTwoStateState(1, 1, "ECONOMY", "NORMAL"); }},
    {MasterControl::TimeStretchMode, "TimeStretchMode", O | L,
     [] { return list(1, {"Standard", "Elastique Transient"}); }},
    {MasterControl::PowerCutDecreaseTime, "PowerCutDecreaseTime", O | L, [] { return fraction(0.1f); }},
    {MasterControl::PowerCutIncreaseTime, "PowerCutIncreaseTime", O | L, [] { return fraction(0.01f); }},
    {MasterControl::PowerCutSpeedThreshold, "PowerCutSpeedThreshold", O | L, [] { return fraction(0.05f); }},
    {MasterControl::InstantDoublingAvailable, "InstantDoublingAvailable", F,
     [] { return makeTwoStateState(1, 1, "Enabled", "Disabled"); }},
    {MasterControl::HighEqFrequency, "HighEqFrequency", O | L,
     [] { return displayed(5000.0f, 1000.0f, 10000.0f, "%.1f Hz"); }},
    {MasterControl::HighKillAttenuation, "HighKillAttenuation", O | L,
     [] { return displayed(54.0f, 70.0f, 20.0f, "%.2f %%"); }},
    {MasterControl::LowKillAttenuation, "LowKillAttenuation", O | L,
     [] { return displayed(54.0f, 70.0f, 20.0f, "%.2f %%"); }},
    {MasterControl::MediumKillAttenuation, "MediumKillAttenuation", O | L,
     [] { return displayed(54.0f, 70.0f, 20.0f, "%.2f %%"); }},
    {MasterControl::LowEqFrequency, "LowEqFrequency", O | L, [] { return displayed(250.0f, 20.0f, 500.0f, "%.1f Hz"); }},
    {MasterControl::PhaserDepth, "PhaserDepth", O | L, [] { return percent(0.5f); }},
    {MasterControl::PhaserResonance, "PhaserResonance", O | L, [] { return percent(0.0f); }},
    {MasterControl::PhaserStereoDepth, "PhaserStereoDepth", O | L, [] { return percent(0.4f); }},
    {MasterControl::PhaserSweep, "PhaserSweep", O | L, [] { return percent(1.0f); }},
    {MasterControl::ReverbRoomSize, "ReverbRoomSize", O | L, [] { return percent(0.5f); }},
    {MasterControl::ReverbWidth, "ReverbWidth", O | L, [] { return percent(0.5f); }},
    {MasterControl::DistortionBassEmphasis, "DistortionBassEmphasis", O | L, [] { return offOn(); }},
    {MasterControl::FlangerLowFeedbackLimit, "FlangerLowFeedbackLimit", O | L, [] { return percent(0.2f); }},
    {MasterControl::FlangerHighFeedbackLimit, "FlangerHighFeedbackLimit", O | L, [] { return percent(0.9f); }},
    {MasterControl::DualFilterBandWidthRatio, "DualFilterBandWidthRatio", O | L, [] { return percent(0.2f); }},
    {MasterControl::DualFilterResonanceRatio, "DualFilterResonanceRatio", O | L, [] { return percent(0.4f); }},
    {MasterControl::CueSplit, "CueSplit", O | L | F, [] { return offOn(); }},
    {MasterControl::CueMix, "CueMix", O | L | F, [] { return position(0.0f, 0, 100, "%.0f %%"); }},
    {MasterControl::CueVolume, "CueVolume", O | L | F, [] { return volume(0.75f); }},
    {MasterControl::MasterVolume, "MasterVolume", O | L | F, [] { return volume(0.8413951f); }},
    {MasterControl::CueMeter, "CueMeter", F, [] { return makeMeterState(); }},
    {MasterControl::MasterMeter, "MasterMeter", F, [] { return makeMeterState(); }},
    {MasterControl::MeterMode, "MeterMode", O | L,
     [] { return makeTwoStateState(0, 0, "Deck Volume", "Master Volume"); }},
    {MasterControl::CueLimiter, "CueLimiter", F, [] { return makeTwoStateState(0, 0, "", ""); }},
    {MasterControl::MasterLimiter, "MasterLimiter", F, [] { return makeTwoStateState(0, 0, "", ""); }},
    {MasterControl::Record, "Record", O | F, [] { return offOn(); }},
    {MasterControl::RecordFile, "RecordFile", O | L | F, [] { return makeStringState(NoRecordFileText); }},
    {MasterControl::RecordName, "RecordName", L | F, [] { return makeStringState(NoRecordFileText); }},
    {MasterControl::RecordTime, "RecordTime", F, [] { return makeStringState("00:00:00"); }},
    {MasterControl::TripletMode, "TripletMode", O | L, [] { return offOn(); }},
    {MasterControl::Metronome, "Metronome", O | L | F, [] { return offOn(); }},
    {MasterControl::ZorletMode, "ZorletMode", L | F,
     [] { return makeTwoStateState(0, 0, "Two Decks", "Four Decks"); }},
    {MasterControl::ChangedMetaDataFile, "ChangedMetaDataFile", F, [] { return makeStringState(""); }},
};
// Catches a leaf added to the enum without a table row. Rows in the wrong order pass here and are
// caught by the assertion in createLeaves, in builds that have assertions on.
static_assert(sizeof(Leaves) / sizeof(Leaves[0]) == MasterControl::LeafCount, "one spec per leaf");

// ---- Reading and writing properties through their translators. A property
// without a translator (a leaf its owner has not created yet) reads as off,
// 0 or no entry and takes no write.

using controlvalue::isOn;
using controlvalue::setOn;
using controlvalue::setText;
using controlvalue::setUnits;
using controlvalue::textOf;
using controlvalue::unitsOf;

void switchOff(const vyr::ref_ptr<Property>& p)
{
    if (isOn(p))
        setOn(p, false);
}

// Runs f on the property's controller, or returns the fallback when the property, its translator
// or the controller is null. The local reference keeps the translator alive while f runs. Callers
// that write return a dummy bool, since the result type is taken from f.
template <class F>
auto withController(const vyr::ref_ptr<Property>& p, F&& f, decltype(f(nullptr)) fallback)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    return c ? f(c) : fallback;
}

// Gives the place between 0 and 1; unitValueOf gives the same value in the range's own units. The
// engine's volume, mix and crossfader calls take this one.
float positionOf(const vyr::ref_ptr<Property>& p)
{
    return withController(p, [](ExternalControllerTranslator* c) { return c->value(); }, 0.0f);
}

float unitValueOf(const vyr::ref_ptr<Property>& p)
{
    return withController(p, [](ExternalControllerTranslator* c) { return c->unnormalized(); }, 0.0f);
}

void setPosition(const vyr::ref_ptr<Property>& p, float v)
{
    withController(p, [v](ExternalControllerTranslator* c) {
        c->setValue(v, ChangeSource::Internal, ChangeKind::Plain);
        return true;
    }, false);
}

bool isEditable(const vyr::ref_ptr<Property>& p)
{
    return withController(p, [](ExternalControllerTranslator* c) { return c->editable(); }, false);
}

void setEditable(const vyr::ref_ptr<Property>& p, bool on)
{
    withController(p, [on](ExternalControllerTranslator* c) {
        c->setEditable(on);
        return true;
    }, false);
}

int indexOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr;
    // The -1 also covers a property that is no list, so callers test for a negative index before
    // they use it.
    return t ? t->index() : -1;
}

void setIndex(const vyr::ref_ptr<Property>& p, int index)
{
    if (vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr)
        t->setIndex(index);
}

const QString NoRecordFile = QString::fromLatin1(NoRecordFileText);
const QString WavEnding = QStringLiteral(".wav");

// Removes a take the recorder never wrote to.
void removeIfEmpty(const QString& path)
{
    // Deletes nothing but a plain file of zero bytes. A symbolic link is left alone, because the
    // size reported for it is its target's.
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile() && !info.isSymLink() && info.size() == 0)
        QFile::remove(path);
}

// The node that the calling thread is writing CrossfaderStyleSelect for.
thread_local const MasterControl* t_styleWriter = nullptr;

} // namespace

// Maps x to its place in the range, from 0 at minimum to 1 at maximum, and bounds values outside
// it. The two ends may come in falling order, as for the kill attenuations: 54 on 70 to 20 gives
// -16 / -50 = 0.32.
float normalizeToRange(float x, float minimum, float maximum)
{
    // An empty range would divide by zero below.
    if (maximum == minimum)
        return 0.0f;
    // std::clamp needs its lower bound first, hence the min and max for a falling range.
    const float bounded = std::clamp(x, std::min(minimum, maximum), std::max(minimum, maximum));
    return (bounded - minimum) / (maximum - minimum);
}

// Turns the phase difference of two decks into a pointer position: 0.5 means aligned, 0 and 1 are
// the ends. A difference of 0.1 gives 0.025, raised to 0.8 about 0.052, times 4 about 0.21, so
// 0.71. From a difference of about 0.3 the pointer stands at its end.
float phaseAlignmentValue(float difference)
{
    float a = difference * 0.25f;
    // Takes the shorter way round a cycle of four: a difference of 3 becomes 0.75 and then -0.25,
    // the same as a difference of -1. One step is enough for differences from -6 to 6.
    if (a > 0.5f)
        a -= 1.0f;
    else if (a < -0.5f)
        a += 1.0f;
    // The power is taken of the magnitude and the sign put back after it, because pow of a
    // negative number with a fractional exponent is not a number.
    float c = std::pow(std::fabs(a), 0.8f);
    if (a < 0.0f)
        c = -c;
    c *= 4.0f;
    return std::clamp(c, -0.5f, 0.5f) + 0.5f;
}

// Formats a frame count as hours, minutes and seconds. At 44100 frames a second, 5000000 frames
// are 113 whole seconds, shown as "00:01:53". The rate must not be 0, which recordingTimeChanged
// checks first; the hours start again at 00 after 23.
QString recordedTimeText(int frames, int rate)
{
    // Read as unsigned, a count that ran past the largest int and turned negative still gives the
    // true time.
    const uint32_t s = uint32_t(frames) / uint32_t(rate);
    const auto field = [](uint32_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return field((s / 3600) % 24) + QLatin1Char(':') + field((s / 60) % 60) + QLatin1Char(':') + field(s % 60);
}

// Marks the calling thread as writing CrossfaderStyleSelect for the node.
class MasterControl::StyleWrite
{
public:
    // The mark belongs to the thread, so a choice the user makes on another thread at the same
    // moment is still obeyed.
    explicit StyleWrite(const MasterControl* node) : m_previous(t_styleWriter) { t_styleWriter = node; }
    // Puts back the earlier mark instead of clearing it, so nested writes on one thread leave the
    // outer one marked.
    ~StyleWrite() { t_styleWriter = m_previous; }
    StyleWrite(const StyleWrite&) = delete;
    StyleWrite& operator=(const StyleWrite&) = delete;

private:
    const MasterControl* const m_previous;
};

const char* MasterControl::leafName(Leaf leaf)
{
    // Leaves is indexed by the enum value, so a number outside it gets an empty name instead of
    // reading past the table.
    return leaf >= 0 && leaf < LeafCount ? Leaves[leaf].name : "";
}

// The node's part on the engine timer: the auto-repeat of the tempo buttons.
class MasterControl::TempoRepeat : public ZorletTimer::TimeReceiver
{
public:
    TempoRepeat(Key key, ZorletTimer* timer, MasterControl* owner) : TimeReceiver(key, timer), m_owner(owner) {}
    void tick(double now, double delta, ZorletTimer* timer) override { m_owner->tick(now, delta, timer); }

private:
    // A plain pointer: the node owns this receiver and drops it first in its destructor.
    MasterControl* const m_owner;
};

MasterControl::MasterControl(vyr::INode* parent, EngineListener* listener, StateMap* map, ZorletTimer* timer)
    : ZorletNode(parent, "Master", map, listener), m_timer(timer),
      m_tempoTap(new ZorletTimer::Receiver<TempoTap>(timer, this)),
      m_tempoRepeat(new ZorletTimer::Receiver<TempoRepeat>(timer, this))
{
    // Events may arrive from here on, while the leaves below are still null; the property helpers
    // treat a null property as off and ignore writes to it.
    if (listener)
        listener->addObserver(this);

    // The second argument is exclusive, and the next call starts with that same leaf. The four
    // calls together therefore create the whole table once, with the deck properties and the ones
    // fetched from the map made in between.
    createLeaves(0, PhaseAlignmentDeck12);
    for (int d = 0; d < DeckCount; ++d) {
        const QByteArray number = QByteArray::number(d + 1);
        // A on the left, every other deck on the right: the crossfader
        // blends A into B from the start.
        const State left = makeTwoStateState(d == 0, d == 0, "Inactive", "Active");
        const State right = makeTwoStateState(d != 0, d != 0, "Inactive", "Active");
        createProperty(m_deckLeft[d], "Deck" + number + "CrossfaderLeft", left, false, false, true);
        // The deck number is bound as the argument, so one reaction serves the four decks.
        react(m_deckLeft[d], &MasterControl::deckLeftChanged, d);
        createProperty(m_deckRight[d], "Deck" + number + "CrossfaderRight", right, false, false, true);
        react(m_deckRight[d], &MasterControl::deckRightChanged, d);
        // Observed without a reaction: its value is read when a deck takes ownership of a channel.
        m_timecodeChannel[d] = deckProperty(d, "Deck/TimecodeChannel", true);
        m_deckOwnsTimecodeChannel[d] = deckProperty(d, "Deck/DeckOwnsTimeCodeChannel", false);
        react(m_deckOwnsTimecodeChannel[d], &MasterControl::timecodeOwnershipChanged, d);
        m_stealExternalControl[d] = deckProperty(d, "Deck/StealExternalControl", false);
        m_deckPhase[d] = deckProperty(d, "Deck/Phase", false);
        react(m_deckPhase[d], &MasterControl::deckPhaseSettingChanged, d);
        m_deckPfl[d] = deckProperty(d, "Mixer/PFL", false);
        react(m_deckPfl[d], &MasterControl::deckPflChanged, d);
    }
    createLeaves(PhaseAlignmentDeck12, CombinedPFL);
    m_deckSwitchLeft = map ? map->property("/Engine/ControllerDevicesControl/DeckSwitchLeft") : nullptr;
    // The argument tells deckSwitchChanged the side, 1 for left and 0 for right.
    react(m_deckSwitchLeft, &MasterControl::deckSwitchChanged, 1);
    m_deckSwitchRight = map ? map->property("/Engine/ControllerDevicesControl/DeckSwitchRight") : nullptr;
    react(m_deckSwitchRight, &MasterControl::deckSwitchChanged, 0);
    createLeaves(CombinedPFL, ChangedMetaDataFile);
    m_cueExclusive = map ? map->property("/Engine/Preferences/CueExclusive") : nullptr;
    react(m_cueExclusive, &MasterControl::cueExclusiveChanged);
    // MCInDevices has neither value nor translator until the controller
    // handler creates it; every use checks for its translator.
    m_mcInDevices = stateMap() ? stateMap()->property("/Engine/ControllerDevicesControl/MCInDevices") : nullptr;
    react(m_mcInDevices, &MasterControl::mcInDevicesChanged);
    m_mixerMode = stateMap() ? stateMap()->property("/Engine/MixerMode") : nullptr;
    react(m_mixerMode, &MasterControl::mixerModeChanged);
    createLeaves(ChangedMetaDataFile, LeafCount);

    // The curve's soft takeover starts caught; its value stays.
    if (vyr::ref_ptr<Translator> t = m_leaves[CrossfaderCurve] ? m_leaves[CrossfaderCurve]->translator() : nullptr)
        t->resetNonValueRelated();
}

MasterControl::~MasterControl()
{
    // The two timer receivers go before anything else, because both were given this node to call.
    m_tempoRepeat.reset();
    m_tempoTap.reset();
    // Engine events and property changes may arrive on other threads; none
    // may still run once the members below begin to go.
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

void MasterControl::createLeaves(int first, int end)
{
    for (int i = first; i < end; ++i) {
        const LeafSpec& spec = Leaves[i];
        // Other code finds a leaf's row by its enum value, so position and value must agree.
        Q_ASSERT(spec.leaf == i);
        // Observed only once its reaction is known, so the call that observing
        // a property with a value makes at once finds it.
        createPropertyFlags(m_leaves[i], spec.name, spec.initial(), spec.flags & ~O);
        // Leaves without the O flag, such as the meters, are written by this node and need no
        // reaction to their own changes.
        if (!(spec.flags & O) || !m_leaves[i])
            continue;
        switch (spec.leaf) {
        case Crossfader: react(m_leaves[i], &MasterControl::crossfaderChanged); break;
        case CrossfaderCurve: react(m_leaves[i], &MasterControl::crossfaderCurveChanged); break;
        // The argument is the style number kept in m_style (Cut 1, Filter 2, Duck 3, Morph 4), not
        // the button's place in the list.
        case CrossfaderStyleFreq: react(m_leaves[i], &MasterControl::styleButtonChanged, 2); break;
        case CrossfaderStyleDuck: react(m_leaves[i], &MasterControl::styleButtonChanged, 3); break;
        case CrossfaderStyleCut: react(m_leaves[i], &MasterControl::styleButtonChanged, 1); break;
        case CrossfaderStyleMorph: react(m_leaves[i], &MasterControl::styleButtonChanged, 4); break;
        case CrossfaderStyleSelect: react(m_leaves[i], &MasterControl::styleSelectChanged); break;
        case CrossfaderCutType:
        case CrossfaderMorphType:
        case CrossfaderFilterType:
        case CrossfaderDuckType: react(m_leaves[i], &MasterControl::typeListChanged, spec.leaf); break;
        case CrossfaderStyleInverted: react(m_leaves[i], &MasterControl::styleInvertedChanged); break;
        case CrossfaderInverted: react(m_leaves[i], &MasterControl::crossfaderInvertedChanged); break;
        // The argument is the side, 1 for left and 0 for right.
        case CrossfaderTransformLeft: react(m_leaves[i], &MasterControl::transformChanged, 1); break;
        case CrossfaderTransformRight: react(m_leaves[i], &MasterControl::transformChanged, 0); break;
        case CrossFaderPFL: react(m_leaves[i], &MasterControl::crossfaderPflChanged); break;
        case CueSplit:
        case CueMix:
        case CueVolume:
        case MasterVolume: react(m_leaves[i], &MasterControl::outputChanged, spec.leaf); break;
        case CombinedPFL: react(m_leaves[i], &MasterControl::combinedPflChanged); break;
        case HeadPhoneMasterMode: react(m_leaves[i], &MasterControl::headphoneMasterChanged); break;
        case AnchorEditMode:
        case Quality:
        case TripletMode:
        case Metronome: react(m_leaves[i], &MasterControl::engineSettingChanged, spec.leaf); break;
        case MasterDeck: react(m_leaves[i], &MasterControl::masterDeckLeafChanged); break;
        case MasterDeckSet: react(m_leaves[i], &MasterControl::masterDeckSetChanged); break;
        case AutoMasterDeck: react(m_leaves[i], &MasterControl::autoMasterDeckChanged); break;
        case MasterTempo: react(m_leaves[i], &MasterControl::masterTempoLeafChanged); break;
        // The argument is the step in BPM, and its sign also tells tempoButtonChanged which button
        // it is.
        case IncrementMasterTempo: react(m_leaves[i], &MasterControl::tempoButtonChanged, 1); break;
        case DecrementMasterTempo: react(m_leaves[i], &MasterControl::tempoButtonChanged, -1); break;
        case TapMasterTempo: react(m_leaves[i], &MasterControl::tapMasterTempoChanged); break;
        case SendMidiDownBeat: react(m_leaves[i], &MasterControl::sendMidiDownBeatChanged); break;
        case SendMidiStop: react(m_leaves[i], &MasterControl::sendMidiStopChanged); break;
        case RecordFile: react(m_leaves[i], &MasterControl::recordFileChanged); break;
        case Record: react(m_leaves[i], &MasterControl::recordChanged); break;
        default:
            // Settings other parts read, and the master clock's controls,
            // whose reactions are not here.
            react(m_leaves[i], nullptr);
            break;
        }
    }
}

void MasterControl::react(const vyr::ref_ptr<Property>& property, Reaction reaction, int argument)
{
    if (!property)
        return;
    // stateChanged reads this map without a lock, so the entry must stand before the property is
    // observed. Without a reaction the property is still observed, but stateChanged finds no entry
    // and returns.
    if (reaction)
        m_reactions[property.get()] = Bound{reaction, argument};
    property->addObserver(this);
}

vyr::ref_ptr<Property> MasterControl::deckProperty(int deck, const char* leaf, bool observe)
{
    // Deck 0 with "Deck/Phase" gives "/Engine/Deck1/Deck/Phase": decks count from 0 here and from
    // 1 in paths.
    const QByteArray path = "/Engine/Deck" + QByteArray::number(deck + 1) + "/" + leaf;
    return observe ? observedProperty(path.constData()) : (stateMap() ? stateMap()->property(path) : nullptr);
}

vyr::ref_ptr<Property> MasterControl::observedProperty(const char* path)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    react(p, nullptr);
    return p;
}

void MasterControl::setControllerDeviceHandler(ZorletNode* handler)
{
    m_controllerDeviceHandler = handler;
}

// ---- The property handler

void MasterControl::stateChanged(Property* property)
{
    const auto found = m_reactions.find(property);
    if (found == m_reactions.end())
        return;
    // Nothing reaches the engine before its mixer exists: the start-up
    // notification pass brings every value at once.
    vyr::ref_ptr<IEngineWrapper> handle;
    // The handle keeps the wrapper alive until the reaction has returned; the plain pointer is
    // valid no longer than that.
    EngineWrapper* engine = liveEngine(handle);
    if (!engine)
        return;
    // A change of a display flag only (editable, soft takeover, flashing).
    vyr::ref_ptr<Translator> translator = property->translator();
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(translator.get())) {
        if (c->lastChangeKind() >= ChangeKind::EditableChanged)
            return;
    }
    (this->*found->second.reaction)(*engine, found->second.argument);
}

// Gives the engine when its mixer runs and its master section exists, else null. The caller has to
// keep the handle for as long as it uses the result.
EngineWrapper* MasterControl::liveEngine(vyr::ref_ptr<IEngineWrapper>& handle) const
{
    handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    return engine && engine->mixerAlive() && engine->masterSection() ? engine : nullptr;
}

// ---- Crossfader

void MasterControl::crossfaderChanged(EngineWrapper& engine, int)
{
    const float v = positionOf(m_leaves[Crossfader]);
    engine.masterSection()->setCrossfaderPosition(v);
    // While the crossfader steers the cue the switch stays editable at any position, so that it
    // can be switched off again.
    if (isOn(m_leaves[CrossFaderPFL]))
        return;
    // The crossfader can be sent to the headphones only from one of its ends.
    const bool atAnEnd = v < 0.02f || v > 0.98f;
    // Written on a real change only, since the crossfader sends many positions between its ends.
    if (isEditable(m_leaves[CrossFaderPFL]) != atAnEnd)
        setEditable(m_leaves[CrossFaderPFL], atAnEnd);
}

void MasterControl::crossfaderCurveChanged(EngineWrapper& engine, int)
{
    // The curve goes out before the position, so the position is sent again with the new curve in
    // force.
    engine.masterSection()->setCrossfaderCurve(positionOf(m_leaves[CrossfaderCurve]));
    engine.masterSection()->setCrossfaderPosition(positionOf(m_leaves[Crossfader]));
}

Property* MasterControl::styleButton(int style) const
{
    switch (style) {
    case 1: return m_leaves[CrossfaderStyleCut].get();
    case 2: return m_leaves[CrossfaderStyleFreq].get();
    case 3: return m_leaves[CrossfaderStyleDuck].get();
    case 4: return m_leaves[CrossfaderStyleMorph].get();
    default: return nullptr;
    }
}

// Makes the four buttons act as one choice of style, or of none. A button going on becomes the
// current style and switches the others off; the current style's own button going off returns to
// standard.
void MasterControl::styleButtonChanged(EngineWrapper&, int style)
{
    const vyr::ref_ptr<Property> button(styleButton(style));
    if (isOn(button)) {
        // Stored before the other buttons go off. If Cut (1) is pressed while Duck (3) is on,
        // Duck's reaction then finds 1 where it expects 3 and leaves the style alone.
        m_style.store(style);
    } else {
        int current = style;
        // Only the button of the current style returns to the standard style.
        if (!m_style.compare_exchange_strong(current, 0))
            return;
    }
    applyCrossfaderStyle();
    for (Leaf other : {CrossfaderStyleFreq, CrossfaderStyleDuck, CrossfaderStyleCut, CrossfaderStyleMorph}) {
        if (m_leaves[other] != button)
            setOn(m_leaves[other], false);
    }
}

void MasterControl::styleSelectChanged(EngineWrapper&, int)
{
    // applyCrossfaderStyle wrote this entry to show the current style; acting on it would set the
    // buttons once more.
    if (t_styleWriter == this)
        return;
    // The list's value at the start-up pass must not override the buttons.
    if (m_skipStyleSelect.exchange(false))
        return;
    const float x = unitValueOf(m_leaves[CrossfaderStyleSelect]);
    // Turns a list entry into a style number: entry 1 gives 2 (Filter), entry 2 gives 3 (Duck),
    // entry 3 gives 1 (Cut) and entry 4 gives 4 (Morph). The limits lie 0.1 below the whole
    // numbers, so 1.95 still counts as entry 2.
    const int style = x < 0.9f ? 0 : x < 1.9f ? 2 : x < 2.9f ? 3 : x < 3.9f ? 1 : 4;
    if (style == 0) {
        if (m_style.load() == 0)
            return;
        // Whichever button is on returns the style to standard through its own reaction.
        for (Leaf button : {CrossfaderStyleFreq, CrossfaderStyleDuck, CrossfaderStyleCut, CrossfaderStyleMorph})
            setOn(m_leaves[button], false);
        return;
    }
    if (m_style.load() == style)
        return;
    // Switching the button on is enough: its reaction stores the style, tells the engine and
    // clears the other buttons.
    setOn(vyr::ref_ptr<Property>(styleButton(style)), true);
}

void MasterControl::typeListChanged(EngineWrapper&, int list)
{
    // May be -1 when the list has no entry; applyCrossfaderStyle deals with that value for each
    // type.
    const int index = indexOf(m_leaves[list]);
    switch (list) {
    case CrossfaderCutType: m_cutType.store(index); break;
    case CrossfaderMorphType: m_morphType.store(index); break;
    case CrossfaderFilterType: m_filterType.store(index); break;
    default: m_duckType.store(index); break;
    }
    // Sends the current style again. A type that belongs to another style is just stored and takes
    // effect when that style is chosen.
    applyCrossfaderStyle();
}

// Combines the style with its type into the engine's algorithm number: 0 standard, 1 and 2 Filter,
// 3 and 4 Morph, 5 to 7 Cut, 8 and 9 Duck. Afterwards the curve's editable flag and the style list
// are brought into line, whether or not an engine took the number.
void MasterControl::applyCrossfaderStyle()
{
    const int style = m_style.load();
    int algorithm = -1;
    int entry = 0;
    switch (style) {
    case 0:
        algorithm = 0;
        break;
    case 1: {
        const int cut = m_cutType.load();
        // Cut with type 1 gives 5 + 1 = 6. A type outside 0 to 2 gives -1, and the engine keeps
        // the algorithm it has.
        algorithm = cut >= 0 && cut <= 2 ? 5 + cut : -1;
        entry = 3;
        break;
    }
    case 2:
        algorithm = m_filterType.load() == 0 ? 1 : 2;
        entry = 1;
        break;
    case 3:
        // The numbers run against the list here: entry 0 "Standard" is 9 and entry 1 "Band-Duck"
        // is 8.
        algorithm = m_duckType.load() == 0 ? 9 : 8;
        entry = 2;
        break;
    case 4:
        algorithm = m_morphType.load() == 0 ? 3 : 4;
        entry = 4;
        break;
    default:
        break;
    }
    if (algorithm >= 0) {
        const vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
        EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
        if (engine && engine->mixerAlive() && engine->masterSection())
            engine->masterSection()->setCrossfaderStyle(algorithm);
    }
    // The curve shapes only the standard style.
    setEditable(m_leaves[CrossfaderCurve], style == 0);
    // Lasts until the end of the method, so it covers the list write below, whose reaction then
    // returns at once.
    const StyleWrite writing(this);
    setIndex(m_leaves[CrossfaderStyleSelect], entry);
}

void MasterControl::styleInvertedChanged(EngineWrapper& engine, int)
{
    engine.masterSection()->setCrossfaderStyleOption(isOn(m_leaves[CrossfaderStyleInverted]) ? 1 : 0);
}

void MasterControl::crossfaderInvertedChanged(EngineWrapper&, int)
{
    // Acts when the trigger goes to "Action"; its return to "Idle" must not swap the sides back.
    if (!isOn(m_leaves[CrossfaderInverted]))
        return;
    // Both sides of the four decks are read before the first write. Switching one side on makes
    // its reaction switch the other off, so a swap that read as it went along would work on values
    // already changed.
    bool left[DeckCount];
    bool right[DeckCount];
    for (int d = 0; d < DeckCount; ++d) {
        left[d] = isOn(m_deckLeft[d]);
        right[d] = isOn(m_deckRight[d]);
    }
    for (int d = 0; d < DeckCount; ++d) {
        setOn(m_deckLeft[d], right[d]);
        setOn(m_deckRight[d], left[d]);
    }
    // The style's inverted option flips along with the sides, so a second press restores both.
    setOn(m_leaves[CrossfaderStyleInverted], !isOn(m_leaves[CrossfaderStyleInverted]));
}

void MasterControl::transformChanged(EngineWrapper& engine, int left)
{
    // Releasing either button resets the transform as a whole, with no side named.
    if (isOn(m_leaves[left ? CrossfaderTransformLeft : CrossfaderTransformRight]))
        engine.masterSection()->setCrossfaderTransform(left != 0);
    else
        engine.masterSection()->resetCrossfaderTransform();
}

// A deck feeds at most one crossfader side. The other side is written only
// when it is on: writing an unchanged value would tell the engine twice.
void MasterControl::deckLeftChanged(EngineWrapper& engine, int deck)
{
    const bool on = isOn(m_deckLeft[deck]);
    engine.masterSection()->setDeckCrossfaderLeft(deck, on);
    // The other side's reaction then sees itself off and writes nothing back, so the exchange ends
    // after one step.
    if (on)
        switchOff(m_deckRight[deck]);
}

void MasterControl::deckRightChanged(EngineWrapper& engine, int deck)
{
    const bool on = isOn(m_deckRight[deck]);
    engine.masterSection()->setDeckCrossfaderRight(deck, on);
    if (on)
        switchOff(m_deckLeft[deck]);
}

void MasterControl::crossfaderPflChanged(EngineWrapper& engine, int)
{
    const bool on = isOn(m_leaves[CrossFaderPFL]);
    engine.masterSection()->setCrossfaderPfl(on);
    // Read before the crossfader is moved back below, because the last test asks where it stood
    // while it steered the cue.
    const float x = positionOf(m_leaves[Crossfader]);
    // A repeated value still reaches the engine above but must not go on: a second "on" would
    // overwrite the saved master position with a cue position.
    if (m_lastCrossfaderPfl.exchange(on) == on)
        return;
    setEditable(m_leaves[CrossfaderCurve], !on);
    if (on) {
        // The master keeps this position while the crossfader steers the cue.
        setPosition(m_leaves[CrossfaderMasterValue], x);
        return;
    }
    // Brings the crossfader back to the place saved when the switch went on, so the cue's
    // movements do not remain in the master.
    setPosition(m_leaves[Crossfader], positionOf(m_leaves[CrossfaderMasterValue]));
    if (x >= 0.02f && x <= 0.98f)
        setEditable(m_leaves[CrossFaderPFL], false);
}

// ---- Headphone cue and output levels

void MasterControl::outputChanged(EngineWrapper& engine, int leaf)
{
    MasterSectionWrapper* master = engine.masterSection();
    const vyr::ref_ptr<Property>& p = m_leaves[leaf];
    switch (leaf) {
    case CueSplit: master->setSplitCue(isOn(p)); break;
    case CueMix: master->setCueMix(positionOf(p)); break;
    case CueVolume: master->setHeadphoneVolume(positionOf(p)); break;
    default: master->setMasterVolume(positionOf(p)); break;
    }
}

void MasterControl::deckPflChanged(EngineWrapper&, int deck)
{
    // A switch going off ends here, so the writes below, which run this same reaction for the
    // other decks, go no deeper.
    if (!isOn(m_deckPfl[deck]) || !m_cueExclusiveOn.load())
        return;
    for (int d = 0; d < DeckCount; ++d) {
        if (d != deck)
            setOn(m_deckPfl[d], false);
    }
}

void MasterControl::cueExclusiveChanged(EngineWrapper&, int)
{
    m_cueExclusiveOn.store(isOn(m_cueExclusive));
}

void MasterControl::combinedPflChanged(EngineWrapper&, int)
{
    // The knob's value at the start-up pass must not override the restored
    // PFL switches and cue mix.
    if (m_skipCombinedPfl.exchange(false))
        return;
    // Both values are taken afresh, since the mode switch may have changed before this knob was
    // first turned.
    m_headphoneMaster.store(isOn(m_leaves[HeadPhoneMasterMode]));
    m_combinedCue.store(positionOf(m_leaves[CombinedPFL]));
    applyCombinedCue();
}

void MasterControl::headphoneMasterChanged(EngineWrapper&, int)
{
    if (m_skipHeadphoneMaster.exchange(false))
        return;
    // The knob's position is read again, because its own start-up call was skipped and
    // m_combinedCue may not hold it yet.
    m_combinedCue.store(positionOf(m_leaves[CombinedPFL]));
    const bool on = isOn(m_leaves[HeadPhoneMasterMode]);
    m_headphoneMaster.store(on);
    qDebug().nospace() << "headphone: " << on;
    applyCombinedCue();
}

// Splits one knob between two decks. The left half cues the left deck of the switch and the right
// half the right one, and the cue mix is the distance to the nearer end: 0.3 cues left with a mix
// of 0.3, 0.8 cues right with a mix of 0.2. In headphone master mode the mix is 1 throughout,
// while the knob still chooses the deck.
void MasterControl::applyCombinedCue()
{
    const float c = m_combinedCue.load();
    const bool leftHalf = c <= 0.5f;
    const int chosen = leftHalf ? m_switchLeft.load() : m_switchRight.load();
    for (int d = 0; d < DeckCount; ++d)
        setOn(m_deckPfl[d], d == chosen);
    const float mix = m_headphoneMaster.load() ? 1.0f : leftHalf ? c : 1.0f - c;
    setPosition(m_leaves[CueMix], mix);
}

// ---- Meters and limiter lamps

void MasterControl::showMeter(Leaf meter, std::atomic<double>& last, double level)
{
    // Levels above 1 are shown as 1. Rounding to hundredths, 0.4567 to 0.46, lets the comparison
    // below drop small movements, so a steady signal causes no property writes.
    double x = std::min(level, 1.0);
    x = std::floor(x * 100.0 + 0.5) * 0.01;
    if (x == last.load())
        return;
    setPosition(m_leaves[meter], float(x));
    last.store(x);
}

void MasterControl::masterMeterChanged(double level)
{
    showMeter(MasterMeter, m_lastMasterLevel, level);
}

void MasterControl::cueMeterChanged(double level)
{
    showMeter(CueMeter, m_lastCueLevel, level);
}

void MasterControl::masterLimiterChanged(bool limiting)
{
    setOn(m_leaves[MasterLimiter], limiting);
}

void MasterControl::cueLimiterChanged(bool limiting)
{
    setOn(m_leaves[CueLimiter], limiting);
}

void MasterControl::masterTempoChanged(double bpm)
{
    m_masterTempo.store(bpm, std::memory_order_release);
    // Counted after the value is stored, so a reader that sees the new count also finds this tempo
    // or a newer one.
    m_masterTempoChanges.fetch_add(1, std::memory_order_acq_rel);
    // Such a tempo is still stored and counted above but not shown: the leaf keeps the last usable
    // one.
    if (!std::isfinite(bpm) || bpm <= 0.0)
        return;
    // Stored first: the MasterTempo reaction sends the shown tempo back only
    // when rounding moved it by more than 0.001.
    m_lastClockTempo.store(bpm);
    // Tells masterTempoLeafChanged, which runs on this thread during the write, that the value
    // came from the engine and not from the user.
    t_showingEngineTempo = true;
    setUnits(m_leaves[MasterTempo], float(bpm));
    t_showingEngineTempo = false;
}

// ---- Master deck, master tempo and the clock actions

void MasterControl::updateMasterTempoEditable()
{
    // Until the tempo leaf has reacted once the flags stay as they are; that first reaction calls
    // this method again.
    if (!m_tempoSeen.load())
        return;
    // Entry 4 and above is a clock and not a deck. With a deck as master the tempo fields are
    // locked.
    const bool clockLeads = m_masterDeckIndex.load() >= 4;
    for (Leaf leaf : {MasterTempo, IncrementMasterTempo, DecrementMasterTempo})
        setEditable(m_leaves[leaf], clockLeads);
}

void MasterControl::stepMasterTempo(float step)
{
    const float t = unitsOf(m_leaves[MasterTempo]);
    // Rounds to a whole tempo before stepping: 120.6 goes up to 122, and 120.4 goes down to 119.
    // Adding 0.5 and cutting off rounds correctly because the leaf's range starts at 20.
    setUnits(m_leaves[MasterTempo], float(int(t + 0.5f) + int(step)));
}

void MasterControl::masterDeckLeafChanged(EngineWrapper& engine, int)
{
    const int n = indexOf(m_leaves[MasterDeck]);
    // When masterDeckChanged stored the number beforehand, this ends the reaction, so a master
    // reported by the engine is not sent back to it.
    if (n < 0 || m_masterDeckIndex.exchange(n) == n)
        return;
    // An entry behind the four decks is passed on as -1, no deck.
    const int deck = n < DeckCount ? n : -1;
    engine.masterSection()->setMasterDeck(deck);
    engine.setMidiClockSourceDeck(deck);
    updateMasterTempoEditable();
}

void MasterControl::masterDeckSetChanged(EngineWrapper&, int)
{
    // The start-up pass would override the master the engine state restored.
    if (m_skipMasterDeckSet.exchange(false))
        return;
    const int n = indexOf(m_leaves[MasterDeckSet]);
    if (n < 0)
        return;
    // A master chosen by hand ends the automatic choice, and does so before MasterDeck changes.
    // The engine hears of the deck through MasterDeck's own reaction.
    controlvalue::setOn(m_leaves[AutoMasterDeck], false);
    setIndex(m_leaves[MasterDeck], n);
    // Choosing a deck as master ends clock input from a MIDI device.
    if (n < DeckCount && m_mcInDevices && m_mcInDevices->translator())
        setIndex(m_mcInDevices, 0);
}

void MasterControl::autoMasterDeckChanged(EngineWrapper& engine, int)
{
    const bool on = isOn(m_leaves[AutoMasterDeck]);
    m_autoMaster.store(on);
    engine.masterSection()->setAutoMasterDeck(on);
    // Entry 0 stands for no device. mcInDevicesChanged ignores entries below 1, so this write does
    // not come back as a change of master.
    if (on && m_mcInDevices && m_mcInDevices->translator())
        setIndex(m_mcInDevices, 0);
}

void MasterControl::mcInDevicesChanged(EngineWrapper&, int)
{
    if (!m_mcInDevices || !m_mcInDevices->translator() || indexOf(m_mcInDevices) < 1)
        return;
    // A chosen clock device makes entry 4 the master. Switching the automatic choice off
    // afterwards leaves the device alone, because autoMasterDeckChanged resets it only when going
    // on.
    setIndex(m_leaves[MasterDeck], 4);
    controlvalue::setOn(m_leaves[AutoMasterDeck], false);
}

void MasterControl::mixerModeChanged(EngineWrapper&, int)
{
    if (isOn(m_mixerMode)) {
        setEditable(m_leaves[AutoMasterDeck], true);
        return;
    }
    // Without mixer mode there is no automatic choice: it is switched off and then locked until
    // the mode returns.
    controlvalue::setOn(m_leaves[AutoMasterDeck], false);
    setEditable(m_leaves[AutoMasterDeck], false);
}

void MasterControl::masterTempoLeafChanged(EngineWrapper& engine, int)
{
    const double t = unitsOf(m_leaves[MasterTempo]);
    const double reported = m_lastClockTempo.load();
    // The rounding of a tempo the engine reported goes back only while the
    // clock still runs at it: the main thread may show it late, after the
    // clock took a newer one (a beat of its clock input), which stays.
    if (std::fabs(t - reported) > 0.001) {
        // If the clock reports 123.456 and the leaf rounds it to 123.46, the 0.004 between them
        // goes back through the call that names the tempo it replaces. A tempo entered by the
        // user, say 125, is set outright.
        if (t_showingEngineTempo)
            engine.replaceMidiClockTempo(reported, t);
        else
            engine.setMidiClockTempo(t);
    }
    // The first tempo opens updateMasterTempoEditable, which has returned early until now.
    if (!m_tempoSeen.exchange(true))
        updateMasterTempoEditable();
}

// Steps once at the press, then leaves the repeat to tick, which starts 1.0 later on the timer's
// clock and steps again after each 0.05. If the timer no longer exists, a press gives the single
// step.
void MasterControl::tempoButtonChanged(EngineWrapper&, int step)
{
    const Leaf button = step > 0 ? IncrementMasterTempo : DecrementMasterTempo;
    std::atomic<double>& repeat = step > 0 ? m_incrementRepeat : m_decrementRepeat;
    vyr::ref_ptr<ZorletTimer> timer = m_timer.lock();
    if (isOn(m_leaves[button])) {
        stepMasterTempo(float(step));
        if (timer) {
            timer->addReceiver(m_tempoRepeat.get());
            repeat.store(timer->currentTime() + 1.0);
        }
        return;
    }
    // Releasing either button ends the repeat of both.
    if (timer)
        timer->removeReceiver(m_tempoRepeat.get());
    // -1 marks a button that does not repeat; tick tests for it.
    repeat.store(-1.0);
}

// Moves the tempo at most one step per button and call. The next time is counted from now and not
// from the time that was due, so a late tick drops steps instead of catching up in a burst.
void MasterControl::tick(double now, double, ZorletTimer*)
{
    const float t = unitsOf(m_leaves[MasterTempo]);
    const double decrement = m_decrementRepeat.load();
    if (decrement > -1.0 && now >= decrement) {
        setUnits(m_leaves[MasterTempo], float(int(t + 0.5f) - 1));
        m_decrementRepeat.store(now + 0.05);
    }
    const double increment = m_incrementRepeat.load();
    if (increment > -1.0 && now >= increment) {
        // Reads the tempo again, because the decrement above may just have changed it.
        setUnits(m_leaves[MasterTempo], float(int(unitsOf(m_leaves[MasterTempo]) + 0.5f) + 1));
        m_incrementRepeat.store(now + 0.05);
    }
}

void MasterControl::setTappedTempo(double bpm)
{
    // Within the leaf's range: a tempo at or below 20 is not clamped up to it.
    if (bpm > 20.0 && bpm < 400.0)
        setUnits(m_leaves[MasterTempo], float(bpm));
}

void MasterControl::tapMasterTempoChanged(EngineWrapper&, int)
{
    if (!isOn(m_leaves[TapMasterTempo]) || !m_tempoTap)
        return;
    // A tap that gives no tempo within the leaf's range changes nothing; setTappedTempo checks
    // that.
    setTappedTempo(m_tempoTap->tap(nullptr));
}

void MasterControl::tempoTapped(double tempo, int, bool final)
{
    // Interim results are ignored, so the master tempo does not jump about while the user is still
    // tapping.
    if (final)
        setTappedTempo(tempo);
}

void MasterControl::sendMidiDownBeatChanged(EngineWrapper& engine, int)
{
    if (!isOn(m_leaves[SendMidiDownBeat]))
        return;
    // The clock start is requested first and the waiting lamp lit after it; the engine's
    // waitingForDownbeatChanged sets the same lamp later.
    engine.requestMidiClockStart();
    controlvalue::setOn(m_leaves[WaitingForDownbeat], true);
}

void MasterControl::sendMidiStopChanged(EngineWrapper& engine, int)
{
    if (!isOn(m_leaves[SendMidiStop]))
        return;
    engine.sendMidiClockStop();
    controlvalue::setOn(m_leaves[WaitingForDownbeat], false);
}

void MasterControl::masterBeatChanged(int, int beat, double, double)
{
    // A beat outside 0 to 3 is dropped before it can replace the last one shown, and a repeated
    // beat writes nothing.
    if (beat < 0 || beat > 3 || m_lastBeatShown.exchange(beat) == beat)
        return;
    // Entry 0 is "Off", so beat 2 shows entry 3, the text "3".
    setIndex(m_leaves[MasterPhase], beat + 1);
}

void MasterControl::waitingForDownbeatChanged(bool waiting)
{
    controlvalue::setOn(m_leaves[WaitingForDownbeat], waiting);
}

void MasterControl::masterDeckChanged(int deck)
{
    // Both a negative number and one past the last deck mean that no deck leads, which is entry 4.
    const int n = deck < 0 || deck >= DeckCount ? 4 : deck;
    // Stored before MasterDeck is written: its reaction then calls nothing back.
    m_masterDeckIndex.store(n);
    setIndex(m_leaves[MasterDeck], n);
    // Needed here because MasterDeck's reaction finds the number already stored and returns before
    // its own call of this.
    updateMasterTempoEditable();
}

// ---- Deck phase alignment and timecode ownership

void MasterControl::deckSwitchChanged(EngineWrapper&, int left)
{
    // The accepted number later serves as an index into m_phase without another check, so the
    // range test below has to stay.
    const int index = indexOf(left ? m_deckSwitchLeft : m_deckSwitchRight);
    // An entry outside the four decks names no deck: the pair stays.
    if (index < 0 || index >= DeckCount)
        return;
    (left ? m_switchLeft : m_switchRight).store(index);
}

void MasterControl::deckPhaseSettingChanged(EngineWrapper&, int deck)
{
    // Stored before the pairs are looked at, so the difference uses this deck's new phase.
    m_phase[deck].store(unitValueOf(m_deckPhase[deck]));
    if (deck == 0 || deck == 1)
        m_pair12.store(deck == 1);
    else
        m_pair34.store(deck == 3);
    // Each pair is computed on its higher-numbered deck's update, from the
    // newest phases of both.
    const int l = m_switchLeft.load();
    const int r = m_switchRight.load();
    // Applies the same rule to the two switched decks, whichever side has the higher number. With
    // deck 2 on the left and deck 0 on the right, an update of deck 2 allows the computation and
    // one of deck 0 holds it back. With the same deck on both sides the result is true and the
    // difference 0.
    if (l > r) {
        if (deck == l)
            m_pairSwitch.store(true);
        if (deck == r)
            m_pairSwitch.store(false);
    } else {
        if (deck == l)
            m_pairSwitch.store(false);
        if (deck == r)
            m_pairSwitch.store(true);
    }
    updatePhaseAlignment(deck);
}

void MasterControl::smoothAlignment(std::atomic<float>& smoothed, float difference, Leaf shown)
{
    const float target = phaseAlignmentValue(difference);
    float s = smoothed.load();
    // Covers a fifth of the remaining way per update, which calms a jittering phase: from 0.5
    // towards 1 the pointer goes to 0.6, then 0.68.
    s += (target - s) * 0.2f;
    smoothed.store(s);
    setPosition(m_leaves[shown], s);
}

void MasterControl::updatePhaseAlignment(int deck)
{
    // The difference is the higher deck minus the lower one, so a pointer above 0.5 means deck B
    // is ahead of deck A. The switched pair below uses right minus left instead.
    if (deck < 2 && m_pair12.load())
        smoothAlignment(m_alignment12, m_phase[1].load() - m_phase[0].load(), PhaseAlignmentDeck12);
    if (deck > 1 && m_pair34.load())
        smoothAlignment(m_alignment34, m_phase[3].load() - m_phase[2].load(), PhaseAlignmentDeck34);
    const int l = m_switchLeft.load();
    const int r = m_switchRight.load();
    if ((deck == l || deck == r) && m_pairSwitch.load())
        smoothAlignment(m_alignmentSwitch, m_phase[r].load() - m_phase[l].load(), PhaseAlignmentDeckSwitch);
}

void MasterControl::timecodeOwnershipChanged(EngineWrapper&, int deck)
{
    // Giving a channel up changes nothing for the other decks.
    if (!isOn(m_deckOwnsTimecodeChannel[deck]))
        return;
    // A deck without a channel list owns no channel.
    const int channel = indexOf(m_timecodeChannel[deck]);
    if (channel < 0)
        return;
    // Finds the other decks set to the same channel entry and switches on their
    // StealExternalControl; decks on other channels are left alone.
    for (int d = 0; d < DeckCount; ++d) {
        if (d != deck && indexOf(m_timecodeChannel[d]) == channel)
            setOn(m_stealExternalControl[d], true);
    }
}

// ---- Single engine calls

void MasterControl::engineSettingChanged(EngineWrapper& engine, int leaf)
{
    const bool on = isOn(m_leaves[leaf]);
    switch (leaf) {
    case AnchorEditMode: engine.setSyncAll(on); break;
    // On is "NORMAL" and off is "ECONOMY", following the order of the leaf's two texts.
    case Quality: engine.setNormalQuality(on); break;
    case TripletMode: engine.setTripletMode(on); break;
    default: engine.masterSection()->setMetronomeActive(on); break;
    }
}

// ---- Recording

QString MasterControl::recordPath() const
{
    // Returns a copy made under the lock. This is the path the user chose; currentTake gives the
    // file the recorder opened for it, and the two may differ.
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_recordPath;
}

QString MasterControl::currentTake() const
{
    std::lock_guard<std::mutex> lock(m_recordLock);
    return m_take;
}

// A chosen file is only remembered: nothing at its path is deleted, and the
// recorder hears of a file only once Record reserved a take for it.
void MasterControl::recordFileChanged(EngineWrapper&, int)
{
    const QString path = textOf(m_leaves[RecordFile]);
    // The ending is compared without regard to case, so "Set.WAV" is accepted as well.
    if (path.endsWith(WavEnding, Qt::CaseInsensitive)) {
        {
            std::lock_guard<std::mutex> lock(m_recordLock);
            m_recordPath = path;
        }
        setText(m_leaves[RecordName], path);
        setEditable(m_leaves[Record], true);
    } else {
        // Writing the placeholder runs this reaction once more; the text then matches, so it is
        // not written a second time.
        if (path != NoRecordFile)
            setText(m_leaves[RecordFile], NoRecordFile);
        setEditable(m_leaves[Record], false);
    }
    setText(m_leaves[RecordTime], QStringLiteral("00:00:00"));
}

void MasterControl::recordChanged(EngineWrapper& engine, int)
{
    const bool on = isOn(m_leaves[Record]);
    // Lets a real change through and nothing else. refuseRecording relies on it: it sets
    // m_recording to false first, so switching the leaf off does not reach the recorder.
    if (m_recording.exchange(on) == on)
        return;
    MasterSectionWrapper* master = engine.masterSection();
    if (!on) {
        master->setRecording(false);
        std::lock_guard<std::mutex> lock(m_recordLock);
        // The finished take is forgotten here, which is why recordingStopped fetches its path
        // before it switches Record off.
        m_take.clear();
        return;
    }
    const QString path = recordPath();
    // Record was switched on with no file ever chosen, so the switch goes back to off.
    if (path.isEmpty()) {
        refuseRecording();
        return;
    }
    // Every take gets a file of its own, never one that exists already. The
    // recorder makes it on its own thread: a slow folder holds neither this
    // thread nor the take's first seconds, which wait in the recorder.
    master->setRecordingTakes(path.toUtf8().toStdString());
    if (!master->setRecording(true)) {
        qWarning().noquote() << "Recording: the recorder did not start for" << path;
        refuseRecording();
    }
}

void MasterControl::refuseRecording()
{
    // Must come before the leaf is written, or the reaction to "Off" would take this for the end
    // of a running take.
    m_recording.store(false);
    setOn(m_leaves[Record], false);
}

void MasterControl::recordingStopped()
{
    // Fetched first, because switching Record off clears m_take in recordChanged.
    const QString take = currentTake();
    setOn(m_leaves[Record], false);
    // A recorder that gave up before writing leaves nothing behind.
    removeIfEmpty(take);
}

void MasterControl::recordingFileOpened(const std::string& utf8Path)
{
    const QString take = QString::fromStdString(utf8Path);
    {
        std::lock_guard<std::mutex> lock(m_recordLock);
        m_take = take;
    }
    // Shows the name of the file really opened in place of the chosen path.
    setText(m_leaves[RecordName], take);
}

void MasterControl::recordingTimeChanged(int frames)
{
    vyr::ref_ptr<IEngineWrapper> handle;
    EngineWrapper* engine = liveEngine(handle);
    // Without a live engine the rate counts as 0 and the method returns, which also protects the
    // division in recordedTimeText.
    const int rate = engine ? int(engine->sampleRate()) : 0;
    if (rate <= 0)
        return;
    const QString text = recordedTimeText(frames, rate);
    // Reports that fall within the same second give the same text, so the leaf is written about
    // once a second however often this is called.
    if (text != textOf(m_leaves[RecordTime]))
        setText(m_leaves[RecordTime], text);
}
