// One deck's scrolling waveform painted as a playing deck paints it: 1920 x
// 200 device pixels, the position advancing by a 60th of a second a frame,
// with the beat grid, a loop, the cue and five quick cues. The whole deck's
// budget is 4 ms a frame.

#include "BenchApplication.h"

#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"
#include "waveform/tools/GeneratedMarkers.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

namespace {

void BM_DeckWaveformPlayingFrame(benchmark::State& state)
{
    benchApplication();
    constexpr int rate = 44100;
    constexpr int length = rate * 300; // a five-minute track
    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    WaveformSampler& s = *control->getSampler(0);
    addGeneratedPeaks(s, length, rate);
    s.createFakedPhaseGridData(22050, length / 22050);
    s.setLoopInMarker(rate * 100);
    s.setLoopOutMarker(rate * 102);
    s.setCueMarker(rate * 99);
    for (int i = 0; i < WaveformSampler::QuickCueCount; ++i)
        s.setQuickCueMarker(i, rate * 98 + i * rate);

    QTemporaryDir dir;
    GeneratedMarker beat(dir, "beat.svg", "#808080", 1), downbeat(dir, "down.svg", "#ffffff", 2),
        loop(dir, "loop.svg", "#00ff00", 2), cue(dir, "cue.svg", "#ff8000", 2), quick(dir, "quick.svg", "#ff0000", 2);
    PaintableWaveform item;
    item.setSize(QSizeF(1920, 200));
    item.setViewControl(control);
    item.setSampler(&s);
    item.setSecondsToDisplay(7.1f);
    item.setProperty("svgBeatMarker", QVariant::fromValue(&beat.marker));
    item.setProperty("svgDownbeatMarker", QVariant::fromValue(&downbeat.marker));
    item.setProperty("svgLoopInMarker", QVariant::fromValue(&loop.marker));
    item.setProperty("svgLoopOutMarker", QVariant::fromValue(&loop.marker));
    item.setProperty("svgCueMarker", QVariant::fromValue(&cue.marker));
    item.setProperty("svgQuickCueMarker", QVariant::fromValue(&quick.marker));
    item.setProperty("playing", true);
    item.setLoop(true);

    QImage image(1920, 200, QImage::Format_ARGB32_Premultiplied);
    int position = rate * 95;
    for (auto _ : state) {
        position += rate / 60;
        if (position > rate * 105)
            position = rate * 95;
        item.setTrackPosition(position);
        image.fill(Qt::black);
        QPainter painter(&image);
        item.paintDevicePixels(&painter);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DeckWaveformPlayingFrame)->Unit(benchmark::kMillisecond);

} // namespace
