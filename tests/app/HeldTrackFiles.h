#pragma once
// Holds a track's own file thread (TrackFolderWork), where its analysis is
// read and written, so that a load of the track waits there until the test
// sets the flag answered, or lets go of it: a case that ends early (a failed
// assertion) leaves no file thread held for the cases after it. With hold
// false nothing is held, and the flag is there all the same for the test to
// set.

#include "engine/TrackFolderWork.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

inline std::shared_ptr<std::atomic<bool>> holdTrackFiles(const juce::String& trackPath, bool hold = true)
{
    const auto release = std::make_shared<std::atomic<bool>>(false);
    if (hold)
        TrackFolderWork::post(trackPath, "held by the test", [flag = std::weak_ptr<std::atomic<bool>>(release)] {
            for (;;) {
                const std::shared_ptr<std::atomic<bool>> held = flag.lock();
                if (!held || held->load())
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    return release;
}
