/*
 * Makes a deck ring through a feedback loop tuned by one knob. The parameter step turns the knob
 * into a filter coefficient, and the kernel then passes each sample through its channel's delay
 * line, filter and clipper. Both channels share one position in their delay lines.
 */
#include "effects/Feedback.h"

#include <cmath>

// One cycle of 55 Hz, rounded: 44100 / 55 = 801.8 gives 802 samples. The minimum of 1 keeps index
// 0 valid.
FeedbackImp::FeedbackImp(double sampleRate, EffectListener*, bool)
    : m_length(std::max(1, int(sampleRate / 55.0 + 0.5))), m_coefficient(12000.0 / sampleRate),
      m_baseCoefficient(12000.0 / sampleRate)
{
    m_delayLeft.assign(std::size_t(m_length), 0.0f);
    m_delayRight.assign(std::size_t(m_length), 0.0f);
}

void FeedbackImp::setParameters(bool button, double k)
{
    m_button = button;
    // Single-precision constants, kept as such.
    m_coefficient = (double(0.95f) * k * k + double(0.05f)) * m_baseCoefficient;
}

namespace {

inline double loop(double in, float& delayed, double& stage1, double& stage2, double k)
{
    const double x = in + double(delayed) + 1e-8;
    stage1 = stage1 + k * (x - stage1 - stage2);
    stage2 = stage2 + k * stage1;
    const double y = stage1 + stage2;
    // Doubles y within +-0.1 and holds +-0.2 beyond: 0.05 gives 0.15 - 0.05 = 0.1, and 0.3 gives
    // 0.4 - 0.2 = 0.2.
    const double clipped = std::fabs(y + 0.1) - std::fabs(y - 0.1);
    delayed = float(clipped);
    return in + clipped;
}

}  // namespace

void FeedbackImp::process(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    const double k = m_coefficient;
    for (int i = 0; i < count; ++i) {
        // loop reads this slot before overwriting it, so a stored value returns m_length samples
        // later.
        const std::size_t at = std::size_t(m_index);
        outL[i] = loop(inL[i], m_delayLeft[at], m_stage1Left, m_stage2Left, k);
        outR[i] = loop(inR[i], m_delayRight[at], m_stage1Right, m_stage2Right, k);
        if (++m_index >= m_length)
            m_index = 0;
    }
}

Feedback::Feedback(int deck, int slot, double sampleRate, EffectListener* listener)
    : StereoEffect(deck, slot, sampleRate, listener)
{
    setName(QStringLiteral("Feedback"));
    updateParameters();
    sendButtonLabel(QString());
    sendKnobLabel(QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Drive")));
    updateLabels();
}

void Feedback::updateParameters()
{
    kernel()->setParameters(buttonState(), knobValue());
}

void Feedback::processKernel(const double* inL, const double* inR, double* outL, double* outR, int count)
{
    kernel()->process(inL, inR, outL, outR, count);
}

void Feedback::updateLabels()
{
    sendKnobValueText(QStringLiteral("Drive: ") + QString::number(int(knobValue() * 100.0)) + QStringLiteral(" %"));
}
