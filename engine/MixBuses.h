#pragma once
// The cue side of the mixer: the cue (PFL) bus that every deck with its cue
// switch on is summed into before its fader, the two pairs of the split-cue
// headphone mode, and the blend of cue and master into the headphones that
// the cue-mix knob sets. The Device owns one, clears it at the start of each
// buffer, lets the decks feed it while they are processed and asks it for
// the headphone mix once the master output has been produced.
//
//   MixBuses buses(4096);
//   buses.setPfl(0);                                   // a control thread
//   buses.clear(n);                                    // audio thread, each buffer
//   buses.addCue(0, left, right, n, 0, 120.0);
//   buses.mixHeadphones(masterLeft, masterRight, cueMix, n);
//
// Threads: setBlockSize runs on the main thread and hands back the buffers
// it replaced, for the owner's release queue. clear, addCue, addSplitCue,
// copyMasterOutput and mixHeadphones belong to the audio thread, within one
// buffer; clear binds the buffers that the rest of that buffer uses, so a
// resize never lands in the middle of one. The cue switches and the split
// mode are atomics any thread may set; the audio thread reads them at its
// next buffer.

#include "engine/SampleBuffers.h"
#include "state/refcounted.h"

#include <atomic>
#include <cstdint>

class MixBuses
{
public:
    static constexpr int DeckCount = 4;

    // Buffers for blocks of up to frames frames.
    explicit MixBuses(int32_t frames);
    MixBuses(const MixBuses&) = delete;
    MixBuses& operator=(const MixBuses&) = delete;

    // Grows the buffers to frames (never shrinks them). Returns the replaced
    // buffers, which the audio thread may be using until its next buffer
    // begins, or null when nothing changed.
    vyr::ref_ptr<SampleBuffers> setBlockSize(int32_t frames);
    int32_t blockSize() const noexcept;

    void clear(int32_t count) noexcept;
    // The two trailing values travel with the deck but do not change the mix.
    void addCue(int32_t deck, const double* left, const double* right, int32_t count, int32_t samplesToBar,
                double tempo) noexcept;
    void addSplitCue(const double* left, const double* right, int32_t count) noexcept;
    void copyMasterOutput(const float* left, const float* right, int32_t count) noexcept;
    // Overwrites left and right (the master bus, already sent to the master
    // output) with the headphone mix for the cue-mix knob (0 cue only, 1
    // master only).
    void mixHeadphones(double* left, double* right, double cueMix, int32_t count) noexcept;

    // Cue switches of decks 0 to 3; other indexes are ignored.
    void setPfl(int32_t deck) noexcept;
    void clearPfl(int32_t deck) noexcept;
    bool pfl(int32_t deck) const noexcept;
    // Decks with their cue switch on.
    int32_t cueSourceCount() const noexcept;
    void setSplitCue(bool on) noexcept { m_splitCue.store(on, std::memory_order_relaxed); }
    bool splitCue() const noexcept { return m_splitCue.load(std::memory_order_relaxed); }

    // The buffers the current buffer uses (audio thread, after clear).
    const double* cueLeft() const noexcept { return m_active->channel(CueLeft); }
    const double* cueRight() const noexcept { return m_active->channel(CueRight); }

private:
    enum Channel { CueLeft, CueRight, SplitCueLeft, SplitCueRight, SplitMasterLeft, SplitMasterRight, ChannelCount };

    void addInto(int channel, const double* samples, int32_t count) noexcept;

    // Main thread: the owning reference of the published set.
    vyr::ref_ptr<SampleBuffers> m_owned;
    std::atomic<SampleBuffers*> m_published{nullptr};
    // Audio thread: the set bound by clear for the rest of the buffer.
    SampleBuffers* m_active = nullptr;
    std::atomic<bool> m_pfl[DeckCount] = {};
    std::atomic<bool> m_splitCue{false};
};
