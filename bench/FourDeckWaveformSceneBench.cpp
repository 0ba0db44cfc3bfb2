// Four playing decks as a skin shows them: a 1920 x 1080 QML scene on the
// offscreen platform with the software scene graph, each deck a scrolling
// waveform (1920 x 180) over its track overview (1920 x 60), each reading a
// sampler of a four-minute track with a beat grid, anchors, a loop, the cue
// and five quick cues. One frame advances every position by a 60th of a
// second and renders the window. Budgets: 4 ms a deck (waveform and
// overview), 16.7 ms a frame (60 frames a second).
//
//   build/bench/vesklin-bench --benchmark_filter=FourDeck

#include "BenchApplication.h"

#include "waveform/QmlWaveformOverviewWidget.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/RegisterWaveformQmlTypes.h"
#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"
#include "waveform/tools/GeneratedMarkers.h"

#include <benchmark/benchmark.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

constexpr int kDecks = 4;
constexpr int kRate = 44100;
constexpr int kLength = kRate * 240;

void fillTrack(WaveformSampler& s, int deck)
{
    s.newFile();
    addGeneratedPeaks(s, kLength, kRate, deck);
    // 124 beats a minute with an anchor every 64 beats.
    const int beat = kRate * 60 / 124;
    QByteArray grid;
    for (int p = 0, n = 0; p < kLength; p += beat, ++n) {
        const int32_t triplet[3] = {p, n, n % 64 == 0 ? 1 : 0};
        grid.append(reinterpret_cast<const char*>(triplet), int(sizeof triplet));
    }
    s.setPhaseGridData(grid);
    s.setLoopInMarker(kRate * 60);
    s.setLoopOutMarker(kRate * 60 + 8 * beat);
    s.switchLoop();
    s.setCueMarker(kRate * 30);
    for (int i = 0; i < WaveformSampler::QuickCueCount; ++i)
        s.setQuickCueMarker(i, kRate * (40 + 35 * i));
}

// One column of deck view and overview per deck, written out (objects a
// Repeater makes are not the root's children, so they could not be found).
QByteArray sceneSource()
{
    QByteArray qml = "import QtQuick 2.0\nimport Zorlet 1.0\n"
                     "Rectangle { width: 1920; height: 1080; color: '#101010'\n"
                     "  Column {\n";
    for (int d = 0; d < kDecks; ++d) {
        const QByteArray n = QByteArray::number(d);
        qml += "    QmlWaveformWidget { objectName: 'deck" + n + "'; width: 1920; height: 180\n"
               "      playing: true; loop: true; drawMirrored: true; secondsToDisplay: 7.1\n"
               "      backgroundBrushColor: '#000000'; waveformPenColor: '#00c8ff'; nowLinePenColor: 'white' }\n"
               "    QmlWaveformOverviewWidget { objectName: 'overview" + n + "'; width: 1920; height: 60\n"
               "      playing: true; waveformRemainingPenColor: '#00c8ff'; waveformElapsedPenColor: '#406070'\n"
               "      waveformElapsedLoopPenColor: '#40a040'; waveformBordersPenColor: '#303030'\n"
               "      nowLinePenColor: 'white'; nowLinePenWidth: 2; loopMarkerPenColor: '#00ff00'\n"
               "      cueMarkerPenColor: '#ff8000'; tempoAnchorsPenColor: '#ffff00'\n"
               "      quickCueMarkerFontColor: 'white'; quickCueMarkerFont.pixelSize: 9 }\n";
    }
    qml += "  }\n}\n";
    return qml;
}

void BM_FourDeckWaveformSceneFrame(benchmark::State& state)
{
    benchApplication();
    // Once, before the first window: a later request only earns a warning.
    static const bool softwareScene = [] {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        registerWaveformQmlTypes();
        return true;
    }();
    benchmark::DoNotOptimize(softwareScene);

    vyr::ref_ptr<WaveformViewControl> control(new WaveformViewControl(nullptr));
    for (int d = 0; d < kDecks; ++d)
        fillTrack(*control->getSampler(d), d);

    QTemporaryDir dir;
    GeneratedMarker beat(dir, "beat.svg", "#808080", 1), downbeat(dir, "down.svg", "#ffffff", 2),
        loop(dir, "loop.svg", "#00ff00", 2), cue(dir, "cue.svg", "#ff8000", 2), quick(dir, "quick.svg", "#ff0000", 2);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(sceneSource(), QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* scene = qobject_cast<QQuickItem*>(root.get());
    if (!scene) {
        state.SkipWithError(component.errorString().toUtf8().constData());
        return;
    }
    QQuickWindow window;
    window.resize(1920, 1080);
    scene->setParentItem(window.contentItem());

    QmlWaveformWidget* decks[kDecks];
    QmlWaveformOverviewWidget* overviews[kDecks];
    for (int d = 0; d < kDecks; ++d) {
        decks[d] = root->findChild<QmlWaveformWidget*>(QStringLiteral("deck%1").arg(d));
        overviews[d] = root->findChild<QmlWaveformOverviewWidget*>(QStringLiteral("overview%1").arg(d));
        if (!decks[d] || !overviews[d]) {
            state.SkipWithError("scene without its decks");
            return;
        }
        WaveformSampler* s = control->getSampler(d);
        decks[d]->setViewControl(control);
        decks[d]->setSampler(s);
        decks[d]->setProperty("svgBeatMarker", QVariant::fromValue(&beat.marker));
        decks[d]->setProperty("svgDownbeatMarker", QVariant::fromValue(&downbeat.marker));
        decks[d]->setProperty("svgLoopInMarker", QVariant::fromValue(&loop.marker));
        decks[d]->setProperty("svgLoopOutMarker", QVariant::fromValue(&loop.marker));
        decks[d]->setProperty("svgCueMarker", QVariant::fromValue(&cue.marker));
        decks[d]->setProperty("svgQuickCueMarker", QVariant::fromValue(&quick.marker));
        overviews[d]->setSampler(s);
        overviews[d]->setSvgQuickCueMarker(&quick.marker);
    }
    window.show();

    int positions[kDecks];
    for (int d = 0; d < kDecks; ++d)
        positions[d] = kRate * (20 + 50 * d);
    auto frame = [&] {
        for (int d = 0; d < kDecks; ++d) {
            positions[d] += kRate / 60;
            if (positions[d] >= kLength)
                positions[d] = 0;
            decks[d]->setTrackPosition(positions[d]);
            overviews[d]->setTrackPosition(positions[d]);
        }
        return window.grabWindow();
    };
    frame(); // the first frame builds the caches and the scene graph

    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QImage image = frame();
        benchmark::DoNotOptimize(image.constBits());
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double frames = double(state.iterations());
    // A deck's share of the frame: its waveform and overview painted and
    // its part of the window composed.
    state.counters["ms_per_frame"] = total / frames;
    state.counters["ms_per_deck"] = total / frames / kDecks;
}
BENCHMARK(BM_FourDeckWaveformSceneFrame)->Unit(benchmark::kMillisecond);

} // namespace
