#pragma once
// Plays the deck itself backwards while the button is held, through the
// deck's source; it never touches the audio passing through the rack. Kill
// returns the deck to normal play, un-kill with the button held reverses
// again, and destroying the effect ends the reverse play.
//
//   vyr::ref_ptr<Effect> fx(new Reverse(deck, slot, rate, listener));
//   fx->setSource(deckSource);              // main thread, before publishing
//   fx->setParameterButton(0, true);        // audio thread: the deck reverses
//
// Threads as Effect. The source's calls tolerate repetition (a held button
// asks again at every record application) and reach the deck through its own
// audio-thread hand-off, also from the destructor.

#include "effects/Effect.h"
#include "state/Property.h"

class Reverse : public Effect, public Property::Observer
{
public:
    Reverse(int deck, int slot, double sampleRate, EffectListener* listener);
    ~Reverse() override;

    void setSource(EffectDeckSource* source) override;
    void setEnabled(bool on) override;
    void setKill(bool kill) override;

protected:
    std::unique_ptr<KernelSet> buildKernels(double rate) override;
    void updateParameters() override {}
    void processKernel(const double*, const double*, double*, double*, int) override {}
    void buttonChanged() override;
    void updateLabels() override {}
    void stateChanged(Property* property) override;

private:
    vyr::ref_ptr<Property> m_gainProperty;
    vyr::ref_ptr<EffectDeckSource> m_source;
};
