// Beat-grid edits seen on the deck waveform, with the engine root built as
// the program builds it (its waveform feed between the decks and the view's
// samplers): an edit of the grid reaches the deck's sampler, and a phase
// drag on the waveform item goes on step after step, each step waiting for
// the grid that the engine sends back.

#include "ClickTrackEngine.h"
#include "EventLoopWait.h"

#include "app/ZorletEngine.h"
#include "engine/AudioStreamingBuffer.h"
#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/EngineWrapper.h"
#include "engine/SignalPath.h"
#include "engine/TimeStretchableAudioSource.h"
#include "resources/BuiltinResources.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

constexpr int BeatFrames = 22050;   // 120 BPM at 44.1 kHz

// Where the pointer is, as the test says.
struct TestCursor : QmlWaveformWidget::Cursor
{
    TestCursor() { QmlWaveformWidget::installCursor(this); }
    ~TestCursor() override { QmlWaveformWidget::installCursor(nullptr); }
    QPoint pos() const override { return at; }
    void setPos(QPoint p) override { at = p; }
    QPoint at;
};

class WaveformGridEditTest : public ClickTrackEngineTest
{
protected:
    void SetUp() override
    {
        view = new WaveformViewControl(map.get());
        startEngine(view.get());
        sampler = view->getSampler(0);
        ASSERT_TRUE(sampler);
    }

    // The sampler's first downbeat at or after frame 100000, and the frames
    // to the beat after it; -1 without them.
    int downbeatAfter100000() const
    {
        for (const BeatMarkerPtr& m : sampler->gridMarkers())
            if (m->position >= 100000 && m->downbeat)
                return m->position;
        return -1;
    }
    int beatLength() const
    {
        const QList<BeatMarkerPtr>& grid = sampler->gridMarkers();
        for (int i = 0; i + 1 < grid.size(); ++i)
            if (grid[i]->position >= 100000)
                return grid[i + 1]->position - grid[i]->position;
        return -1;
    }
    bool gridShows(int downbeat, int beat = BeatFrames)
    {
        return waitFor([&] { return downbeatAfter100000() == downbeat && beatLength() == beat; }, 5000);
    }

    vyr::ref_ptr<WaveformViewControl> view;
    WaveformSampler* sampler = nullptr;
};

TEST_F(WaveformGridEditTest, EveryGridEditOfTheDeckReachesItsSampler)
{
    DeckWrapper* deck = engine->engineWrapper()->deck(0);
    ASSERT_TRUE(deck);
    // Bars of 88200 frames from frame 0.
    deck->setGridData(nullptr, 900);
    ASSERT_TRUE(gridShows(2 * 88200)) << downbeatAfter100000();

    struct Step
    {
        const char* what;
        std::function<void()> edit;
        int downbeat;   // the first downbeat after frame 100000 afterwards
        int beat;
    };
    const Step steps[] = {
        {"phase offset", [&] { deck->offsetPhase(1000); }, 2 * 88200 + 1000, BeatFrames},
        {"a beat forward, phase only", [&] { deck->offsetForward(true); }, 88200 + 1000 + BeatFrames, BeatFrames},
        {"a beat back, phase only", [&] { deck->offsetBackward(true); }, 2 * 88200 + 1000, BeatFrames},
        {"a new tempo", [&] { deck->setTempo(100.0, 0, false); }, -2, 26460},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.edit();
        if (s.downbeat == -2)
            EXPECT_TRUE(waitFor([&] { return beatLength() == s.beat; }, 5000)) << beatLength();
        else
            EXPECT_TRUE(gridShows(s.downbeat, s.beat)) << downbeatAfter100000() << " " << beatLength();
    }
}

TEST_F(WaveformGridEditTest, TwoPhaseDragsInARowBothMoveTheGrid)
{
    TestCursor cursor;
    QQuickWindow window;
    auto* item = new QmlWaveformWidget(window.contentItem());
    window.resize(882, 100);
    item->setSize(QSizeF(882, 100));
    item->setSecondsToDisplay(10);   // 500 frames a pixel
    item->setViewControl(view);
    item->setSampler(sampler);
    item->setTrackPosition(5 * BeatFrames);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy offsets(view.get(), &WaveformViewControl::offsetPhaseChanged);
    // The grid the item starts from.
    engine->engineWrapper()->deck(0)->setGridData(nullptr, 900);
    ASSERT_TRUE(gridShows(2 * 88200));
    item->setShiftPressed(true);
    const auto at = [](int x) { return QPoint(x, 50); };
    const auto move = [&](int x) {
        cursor.at = window.mapToGlobal(at(x));
        QTest::mouseMove(&window, at(x));
    };

    cursor.at = window.mapToGlobal(at(400));
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, at(400));
    // Each step is measured from the press point, where the pointer was put
    // back: 3 pixels (1500 frames), then 4 (2000 frames).
    const struct
    {
        int x, downbeat;
    } steps[] = {{403, 2 * 88200 + 1500}, {404, 2 * 88200 + 3500}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.x);
        const int sent = offsets.size();
        move(step.x);
        ASSERT_EQ(offsets.size(), sent + 1) << "the drag waits for a grid that does not come";
        ASSERT_TRUE(gridShows(step.downbeat)) << downbeatAfter100000();
    }
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, at(404));
}

} // namespace
