#pragma once
// How the waveform feed finds a deck's waveform sampler without knowing the
// waveform display, which sits above the control layer: the display's view
// control implements this interface and the feed calls the sampler it
// returns by slot name ("setTrackLength", "addWaveformData", ...), always
// queued, so the slots run on the sampler's own (main) thread.
//
//   class WaveformViewControl : public QObject, public vyr::refcounted, public WaveformSamplerLookup { ... };
//   QMetaObject::invokeMethod(lookup->getSampler(0), "newFile", Qt::QueuedConnection);
//
// Counted like the object that implements it; holding a reference keeps the
// samplers alive. getSampler may be called from any thread (the loader
// threads raise most waveform events) and returns a sampler that lives on
// the main thread, or null when the deck index has none.

#include "state/refcounted.h"

class QObject;

class WaveformSamplerLookup : public virtual vyr::Irefcounted
{
public:
    // deck: 0 to 3.
    virtual QObject* getSampler(int deck) = 0;

protected:
    ~WaveformSamplerLookup() override = default;
};
