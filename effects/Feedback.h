#pragma once
// Rack effect type 15, "Feedback": each channel feeds its input plus an
// 18 ms delayed copy of the loop's output through a resonant two-stage
// low-pass and a hard clipper (+-0.2) and adds the result to the input, so
// the deck rings like a microphone near a speaker. The knob ("Drive") raises
// the filter's cut-off and with it the loop gain; the button is stored only.
// FeedbackImp is the kernel (one for both channels). Threads as Effect.

#include "effects/StereoEffect.h"

#include <vector>

class FeedbackImp : public vyr::refcounted
{
public:
    FeedbackImp(double sampleRate, EffectListener* listener, bool);
    void setParameters(bool button, double k);
    void process(const double* inL, const double* inR, double* outL, double* outR, int count);

    int length() const { return m_length; }
    double coefficient() const { return m_coefficient; }

private:
    std::vector<float> m_delayLeft, m_delayRight;
    int m_index = 0;
    int m_length;
    double m_stage2Left = 0.0, m_stage1Left = 0.0, m_stage2Right = 0.0, m_stage1Right = 0.0;
    double m_coefficient;
    double m_baseCoefficient;
    bool m_button = false;
};

class Feedback : public StereoEffect<FeedbackImp>
{
public:
    Feedback(int deck, int slot, double sampleRate, EffectListener* listener);
    FeedbackImp* currentKernel() const { return kernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
};
