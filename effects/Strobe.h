#pragma once
// A tempo-locked gate: the deck's sound switches on and off in note values
// from 1/4 to 1/128 of a bar (the Rate knob), locked to the deck's position
// with the edges a twentieth of a cycle ahead of the grid and smoothed over
// about 3 ms. Invert swaps the open and closed halves; the master triplet
// mode makes every value but 1/4 a triplet.
//
//   vyr::ref_ptr<Strobe> fx(new Strobe(deck, slot, 44100.0, listener, typeWord));  // main
//   fx->setTempo(120.0); fx->setPosition(bars); fx->process(l, r, n, false);      // audio
//
// Threads as Effect. setTripletMode only stores the flag: the block applies
// it. New kernels (switch-on, a new rate) start closed and fade in.

#include "effects/DualMonoEffect.h"
#include "state/Property.h"

class EffectListener;

class TSEStrobe : public vyr::refcounted
{
public:
    TSEStrobe(double sampleRate, EffectListener* listener, bool);

    void setTempo(double tempo) noexcept;
    void setPeriod(double bars) noexcept { m_period = bars; }
    void setPosition(double bars, bool openFirst) noexcept
    {
        m_position = bars;
        m_openFirst = openFirst;
    }
    void process(const double* in, double* out, int count) noexcept;

    double period() const noexcept { return m_period; }
    double gain() const noexcept { return m_gain; }

private:
    double m_sampleRate;
    double m_smoothing;
    double m_gain = 0.0;
    double m_period = 1.0;
    double m_position = 0.0;
    bool m_openFirst = false;
    double m_tempo = 0.0;
    double m_barsPerSample = 0.0;
};

class Strobe : public DualMonoEffect<TSEStrobe>, public Property::Observer
{
public:
    Strobe(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord);
    ~Strobe() override;

    void setTempo(double tempo) override;
    void setPosition(double bars) override;
    void setTripletMode(bool triplets) override;

    // The knob's note value (4 to 128) and the gate period in bars.
    static int noteValueFor(double knob) noexcept;
    static double periodFor(int noteValue, bool triplets) noexcept;
    static QString rateText(int noteValue, bool triplets);

    const TSEStrobe* left() const noexcept { return leftKernel(); }

protected:
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void updateLabels() override;
    void stateChanged(Property* property) override;

private:
    vyr::ref_ptr<Property> m_gainProperty;
    std::atomic<bool> m_tripletMode{false};

    // Audio thread.
    bool m_appliedTriplets = false;
    int m_noteValue = 4;
    bool m_resyncPending = false;
    double m_tempo = 0.0;
    const TSEStrobe* m_seenKernel = nullptr;
};
