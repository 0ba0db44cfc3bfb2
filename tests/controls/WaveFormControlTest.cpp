/*
 * Checks both directions of traffic through the waveform node. Engine events raised on the
 * listener must become queued slot calls on one deck's sampler, and signals emitted by the view
 * must become queued deck calls or writes to deck leaves. A typical test raises something, calls
 * WaveRig::deliver() to run the queue and compares the recorded text with what it expects. The
 * grid request is the exception: it reaches the deck inside the event itself, so its tests read
 * the log without delivering.
 */
#include "WaveFormRig.h"

#include <gtest/gtest.h>


#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace wavetest;


namespace {

// Pairs one engine event with the sampler calls it must cause. An empty expected list means the
// event has to be dropped.
struct EventCase
{
    const char* name;
    std::function<void(EngineListener&)> raise;
    QStringList expected; // "deck:call"
};

} // namespace

TEST(WaveFormControlTest, EngineEventsReachTheDeckSamplerAsQueuedCalls)
{
    static const float peaks[256] = {};
    static const char grid[24] = {};
    // Zero and negative counts differ: no peaks still deliver an empty array, while a count of -1
    // delivers nothing. Payload sizes are in bytes, so 256 floats of 4 bytes read as
    // addWaveformData(1024). Decks run from 0 to 3, which is why 4 and -1 expect no call.
    const std::vector<EventCase> cases = {
        {"track length", [](EngineListener& l) { l.trackLengthChanged(1, 441000, 48000.0); },
         {"1:setTrackLength(441000)", "1:setSampleRate(48000)"}},
        {"256 peaks", [](EngineListener& l) { l.waveformDataAdded(0, peaks, 256); }, {"0:addWaveformData(1024)"}},
        {"no peaks", [](EngineListener& l) { l.waveformDataAdded(0, peaks, 0); }, {"0:addWaveformData(0)"}},
        {"negative peak count", [](EngineListener& l) { l.waveformDataAdded(0, peaks, -1); }, {}},
        {"grid", [](EngineListener& l) { l.phaseGridChanged(2, grid, 24); }, {"2:setPhaseGridData(24)"}},
        {"negative grid size", [](EngineListener& l) { l.phaseGridChanged(2, grid, -12); }, {}},
        {"new file", [](EngineListener& l) { l.newFile(3, "/a.wav", true); }, {"3:newFile()"}},
        {"loaded", [](EngineListener& l) { l.fileLoaded(0); }, {"0:fileLoaded()"}},
        {"aborted", [](EngineListener& l) { l.fileLoadingAborted(0); }, {"0:abortingFileLoading()"}},
        {"loop in", [](EngineListener& l) { l.loopInChanged(1, 1000); }, {"1:setLoopInMarker(1000)"}},
        {"loop out", [](EngineListener& l) { l.loopOutChanged(1, 2000); }, {"1:setLoopOutMarker(2000)"}},
        {"quick cue", [](EngineListener& l) { l.quickCueChanged(2, 3, 500, true); }, {"2:setQuickCueMarker(3,500)"}},
        {"cleared quick cue", [](EngineListener& l) { l.quickCueChanged(2, 3, -1, true); },
         {"2:setQuickCueMarker(3,-1)"}},
        {"cue", [](EngineListener& l) { l.cuePointChanged(3, 77, true); }, {"3:setCueMarker(77)"}},
        {"deck 4", [](EngineListener& l) { l.fileLoaded(4); }, {}},
        {"deck -1", [](EngineListener& l) { l.cuePointChanged(-1, 7, true); }, {}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps one event's calls out of the next comparison.
        WaveRig rig;
        c.raise(*rig.listener);
        EXPECT_TRUE(rig.allCalls().isEmpty()) << "delivered before the main thread's event loop ran";
        WaveRig::deliver();
        EXPECT_EQ(rig.allCalls().join(' ').toStdString(), c.expected.join(' ').toStdString());
    }
}

TEST(WaveFormControlTest, PeaksAndGridAreCopiedBeforeTheEventReturns)
{
    WaveRig rig;
    std::vector<float> peaks(256);
    for (size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = float(i) / 256.0f;
    // This constructor copies the bytes, so the reference value survives the overwriting of peaks
    // below.
    const QByteArray sent(reinterpret_cast<const char*>(peaks.data()), 1024);
    std::vector<char> grid(12, 7);
    rig.listener->waveformDataAdded(0, peaks.data(), 256);
    rig.listener->phaseGridChanged(0, grid.data(), 12);
    // Overwriting both buffers while the calls are still queued is the point of the test: a call
    // that kept only the pointer would deliver -1 and 0 instead of the values sent.
    std::fill(peaks.begin(), peaks.end(), -1.0f);
    std::fill(grid.begin(), grid.end(), 0);
    WaveRig::deliver();
    EXPECT_EQ(rig.sampler(0).peaks, sent);
    EXPECT_EQ(rig.sampler(0).grid, QByteArray(12, 7));
}

TEST(WaveFormControlTest, GridRequestAsksFor45EntriesPerSecondOfTrack)
{
    struct Case
    {
        const char* name;
        int deck;
        int length; // -1: none reported
        double rate;
        std::vector<std::string> expected;
    };
    // The last number is length / rate * 45: 7938000 / 44100 is 180 s, which gives 8100 entries.
    // The middle 0 records that the values pointer was null, so the request carries a count and no
    // data. A missing or zero length, or a rate that isn't positive, must give no request.
    const std::vector<Case> cases = {
        {"3 minutes at 44.1 kHz", 0, 7938000, 44100.0, {"setGridData(0,0,8100)"}},
        {"10 s at 48 kHz on deck 4", 3, 480000, 48000.0, {"setGridData(3,0,450)"}},
        {"no length reported", 1, -1, 44100.0, {}},
        {"length 0", 1, 0, 44100.0, {}},
        {"rate 0", 2, 441000, 0.0, {}},
        {"negative rate", 2, 441000, -44100.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveRig rig;
        if (c.length >= 0)
            rig.listener->trackLengthChanged(c.deck, c.length, c.rate);
        // Empties the log, so that only calls made by the phase event are compared.
        rig.log.take();
        rig.listener->deckPhaseChanged(c.deck);
        EXPECT_EQ(rig.log.take(), c.expected);
    }
    WaveRig rig;
    rig.listener->deckPhaseChanged(4);
    rig.listener->deckPhaseChanged(-1);
    EXPECT_TRUE(rig.log.take().empty());
    // One frame at this rate would need about 4.5e301 entries, far beyond int32_t, so the result
    // has to stop at the maximum.
    EXPECT_EQ(WaveFormControl::gridEntriesFor(1, 1e-300), std::numeric_limits<int32_t>::max());
}

TEST(WaveFormControlTest, GesturesReachTheDeckFacadeOnTheEventLoop)
{
    WaveRig rig;
    FakeView& view = *rig.view;
    emit view.offsetPhaseChanged(0, 512);
    emit view.setAnchorChanged(1, 3, true);
    emit view.setAnchorPositionChanged(2, 4, 1000);
    emit view.offsetPhaseChanged(4, 512);
    emit view.setAnchorChanged(-1, 3, true);
    EXPECT_TRUE(rig.log.calls().empty()) << "a gesture ran inside the signal";
    // The signals with decks 4 and -1 must leave no entry; the other three arrive in the order
    // they were emitted.
    WaveRig::deliver();
    EXPECT_EQ(rig.log.take(),
              (std::vector<std::string>{"offsetPhase(0,512)", "setAnchor(1,3,1)", "setAnchorPosition(2,4,1000)"}));
}

TEST(WaveFormControlTest, ScratchGesturesWriteTheDeckLeaves)
{
    WaveRig rig;
    FakeView& view = *rig.view;
    // Each counter watches a different deck, so a write that went to the wrong deck would show up
    // as a missing change.
    mastertest::ChangeCounter touch(rig.deckLeaf(0, "MouseScratchTouch"));
    mastertest::ChangeCounter scratch(rig.deckLeaf(1, "MouseScratchOrNudge"));
    mastertest::ChangeCounter phase(rig.deckLeaf(2, "MousePhaseMove"));
    mastertest::ChangeCounter anchors(rig.deckLeaf(3, "TrackHasAnchors"));

    emit view.touchScratchWheelChanged(0, true);
    emit view.touchScratchWheelChanged(0, true);
    WaveRig::deliver();
    EXPECT_EQ(touch.count, 1) << "a second touch of a held wheel writes nothing";
    EXPECT_TRUE(mastertest::MasterRig::isOn(rig.deckLeaf(0, "MouseScratchTouch")));
    emit view.touchScratchWheelChanged(0, false);
    WaveRig::deliver();
    EXPECT_EQ(touch.count, 2);
    EXPECT_FALSE(mastertest::MasterRig::isOn(rig.deckLeaf(0, "MouseScratchTouch")));

    emit view.moveScratchWheelChanged(1, 0.25f);
    WaveRig::deliver();
    EXPECT_EQ(scratch.count, 1);
    EXPECT_FLOAT_EQ(mastertest::MasterRig::position(rig.deckLeaf(1, "MouseScratchOrNudge")), 0.25f);
    emit view.phaseMoveScratchWheelChanged(2, -0.5f);
    WaveRig::deliver();
    EXPECT_EQ(phase.count, 1);
    EXPECT_FLOAT_EQ(mastertest::MasterRig::position(rig.deckLeaf(2, "MousePhaseMove")), -0.5f);

    // The rig creates this leaf in its Off state, so false is no change while true is the first
    // one.
    emit view.setTrackHasAnchorsChanged(3, false);
    WaveRig::deliver();
    EXPECT_EQ(anchors.count, 0) << "an unchanged flag is not written";
    emit view.setTrackHasAnchorsChanged(3, true);
    WaveRig::deliver();
    EXPECT_EQ(anchors.count, 1);
    EXPECT_TRUE(mastertest::MasterRig::isOn(rig.deckLeaf(3, "TrackHasAnchors")));

    emit view.touchScratchWheelChanged(4, true);
    emit view.moveScratchWheelChanged(-1, 1.0f);
    WaveRig::deliver();
    // Five is the sum so far: two touch changes and one each for scratch, phase and anchors. The
    // two out-of-range gestures must not add to it.
    EXPECT_EQ(touch.count + scratch.count + phase.count + anchors.count, 5);
}

TEST(WaveFormControlTest, ControlModeBecomesTheSamplersScratchWheelMode)
{
    {
        // With no engine set on the listener, neither the start value nor a later change of the
        // mode may reach a sampler.
        WaveRig rig(/*withEngine*/ false);
        EXPECT_TRUE(rig.startCalls.isEmpty());
        mastertest::MasterRig::setIndex(rig.deckLeaf(1, "ControlMode"), 2);
        WaveRig::deliver();
        EXPECT_TRUE(rig.allCalls().isEmpty()) << "no engine yet: ignored";
    }
    WaveRig rig;
    EXPECT_EQ(rig.startCalls.join(' ').toStdString(),
              "0:setScratchWheelMode(0) 1:setScratchWheelMode(0) 2:setScratchWheelMode(0) 3:setScratchWheelMode(0)");
    mastertest::MasterRig::setIndex(rig.deckLeaf(1, "ControlMode"), 2);
    // This write is made as the controller, unlike the one above; the sampler must follow the mode
    // whoever sets it.
    mastertest::MasterRig::setIndex(rig.deckLeaf(3, "ControlMode"), 1, mastertest::Writer::Controller);
    WaveRig::deliver();
    EXPECT_EQ(rig.allCalls().join(' ').toStdString(), "1:setScratchWheelMode(2) 3:setScratchWheelMode(1)");
}

TEST(WaveFormControlTest, LoaderThreadEventsReachTheSamplerOnTheMainThread)
{
    WaveRig rig;
    std::vector<float> peaks(64, 0.5f);
    // Only the loader touches peaks until the join. It reuses the one buffer for 100 events,
    // changing the first value each time, so every queued call needs bytes of its own.
    std::thread loader([&] {
        rig.listener->newFile(0, "/t.wav", false);
        rig.listener->trackLengthChanged(0, 441000, 44100.0);
        for (int i = 0; i < 100; ++i) {
            peaks[0] = float(i);
            rig.listener->waveformDataAdded(0, peaks.data(), 64);
        }
        rig.listener->deckPhaseChanged(0);
        rig.listener->fileLoaded(0);
    });
    loader.join();
    // Read before deliver(), which shows that the grid request ran on the loader thread inside the
    // event: 441000 / 44100 is 10 s, hence 450 entries.
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{"setGridData(0,0,450)"});
    WaveRig::deliver();
    const RecordingSampler& s = rig.sampler(0);
    // One newFile, two calls from the track length event, 100 peak blocks and one fileLoaded make
    // 104. The grid request goes to the deck and adds none here.
    ASSERT_EQ(s.calls.size(), 104);
    EXPECT_EQ(s.calls.front(), "newFile()");
    EXPECT_EQ(s.calls[1], "setTrackLength(441000)");
    EXPECT_EQ(s.calls.back(), "fileLoaded()");
    // The sampler keeps only the newest block, so a first value of 99 means the last block sent
    // was also the last delivered.
    float last = 0.0f;
    std::memcpy(&last, s.peaks.constData(), sizeof(float));
    EXPECT_EQ(last, 99.0f);
    for (std::thread::id t : s.threads)
        EXPECT_EQ(t, std::this_thread::get_id());
}
