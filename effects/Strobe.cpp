/*
 * Gates the deck's signal open and closed in time with its bar position. Each kernel counts bars
 * sample by sample from the tempo, and setPosition pulls that count back to the deck. Knob and
 * triplet mode set the length of each half of the gate cycle, the button which half is open. The
 * triplet flag may change at any time, but a block applies it to both kernels before it renders.
 */
#include "effects/Strobe.h"

#include "state/StateMap.h"
#include "translators/Translator.h"

#include <cmath>

// The gain follows the gate with a 3 ms time constant, which softens the edges that would
// otherwise click.
TSEStrobe::TSEStrobe(double sampleRate, EffectListener*, bool)
    : m_sampleRate(sampleRate), m_smoothing(1.0 - std::exp(-1.0 / (0.003 * sampleRate)))
{
}

void TSEStrobe::setTempo(double tempo) noexcept
{
    if (!(tempo > 0.0))
        return;
    m_tempo = tempo;
    // A bar is four beats: at 120 BPM and 44100 Hz it lasts 88200 samples.
    m_barsPerSample = 1.0 / (m_sampleRate * 4.0 * 60.0 / tempo);
}

void TSEStrobe::process(const double* in, double* out, int count) noexcept
{
    for (int i = 0; i < count; ++i) {
        // The edges sit a twentieth of a cycle ahead of the note grid.
        const double a = m_position * 0.5 / m_period + 0.05;
        // One cycle spans two periods. With a period of 1/4 the first half ends at bar 0.225,
        // where a reaches 0.5, rather than at 0.25.
        const double f = a - std::trunc(a);
        const double target = (f < 0.5) == m_openFirst ? 1.0 : 0.0;
        m_gain -= (m_gain - target) * m_smoothing;
        out[i] = m_gain * in[i] + 1e-30;
        m_position += m_barsPerSample;
    }
}

Strobe::Strobe(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord)
    : DualMonoEffect(deck, slot, sampleRate, listener)
{
    setName("Strobe");
    // A non-zero low byte of the type word starts the effect in triplet mode.
    m_tripletMode.store((typeWord & 0xff) != 0, std::memory_order_relaxed);
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        m_gainProperty = map->property("/Constants/AdditionalGainStrobe");
        m_gainProperty->addObserver(this);
    }
    setGain(1.0);
    updateParameters();
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Rate"));
    sendKnobToolTip("Rate");
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "Invert"));
    sendButtonToolTip("Invert");
    updateLabels();
}

Strobe::~Strobe()
{
    stopObserving();
}

void Strobe::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (t && property == m_gainProperty.get())
        setGain(t->toFloat());
}

int Strobe::noteValueFor(double knob) noexcept
{
    // Truncation splits the knob into fifths, each doubling the note value: 0 gives 4, 0.5 gives
    // 16, and 128 needs the knob at 1.
    const int n = int(knob * -5.0);
    return int(std::pow(2.0, 2 - n));
}

double Strobe::periodFor(int noteValue, bool triplets) noexcept
{
    // Three triplets fill the time of two straight notes, so 8 becomes 12 to the bar. Quarter
    // notes stay straight, and rateText leaves out their T by the same test.
    if (triplets && noteValue > 4)
        return 1.0 / (noteValue * 3 / 2);
    return 1.0 / noteValue;
}

QString Strobe::rateText(int noteValue, bool triplets)
{
    return "1/" + QString::number(noteValue) + (triplets && noteValue > 4 ? "T" : "");
}

void Strobe::updateParameters()
{
    m_appliedTriplets = m_tripletMode.load(std::memory_order_relaxed);
    m_noteValue = noteValueFor(knobValue());
    const double period = periodFor(m_noteValue, m_appliedTriplets);
    leftKernel()->setPeriod(period);
    rightKernel()->setPeriod(period);
    // Kernels taken in on switch-on or at a new rate need the tempo and the
    // next position, even inside a short loop.
    if (leftKernel() != m_seenKernel) {
        m_seenKernel = leftKernel();
        m_resyncPending = true;
        leftKernel()->setTempo(m_tempo);
        rightKernel()->setTempo(m_tempo);
    }
}

void Strobe::setTripletMode(bool triplets)
{
    m_tripletMode.store(triplets, std::memory_order_relaxed);
    markLabelsStale();
}

void Strobe::setTempo(double tempo)
{
    if (!(tempo > 0.0))
        return;
    m_tempo = tempo;
    leftKernel()->setTempo(tempo);
    rightKernel()->setTempo(tempo);
}

void Strobe::setPosition(double bars)
{
    if (m_resyncPending) {
        // New kernels take one position unconditionally; without it they would start out of step
        // in a short loop.
        m_resyncPending = false;
    } else if (inLoop() && 2.0 / m_noteValue > loopBars()) {
        // Inside a loop shorter than one gate cycle the gate runs on.
        return;
    }
    const bool openFirst = !buttonState();
    leftKernel()->setPosition(bars, openFirst);
    rightKernel()->setPosition(bars, openFirst);
}

void Strobe::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    // Picks up a flag stored since the last update, so both channels change period at the same
    // block start.
    if (m_appliedTriplets != m_tripletMode.load(std::memory_order_relaxed))
        updateParameters();
    leftKernel()->process(inL, outL, count);
    rightKernel()->process(inR, outR, count);
}

void Strobe::updateLabels()
{
    // Works from the knob and the stored flag, not the copies the block applied, so the text is
    // right even before a block has run.
    const int note = noteValueFor(knobValue());
    sendKnobValueText("Rate: " + rateText(note, m_tripletMode.load(std::memory_order_relaxed)));
}
