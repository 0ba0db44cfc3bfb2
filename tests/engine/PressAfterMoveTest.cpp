// A press that reads where the deck stands (cue point, quick cue, loop in,
// loop out, a loop of beats) acts where the moves pressed before it put the
// deck, however late the audio thread takes those moves. The audio side is
// held by the test: it runs no buffer until the test lets it. Each case
// presses a move and a mark before any buffer runs, and again on a fresh
// deck with the audio thread taking the move before the mark (the start of
// its next buffer, where the deck then stands where the move put it); both
// decks then play the same buffers and must hold the same marks and stand
// or play at the same place.

#include "tests/support/AudioGuardedTest.h"
#include "ClickTrack.h"
#include "engine/TimeStretchableAudioSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pressaftermove {

using namespace mixertest;

constexpr int Beat = ClickTrackBeatFrames;
constexpr int Buffer = 512;
// Where the deck stands before the move, and the marks the moves go to.
constexpr int Start = 3 * Beat + 777;
constexpr int LoopInAt = Beat + 1234;
constexpr int CueAt = 7 * Beat + 99;
constexpr int QuickCueAt = 12 * Beat + 555;
constexpr int SoughtAt = 10 * Beat + 4321;

enum class Move { None, Seek, CueJump, QuickCueJump, BeatJump, SeekThenBeatJumpBack };
enum class Mark { CuePoint, QuickCue, LoopIn, LoopOut, FourBeatLoop };

const char* nameOf(Move m)
{
    switch (m) {
    case Move::None: return "no move";
    case Move::Seek: return "a seek";
    case Move::CueJump: return "a jump to the cue point";
    case Move::QuickCueJump: return "a quick cue's jump";
    case Move::BeatJump: return "a beat jump";
    case Move::SeekThenBeatJumpBack: return "a seek, then a beat jump back";
    }
    return "";
}

const char* nameOf(Mark m)
{
    switch (m) {
    case Mark::CuePoint: return "the cue point";
    case Mark::QuickCue: return "a quick cue";
    case Mark::LoopIn: return "loop in";
    case Mark::LoopOut: return "loop out";
    case Mark::FourBeatLoop: return "a loop of four beats";
    }
    return "";
}

// What the mark pressed set, and where the deck stands or plays after the
// buffers.
struct Outcome
{
    std::vector<int> mark;
    int position = 0;
    bool looping = false;

    bool operator==(const Outcome& o) const
    {
        return mark == o.mark && position == o.position && looping == o.looping;
    }
    std::string text() const
    {
        std::string t = "mark at";
        for (const int m : mark)
            t += " " + std::to_string(m);
        return t + ", the deck at " + std::to_string(position) + (looping ? ", looping" : "");
    }
};

// A deck of the mixer with a click track of its own; the test thread runs
// its buffers (and so is its audio thread), the presses come from a thread
// of their own as a controller's do. The buffers take every deck's changes:
// one deck is played at a time.
class HeldDeck
{
public:
    HeldDeck(MixerRig& rig, int deck, const juce::String& track) : m_rig(rig), m_deck(deck)
    {
        loadWrittenClickTrack(rig, path(), track);
    }

    SignalPath& path() { return *m_rig.device->signalPath(m_deck); }
    TimeStretchableAudioSource& source() { return *path().source(); }

    void press(const std::function<void(SignalPath&)>& what)
    {
        std::thread controller([&] { what(path()); });
        controller.join();
    }
    // The start of a buffer: the audio thread takes the changes posted so far.
    void takeChanges() { m_rig.timer->runJobs(ZorletTimer::AudioJobs); }
    void buffer()
    {
        takeChanges();
        std::vector<double> left(Buffer), right(Buffer);
        onAudioThread([&] { path().process(left.data(), right.data(), nullptr, nullptr, Buffer); });
        if (vyr::ref_ptr<AudioStreamingBuffer> b = source().loader()->buffer())
            b->serviceRequests();
    }
    void standAt(int frame)
    {
        press([frame](SignalPath& p) { p.setPosition(frame); });
        buffer();
    }
    Outcome outcome(Mark m)
    {
        TimeStretchableAudioSource& s = source();
        Outcome o;
        switch (m) {
        case Mark::CuePoint: o.mark = {s.cuePoint()}; break;
        case Mark::QuickCue: o.mark = {s.quickCue(2)}; break;
        case Mark::LoopIn: o.mark = {s.loopIn()}; break;
        case Mark::LoopOut:
        case Mark::FourBeatLoop: o.mark = {s.loopIn(), s.loopOut()}; break;
        }
        o.position = s.position();
        o.looping = s.isLooping();
        return o;
    }

private:
    MixerRig& m_rig;
    const int m_deck;
};

void pressMove(HeldDeck& d, Move m)
{
    switch (m) {
    case Move::None: return;
    case Move::Seek: d.press([](SignalPath& p) { p.setPosition(SoughtAt); }); return;
    case Move::CueJump: d.press([](SignalPath& p) { p.setSongPosition(CueAt); }); return;
    case Move::QuickCueJump: d.press([](SignalPath& p) { p.jumpToQuickCue(0); }); return;
    case Move::BeatJump: d.press([](SignalPath& p) { p.offsetForward(false); }); return;
    case Move::SeekThenBeatJumpBack:
        d.press([](SignalPath& p) {
            p.setPosition(SoughtAt);
            p.offsetBackward(false);
        });
        return;
    }
}

void pressMark(HeldDeck& d, Mark m)
{
    switch (m) {
    case Mark::CuePoint: d.press([](SignalPath& p) { p.setCuePoint(false); }); return;
    case Mark::QuickCue: d.press([](SignalPath& p) { p.setQuickCue(2, false); }); return;
    case Mark::LoopIn: d.press([](SignalPath& p) { p.setLoopIn(false); }); return;
    case Mark::LoopOut: d.press([](SignalPath& p) { p.setLoopOut(false); }); return;
    case Mark::FourBeatLoop: d.press([](SignalPath& p) { p.setLoopLength(4.0, false, false); }); return;
    }
}

// The deck paused, out of any loop, with its cue point, its first quick cue
// and loop in placed, standing at Start, or playing on from there.
void prepare(HeldDeck& d, bool playing)
{
    d.press([](SignalPath& p) {
        p.pause();
        p.setLoopActive(false);
    });
    d.standAt(CueAt);
    d.press([](SignalPath& p) { p.setCuePoint(false); });
    d.standAt(QuickCueAt);
    d.press([](SignalPath& p) { p.setQuickCue(0, false); });
    d.standAt(LoopInAt);
    d.press([](SignalPath& p) { p.setLoopIn(false); });
    d.standAt(Start);
    if (playing) {
        d.press([](SignalPath& p) { p.play(); });
        for (int i = 0; i < 6; ++i)
            d.buffer();
    }
}

class PressAfterMoveTest : public AudioGuardedTest
{
protected:
    // Two decks, each with a track of its own (one track on two decks
    // shares its quick cues).
    void SetUp() override
    {
        rig.timer->idlePass();
        for (int d = 0; d < 2; ++d) {
            const juce::String track = folder.path("track" + juce::String(d) + ".wav");
            ASSERT_TRUE(streamingtest::writeWav(track, int(44100.0 * 20.0), 2, 44100.0, 32, [](int i, int) {
                return i % ClickTrackBeatFrames < 100 ? 1.0f : 0.5f;
            }));
            decks[d] = std::make_unique<HeldDeck>(rig, d, track);
        }
    }
    void TearDown() override { rig.timer->runJobs(ZorletTimer::AudioJobs); }

    streamingtest::TempFolder folder;
    MixerRig rig;
    std::unique_ptr<HeldDeck> decks[2];
};

TEST_F(PressAfterMoveTest, AMarkPressedBeforeTheAudioThreadTookAMoveLiesWhereTheMovePutTheDeck)
{
    HeldDeck& held = *decks[0];
    HeldDeck& taken = *decks[1];
    int misplaced = 0, cases = 0;
    for (const bool playing : {false, true})
        for (const Move move : {Move::None, Move::Seek, Move::CueJump, Move::QuickCueJump, Move::BeatJump,
                                Move::SeekThenBeatJumpBack})
            for (const Mark mark : {Mark::CuePoint, Mark::QuickCue, Mark::LoopIn, Mark::LoopOut, Mark::FourBeatLoop}) {
                SCOPED_TRACE(std::string(playing ? "playing, " : "paused, ") + nameOf(move) + ", then "
                             + nameOf(mark));
                ++cases;
                prepare(held, playing);
                pressMove(held, move);
                pressMark(held, mark);
                for (int i = 0; i < 4; ++i)
                    held.buffer();

                prepare(taken, playing);
                pressMove(taken, move);
                taken.takeChanges();
                const int movedTo = taken.source().position();
                pressMark(taken, mark);
                for (int i = 0; i < 4; ++i)
                    taken.buffer();

                if (move != Move::None) {
                    EXPECT_GT(std::abs(movedTo - Start), 2 * Buffer) << "the move did not move the deck";
                }
                const Outcome early = held.outcome(mark), late = taken.outcome(mark);
                if (!(early == late)) {
                    ++misplaced;
                    ADD_FAILURE() << "pressed before the audio thread took the move: " << early.text()
                                  << "; pressed after: " << late.text();
                }
            }
    std::printf("marks pressed before the audio thread took the move, misplaced: %d of %d\n", misplaced, cases);
}

// A controller seeks and jumps a beat at a time while the audio thread runs
// its buffers (and so takes the moves at any moment): right after each
// move, the deck stands where it put it, whether the audio thread took it
// yet or not.
TEST_F(PressAfterMoveTest, APlaceReadAfterAMoveIsWhereItPutTheDeckWhileTheAudioThreadRunsConcurrently)
{
    HeldDeck& d = *decks[0];
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            d.buffer();
            std::this_thread::yield();
        }
    });
    int misplaced = 0;
    std::thread controller([&] {
        for (int i = 0; i < 200; ++i) {
            const int frame = Beat * (2 + i % 20) + 37 * i;
            d.path().setPosition(frame);
            misplaced += d.source().position() != frame;
            d.path().offsetForward(false);
            misplaced += d.source().position() != frame + Beat;
        }
    });
    controller.join();
    stop = true;
    audio.join();
    EXPECT_EQ(misplaced, 0) << "of 400 reads";
}

} // namespace pressaftermove
