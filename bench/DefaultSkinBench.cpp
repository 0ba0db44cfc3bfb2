// The default skin's decks at 1920 x 1080 with Qt Quick's software renderer
// (the program's own where OpenGL is a software rasteriser), as the program
// shows them while four decks play: the master bar, four decks with their
// scrolling waveforms, the mixer and the four effects racks laid out as the
// skin lays them out (the library's place stays empty: the browser opens the
// user's library). Each frame every deck's play position advances by a 60th
// of a second and its meter moves; the frame is polished, synchronised,
// rendered and read back. Reported: mean and p95 frame time, by the clock
// and in this thread's processor time (target: mean 16.7 ms or less on one
// core).
//   taskset -c 2 build/bench/vesklin-bench --benchmark_filter=DefaultSkin

#include "BenchApplication.h"

#include "controllers/ZorletTranslatorFactory.h"
#include "qml/IScriptHost.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "qml/ZorletScriptRoot.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/MeterTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TwoStateTranslator.h"
#include "waveform/RegisterWaveformQmlTypes.h"
#include "waveform/WaveformSampler.h"
#include "waveform/WaveformViewControl.h"
#include "waveform/tools/GeneratedMarkers.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <ctime>
#include <string>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kLength = kRate * 300;

// What the skin asks of the window, without a window.
class BenchHost : public QObject, public IScriptHost
{
    Q_OBJECT
public:
    explicit BenchHost(WaveformViewControl* waveforms) : m_waveforms(waveforms) {}
    QWidget* scriptWindow() override { return nullptr; }
    QString skinDirectory() const override { return QStringLiteral(VESKLIN_SKIN_SOURCE); }
    QString dialogFolder() const override { return QString(); }
    void setDialogFolder(const QString&) override {}
    void createScriptedProperty(const QString&, const State&, bool) override {}
    DeclarativeDialog* createMessageBox(QWidget*, ZorletScriptRoot*, StateMap*, const QString&, const QString&,
                                        const QString&, const QString&, const QList<MessageBoxButton>&) override
    {
        return nullptr;
    }
    int createKeyboardState(const QString&) override { return ++m_states; }
    void destroyKeyboardState(int) override {}
    void raiseKeyboardState(int) override {}
    void resetKeyboardState(int) override {}
    QQuickWidget* createDialogView(QWidget*) override { return nullptr; }
    QObject* waveformViewControl() override { return m_waveforms; }
    QObject* waveformSampler(int deck) override { return m_waveforms->getSampler(deck); }
    QQuickWidget* declarativeView() override { return nullptr; }
    QStyle* widgetStyle() override { return nullptr; }
    void postEvent(QObject*, QEvent* event) override { delete event; }

public slots:
    // The window's slot the skin sizes it through.
    void setFixedUISize(int, int) {}

private:
    WaveformViewControl* m_waveforms;
    int m_states = 0;
};

// The decks' part of main.qml, with the skin's own components.
const char* const kScene = R"qml(
import QtQuick 2.15
import QtQuick.Layouts 1.15
Rectangle {
    width: 1920; height: 1080
    color: background.color
    readonly property real unit: Math.min(width / 1280, height / 800)
    readonly property int gap: Math.round(4 * unit)
    StateLeaf { id: background; colorPath: "/Scheme/Background" }
    MasterBar { id: bar; unit: parent.unit; x: gap; y: gap; width: parent.width - 2 * gap; height: Math.round(44 * unit) }
    Item {
        id: decks
        x: gap; y: bar.y + bar.height + gap; width: parent.width - 2 * gap; height: Math.round(344 * unit)
        readonly property int rowHeight: (height - gap) / 2
        readonly property int deckWidth: (width - mixer.width - 2 * gap) / 2
        Repeater {
            model: 4
            Deck {
                index: model.index; unit: root.unit
                x: index % 2 === 0 ? 0 : decks.width - width
                y: index < 2 ? 0 : decks.rowHeight + gap
                width: decks.deckWidth; height: decks.rowHeight
            }
        }
        Mixer { id: mixer; unit: root.unit; height: parent.height; width: Math.round(300 * root.unit)
                anchors.horizontalCenter: parent.horizontalCenter }
    }
    RowLayout {
        x: gap; y: decks.y + decks.height + gap; width: parent.width - 2 * gap; height: Math.round(84 * unit)
        spacing: gap
        Repeater { model: 4; EffectsRack { index: model.index; unit: root.unit; Layout.fillWidth: true; Layout.fillHeight: true } }
    }
    id: root
}
)qml";

// Made before the members that need the application and the types.
struct SoftwareSkinTypes
{
    SoftwareSkinTypes()
    {
        benchApplication();
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        registerQmlBridgeTypes();
        registerWaveformQmlTypes();
    }
};

struct SkinScene
{
    SkinScene()
    {
        loadPropertiesFromTextFileUnfiltered(QStringLiteral(VESKLIN_SKIN_SOURCE "/Schemes/Default.scheme"), map.get(),
                                             QString(), QStringLiteral("/Scheme/"));
        for (int d = 0; d < 4; ++d) {
            const QByteArray deck = "/Engine/Deck" + QByteArray::number(d + 1);
            map->createProperty(positions[d], deck + "/Deck/TrackPosition", makeIntegerState(0, 0, kLength), true);
            map->createProperty(plays[d], deck + "/Deck/Play", makeTwoStateState(1, 0, "Pause", "Play"), true);
            map->createProperty(meters[d], deck + "/Mixer/VolumeMeter", makeMeterState(), true);
            fillSampler(*waveforms->getSampler(d), d);
        }

        engine.rootContext()->setContextProperty(QStringLiteral("Zorlet"), &scriptRoot);
        engine.rootContext()->setContextProperty(QStringLiteral("GUI"), &host);
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl::fromLocalFile(QStringLiteral(VESKLIN_SKIN_SOURCE "/BenchScene.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
        control.initialize(nullptr);
        window.resize(1920, 1080);
        window.contentItem()->setSize(QSizeF(1920, 1080));
        root->setParentItem(window.contentItem());
        frame();
    }

    // A five-minute track with a grid, a loop, the cue and five quick cues.
    static void fillSampler(WaveformSampler& s, int deck)
    {
        addGeneratedPeaks(s, kLength, kRate, deck);
        s.createFakedPhaseGridData(22050, kLength / 22050);
        s.setLoopInMarker(kRate * 100);
        s.setLoopOutMarker(kRate * 102);
        s.setCueMarker(kRate * 99);
        for (int i = 0; i < WaveformSampler::QuickCueCount; ++i)
            s.setQuickCueMarker(i, kRate * 98 + i * kRate);
    }

    QImage frame()
    {
        control.polishItems();
        control.sync();
        return control.grab();
    }

    // Frame n of four playing decks.
    void advance(int n)
    {
        for (int d = 0; d < 4; ++d) {
            positions[d]->translator<IntegerTranslator>()->setValue(kRate * 95 + (n * kRate / 60) % (kRate * 10)
                                                                     + d * kRate);
            meters[d]->translator<MeterTranslator>()->setValue(float((n * 7 + d * 13) % 100) / 100.0f, 0, 0);
        }
    }

    SoftwareSkinTypes types;
    vyr::ref_ptr<TranslatorFactory> factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory, nullptr)};
    vyr::ref_ptr<WaveformViewControl> waveforms{new WaveformViewControl(map.get())};
    vyr::ref_ptr<Property> positions[4], plays[4], meters[4];
    BenchHost host{waveforms.get()};
    ZorletScriptRoot scriptRoot{map.get(), &host};
    QQmlEngine engine;
    QQuickRenderControl control;
    QQuickWindow window{&control};
    std::unique_ptr<QQuickItem> root;
};

// This thread's processor time in ms: on a shared machine the wall time
// also counts the waits for the core.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Mean and 95th percentile of times, in the counters name_mean_ms, name_p95_ms.
void report(benchmark::State& state, const char* name, std::vector<double> times)
{
    if (times.empty())
        return;
    double sum = 0.0;
    for (double t : times)
        sum += t;
    std::sort(times.begin(), times.end());
    state.counters[std::string(name) + "mean_ms"] = sum / double(times.size());
    state.counters[std::string(name) + "p95_ms"] =
        times[std::min(times.size() - 1, size_t(double(times.size()) * 0.95))];
}

void BM_DefaultSkinFourDecksPlaying(benchmark::State& state)
{
    SkinScene& scene = benchScene<SkinScene>();
    std::vector<double> wall, cpu;
    int n = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        const double started = threadMs();
        scene.advance(++n);
        benchmark::DoNotOptimize(scene.frame());
        cpu.push_back(threadMs() - started);
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    report(state, "", wall);
    report(state, "cpu_", cpu);
}
BENCHMARK(BM_DefaultSkinFourDecksPlaying)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

#include "DefaultSkinBench.moc"
