// A phase drag on the deck view reaches the deck through the engine's
// waveform feed, one request per grid the engine answers with.

#include "WaveformFeedRig.h"
#include "WaveformTestSupport.h"

#include "engine/DeckWrapper.h"
#include "engine/EngineWrapper.h"
#include "waveform/QmlWaveformWidget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>

#include <vector>

namespace {

struct PhaseDeck : DeckWrapper
{
    explicit PhaseDeck(int deck) : DeckWrapper(nullptr, deck) {}
    void offsetPhase(int32_t frames) override { offsets.push_back(int(frames)); }
    std::vector<int> offsets;
};

struct PhaseEngine : EngineWrapper
{
    DeckWrapper* deck(int index) override { return index == 0 ? &deck1 : nullptr; }
    PhaseDeck deck1{0};
};

struct StillCursor : QmlWaveformWidget::Cursor
{
    StillCursor() { QmlWaveformWidget::installCursor(this); }
    ~StillCursor() override { QmlWaveformWidget::installCursor(nullptr); }
    QPoint pos() const override { return at; }
    void setPos(QPoint p) override { at = p; }
    QPoint at;
};

QByteArray grid()
{
    QByteArray data;
    for (int p = 0, n = 0; p < 441000; p += 22050, ++n)
        data += gridBytes({{p, n, 0}});
    return data;
}

TEST(WaveformWidgetFeedTest, ShiftDragReachesTheDeckOncePerAnsweringGrid)
{
    // The feed finds the engine when it is made, as at start-up.
    WaveformFeedRig rig(false);
    vyr::ref_ptr<PhaseEngine> engine(new PhaseEngine);
    rig.listener->setEngineWrapper(engine.get());
    rig.makeFeed();
    WaveformSampler& s = *rig.control->getSampler(0);
    s.setTrackLength(441000);
    s.setSampleRate(44100.0);
    s.addWaveformData(peakBytes(QVector<float>(441000 / 256 + 1, 0.5f)));
    s.setPhaseGridData(grid());

    StillCursor cursor;
    QQuickWindow window;
    window.resize(882, 100);
    auto* item = new QmlWaveformWidget(window.contentItem());
    item->setSize(QSizeF(882, 100));
    item->setSecondsToDisplay(10);
    item->setViewControl(rig.control);
    item->setSampler(&s);
    item->setShiftPressed(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first grid came before the item: the engine's next one opens it.
    s.setPhaseGridData(grid());

    cursor.at = window.mapToGlobal(QPoint(400, 50));
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50));
    QTest::mouseMove(&window, QPoint(403, 50));
    QTest::mouseMove(&window, QPoint(404, 50));
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->deck1.offsets, std::vector<int>{1500});

    // The engine answers with a new grid through the feed (queued).
    QMetaObject::invokeMethod(&s, "setPhaseGridData", Qt::QueuedConnection, Q_ARG(QByteArray, grid()));
    QCoreApplication::processEvents();
    QTest::mouseMove(&window, QPoint(403, 50));
    QCoreApplication::processEvents();
    EXPECT_EQ(engine->deck1.offsets, (std::vector<int>{1500, 1500}));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(403, 50));
    rig.listener->setEngineWrapper(nullptr);
}

} // namespace
