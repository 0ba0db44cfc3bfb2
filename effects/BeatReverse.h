#pragma once
// Plays each beat backwards, one beat late: at every beat of the deck a
// backward run starts from the newest audio (or up to one beat behind it, by
// the Align knob) and crossfades over the previous run; the HPF button
// high-passes the reversed sound. Nothing is reversed until the deck has
// moved for the rest of a beat, one beat and the align offset, so the ring
// holds a whole beat; the reversed sound then glides in, and a stopped deck
// fades to dry.
//
//   vyr::ref_ptr<BeatReverse> fx(new BeatReverse(deck, slot, 44100.0, listener));  // main
//   fx->setTempo(120.0); fx->setPosition(bars); fx->process(l, r, n, false);        // audio
//
// Threads as Effect. Switching on starts a fresh kernel: empty ring, unarmed.

#include "effects/StereoEffect.h"

#include <memory>

class EffectListener;

class BeatReverseImp : public vyr::refcounted
{
public:
    BeatReverseImp(double sampleRate, EffectListener* listener, bool);

    void setTempo(double tempo) noexcept;
    void setPosition(double bars) noexcept;
    void setParameters(double align, bool highPass) noexcept;
    void process(const double* inL, const double* inR, double* outL, double* outR, int count, double target) noexcept;

    // 0 waiting for movement, 1 counting down, 2 reversing.
    int armState() const noexcept { return m_armState; }

private:
    double m_phase = 0.0;
    double m_lastPosition = -1.0;
    double m_beatsPerSample;
    double m_beatsPerSamplePerBpm;
    bool m_positionUnchanged = false;
    int m_armState = 0;
    double m_armCountdown = 0.0;
    double m_align = 0.0;
    int m_length;
    std::unique_ptr<float[]> m_bufferLeft, m_bufferRight;
    int m_writeIndex = 0;
    int m_newHead = 0;
    int m_oldHead = 0;
    double m_wet = 0.0;
    double m_fade = 0.0;
    double m_highPassLeft = 0.0, m_highPassRight = 0.0;
    double m_baseCoefficient;
    double m_coefficient;
};

class BeatReverse : public StereoEffect<BeatReverseImp>
{
public:
    BeatReverse(int deck, int slot, double sampleRate, EffectListener* listener);

    void setTempo(double tempo) override;
    void setPosition(double bars) override;

    const BeatReverseImp* currentKernel() const noexcept { return kernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void buttonChanged() override;
    void updateLabels() override;

private:
    double m_tempo = 0.0;  // 0 until the first push
};
