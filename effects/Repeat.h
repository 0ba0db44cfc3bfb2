#pragma once
// A beat repeater. While off it keeps recording the deck since the last grid
// line (a sixteenth of a bar by default); switching it on, or Capture while
// on, captures from that line, lets the music run on live for one loop
// length and then repeats that loop with 1 ms crossfades at its boundaries.
// The knob sets the loop from two bars down to a small fraction of a bar
// (powers of two up to 0.62, continuous above); the master triplet mode makes
// the shorter lengths triplets; a tempo change after a complete capture
// changes the loop's read speed. Switching off fades to live in 1 ms. While
// the deck stands (its position held, or, before the effect has seen a
// position, its transport stopped, however its output still fades out)
// nothing is recorded and a capture waits until it plays, and after it
// starts, until its music arrives.
//
//   vyr::ref_ptr<Repeat> fx(new Repeat(deck, slot, 44100.0, listener, typeWord));  // main
//   fx->setTempo(120.0); fx->setPosition(bars); fx->process(l, r, n, false);       // audio
//
// Threads as Effect; the effect is a tail, so it records while disabled. Its
// arrays outlive switch-on; a new rate gets new ones, built by idle() and
// handed over through a busy word (a block that meets the hand-over passes).
// setTripletMode only stores the flag: the block applies it.

#include "effects/BusyHandOff.h"
#include "effects/Effect.h"
#include "state/Property.h"

#include <limits>

class Repeat : public Effect, public Property::Observer
{
public:
    Repeat(int deck, int slot, double sampleRate, EffectListener* listener, int typeWord);
    ~Repeat() override;

    void setSampleRate(double rate) override;
    void setEnabled(bool on) override;
    void setTempo(double tempo) override;
    void setBeatInfo(double position, double beat, double offset, bool playing) override;
    void setPosition(double bars) override;
    void setTripletMode(bool triplets) override;

    // The knob's loop length: a note value n of a bar pair, as a fraction of
    // eight beats, and its text ("1/2", "2 bars", "1/4T").
    struct Size
    {
        int n;
        bool triplet;
        double fraction;
    };
    static Size sizeFor(double knob, bool triplets, double minLoopSize, double maxLoopSize) noexcept;
    static QString sizeText(const Size& size, double maxLoopSize);

    // Read by tests (audio thread): 1 live, 2 fading in, 3 repeating, 4 fading out.
    int state() const noexcept { return m_state; }
    double loopLength() const noexcept { return m_loopLength; }
    double playbackRate() const noexcept { return m_playbackRate; }
    // Tests: holds the arrays as a reallocation would.
    void holdArraysForTest() { m_arrays.lock(); }
    void releaseArraysForTest() { m_arrays.unlock(); }

protected:
    std::unique_ptr<KernelSet> buildKernels(double rate) override;
    void updateParameters() override;
    void processKernel(const double* inL, const double* inR, double* outL, double* outR, int count) override;
    void buttonChanged() override;
    void updateLabels() override;
    void onIdle() override;
    void stateChanged(Property* property) override;

private:
    struct Arrays
    {
        Arrays(double rate, double maxLoopSize);
        double rate;
        int loopBufferLength;
        int historyLength;
        std::unique_ptr<double[]> loopLeft, loopRight, historyLeft, historyRight;
    };

    void resetForArrays();
    void capture();
    void record(Arrays& a, const double* inL, const double* inR, int count);
    void playLoop(Arrays& a, const double* inL, const double* inR, double* outL, double* outR, int count);
    // History and the state's output for count frames.
    void renderBlock(Arrays& a, const double* inL, const double* inR, double* outL, double* outR, int count);
    void wrap(const Arrays& a);

    vyr::ref_ptr<Property> m_gainProperty, m_maxLoopSizeProperty, m_minLoopSizeProperty, m_loopStartSyncProperty;
    std::atomic<double> m_maxLoopSize{2.0};
    std::atomic<double> m_minLoopSize{256.0};
    std::atomic<double> m_loopStartSync{16.0};
    std::atomic<bool> m_tripletMode{false};

    // Audio thread.
    bool m_appliedTriplets = false;
    double m_rate;
    double m_tempo = 100.0;
    double m_captureTempo = -1.0;
    double m_playbackRate = 1.0;
    int m_state = 1;
    double m_captureWrite = 0.0, m_readPosition = 0.0, m_loopPosition = 0.0;
    int m_historyWrite = 0;
    double m_loopLength = 0.0;
    double m_captureLength = 0.0;
    double m_crossfadeLength;
    bool m_crossfading = false;
    double m_crossfadeTarget = 0.0;
    double m_crossfadeCount = 0.0;
    double m_fadeCount = 0.0;
    double m_fadeLength;
    double m_gridPhase = 0.0;
    double m_gridStep = 0.0;
    double m_gridIndex = 0.0;
    double m_pushedBars = std::numeric_limits<double>::quiet_NaN();
    bool m_transportStands = false;  // as the beat information pushed before the position says
    bool m_standing = false;  // the last two pushes held the same position, or the first found the transport stopped
    bool m_heardSound = false;  // since the deck last stood
    bool m_wasEnabled = false;
    bool m_capturePending = false;

    BusyHandOff<Arrays> m_arrays;
    double m_offeredRate = 0.0;  // main thread
};
