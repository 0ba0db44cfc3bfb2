// The hand-over from the engine's threads to the samplers: a thread standing
// for a deck's loader raises the track, peak, marker and grid events through
// the engine listener; the waveform feed passes them on as queued calls, and
// the main thread's event loop keeps reading the sampler meanwhile.

#include "WaveformFeedRig.h"
#include "WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int Chunks = 2000;
constexpr int PeaksPerChunk = 64;

float peakOf(int chunk, int i)
{
    return float((chunk * PeaksPerChunk + i) % 997) / 1000.0f;
}

TEST(WaveformFeedThreadTest, LoaderThreadFeedsTheSamplerWhileTheMainThreadReads)
{
    WaveformFeedRig rig;
    WaveformSampler* sampler = rig.control->getSampler(1);
    QThread* const mainThread = QThread::currentThread();

    bool loaded = false;
    QObject::connect(sampler, &WaveformSampler::newTrackLoaded, [&] { loaded = true; });

    const int length = Chunks * PeaksPerChunk * 256;
    const QByteArray lastGrid = gridBytes({{1000, 0, 0}, {23050, 1, 1}, {45100, 2, 0}, {67150, 3, 0}});
    std::atomic<int> mainReads{0};
    std::atomic<bool> samplersOnMainThread{true};
    QByteArray sent;

    std::thread loader([&] {
        EngineListener& l = *rig.listener;
        for (int deck = 0; deck < 4; ++deck)
            samplersOnMainThread = samplersOnMainThread && rig.control->getSampler(deck)->thread() == mainThread;
        l.newFile(1, "/music/track.wav", false);
        l.trackLengthChanged(1, length, 44100.0);
        std::vector<float> buffer(PeaksPerChunk);
        for (int chunk = 0; chunk < Chunks; ++chunk) {
            for (int i = 0; i < PeaksPerChunk; ++i)
                buffer[size_t(i)] = peakOf(chunk, i);
            sent.append(reinterpret_cast<const char*>(buffer.data()), int(buffer.size() * sizeof(float)));
            l.waveformDataAdded(1, buffer.data(), PeaksPerChunk);
            // The engine reuses its buffer as soon as the event returns.
            std::fill(buffer.begin(), buffer.end(), 7.0f);
            if (chunk == Chunks / 2) {
                // Parked until the main thread has read 100 times: a main
                // thread that waited for this one would never get there.
                while (mainReads.load() < 100)
                    std::this_thread::yield();
            }
        }
        l.cuePointChanged(1, 4410, true);
        l.loopInChanged(1, 88200);
        l.loopOutChanged(1, 176400);
        l.quickCueChanged(1, 2, 22050, true);
        const QByteArray firstGrid = gridBytes({{0, 0, 1}, {22050, 1, 0}});
        l.phaseGridChanged(1, firstGrid.constData(), firstGrid.size());
        l.phaseGridChanged(1, lastGrid.constData(), lastGrid.size());
        l.fileLoaded(1);
    });

    int reads = 0;
    float drawn = 0.0f;
    int beats = 0;
    while (!loaded) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        drawn = std::max(drawn, sampler->peakValue(0.25, 0.2501));
        beats = std::max(beats, sampler->gridMarkers().size());
        mainReads.store(++reads);
    }
    loader.join();
    QCoreApplication::processEvents();

    EXPECT_GE(reads, 100);
    EXPECT_GT(drawn, 0.0f);
    EXPECT_GE(beats, 6);
    EXPECT_TRUE(samplersOnMainThread.load());
    EXPECT_EQ(sampler->peaks(), sent);
    EXPECT_EQ(sampler->trackLength(), length);
    EXPECT_EQ(sampler->sampleRate(), 44100.0);
    EXPECT_EQ(sampler->processedPeaks(), Chunks * PeaksPerChunk);
    EXPECT_EQ(sampler->expectedPeakCount(), Chunks * PeaksPerChunk);
    EXPECT_FLOAT_EQ(sampler->maxPeak(), 0.996f);
    QList<int> grid;
    for (const BeatMarkerPtr& beat : sampler->gridMarkers())
        grid.append(beat->position);
    const int regular = length / 4;
    EXPECT_EQ(grid, QList<int>({1000 - regular, 1000, 23050, 45100, 67150, 67150 + regular}));
    EXPECT_EQ(sampler->firstAnchorPosition(), 23050);
    EXPECT_EQ(sampler->cue()->position, 4410);
    EXPECT_EQ(sampler->loopIn()->position, 88200);
    EXPECT_EQ(sampler->loopOut()->position, 176400);
    EXPECT_EQ(sampler->quickCues()[2]->position, 22050);
    // The other decks heard nothing.
    EXPECT_FALSE(rig.control->getSampler(0)->hasData());
    EXPECT_TRUE(rig.control->getSampler(0)->peaks().isEmpty());
}

} // namespace
