/*
 * Checks how WaveformViewControl hands out samplers and passes on requests. getSampler gives one
 * sampler per index, prepared with its eager levels and living on the main thread whichever thread
 * asks. The request methods are checked to emit a signal carrying their arguments. The last test
 * covers the QML side, where a sampler can be passed in from C++ but not declared.
 */
#include "WaveformTestSupport.h"

#include "state/ZorletStateMap.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TranslatorFactory.h"
#include "waveform/RegisterWaveformQmlTypes.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

vyr::ref_ptr<StateMap> makeMap()
{
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    return vyr::ref_ptr<StateMap>(new ZorletStateMap(factory.get(), nullptr));
}

TEST(WaveformViewControlTest, EachDeckHasOneSamplerOfItsOwn)
{
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    WaveformSampler* two = control->getSampler(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(control->getSampler(2), two);
    EXPECT_NE(control->getSampler(0), control->getSampler(1));
    for (int deck = 0; deck < 4; ++deck) {
        EXPECT_EQ(control->getSampler(deck)->deck(), deck);
        EXPECT_EQ(control->getSampler(deck)->thread(), QThread::currentThread());
    }
    // Indexes are not limited to the four decks: 17 and even -1 get a sampler that reports the
    // index it was asked for.
    WaveformSampler* other = control->getSampler(17);
    EXPECT_EQ(other->deck(), 17);
    EXPECT_EQ(control->getSampler(17), other);
    EXPECT_EQ(control->getSampler(-1)->deck(), -1);
}

// With the engine's zoom (a normalized float up to 40 s) and with a zoom
// property that has no translator yet, a sampler builds its 34 finest
// levels eagerly.
TEST(WaveformViewControlTest, ThirtyFourEagerLevelsWithOrWithoutTheZoomTranslator)
{
    vyr::ref_ptr<StateMap> withTranslator = makeMap();
    vyr::ref_ptr<Property> zoom;
    withTranslator->createProperty(zoom, "/Engine/Master/WaveformZoom",
                                   makeNormalizedFloatState(0.25f, 0.25f, 1.0f, 40.0f, 0.0f, "%.1f s", 0), false);
    // Makes sure the first case really has a translator; otherwise both maps would test the same
    // thing.
    ASSERT_NE(zoom->translator<NormalizedFloatTranslator>(), nullptr);
    vyr::ref_ptr<StateMap> without = makeMap();

    const struct
    {
        const char* what;
        StateMap* map;
    } cases[] = {{"zoom with translator", withTranslator.get()}, {"zoom without translator", without.get()},
                 {"no state map", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(c.map));
        for (int deck : {0, 3, 9}) {
            WaveformSampler* s = control->getSampler(deck);
            EXPECT_EQ(s->eagerLevels(), 34);
            // A track of 100 levels is needed: its coarse range starts far above 34, so a gap of
            // unbuilt levels ends the count below. A track of 10 seconds has only 10 levels, and
            // the count could never reach 34.
            s->setTrackLength(100 * 44100);
            s->setSampleRate(44100.0);
            s->addWaveformData(peakBytes(QVector<float>(17226, 0.5f)));
            int eager = 0;
            while (eager < s->levelsHeld() && s->level(eager))
                ++eager;
            EXPECT_EQ(eager, 34);
        }
    }
    // The test never creates the zoom property in this map, so it must have come from the control
    // or from the look-up itself.
    EXPECT_NE(without->property("/Engine/Master/WaveformZoom"), nullptr);
}

TEST(WaveformViewControlTest, ARequestOnlyEmitsItsSignal)
{
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    QSignalSpy phase(control.get(), &WaveformViewControl::offsetPhaseChanged);
    QSignalSpy anchor(control.get(), &WaveformViewControl::setAnchorChanged);
    QSignalSpy anchorPosition(control.get(), &WaveformViewControl::setAnchorPositionChanged);
    QSignalSpy hasAnchors(control.get(), &WaveformViewControl::setTrackHasAnchorsChanged);
    QSignalSpy touch(control.get(), &WaveformViewControl::touchScratchWheelChanged);
    QSignalSpy move(control.get(), &WaveformViewControl::moveScratchWheelChanged);
    QSignalSpy phaseMove(control.get(), &WaveformViewControl::phaseMoveScratchWheelChanged);
    control->offsetPhase(1, 512);
    control->setAnchor(2, 44100, true);
    control->setAnchorPosition(3, 44100, 44200);
    control->setTrackHasAnchors(0, true);
    control->touchScratchWheel(1, true);
    control->moveScratchWheel(1, 0.25f);
    control->phaseMoveScratchWheel(2, -0.5f);
    // Each request shows up with its arguments in the order of the call; 0.25 and -0.5 are exact
    // in binary, so comparing the floats for equality holds.
    EXPECT_EQ(phase.takeFirst(), (QList<QVariant>{1, 512}));
    EXPECT_EQ(anchor.takeFirst(), (QList<QVariant>{2, 44100, true}));
    EXPECT_EQ(anchorPosition.takeFirst(), (QList<QVariant>{3, 44100, 44200}));
    EXPECT_EQ(hasAnchors.takeFirst(), (QList<QVariant>{0, true}));
    EXPECT_EQ(touch.takeFirst(), (QList<QVariant>{1, true}));
    EXPECT_EQ(move.takeFirst(), (QList<QVariant>{1, 0.25f}));
    EXPECT_EQ(phaseMove.takeFirst(), (QList<QVariant>{2, -0.5f}));
}

// Loader threads ask for samplers while the main thread does too: every
// caller gets the same sampler per index, and it lives on the main thread.
TEST(WaveformViewControlTest, SamplersAskedForConcurrentlyAreOnePerDeckOnTheMainThread)
{
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(makeMap().get()));
    constexpr int Threads = 4;
    // Sized before the threads start and written by one thread per row, so the entries need no
    // lock; they are read only after the joins.
    std::vector<std::vector<WaveformSampler*>> seen(Threads, std::vector<WaveformSampler*>(8));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all four threads are running, so that their first calls come close
            // together.
            while (ready.load() < Threads) {
            }
            for (int deck = 0; deck < 8; ++deck)
                seen[size_t(t)][size_t(deck)] = control->getSampler(deck);
        });
    }
    // The main thread goes through the decks downwards while the others go upwards, so either side
    // may be the first to ask for a deck.
    for (int deck = 7; deck >= 0; --deck)
        control->getSampler(deck);
    // No events are processed from here on, so a getSampler that waited for the main event loop
    // would never return and the join would hang.
    for (std::thread& thread : threads)
        thread.join();
    for (int deck = 0; deck < 8; ++deck) {
        WaveformSampler* s = control->getSampler(deck);
        EXPECT_EQ(s->thread(), QThread::currentThread());
        for (int t = 0; t < Threads; ++t)
            EXPECT_EQ(seen[size_t(t)][size_t(deck)], s) << "thread " << t << " deck " << deck;
    }
}

TEST(WaveformViewControlTest, ASkinCannotCreateASampler)
{
    registerWaveformQmlTypes();
    QQmlEngine engine;
    QQmlComponent declared(&engine);
    declared.setData("import QtQuick 2.0\nimport Zorlet 1.0\nItem { property var s: Sampler {} }\n", QUrl());
    std::unique_ptr<QObject> made(declared.create());
    EXPECT_EQ(made, nullptr);
    ASSERT_TRUE(declared.isError());
    // A bad import or a syntax error would also give no object; the text shows that the type
    // itself refused.
    EXPECT_TRUE(declared.errorString().contains("FATAL ERROR!!!")) << qPrintable(declared.errorString());

    // A sampler handed over from C++ is an ordinary object to QML.
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    control->getSampler(1)->setRegularBeatLength(4410);
    QQmlComponent held(&engine);
    held.setData("import QtQuick 2.0\nimport Zorlet 1.0\n"
                 "QtObject { property Sampler sampler; property int length: sampler ? sampler.regularBeatLength : -1 }\n",
                 QUrl());
    // Creation is split in two so that the sampler can be set before completeCreate finishes the
    // bindings; length then reads 4410 and not the -1 it has without a sampler.
    std::unique_ptr<QObject> holder(held.beginCreate(engine.rootContext()));
    ASSERT_NE(holder, nullptr) << qPrintable(held.errorString());
    // Keeps the QML engine from deleting the sampler, which stays with the C++ side.
    QQmlEngine::setObjectOwnership(control->getSampler(1), QQmlEngine::CppOwnership);
    holder->setProperty("sampler", QVariant::fromValue(control->getSampler(1)));
    held.completeCreate();
    EXPECT_EQ(holder->property("length").toInt(), 4410);
}

} // namespace
