#pragma once
// Rack effect type 14, "Compressor": a stereo-linked peak compressor with an
// input drive. The knob ("Release") sets the release speed, the button
// ("Attack", "Fast Attack") an instant instead of a fast attack, and the
// slot's mix also sets the drive (1 at mix 0 to 8 at mix 1). CompressorImp
// is the kernel (one envelope for both channels). Threads as Effect.

#include "effects/StereoEffect.h"

class CompressorImp : public vyr::refcounted
{
public:
    CompressorImp(double sampleRate, EffectListener* listener, bool);
    void setParameters(bool fastAttack, double release);
    void process(const double* inL, const double* inR, double* outL, double* outR, int count, double mix);

    double envelope() const { return m_envelope; }
    double drive() const { return m_drive; }

private:
    double m_inverseRate;
    double m_attack = 0.0;
    double m_release = 0.001;
    double m_drive = 1.0;
    double m_envelope = 0.5;
};

class Compressor : public StereoEffect<CompressorImp>
{
public:
    Compressor(int deck, int slot, double sampleRate, EffectListener* listener);
    CompressorImp* currentKernel() const { return kernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
};
