/*
 * One atomic flag shared by all threads; the acquire load pairs with the release store before it.
 */
#include "platform/GivenUpThreads.h"

#include <atomic>

namespace vyr::platform {

namespace {

std::atomic<bool> s_given{false};

} // namespace

void noteThreadGivenUp() noexcept
{
    s_given.store(true, std::memory_order_release);
}

bool threadGivenUp() noexcept
{
    return s_given.load(std::memory_order_acquire);
}

} // namespace vyr::platform
