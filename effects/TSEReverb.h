#pragma once
// The reverb kernel: a stereo room reverberator of eight parallel damped
// comb filters and four series all-pass filters per channel (the right
// channel's delays 23 samples longer), scaled to the sample rate, run in
// single precision on 64-sample chunks.
//
//   vyr::ref_ptr<TSEReverb> k(new TSEReverb(48000.0, nullptr, true));   // main thread
//   k->setParameters(0.5, false);                                        // audio thread
//   k->process(inL, inR, outL, outR, n);                                 // audio thread
//
// Threads: built anywhere; everything else on the audio thread.

#include "state/refcounted.h"

#include <vector>

class EffectListener;

class TSEReverb : public vyr::refcounted
{
public:
    static constexpr int CombCount = 8;
    static constexpr int AllpassCount = 4;
    static constexpr int ChunkSize = 64;

    TSEReverb(double sampleRate, EffectListener* listener, bool);

    void setParameters(double time, bool freeze);
    void setDamping(float value, bool update);
    void setWidth(float value, bool update);
    void process(const double* inL, const double* inR, double* outL, double* outR, int count);

    // Read back (tests).
    int combLength(int channel, int index) const { return int(m_combs[channel][index].buffer.size()); }
    int allpassLength(int channel, int index) const { return int(m_allpasses[channel][index].buffer.size()); }
    float roomSize() const { return (m_roomSize - 0.7f) / 0.28f; }
    float feedback() const { return m_roomSize1; }
    bool frozen() const { return m_mode >= 0.5f; }

private:
    struct Comb
    {
        float feedback = 0.0f, filterStore = 0.0f, damp1 = 0.0f, damp2 = 0.0f;
        std::vector<float> buffer;
        int index = 0;
        float step(float x);
    };
    struct Allpass
    {
        float feedback = 0.5f;
        std::vector<float> buffer;
        int index = 0;
        float step(float x);
    };

    void update();
    void mute();
    void processReplace(const float* inL, const float* inR, float* outL, float* outR, int count);

    float m_gain = 0.015f;
    float m_roomSize = 0.84f;
    float m_roomSize1 = 0.84f;
    float m_damp = 0.2f;
    float m_damp1 = 0.2f;
    float m_wet = 1.0f;
    float m_wet1 = 0.0f, m_wet2 = 0.0f;
    float m_dry = 0.0f;
    float m_width = 1.0f;
    float m_mode = 0.0f;
    Comb m_combs[2][CombCount];
    Allpass m_allpasses[2][AllpassCount];
    float m_inL[ChunkSize], m_inR[ChunkSize], m_outL[ChunkSize], m_outR[ChunkSize];
};
