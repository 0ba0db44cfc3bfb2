#pragma once
// Rack effect type 13, "Resonator": a tuned feedback comb that makes the
// deck ring at one of 33 semitone steps above about 41.2 Hz. The knob
// ("Pitch") picks the step and shows it as a note name with an octave, the
// button ("S/L", "Short/Long") lengthens the ringing, and the slot's mix
// also blends the kernel's input with the resonance. ResonatorImp is the
// kernel (one delay line per channel); a fresh kernel's lines start silent,
// so what they take in fades in over 5 ms, or the comb would ring out the
// step where its recording began. Threads as Effect.

#include "effects/StereoEffect.h"

#include <QString>

#include <vector>

class ResonatorImp : public vyr::refcounted
{
public:
    ResonatorImp(double sampleRate, EffectListener* listener, bool);
    void setParameters(bool longRing, double pitch);
    void process(const double* inL, const double* inR, double* outL, double* outR, int count, double mix);

    int delay() const { return m_delay; }
    int maxLength() const { return m_maxLength; }
    double feedbackTarget() const { return m_feedbackTarget; }
    double outputGain() const { return m_outputGain; }

private:
    std::vector<float> m_delayLeft, m_delayRight;
    int m_writeIndex = 0;
    int m_delay;
    int m_maxLength;
    double m_mix = 0.0;
    double m_feedbackTarget = 0.0;
    double m_feedback = 0.0;
    double m_outputGain = 0.85;
    int m_fadeInLength;
    int m_fadeInDone = 0;
};

class Resonator : public StereoEffect<ResonatorImp>
{
public:
    Resonator(int deck, int slot, double sampleRate, EffectListener* listener);
    ResonatorImp* currentKernel() const { return kernel(); }
    // The note name and octave the knob shows ("E0" at 0, "C3" at 1).
    static QString noteText(double knob);

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
};
