#pragma once
// Which thread renders the mix. The Device marks the thread that calls its
// per-buffer entry points; the decks then know that a change made there can
// apply at once and that a read there must not lock or count.
//
//   vyr::engine::markAudioThread();          // audio thread, every buffer
//   if (vyr::engine::onAudioThread()) ...    // any thread

namespace vyr::engine {

void markAudioThread() noexcept;
bool onAudioThread() noexcept;

} // namespace vyr::engine
