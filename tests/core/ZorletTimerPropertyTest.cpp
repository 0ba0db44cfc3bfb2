/*
 * Follows a button flash from the deck's play, phase and tempo properties through the timer to the
 * flash properties. A test sets the deck, moves audio time forward in small buffers and looks at
 * what the timer then shows. Time may be advanced on another thread, but the flash properties are
 * written by the idle pass, so a change shows there only after one has run. The deck's properties
 * are created before the timer is initialized for the engine.
 */
#include "core/ZorletTimer.h"

#include "TimerTestSupport.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Writes down when a two-state property turned on or off, and on which thread.
class FlashRecorder : public Property::Observer
{
public:
    explicit FlashRecorder(const ZorletTimer& timer) : m_timer(timer) {}
    // Observing stops here, while the mutex and the vectors still exist; in the base class
    // destructor they would already be gone.
    ~FlashRecorder() override { stopObserving(); }

    // The lock covers the writes alone. The tests read the vectors without it, so they do so when
    // no other thread can be writing a flash.
    void stateChanged(Property* property) override
    {
        vyr::ref_ptr<TwoStateTranslator> t = property->translator<TwoStateTranslator>();
        if (!t)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        // The time noted is that of the pass that wrote the property, so an edge can come up to
        // one buffer later than its exact moment.
        edges.push_back({m_timer.currentTime(), t->isOn()});
        threads.push_back(std::this_thread::get_id());
    }

    std::vector<std::pair<double, bool>> edges;
    std::vector<std::thread::id> threads;

private:
    const ZorletTimer& m_timer;
    std::mutex m_mutex;
};

class ZorletTimerPropertyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        map->createProperty(play, "/Engine/Deck1/Deck/Play", makeTwoStateState(0, 0, "Off", "On"), false);
        map->createProperty(phase, "/Engine/Deck1/Deck/Phase",
                            makeNormalizedFloatState(0.f, 0.f, 0.f, 1.f, 0.f, "%.2f", 0), false);
        // The starting value 0.4 on a range of 0 to 300 is 120 BPM.
        map->createProperty(bpm, "/Engine/Deck1/Deck/CurrentBPM",
                            makeNormalizedFloatState(0.4f, 0.4f, 0.f, 300.f, 0.f, "%.1f", 0), false);
        map->createProperty(flash, "/Engine/Deck1/Deck/ButtonFlashState", makeTwoStateState(1, 0, "Off", "On"),
                            false);
        timer->initForEngine();
        // Fetched after initForEngine because nothing in this fixture creates the master flash
        // itself.
        global = map->property("/Engine/Master/GlobalButtonFlashState");
    }

    // The result is a raw pointer into the translator. m_keep holds a reference to that translator
    // until the fixture ends, so the pointer stays valid for the whole test.
    ExternalControllerTranslator* controller(const vyr::ref_ptr<Property>& p)
    {
        m_keep.push_back(p->translator());
        return ExternalControllerTranslator::of(m_keep.back().get());
    }
    bool isOn(const vyr::ref_ptr<Property>& p) { return p->translator<TwoStateTranslator>()->isOn(); }

    // Buffers of 0.01 s, each followed by an idle pass as if the main thread kept up.
    void run(int buffers)
    {
        for (int i = 0; i < buffers; ++i) {
            timer->advanceAudioTime(0.01);
            timer->idlePass();
        }
    }

    // The timer takes the clock by reference, so the clock is declared first and destroyed last.
    // No test here moves it: time passes through advanceAudioTime alone.
    ManualClock clock;
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(map.get(), clock)};
    vyr::ref_ptr<Property> play, phase, bpm, flash, global;

private:
    std::vector<vyr::ref_ptr<Translator>> m_keep;
};

std::vector<double> edgeTimes(const std::vector<std::pair<double, bool>>& edges)
{
    std::vector<double> out;
    for (const auto& e : edges)
        out.push_back(e.first);
    return out;
}

} // namespace

TEST_F(ZorletTimerPropertyTest, SetUpMakesTheMasterFlashAnOffOnSwitch)
{
    vyr::ref_ptr<TwoStateTranslator> t = global->translator<TwoStateTranslator>();
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->isOn());
    EXPECT_EQ(t->entries(), (QStringList{"Off", "On"}));
}

TEST_F(ZorletTimerPropertyTest, StoppedDeckAt120BpmFlashesItsPropertyEveryQuarterSecond)
{
    controller(bpm)->setValue(120.f / 300.f, 0, ChangeKind::Plain);
    FlashRecorder deck(*timer), master(*timer);
    flash->addObserver(&deck);
    global->addObserver(&master);
    run(1); // the master flash starts off and turns on at the first pass
    deck.edges.clear();
    master.edges.clear();

    // With the first pass this makes 1.91 s. A beat at 120 BPM lasts 0.5 s and the flash changes
    // every half beat, so the deck's edges fall at 0.25, 0.5 and so on up to 1.75 s, seven in all.
    // The master changes at 0.5, 1.0 and 1.5 s.
    run(190);
    ASSERT_EQ(deck.edges.size(), 7u);
    for (std::size_t i = 0; i < deck.edges.size(); ++i) {
        // The tolerance is one buffer of 0.01 s plus a little for rounding.
        EXPECT_NEAR(deck.edges[i].first, 0.25 * double(i + 1), 0.0101) << i;
        // The deck starts lit, so its first edge turns it off and the odd indexes turn it on
        // again.
        EXPECT_EQ(deck.edges[i].second, i % 2 == 1) << i;
    }
    // The master section: on for the first half of every second.
    ASSERT_EQ(master.edges.size(), 3u);
    for (std::size_t i = 0; i < master.edges.size(); ++i) {
        EXPECT_NEAR(master.edges[i].first, 0.5 * double(i + 1), 0.0101) << i;
        EXPECT_EQ(master.edges[i].second, i % 2 == 1) << i;
    }
}

TEST_F(ZorletTimerPropertyTest, TempoPropertySetsTheFreeRunningRate)
{
    controller(bpm)->setValue(0.2f, 0, ChangeKind::Plain); // 60 BPM on a 0..300 range
    const double tempo = controller(bpm)->unnormalized();
    ASSERT_NEAR(tempo, 60.0, 0.01);
    FlashRecorder deck(*timer);
    flash->addObserver(&deck);
    deck.edges.clear();
    // 210 buffers make 2.1 s. At 60 BPM half a beat lasts 0.5 s, which gives edges at 0.5, 1.0,
    // 1.5 and 2.0 s.
    run(210);
    const std::vector<double> times = edgeTimes(deck.edges);
    ASSERT_EQ(times.size(), 4u);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], 0.5 * double(i + 1), 0.0101);
}

TEST_F(ZorletTimerPropertyTest, PlayingDeckFlashesWithItsPhaseProperty)
{
    play->translator<TwoStateTranslator>()->setOn(true);
    struct Case { float phase; bool on; };
    // The cases fit a phase that spans four beats, each lit for its first half: 0.1 x 4 = 0.4 is
    // on, 0.15 x 4 = 0.6 is off, 0.3 x 4 = 1.2 is 0.2 into the second beat and on, 0.4 x 4 = 1.6
    // is 0.6 into it and off.
    for (const Case c : {Case{0.1f, true}, Case{0.15f, false}, Case{0.3f, true}, Case{0.4f, false}}) {
        controller(phase)->setValue(c.phase, 0, ChangeKind::Plain);
        // The timer's own answer follows the phase at once, while the property needs the pass that
        // comes next.
        EXPECT_EQ(timer->isFlashOn(0), c.on) << c.phase;
        run(1);
        EXPECT_EQ(isOn(flash), c.on) << c.phase;
    }
    // Stopped again: free-running from where its own phase stood.
    play->translator<TwoStateTranslator>()->setOn(false);
    // A phase of 0.15 meant off while the deck played, so the lit flash below shows that the phase
    // property no longer decides.
    controller(phase)->setValue(0.15f, 0, ChangeKind::Plain);
    run(1);
    EXPECT_TRUE(isOn(flash));
}

TEST_F(ZorletTimerPropertyTest, FlashPropertiesAreWrittenByTheIdlePassNotTheAudioThread)
{
    FlashRecorder deck(*timer), master(*timer);
    flash->addObserver(&deck);
    global->addObserver(&master);
    deck.threads.clear();
    master.threads.clear();

    // 0.3 s: 0.6 of a beat at 120 BPM (deck off), 0.3 of a second (master on).
    std::thread audio([&] {
        for (int i = 0; i < 30; ++i)
            timer->advanceAudioTime(0.01);
    });
    audio.join();
    // The join makes sure the audio thread is finished, so empty lists here mean that advancing
    // wrote neither property.
    EXPECT_TRUE(deck.threads.empty());
    EXPECT_TRUE(master.threads.empty());

    timer->idlePass();
    EXPECT_FALSE(isOn(flash));
    EXPECT_TRUE(isOn(global));
    // One pass makes up for all 30 buffers with a single write to each property.
    EXPECT_EQ(deck.threads.size(), 1u);
    EXPECT_EQ(master.threads.size(), 1u);
    for (std::thread::id id : deck.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    for (std::thread::id id : master.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ZorletTimerPropertyTest, DestroyedTimerStopsObservingTheDecks)
{
    // Compared as a difference, so the test does not depend on who else observes the property.
    const int observers = play->observerCount();
    timer = nullptr;
    EXPECT_EQ(play->observerCount(), observers - 1);
    play->translator<TwoStateTranslator>()->setOn(true); // nobody left to call
    controller(phase)->setValue(0.5f, 0, ChangeKind::Plain);
}

TEST_F(ZorletTimerPropertyTest, ConcurrentDeckChangesWhileTheAudioThreadAdvances)
{
    // Fetched before the threads start, because controller() appends to m_keep, which has no lock.
    ExternalControllerTranslator* phaseControl = controller(phase);
    ExternalControllerTranslator* bpmControl = controller(bpm);
    vyr::ref_ptr<TwoStateTranslator> playControl = play->translator<TwoStateTranslator>();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
            timer->advanceAudioTime(0.001);
    });
    std::thread controls([&] {
        for (int i = 0; i < 300; ++i) {
            playControl->setOn(i % 2 == 0);
            phaseControl->setValue(float(i % 100) / 100.f, 0, ChangeKind::Plain);
            // Runs from 0 to 0.49 of the range, that is 0 to 147 BPM, so a tempo of zero comes up
            // as well.
            bpmControl->setValue(float(i % 50) / 100.f, 0, ChangeKind::Plain);
        }
    });
    for (int i = 0; i < 100; ++i) {
        timer->idlePass();
        (void)timer->currentTime();
    }
    // The controls are joined first, so that audio time keeps advancing under every one of their
    // changes.
    controls.join();
    stop = true;
    audio.join();
    // The property may lag behind the timer until a pass runs with both threads ended. The
    // interleaving differs from run to run, so the check compares the two and expects no fixed
    // state.
    timer->idlePass();
    EXPECT_EQ(isOn(flash), timer->isFlashOn(0));
}

// The timer writes a flash only when its state moves, but a flash that
// something else wrote is put right at the next pass.
TEST_F(ZorletTimerPropertyTest, AFlashWrittenElsewhereIsPutRightAtTheNextPass)
{
    controller(bpm)->setValue(120.f / 300.f, 0, ChangeKind::Plain);
    run(3); // 0.03 s: both flashes well inside their first quarter second
    for (const vyr::ref_ptr<Property>& p : {flash, global}) {
        const bool shown = isOn(p);
        p->translator<TwoStateTranslator>()->setOn(!shown);
        ASSERT_EQ(isOn(p), !shown);
        // Time has reached 0.05 s at most, so neither flash is due to change; the pass must notice
        // that the property differs from the timer's state.
        run(1);
        EXPECT_EQ(isOn(p), shown) << p->name().constData();
    }
}
