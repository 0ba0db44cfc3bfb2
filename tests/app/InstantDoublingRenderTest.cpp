// Instant doubling on the whole engine rendered offline: a generated track
// on deck D, doubled onto deck A by A's DoubleInstance (A's default source),
// with the source playing or stopped, and from an empty deck.

#include "IndexRecorder.h"
#include "tests/support/AudioGuardedTest.h"
#include "app/tools/OfflineRenderer.h"
#include "app/ZorletEngine.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "RenderAudio.h"
#include "ToneFile.h"

#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double Rate = 44100.0;

// The engine with the tone file on decks A and D: D loaded by its TrackName
// as the browser would, A with another track. writeTrack, when given,
// writes D's track in place of the tone.
class DoublingRender
{
public:
    explicit DoublingRender(double seconds, const std::function<bool(const QString&)>& writeTrack = {})
    {
        EXPECT_TRUE(dir.isValid());
        tone = dir.filePath("tone.wav");
        const QString other = dir.filePath("other.wav");
        EXPECT_TRUE(writeTrack ? writeTrack(tone) : writeSineWav(tone, 440.0, 10.0, 0.3));
        EXPECT_TRUE(writeSineWav(other, 220.0, 10.0, 0.3));
        RenderOptions o;
        o.seconds = seconds;
        o.deckFiles[0] = other;
        o.deckFiles[3] = tone;
        renderer = std::make_unique<OfflineRenderer>(o);
        QString error;
        prepared = renderer->prepare(&error);
        EXPECT_TRUE(prepared) << error.toStdString();
        if (!prepared)
            return;
        map = renderer->stateMap();
        leaf(3, "TrackName")->translator<StringTranslator>()->setString(tone);
        const vyr::ref_ptr<Property> autoGain = map->property("/Engine/Preferences/AutoGain");
        prepared = autoGain->translator<StringListTranslator>() != nullptr;
        EXPECT_TRUE(prepared) << "the preferences node publishes AutoGain";
        if (!prepared)
            return;
        autoGainChanges = std::make_unique<IndexRecorder>(autoGain);
        autoGainChanges->indexes.clear(); // heard at once when observed
    }

    vyr::ref_ptr<Property> leaf(int deck, const char* name) const
    {
        return map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/" + name);
    }
    bool isOn(int deck, const char* name) const { return leaf(deck, name)->translator<TwoStateTranslator>()->isOn(); }
    void setOn(int deck, const char* name, bool on) { leaf(deck, name)->translator<TwoStateTranslator>()->setOn(on); }
    QString text(int deck, const char* name) const { return leaf(deck, name)->translator<StringTranslator>()->string(); }
    int position(int deck) const { return leaf(deck, "TrackPosition")->translator<IntegerTranslator>()->value(); }
    // Whether the deck plays, as the listener hears it: while a doubling
    // loads, the target's Play shows the copy's transport already.
    bool plays(int deck) const { return renderer->engine()->device()->signalPath(deck)->isPlaying(); }
    bool available() const
    {
        return map->property("/Engine/Master/InstantDoublingAvailable")->translator<TwoStateTranslator>()->isOn();
    }
    int autoGain() const
    {
        return map->property("/Engine/Preferences/AutoGain")->translator<StringListTranslator>()->index();
    }
    // Runs the render; at its idle passes, each step runs once when its time has come.
    void run(std::vector<std::pair<double, std::function<void(double)>>> steps)
    {
        size_t next = 0;
        renderer->afterIdle = [&](double t) {
            while (next < steps.size() && t >= steps[next].first)
                steps[next++].second(t);
            if (onIdle)
                onIdle(t);
        };
        QString error;
        EXPECT_TRUE(renderer->run(&error)) << error.toStdString();
        EXPECT_EQ(next, steps.size());
    }

    QTemporaryDir dir;
    QString tone;
    std::unique_ptr<OfflineRenderer> renderer;
    bool prepared = false;
    StateMap* map = nullptr;
    std::unique_ptr<IndexRecorder> autoGainChanges;
    std::function<void(double)> onIdle;
};

constexpr int A = 0, B = 1, D = 3;

} // namespace

// The controls drive a real engine: the render must neither allocate nor block.
class InstantDoublingRenderTest : public AudioGuardedTest
{
};

TEST_F(InstantDoublingRenderTest, PlayingSourceStartsDeckAAndAlignsItAtTheNextPositionReport)
{
    DoublingRender r(2.0);
    ASSERT_TRUE(r.prepared);
    ASSERT_EQ(r.autoGain(), 6);
    double pressedAt = -1.0, alignedAt = -1.0;
    bool doublingRightAfter = false, availableRightAfter = true;
    int positionA = 0, positionD = 0;
    bool playingA = false;
    r.onIdle = [&](double t) {
        if (pressedAt >= 0.0 && alignedAt < 0.0 && !r.isOn(A, "InstantDoubling"))
            alignedAt = t;
    };
    r.run({{0.2, [&](double) { r.setOn(D, "Play", true); }},
           {0.6,
            [&](double t) {
                r.setOn(A, "DoubleInstance", true);
                pressedAt = t;
                doublingRightAfter = r.isOn(A, "InstantDoubling");
                availableRightAfter = r.available();
            }},
           {1.9, [&](double) {
                positionA = r.position(A);
                positionD = r.position(D);
                playingA = r.isOn(A, "Play");
            }}});
    EXPECT_EQ(r.text(A, "TrackName"), r.tone);
    EXPECT_TRUE(doublingRightAfter);
    EXPECT_FALSE(availableRightAfter);
    // Aligned at the first idle pass after the press (every 40 ms).
    ASSERT_GT(alignedAt, 0.0);
    EXPECT_LE(alignedAt - pressedAt, 0.081);
    EXPECT_TRUE(r.available());
    EXPECT_TRUE(playingA);
    EXPECT_LE(std::abs(positionA - positionD), 512) << positionA << " " << positionD;
    // AutoGain off while the copy loads, then the user's choice again.
    EXPECT_EQ(r.autoGainChanges->indexes, (std::vector<int>{0, 6}));
}

// D plays a 128 BPM click track, which the analysis lays a beat grid on,
// more than a bar in when A doubles it: A, which stood at the start of
// another track, plays where D plays from the moment it plays, not first
// from a place near the track's start in D's bar phase.
TEST_F(InstantDoublingRenderTest, APlayingTrackWithABeatGridIsDoubledWhereItPlays)
{
    const double beat = Rate * 60.0 / 128.0;
    DoublingRender r(3.5, [beat](const QString& path) {
        return renderaudio::writeWav(path, int(10.0 * Rate), [beat](int i) {
            return std::fmod(double(i), beat) < 200.0 ? 0.6f : 0.02f;
        });
    });
    ASSERT_TRUE(r.prepared);
    double pressedAt = -1.0, worst = 0.0;
    int looks = 0;
    r.onIdle = [&](double) {
        if (pressedAt < 0.0 || !r.plays(A))
            return;
        const double off = r.position(A) - r.position(D);
        if (std::fabs(off) > std::fabs(worst))
            worst = off;
        ++looks;
    };
    r.run({{0.2, [&](double) { r.setOn(D, "Play", true); }},
           {2.6, [&](double t) {
                r.setOn(A, "DoubleInstance", true);
                pressedAt = t;
            }}});
    EXPECT_EQ(r.text(A, "TrackName"), r.tone);
    EXPECT_TRUE(r.isOn(A, "Play"));
    // The grid the copy is aligned on.
    EXPECT_NEAR(r.leaf(A, "CurrentBPM")->translator<NormalizedFloatTranslator>()->unnormalized(), 128.0, 0.5);
    EXPECT_GT(looks, 20);
    EXPECT_LT(std::fabs(worst) / Rate, 0.001) << "A plays " << worst / beat << " beats from where D plays";
}

TEST_F(InstantDoublingRenderTest, StoppedSourceMovesDeckAToItsPositionAndAnEmptySourceChangesNothing)
{
    DoublingRender r(1.5);
    ASSERT_TRUE(r.prepared);
    bool doublingRightAfter = true, availableRightAfter = false;
    int stoppedAt = -1, positionA = -1, positionD = -1;
    bool playingA = true;
    QString trackB = QStringLiteral("unset");
    r.run({{0.2, [&](double) { r.setOn(D, "Play", true); }},
           {0.7, [&](double) { r.setOn(D, "Play", false); }},
           {1.0,
            [&](double) {
                stoppedAt = r.position(D);
                r.setOn(A, "DoubleInstance", true);
                doublingRightAfter = r.isOn(A, "InstantDoubling");
                availableRightAfter = r.available();
                // B doubles C, which holds nothing.
                r.setOn(B, "DoubleInstance", true);
                trackB = r.text(B, "TrackName");
            }},
           {1.4, [&](double) {
                positionA = r.position(A);
                positionD = r.position(D);
                playingA = r.isOn(A, "Play");
            }}});
    EXPECT_GT(stoppedAt, int(0.4 * Rate));
    EXPECT_EQ(r.text(A, "TrackName"), r.tone);
    EXPECT_FALSE(doublingRightAfter);
    EXPECT_TRUE(availableRightAfter);
    EXPECT_FALSE(playingA);
    EXPECT_EQ(positionD, stoppedAt);
    EXPECT_EQ(positionA, stoppedAt);
    EXPECT_EQ(trackB, QString());
    EXPECT_FALSE(r.isOn(B, "DoubleInstance"));
    EXPECT_FALSE(r.isOn(B, "InstantDoubling"));
    EXPECT_TRUE(r.available());
    EXPECT_EQ(r.autoGain(), 6);
}
