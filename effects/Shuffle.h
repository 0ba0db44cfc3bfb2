#pragma once
// Re-orders the beat: the deck's music is cut into eighth-note slices locked
// to its bar position, and at random a slice is replaced by one played up to
// seven slices earlier (the first slice of each half bar always plays live).
// The knob sets how often and how far back; the button adds a cut in the
// middle of every slice. A stopped deck fades the effect to dry.
//
//   vyr::ref_ptr<Shuffle> fx(new Shuffle(deck, slot, 44100.0, listener));  // main
//   fx->setSeed(7);                                                       // before rendering
//   fx->setTempo(120.0); fx->setPosition(bars); fx->process(l, r, n, false);  // audio
//
// Threads as Effect. The random draws come from the effect's own generator,
// so a seed renders the same way every time.

#include "effects/StereoEffect.h"

#include <cstdint>
#include <memory>

class EffectListener;

class ShuffleImp : public vyr::refcounted
{
public:
    ShuffleImp(double sampleRate, EffectListener* listener, bool);

    void setParameters(bool sixteenths, double k) noexcept;
    void setTempo(double tempo) noexcept;
    void setPosition(double bars) noexcept;
    // draw() gives 0 to 32767 at each cut.
    template <class Draw>
    void process(const double* inL, const double* inR, double* outL, double* outR, int count, double mix, Draw&& draw)
    {
        for (int i = 0; i < count; ++i) {
            m_crossfade += (1.0 - m_crossfade) * 0.01;
            m_mix += ((m_frozen ? 0.0 : mix) - m_mix) * 0.01;
            const double previous = m_phase;
            m_phase += m_phaseStep;
            if (m_crossfade > double(0.99f)) {
                if (m_phase >= 1.0) {
                    m_slice = (m_slice + 1) % 8;
                    m_phase -= 1.0;
                    cut(draw());
                } else if (m_sixteenths && previous < 0.5 && m_phase >= 0.5) {
                    cut(draw());
                }
            }
            m_historyLeft[m_writeIndex] = float(inL[i]);
            m_historyRight[m_writeIndex] = float(inR[i]);
            if (++m_writeIndex >= m_length)
                m_writeIndex = 0;
            const double oldL = m_historyLeft[m_previousReadIndex], oldR = m_historyRight[m_previousReadIndex];
            const double l = oldL + (m_historyLeft[m_readIndex] - oldL) * m_crossfade;
            const double r = oldR + (m_historyRight[m_readIndex] - oldR) * m_crossfade;
            if (++m_readIndex >= m_length)
                m_readIndex = 0;
            if (++m_previousReadIndex >= m_length)
                m_previousReadIndex = 0;
            outL[i] = inL[i] + (l - inL[i]) * m_mix;
            outR[i] = inR[i] + (r - inR[i]) * m_mix;
        }
    }

    // Samples per slice at the current tempo.
    int sliceLength() const noexcept { return int(1.0 / m_phaseStep); }
    int slice() const noexcept { return m_slice; }

private:
    void cut(int r) noexcept;

    int m_slice = 0;
    double m_phase = 0.0;
    double m_lastPosition = 0.0;
    double m_perMinute;
    double m_phaseStep;
    bool m_frozen = false;
    int m_length;
    std::unique_ptr<float[]> m_historyLeft, m_historyRight;
    int m_writeIndex = 0;
    int m_readIndex = 0;
    int m_previousReadIndex = 0;
    unsigned m_mask = 0;
    double m_mix = 0.0;
    double m_crossfade = 0.0;
    double m_threshold = 0.0;
    bool m_sixteenths = false;
};

class Shuffle : public StereoEffect<ShuffleImp>
{
public:
    Shuffle(int deck, int slot, double sampleRate, EffectListener* listener);

    void setTempo(double tempo) override;
    void setPosition(double bars) override;
    // Audio thread (or before the effect runs): restarts the generator.
    void setSeed(uint32_t seed) noexcept { m_random = seed; }

    // Test access to the kernel in use (audio thread).
    const ShuffleImp* currentKernel() const noexcept { return kernel(); }

    // The knob's probability in whole percent, as shown.
    static int percentFor(double knob) noexcept { return int(knob * 100.0 * knob); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void buttonChanged() override;
    void updateLabels() override;

private:
    int draw() noexcept;

    uint32_t m_random = 1;
    double m_tempo = 0.0;  // 0 until the first push
};
