// Two tempo presses on a deck's own controls (a typed tempo, a multiplier, a
// tempo reset, in every order of two) made 20 ms apart end as the same two
// presses made 300 ms apart: the deck's grid, the tempo and the multiplier
// it shows, the tempo a multiplier pressed next makes (what the deck acts
// from), and the files beside the track after the quit. The engine root
// runs as the program runs it; the deck holds its track, analysed, at 50 BPM
// made by *1/2 from a typed 100, paused or playing.
//
// The 20 ms pass on the main thread without its events, so that the engine's
// idle pass, which tells the controls what the first press made, comes
// after both presses: the case of two presses 20 ms apart whenever the
// 40 ms idle falls after the second.

#include "DeckTempoSession.h"

#include "engine/TrackFolderWork.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tempopresspair {

using namespace decktempo;
using TempoPressPairTest = NewTracks;

using DeckPress = Press (*)(int deck);

Press typed126(int deck) { return tempoTyped("126", deck); }
// The tempo the deck had before the pair: told again after a reset.
Press typed50(int deck) { return tempoTyped("50", deck); }
Press times2(int deck) { return multiplierPressed(2.0, deck); }
Press half(int deck) { return multiplierPressed(0.5, deck); }
Press reset(int deck)
{
    return [deck](Session& s) { s.deckLeaf(deck, "ResetTempo")->translator<TwoStateTranslator>()->setOn(true); };
}

// A press of each kind as the first and as the second of a pair, with
// values of their own, so that a pair's end tells which press came last
// and from what it acted.
const struct Kind
{
    const char* name;
    DeckPress first, second;
} Kinds[] = {{"typed", typed126, typed50}, {"multiplier", times2, half}, {"reset", reset, reset}};

struct Pair
{
    std::string name;
    const Kind* first;
    const Kind* second;
    bool plays;
};

// What a deck holds and shows once it has told its controls its tempo.
struct End
{
    bool settled = false;
    Seen deck, files;
    QString multiplier;
    float shownBpm = -1.0f;
    // The grid's tempo after a *1.5 pressed then.
    double probed = -1.0;
};

float shownBpm(Session& s, int deck)
{
    return s.deckLeaf(deck, "CurrentBPM")->translator<NormalizedFloatTranslator>()->unnormalized();
}

double gridTempo(Session& s, int deck)
{
    const vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(deck)->source();
    return source ? source->gridTempo() : -1.0;
}

// The deck's controls were told the tempo its grid has where it stands,
// and show it.
bool settled(Session& s, int deck)
{
    const auto shown = [&] {
        const vyr::ref_ptr<TimeStretchableAudioSource> source = s.signalPath(deck)->source();
        return source && std::fabs(shownBpm(s, deck) - source->tempo()) < 0.01;
    };
    return s.showsTrackTempo(deck) && waitFor(shown, 20000);
}

// One session, a pair on each deck: the first presses together, the second
// ones 20 ms later on the decks of close, 300 ms later on the others, once
// those show what the first press made.
void runPairs(const std::vector<const Pair*>& pairs, const std::vector<bool>& close,
              const std::function<QString()>& newTrack, std::vector<End>& ends)
{
    const int decks = int(pairs.size());
    std::vector<QString> tracks;
    Session s;
    for (int d = 0; d < decks; ++d) {
        tracks.push_back(newTrack());
        s.setTrackName(d, tracks.back());
    }
    for (int d = 0; d < decks; ++d) {
        const juce::String path = juce::String::fromUTF8(tracks[size_t(d)].toUtf8().constData());
        ASSERT_TRUE(s.loaded(d, path) && s.showsTrackTempo(d)) << "deck " << d + 1 << " did not load its track";
    }
    for (const auto& [press, tempo] : {std::pair<DeckPress, double>{[](int d) { return tempoTyped("100", d); }, 100.0},
                                       {half, 50.0}}) {
        for (int d = 0; d < decks; ++d)
            press(d)(s);
        for (int d = 0; d < decks; ++d) {
            ASSERT_TRUE(waitFor([&] { return std::fabs(gridTempo(s, d) - tempo) < 1e-6; }, 20000));
            ASSERT_TRUE(settled(s, d)) << "deck " << d + 1 << " does not show " << tempo;
        }
    }
    for (int d = 0; d < decks; ++d)
        if (pairs[size_t(d)]->plays) {
            s.facade(d)->play();
            ASSERT_TRUE(waitFor([&] { return s.signalPath(d)->isPlaying(); }, 20000))
                << "deck " << d + 1 << " does not play";
        }
    // The presses are the main thread's, as the window's are.
    ASSERT_TRUE(waitFor([&] { return s.timer->onMainThread(); }, 20000));
    for (int d = 0; d < decks; ++d)
        pairs[size_t(d)]->first->first(d)(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int d = 0; d < decks; ++d)
        if (close[size_t(d)])
            pairs[size_t(d)]->second->second(d)(s);
    waitFor([] { return false; }, 280);
    for (int d = 0; d < decks; ++d)
        if (!close[size_t(d)]) {
            ASSERT_TRUE(settled(s, d)) << "deck " << d + 1 << " does not show the first press's tempo";
            pairs[size_t(d)]->second->second(d)(s);
        }
    ends.assign(size_t(decks), End());
    for (int d = 0; d < decks; ++d) {
        End& end = ends[size_t(d)];
        end.settled = settled(s, d);
        end.deck = Seen::of(*s.signalPath(d)->source());
        end.multiplier = s.multiplierShown(d);
        end.shownBpm = shownBpm(s, d);
        // From what the deck acts: a step pressed once everything is told.
        if (end.settled) {
            const double before = gridTempo(s, d);
            multiplierPressed(1.5, d)(s);
            waitFor([&] { return gridTempo(s, d) != before && settled(s, d); }, 20000);
            end.probed = gridTempo(s, d);
        }
    }
    s.quit();
    ASSERT_TRUE(waitFor([] { return TrackFolderWork::busyTracks().isEmpty(); }, 20000));
    for (int d = 0; d < decks; ++d)
        ASSERT_TRUE(Seen::inFiles(tracks[size_t(d)], ends[size_t(d)].files)) << "no analysis beside the track";
}

TEST_F(TempoPressPairTest, TwoTempoPressesTwentyMillisecondsApartEndAsThreeHundredApart)
{
    std::vector<Pair> pairs;
    for (const bool plays : {false, true})
        for (const Kind& a : Kinds)
            for (const Kind& b : Kinds)
                pairs.push_back({std::string(a.name) + ", then " + b.name + (plays ? ", playing" : ", paused"), &a, &b,
                                 plays});
    int unsettled = 0, tempo = 0, shown = 0, bpm = 0, actsFrom = 0, files = 0;
    const auto newTrackHere = [this] { return newTrack(); };
    // Two pairs a session: each on one deck 20 ms apart and on another
    // 300 ms apart.
    for (size_t i = 0; i < pairs.size(); i += 2) {
        std::vector<const Pair*> onDecks;
        std::vector<bool> close;
        for (size_t j = i; j < std::min(i + 2, pairs.size()); ++j) {
            onDecks.insert(onDecks.end(), {&pairs[j], &pairs[j]});
            close.insert(close.end(), {true, false});
        }
        std::vector<End> ends;
        runPairs(onDecks, close, newTrackHere, ends);
        if (HasFatalFailure())
            return;
        for (size_t d = 0; d < ends.size(); d += 2) {
            SCOPED_TRACE(onDecks[d]->name);
            const End &got = ends[d], &expected = ends[d + 1];
            ASSERT_TRUE(expected.settled) << "300 ms apart, the deck does not show its tempo";
            const auto count = [](bool wrong, int& n) {
                n += wrong ? 1 : 0;
                return wrong;
            };
            if (count(!got.settled, unsettled))
                ADD_FAILURE() << "20 ms apart, the deck shows " << got.shownBpm << " and plays " << got.deck.tempo;
            if (count(!got.deck.nearGrid(expected.deck), tempo))
                ADD_FAILURE() << "20 ms apart, the deck holds " << got.deck.text() << "; 300 ms apart "
                              << expected.deck.text();
            if (count(got.multiplier != expected.multiplier, shown))
                ADD_FAILURE() << "20 ms apart, the deck shows " << got.multiplier.toStdString() << "; 300 ms apart "
                              << expected.multiplier.toStdString();
            if (count(std::fabs(got.shownBpm - expected.shownBpm) >= 0.01, bpm))
                ADD_FAILURE() << "20 ms apart, the deck shows " << got.shownBpm << " BPM; 300 ms apart "
                              << expected.shownBpm;
            if (count(std::fabs(got.probed - expected.probed) >= 0.01, actsFrom))
                ADD_FAILURE() << "20 ms apart, *1.5 then makes " << got.probed << "; 300 ms apart " << expected.probed;
            if (count(!got.files.nearGrid(expected.files), files))
                ADD_FAILURE() << "20 ms apart, the files hold " << got.files.text() << "; 300 ms apart "
                              << expected.files.text();
        }
    }
    std::printf("tempo press pairs 20 ms apart unlike 300 ms apart, of %d: tempo not shown %d, another grid %d, "
                "another multiplier shown %d, another tempo shown %d, acting from another %d, other files %d\n",
                int(pairs.size()), unsettled, tempo, shown, bpm, actsFrom, files);
}

} // namespace tempopresspair
