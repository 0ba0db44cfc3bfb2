/*
 * Two phaser effects share one set of watched values and one value text. Property changes land in
 * atomics, and the audio thread takes the change flag before a block and passes the values to the
 * phaser kernel. One effect then runs an echo in place over the block its base class has just
 * processed; the other stops after the phaser. The echo needs a tempo before it does anything.
 */
#include "effects/PhaserDelay.h"

#include <algorithm>

// The atomics are declared before m_settings, so they exist when a value arrives during watch. The
// five watches here fit the six entries EffectSettings has.
PhaserSettings::PhaserSettings(EffectListener* listener, std::function<void(double)> gain) : m_settings(listener)
{
    m_settings.watch("/Engine/Master/PhaserDepth", EffectSettings::Position,
                     [this](double v) { m_depth.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Engine/Master/PhaserResonance", EffectSettings::Position,
                     [this](double v) { m_resonance.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Engine/Master/PhaserStereoDepth", EffectSettings::Position,
                     [this](double v) { m_stereoDepth.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Engine/Master/PhaserSweep", EffectSettings::Display,
                     [this](double v) { m_sweep.store(v, std::memory_order_relaxed); });
    m_settings.watch("/Constants/AdditionalGainPhaser", EffectSettings::Number, std::move(gain));
    // Both effects run their parameter step in their constructors, so a change flagged during
    // registration need not trigger another.
    m_settings.takeChanged();
}

PhaserSettings::~PhaserSettings()
{
    // The gain function points into the owning effect. Both owners declare their PhaserSettings
    // last, so it is destroyed first, while that effect's other members and base still exist.
    m_settings.stopObserving();
}

void PhaserSettings::setParameters(TSEPhaser* kernel, double knob, bool lfoOn) const noexcept
{
    kernel->setParameters(knob, lfoOn, m_sweep.load(std::memory_order_relaxed),
                          m_depth.load(std::memory_order_relaxed), m_resonance.load(std::memory_order_relaxed),
                          knob * 0.1, m_stereoDepth.load(std::memory_order_relaxed));
}

// Uses only static functions of the kernel class, so labels can be made without reaching a running
// kernel. The manual frequency is cut, not rounded: 799.9 shows as 799 Hz.
QString phaserValueText(double knob, bool lfoOn)
{
    if (lfoOn)
        return QString::number(1.0 / TSEPhaser::lfoPeriod(knob), 'f', 2) + QStringLiteral(" Hz");
    return QString::number(static_cast<long long>(TSEPhaser::manualFrequency(knob))) + QStringLiteral(" Hz");
}

// ---- PhaserDelay

PhaserDelay::PhaserDelay(int deck, int slot, double sampleRate, EffectListener* listener)
    : Effect(deck, slot, sampleRate, listener), m_settings(listener, [this](double v) { setGain(v); })
{
    // buildKernels is virtual and reaches this class only once its own constructor runs. The set
    // must exist before updateParameters below, which dereferences it.
    initKernels();
    // Replaces any gain that arrived while m_settings was being constructed.
    setGain(1.6);
    Effect::setExtraParameter(0.0);
    m_delayMix = 0.0;
    updateParameters();
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "LFO")));
    sendButtonToolTip(QStringLiteral("Enable LFO"));
    updateLabels();
}

PhaserDelay::~PhaserDelay() = default;

// kernels() casts the current set to Kernels without a check, so a set built here must be of that
// type.
std::unique_ptr<Effect::KernelSet> PhaserDelay::buildKernels(double rate)
{
    auto set = std::make_unique<Kernels>();
    set->rate = rate;
    set->phaser = new TSEPhaser(rate);
    set->left = new TSEDelay(rate);
    set->right = new TSEDelay(rate);
    return set;
}

void PhaserDelay::setTempo(double tempo)
{
    // Zero, negative and NaN tempos fail this test and leave the last good one, which protects the
    // division in updateParameters.
    if (tempo > 0.0 && tempo != m_tempo)
        m_tempo = tempo;
}

void PhaserDelay::updateParameters()
{
    Kernels* k = kernels();
    m_settings.setParameters(k->phaser.get(), knobValue(), buttonState());
    // Until a tempo arrives, m_delayMix stays 0 and the delays are left untuned.
    if (m_tempo > 0.0) {
        const double e = extraParameter();
        // An extra parameter of 0.75 gives 0.5 and 1 gives 2/3, so the feedback stays below 1 over
        // that range.
        const double feedback = e * 0.5 * 4.0 / 3.0;
        // At 150 beats a minute this is 0.5 / 1200 * 60000 = 25 ms, and a beat of 400 ms / 16
        // agrees.
        const double ms = 0.5 / (m_tempo * 8.0) * 60000.0;  // a sixteenth of a beat
        m_delayMix = e;
        for (TSEDelay* d : {k->left.get(), k->right.get()}) {
            d->setFeedback(feedback);
            d->setDelayTime(false, ms, 0.0);
        }
    }
}

void PhaserDelay::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernels()->phaser->process(inL, inR, outL, outR, count);
}

void PhaserDelay::process(double* left, double* right, int count, bool add)
{
    if (m_settings.takeChanged()) {
        updateParameters();
        markLabelsStale();
    }
    Effect::process(left, right, count, add);
    // Runs after the base call because it works on the phaser's output in the same buffers. It is
    // skipped while kernels are awaited, since it uses the delays directly.
    if (count > 0 && isActive() && !awaitsKernels())
        delayStage(left, right, count, add);
}

void PhaserDelay::delayStage(double* left, double* right, int count, bool add) noexcept
{
    // Fixed stack buffers avoid allocating on the audio thread. A block of 600 frames runs as 256,
    // 256 and 88.
    constexpr int Chunk = 256;
    double inL[Chunk], inR[Chunk], outL[Chunk], outR[Chunk];
    const double g = gain();
    const double mix = m_delayMix;
    const bool send = isSendMode();
    Kernels* k = kernels();
    for (int start = 0; start < count; start += Chunk) {
        const int n = std::min(Chunk, count - start);
        double* l = left + start;
        double* r = right + start;
        for (int i = 0; i < n; ++i) {
            // In send mode the mix scales what enters the delay, so echoes already inside ring on
            // when it is turned down. Otherwise it scales the output below.
            inL[i] = send ? l[i] * mix : l[i];
            inR[i] = send ? r[i] * mix : r[i];
        }
        // Without a tempo the mix is still 0, so the plain copy leaves the block unchanged in all
        // three mixing cases.
        if (m_tempo > 0.0) {
            k->left->process(inL, outL, n);
            k->right->process(inR, outR, n);
        } else {
            std::copy(inL, inL + n, outL);
            std::copy(inR, inR + n, outR);
        }
        for (int i = 0; i < n; ++i) {
            if (!send) {
                // With mix 0.25 and gain 1.6, the echo counts 0.4 and the dry signal 0.75.
                l[i] = outL[i] * mix * g + (1.0 - mix) * l[i];
                r[i] = outR[i] * mix * g + (1.0 - mix) * r[i];
            } else if (add) {
                // The buffer keeps its full content here and the echo goes on top; the mix was
                // already applied at the input.
                l[i] += outL[i] * g;
                r[i] += outR[i] * g;
            } else {
                l[i] = outL[i] * g + (1.0 - mix) * l[i];
                r[i] = outR[i] * g + (1.0 - mix) * r[i];
            }
        }
    }
}

void PhaserDelay::updateLabels()
{
    const bool lfo = buttonState();
    // The -1 start makes the first call send the captions; after that only a mode switch does,
    // while the value text goes out each time.
    if (m_labelButton != int(lfo)) {
        m_labelButton = int(lfo);
        sendKnobLabel(lfo ? QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "LFO"))
                          : QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Freq")));
        sendKnobToolTip(lfo ? QStringLiteral("LFO") : QStringLiteral("Freq"));
    }
    sendKnobValueText(phaserValueText(knobValue(), lfo));
}

// ---- Phaser

Phaser::Phaser(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener), m_settings(listener, [this](double v) { setGain(v); })
{
    setGain(1.6);
    updateParameters();
    sendButtonLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Rate")));
    sendButtonToolTip(QStringLiteral("LFO Rate"));
    updateLabels();
}

Phaser::~Phaser() = default;

void Phaser::setTempo(double tempo)
{
    m_tempo = tempo;
}

void Phaser::process(double* left, double* right, int count, bool add)
{
    // Taken before the base call so that this block already uses the new values.
    if (m_settings.takeChanged()) {
        updateParameters();
        markLabelsStale();
    }
    StereoEffect::process(left, right, count, add);
}

void Phaser::updateParameters()
{
    m_settings.setParameters(kernel(), knobValue(), buttonState());
}

void Phaser::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count);
}

void Phaser::updateLabels()
{
    const bool lfo = buttonState();
    if (m_labelButton != int(lfo)) {
        m_labelButton = int(lfo);
        sendKnobLabel(lfo ? QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Rate"))
                          : QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Freq")));
        sendKnobToolTip(lfo ? QStringLiteral("LFO Rate") : QStringLiteral("Freq"));
    }
    sendKnobValueText(phaserValueText(knobValue(), lfo));
}
