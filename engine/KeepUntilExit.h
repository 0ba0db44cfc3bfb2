#pragma once
// Keeps an object whose thread was left to end by itself (a file that
// stopped answering) until the process ends. The keeping list is never
// destroyed: the process may end while a thread still waits for its file,
// and the thread uses its object to its very end. Keeping one notes the
// given-up thread for the process's end (platform/GivenUpThreads.h).
//
//   keepUntilExit(std::move(worker));   // a unique_ptr or a counted reference

#include "platform/GivenUpThreads.h"

#include <mutex>
#include <vector>

template <typename Holder>
void keepUntilExit(Holder object)
{
    struct Kept
    {
        std::mutex lock;
        std::vector<Holder> objects;
    };
    vyr::platform::noteThreadGivenUp();
    static Kept* const kept = new Kept;
    std::lock_guard<std::mutex> hold(kept->lock);
    kept->objects.push_back(std::move(object));
}
