#pragma once
// The waveform's engine side as the application builds it: a state map, the
// engine listener, the view control with its samplers and the waveform feed
// node between them.

#include "controls/global/WaveFormControl.h"
#include "engine/EngineListener.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"
#include "waveform/WaveformViewControl.h"

struct WaveformFeedRig
{
    // Without withFeed the feed is made by makeFeed(), after the test gave
    // the listener its engine.
    explicit WaveformFeedRig(bool withFeed = true)
    {
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        map = new ZorletStateMap(factory.get(), nullptr);
        listener = new EngineListener(map.get());
        control = new WaveformViewControl(map.get());
        if (withFeed)
            makeFeed();
    }
    void makeFeed() { feed = new WaveFormControl(nullptr, listener.get(), map.get(), control.get(), control.get()); }
    ~WaveformFeedRig()
    {
        feed = nullptr;
        listener->setMuted(true);
    }

    vyr::ref_ptr<StateMap> map;
    vyr::ref_ptr<EngineListener> listener;
    vyr::ref_ptr<WaveformViewControl> control;
    vyr::ref_ptr<WaveFormControl> feed;
};
