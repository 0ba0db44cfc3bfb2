#pragma once
// Work on the files beside a deck's track that a folder which stops answering
// (a share that dropped out) would hold: writing the track's analysis and
// beat grid, closing the track's own file; the library's looks at a folder
// or a file for the surface (FolderCall) go the same way, keyed by the
// folder. Each track's work runs on a thread of its own, in the order it was
// posted, so whoever lets go of a track (the main thread loading another
// one, ejecting, quitting) never waits on its folder, and the work of other
// tracks never queues behind it. The engine's end waits for what is left a
// bounded time and gives up what a silent folder still holds: such a thread
// is never joined and ends by itself once its call returns.
//
//   TrackFolderWork::post(path, "writing its analysis", [=] { store->writeAnalysis(path, block, tempo); });
//   TrackFolderWork::waitFor(path);                         // a load about to read what was written
//   TrackFolderWork::waitForLook(folder, 150);              // the surface looking at a dragged file
//   for (const TrackFolderWork::Left& left : TrackFolderWork::finish(2000)) ...   // the quit
//
// Every function may be called on any thread but the audio thread (posting
// allocates); waitFor never from the work of the same track.

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

class TrackFolderWork
{
public:
    // What finish gave up: a track and the work still to do beside it, the
    // first one in its call.
    struct Left
    {
        juce::String track;
        juce::StringArray what;
    };

    // Runs work after the work posted for the same track before it. what
    // names it in the words a log line gives up ("closing it").
    static void post(const juce::String& track, const juce::String& what, std::function<void()> work);
    // Waits until the work posted for the track so far is done; false when
    // timeoutMs (negative: no limit) passed first.
    static bool waitFor(const juce::String& track, int timeoutMs = -1);
    // What waitForLook did.
    enum class LookWait { Done, RanOut, NotWaited };
    // Waits as waitFor does, at most timeoutMs, for a look the surface makes
    // at a folder or a file (is a dragged file there); but not at all while
    // an earlier such wait on the same track ran out and the track's work
    // has not all ended since: a folder that stopped answering (a share that
    // dropped out) holds the surface once, not at every look, until it
    // answers. A wait of 0 ms that finds the work under way counts as ran
    // out, and holds back no later wait.
    static LookWait waitForLook(const juce::String& track, int timeoutMs);
    // Waits at most timeoutMs for every track's work, and answers what is
    // still under way then, which nobody waits for any longer.
    static std::vector<Left> finish(int timeoutMs);
    // The tracks with work under way or waiting (for tests).
    static juce::StringArray busyTracks();
};
