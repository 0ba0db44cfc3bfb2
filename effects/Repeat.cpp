#include "effects/Repeat.h"

#include "effects/EffectListener.h"
#include "state/StateMap.h"
#include "translators/Translator.h"

#include <algorithm>
#include <cmath>

namespace {

// The knob's upper range rises continuously instead of in powers of two.
constexpr double ContinuousSlope = double(1.202f);

// Far below any recorded sound (a 24-bit step is 6e-8) and far above what
// the engine adds against denormal numbers (1e-30 a stage).
constexpr double NoSound = 1e-15;

// The first frame of the block with sound on either channel, or count.
int soundStart(const double* inL, const double* inR, int count) noexcept
{
    int i = 0;
    while (i < count && std::fabs(inL[i]) < NoSound && std::fabs(inR[i]) < NoSound)
        ++i;
    return i;
}

}  // namespace

Repeat::Arrays::Arrays(double r, double maxLoopSize)
    : rate(r), loopBufferLength(std::max(1, int(r * 8.0 * maxLoopSize * 2.0))), historyLength(std::max(1, int(r))),
      loopLeft(new double[loopBufferLength]()), loopRight(new double[loopBufferLength]()),
      historyLeft(new double[historyLength]()), historyRight(new double[historyLength]())
{
}

Repeat::Repeat(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord)
    : Effect(deck, slot, sampleRate, listener), m_rate(sampleRate), m_crossfadeLength(sampleRate * 0.001),
      m_fadeLength(sampleRate * 0.001)
{
    setName("Repeat");
    initKernels();
    m_tripletMode.store((typeWord & 0xff) != 0, std::memory_order_relaxed);
    m_appliedTriplets = m_tripletMode.load(std::memory_order_relaxed);
    if (StateMap* map = listener ? listener->stateMap() : nullptr) {
        m_gainProperty = map->property("/Constants/AdditionalGainRepeat");
        m_maxLoopSizeProperty = map->property("/Constants/RepeatMaxLoopSize");
        m_minLoopSizeProperty = map->property("/Constants/RepeatMinLoopSize");
        m_loopStartSyncProperty = map->property("/Constants/RepeatLoopStartSync");
        for (Property* p : {m_gainProperty.get(), m_maxLoopSizeProperty.get(), m_minLoopSizeProperty.get(),
                            m_loopStartSyncProperty.get()})
            p->addObserver(this);
    }
    m_arrays.install(std::make_unique<Arrays>(sampleRate, m_maxLoopSize.load()));
    m_offeredRate = sampleRate;
    resetForArrays();
    setTail(true);
    sendKnobLabel(QT_TRANSLATE_NOOP("ValueText", "Size"));
    sendKnobToolTip("Size");
    sendButtonLabel(QT_TRANSLATE_NOOP("ValueText", "Capture"));
    sendButtonToolTip("Capture");
    updateLabels();
}

Repeat::~Repeat()
{
    stopObserving();
}

std::unique_ptr<Effect::KernelSet> Repeat::buildKernels(double rate)
{
    auto set = std::make_unique<KernelSet>();
    set->rate = rate;
    return set;
}

void Repeat::stateChanged(Property* property)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return;
    const double value = t->toFloat();
    if (property == m_gainProperty.get()) {
        setGain(value);
        return;
    }
    if (property == m_loopStartSyncProperty.get()) {
        m_loopStartSync.store(value, std::memory_order_relaxed);
        return;
    }
    // A loop size must be above 0: the knob's range is a logarithm of it.
    if (!(value > 0.0) || !std::isfinite(value))
        return;
    if (property == m_maxLoopSizeProperty.get())
        m_maxLoopSize.store(value, std::memory_order_relaxed);
    else if (property == m_minLoopSizeProperty.get())
        m_minLoopSize.store(value, std::memory_order_relaxed);
    markLabelsStale();
}

Repeat::Size Repeat::sizeFor(double k, bool triplets, double minLoopSize, double maxLoopSize) noexcept
{
    const int steps = int(std::log2(minLoopSize * maxLoopSize * 4.0));
    const double power = k > 0.62 ? (k * ContinuousSlope - 0.202) * steps : double(int(k * steps));
    const int n = std::max(1, int(std::pow(2.0, power)));
    if (!triplets || n / maxLoopSize < 4.0)
        return Size{n, false, 1.0 / n};
    return Size{n, true, 1.0 / (1.5 * n)};
}

QString Repeat::sizeText(const Size& size, double maxLoopSize)
{
    if (size.triplet)
        return "1/" + QString::number(int(size.n / maxLoopSize)) + "T";
    if (size.n >= maxLoopSize)
        return "1/" + QString::number(int(size.n / maxLoopSize));
    return QString::number(int(maxLoopSize / size.n)) + " bars";
}

void Repeat::updateLabels()
{
    const double maxLoop = m_maxLoopSize.load(std::memory_order_relaxed);
    const Size s = sizeFor(knobValue(), m_tripletMode.load(std::memory_order_relaxed),
                           m_minLoopSize.load(std::memory_order_relaxed), maxLoop);
    sendKnobValueText(sizeText(s, maxLoop));
}

void Repeat::updateParameters()
{
    m_appliedTriplets = m_tripletMode.load(std::memory_order_relaxed);
    const double maxLoop = m_maxLoopSize.load(std::memory_order_relaxed);
    const Size s = sizeFor(knobValue(), m_appliedTriplets, m_minLoopSize.load(std::memory_order_relaxed), maxLoop);
    const double t = m_captureTempo == -1.0 ? m_tempo : m_captureTempo;
    const double limit = m_arrays.current()->loopBufferLength;
    // At least one sample, so that the boundary search below always ends.
    m_loopLength = std::max(1.0, std::min(std::floor(60.0 / t * 8.0 * s.fraction * m_rate), limit));
    m_captureLength = std::max(1.0, std::min(limit, m_rate * maxLoop * (60.0 / t * 4.0)));
}

void Repeat::setTripletMode(bool triplets)
{
    m_tripletMode.store(triplets, std::memory_order_relaxed);
    markLabelsStale();
}

void Repeat::setSampleRate(double rate)
{
    // The arrays follow from the next idle; until then the base passes audio.
    Effect::setSampleRate(rate);
}

void Repeat::onIdle()
{
    const double rate = sampleRate();
    if (rate != m_offeredRate) {
        m_offeredRate = rate;
        m_arrays.offer(std::make_unique<Arrays>(rate, m_maxLoopSize.load(std::memory_order_relaxed)));
    }
    m_arrays.collect();
}

void Repeat::resetForArrays()
{
    const Arrays& a = *m_arrays.current();
    m_rate = a.rate;
    m_historyWrite = 0;
    m_loopLength = m_captureLength = a.historyLength;
    m_crossfadeLength = m_fadeLength = m_rate * 0.001;
    m_captureWrite = m_readPosition = m_loopPosition = 0.0;
    m_crossfadeTarget = 0.0;
    m_crossfading = false;
    updateParameters();
}

void Repeat::setEnabled(bool on)
{
    Effect::setEnabled(on);
    if (on && !m_wasEnabled) {
        m_capturePending = true;
    } else if (!on && m_wasEnabled) {
        m_capturePending = false;
        m_state = 4;
        m_captureTempo = -1.0;
        m_playbackRate = 1.0;
        m_fadeCount = 0.0;
        m_fadeLength = m_rate * 0.001;
    }
    m_wasEnabled = on;
}

void Repeat::buttonChanged()
{
    if (!enabled() || !buttonState())
        return;
    m_captureTempo = m_tempo;
    m_capturePending = true;
}

void Repeat::capture()
{
    Arrays& a = *m_arrays.current();
    m_playbackRate = 1.0;
    const int n = std::min(m_historyWrite, a.loopBufferLength);
    std::copy(a.historyLeft.get(), a.historyLeft.get() + n, a.loopLeft.get());
    std::copy(a.historyRight.get(), a.historyRight.get() + n, a.loopRight.get());
    m_captureWrite = m_readPosition = m_loopPosition = n;
    m_crossfading = false;
    m_historyWrite = 0;
    m_state = 2;
    m_fadeCount = 0.0;
    m_fadeLength = m_rate * 0.001;
    updateParameters();
}

void Repeat::setTempo(double t)
{
    if (t <= 0.0)
        t = 0.1;
    // Off, only the grid follows the tempo.
    if (!enabled()) {
        m_tempo = t;
        return;
    }
    if (t == m_tempo && m_captureTempo != -1.0)
        return;
    if (m_captureTempo == -1.0)
        m_captureTempo = t;
    m_tempo = t;
    if (m_captureLength <= m_captureWrite)
        m_playbackRate = t / m_captureTempo;
    updateParameters();
}

void Repeat::setBeatInfo(double, double, double, bool playing)
{
    m_transportStands = !playing;
}

void Repeat::setPosition(double bars)
{
    // The rack pushes the position every block, the same one while the deck
    // stands. What a standing deck gives is no music since the grid line it
    // stands on: the history starts afresh, and a capture waits for the
    // music (otherwise a loop taken as the deck starts holds the silence
    // before it, or the silence and a sliver of music). A paused deck's
    // output is no music either, though it fades out for a while or ends on
    // a small offset; an effect that has seen no earlier position learns
    // that it stands from its stopped transport, pushed just before. Only
    // then: a deck whose transport stands while its position moves (a hand
    // on the platter, a channel playing its line input) is heard.
    const bool first = std::isnan(m_pushedBars);
    m_standing = bars == m_pushedBars || (first && m_transportStands);
    m_pushedBars = bars;
    if (m_standing) {
        m_historyWrite = 0;
        m_heardSound = false;
    }
    const double sync = m_loopStartSync.load(std::memory_order_relaxed);
    const double units = bars * sync;
    const double index = std::floor(units);
    // A line the deck reached before the per-sample count did still starts
    // the history afresh.
    if (index != m_gridIndex) {
        m_gridIndex = index;
        m_historyWrite = 0;
    }
    m_gridPhase = units - index;
    m_gridStep = sync * 0.25 / (60.0 / m_tempo * m_rate);
}

void Repeat::record(Arrays& a, const double* inL, const double* inR, int count)
{
    for (int i = 0; i < count; ++i) {
        m_gridPhase += m_gridStep;
        if (m_gridPhase >= 1.0) {
            m_historyWrite = 0;
            m_gridPhase -= 1.0;
            m_gridIndex += 1.0;
        }
        a.historyLeft[m_historyWrite] = inL[i];
        a.historyRight[m_historyWrite] = inR[i];
        if (++m_historyWrite >= a.historyLength)
            m_historyWrite = 0;
    }
}

void Repeat::wrap(const Arrays& a)
{
    const double length = a.loopBufferLength;
    if (m_readPosition >= length)
        m_readPosition -= length;
    if (m_crossfadeTarget >= length)
        m_crossfadeTarget -= length;
    if (m_crossfadeTarget < 0.0)
        m_crossfadeTarget = 0.0;
    if (m_loopPosition >= m_captureLength)
        m_loopPosition -= m_captureLength;
}

void Repeat::playLoop(Arrays& a, const double* inL, const double* inR, double* outL, double* outR, int count)
{
    for (int i = 0; i < count && m_captureWrite < a.loopBufferLength; ++i) {
        const int w = int(m_captureWrite);
        a.loopLeft[w] = inL[i];
        a.loopRight[w] = inR[i];
        m_captureWrite += m_playbackRate;
    }
    wrap(a);
    for (int i = 0; i < count; ++i) {
        const int r = int(m_readPosition);
        if (m_crossfading) {
            const double g = m_crossfadeCount / m_crossfadeLength;
            const int t = int(m_crossfadeTarget);
            outL[i] = (1.0 - g) * a.loopLeft[r] + g * a.loopLeft[t];
            outR[i] = (1.0 - g) * a.loopRight[r] + g * a.loopRight[t];
            m_readPosition += m_playbackRate;
            m_crossfadeTarget += m_playbackRate;
            m_loopPosition += m_playbackRate;
            wrap(a);
            m_crossfadeCount += m_playbackRate;
            if (m_crossfadeCount >= m_crossfadeLength) {
                m_crossfading = false;
                m_readPosition = m_crossfadeTarget;
            }
            continue;
        }
        outL[i] = a.loopLeft[r];
        outR[i] = a.loopRight[r];
        m_readPosition += m_playbackRate;
        m_loopPosition += m_playbackRate;
        wrap(a);
        double o = m_loopPosition;
        if (o > m_loopLength)
            o -= (std::ceil(o / m_loopLength) - 1.0) * m_loopLength;
        // Rounding in the two running sums is not a boundary.
        if (std::fabs(o - m_readPosition) > 1e-6) {
            m_crossfadeTarget = std::max(0.0, o);
            m_crossfading = true;
            m_crossfadeCount = 0.0;
        }
    }
}

void Repeat::renderBlock(Arrays& a, const double* inL, const double* inR, double* outL, double* outR, int count)
{
    record(a, inL, inR, count);
    if (m_state == 1) {
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
        return;
    }
    playLoop(a, inL, inR, outL, outR, count);
    if (m_state == 2 || m_state == 4) {
        const bool in = m_state == 2;
        int i = 0;
        for (; i < count && m_fadeCount < m_fadeLength; ++i) {
            const double c = m_fadeCount / m_fadeLength;
            const double wet = in ? c : 1.0 - c;
            outL[i] = (1.0 - wet) * inL[i] + wet * outL[i];
            outR[i] = (1.0 - wet) * inR[i] + wet * outR[i];
            m_fadeCount += 1.0;
        }
        if (m_fadeCount >= m_fadeLength) {
            m_state = in ? 3 : 1;
            // Once faded out, the rest of the block is live.
            if (!in) {
                std::copy(inL + i, inL + count, outL + i);
                std::copy(inR + i, inR + count, outR + i);
            }
        }
    }
}

void Repeat::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    if (!m_arrays.tryEnter()) {
        std::copy(inL, inL + count, outL);
        std::copy(inR, inR + count, outR);
        return;
    }
    if (m_arrays.adopt())
        resetForArrays();
    if (m_appliedTriplets != m_tripletMode.load(std::memory_order_relaxed))
        updateParameters();
    Arrays& a = *m_arrays.current();
    // A deck that has just started may play on for a few blocks before its
    // music reaches it (its audio comes after its position). Until the
    // first sound, a capture waits as it does for a standing deck, and then
    // starts with that sound: a loop taken from the silence before it would
    // repeat nothing for as long as the effect stays on.
    int silent = 0;
    if (!m_heardSound) {
        silent = soundStart(inL, inR, count);
        m_heardSound = silent < count;
    }
    // Captured here, after this block's tempo and position, so that a grid
    // line the deck has just reached counts whatever order the rack uses.
    if (m_capturePending && !m_standing) {
        if (silent > 0) {
            renderBlock(a, inL, inR, outL, outR, silent);
            m_historyWrite = 0;
        }
        if (silent < count) {
            m_capturePending = false;
            capture();
            renderBlock(a, inL + silent, inR + silent, outL + silent, outR + silent, count - silent);
        }
        m_arrays.leave();
        return;
    }
    renderBlock(a, inL, inR, outL, outR, count);
    m_arrays.leave();
}
