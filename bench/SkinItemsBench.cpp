// The skin items on a generated deck panel filling 1920 x 1080 (software
// raster): 3 shared SVG documents, 40 SVG items (knobs, buttons and the
// meters' sources), 4 level meters and 12 rectangles. Each frame 4 meter
// values and 2 knob rotations change. Reported: painting the changed items
// as the scene graph does (target: under 2 ms per frame), and the whole
// frame rendered and read back.
//   build/bench/vesklin-bench --benchmark_filter=SkinItems

#include "qml/DeclarativeSvgItem.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "qml/ScalableSVGMeter.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

namespace {

// Times repainting the skin items of a generated QML scene. Panel writes three SVG files to a
// temporary directory, loads the QML text from panelQml against them, hangs the result in an
// offscreen window and draws one frame, so that neither benchmark measures a cold scene. Each
// iteration then passes a rising counter to change and either paints the six touched items by hand
// or lets the render control draw the window. The object names and SVG ids written into the text
// are how the C++ side finds what it changes.
constexpr int kDecks = 4;

// The id "pointer" is the node that Panel::change rotates, so the two must be renamed together.
const QByteArray kKnobSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <defs><radialGradient id="f" cx="0.4" cy="0.35" r="0.7">
    <stop offset="0" stop-color="#8a8f99"/><stop offset="1" stop-color="#23252a"/></radialGradient></defs>
  <path d="M 16 84 A 48 48 0 1 1 84 84" fill="none" stroke="#0af" stroke-width="4" stroke-dasharray="6 4"/>
  <circle id="body" cx="50" cy="50" r="36" fill="url(#f)" stroke="#000" stroke-width="2"/>
  <rect id="pointer" x="47" y="16" width="6" height="30" rx="3" fill="#fff"/>
</svg>
)svg";

const QByteArray kButtonSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60">
  <defs><linearGradient id="b" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#5a5f69"/><stop offset="1" stop-color="#2a2d33"/></linearGradient></defs>
  <rect id="face" x="2" y="2" width="116" height="56" rx="8" fill="url(#b)" stroke="#111" stroke-width="2"/>
  <circle id="led" cx="100" cy="16" r="6" fill="#400"/>
</svg>
)svg";

// The gradient vector runs from y 1 to y 0, so its first stop lies at the bottom of the bar and
// its last at the top.
const QByteArray kBarSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="400">
  <defs><linearGradient id="m" x1="0" y1="1" x2="0" y2="0">
    <stop offset="0" stop-color="#2c6"/><stop offset="0.7" stop-color="#ec2"/><stop offset="1" stop-color="#e22"/>
  </linearGradient></defs>
  <rect id="bar" width="40" height="400" fill="url(#m)"/>
</svg>
)svg";

// Per deck (960 x 540): 3 rectangles, 2 knobs, 6 buttons, one vertical meter
// with its two sources: 4 x (2 + 6 + 2) = 40 SVG items.
QByteArray panelQml()
{
    // The bare file names are resolved against the URL that Panel gives with this text. The three
    // document ids are shared by all decks.
    QByteArray qml = "import QtQuick 2.0\nimport Zorlet 1.0\nRectangle {\n width: 1920; height: 1080; color: \"#101114\"\n"
                     " SvgDocument { id: knobArt; source: \"knob.svg\" }\n"
                     " SvgDocument { id: buttonArt; source: \"button.svg\" }\n"
                     " SvgDocument { id: barArt; source: \"bar.svg\" }\n";
    // Decks fill a grid two wide and two high: deck 3 gets x = 1 * 960 and y = 1 * 540.
    for (int d = 0; d < kDecks; ++d) {
        const int x = (d % 2) * 960;
        const int y = (d / 2) * 540;
        // Chained arg calls fill the lowest remaining marker, so %3 takes the deck number, and
        // deck 2 gets "knob2a" and "knob2b".
        qml += QStringLiteral(
                   " Item { x: %1; y: %2; width: 960; height: 540\n"
                   "  ScalableRectangle { x: 8; y: 8; width: 944; height: 524; radius: 12; color: \"#24272d\";"
                   " border.width: 2; border.color: \"#3a3d44\"; descaleBorder: true }\n"
                   "  ScalableRectangle { x: 20; y: 20; width: 920; height: 48; radius: 8; cutBottom: true;"
                   " color: \"#30343b\" }\n"
                   "  ScalableRectangle { x: 20; y: 70; width: 820; height: 120;"
                   " gradient: Gradient { GradientStop { position: 0; color: \"#1b1d21\" }"
                   " GradientStop { position: 1; color: \"#2b2e35\" } } }\n"
                   "  SvgItem { objectName: \"knob%3a\"; x: 40; y: 220; width: 140; height: 140; document: knobArt }\n"
                   "  SvgItem { objectName: \"knob%3b\"; x: 220; y: 220; width: 140; height: 140; document: knobArt }\n")
                   .arg(x)
                   .arg(y)
                   .arg(d)
                   .toUtf8();
        // Three columns by two rows: button 4 lands at x = 400 + 1 * 130 = 530 and y = 230 + 1 *
        // 80 = 310.
        for (int b = 0; b < 6; ++b)
            qml += QStringLiteral("  SvgItem { x: %1; y: %2; width: 120; height: 60; document: buttonArt }\n")
                       .arg(400 + (b % 3) * 130)
                       .arg(230 + (b / 3) * 80)
                       .toUtf8();
        // All decks sit in one QML component, where ids must be unique, hence the deck number in
        // off and on. Both sources are invisible, so the scene graph does not draw them as items
        // of their own.
        qml += QStringLiteral(
                   "  SvgItem { id: off%1; document: barArt; visible: false;"
                   " Component.onCompleted: setFillAll(\"#1c2a22\") }\n"
                   "  SvgItem { id: on%1; document: barArt; visible: false }\n"
                   "  ScalableSVGMeter { objectName: \"meter%1\"; x: 860; y: 70; width: 40; height: 440;"
                   " backGroundSVG: off%1; meterSVG: on%1; gridsize: 2; griddist: 3; gridcolor: \"#101114\" }\n"
                   " }\n")
                   .arg(d)
                   .toUtf8();
    }
    qml += "}\n";
    return qml;
}

// Made before the engine and window that need it.
struct SoftwareScene
{
    SoftwareScene()
    {
        benchApplication();
        // Qt reads the backend choice when the first scene graph is made, so this has to run
        // before any window exists.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        // Without the registration the import of Zorlet 1.0 in the panel's text would fail.
        registerQmlBridgeTypes();
    }
};

struct Panel
{
    Panel()
    {
        // Each QFile closes at the end of the call, so its content is flushed before the QML is
        // loaded.
        const auto write = [&](const char* name, const QByteArray& content) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::WriteOnly))
                f.write(content);
        };
        write("knob.svg", kKnobSvg);
        write("button.svg", kButtonSvg);
        write("bar.svg", kBarSvg);
        QQmlComponent component(&engine);
        // No panel.qml is written; the URL only serves as the base that turns "knob.svg" into a
        // path inside dir.
        component.setData(panelQml(), QUrl::fromLocalFile(dir.filePath("panel.qml")));
        root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
        // The software backend draws without an OpenGL context, so there is none to pass.
        control.initialize(nullptr);
        window.resize(1920, 1080);
        window.contentItem()->setSize(QSizeF(1920, 1080));
        // This sets the visual parent only; the unique_ptr still owns the root.
        root->setParentItem(window.contentItem());
        // Knobs are stored in the order 0a, 0b, 1a, 1b and so on, eight in all, so deck d has
        // indexes 2d and 2d + 1.
        for (int d = 0; d < kDecks; ++d) {
            meters << root->findChild<ScalableSVGMeter*>(QStringLiteral("meter%1").arg(d));
            knobs << root->findChild<DeclarativeSvgItem*>(QStringLiteral("knob%1a").arg(d))
                  << root->findChild<DeclarativeSvgItem*>(QStringLiteral("knob%1b").arg(d));
        }
        frame(); // the first: textures and meter images made
    }

    // One frame as a QQuickWidget makes it: polish, synchronise, render.
    QImage frame()
    {
        control.polishItems();
        control.sync();
        // The grab renders the synchronised scene itself, so no separate render call is needed.
        return control.grab();
    }

    // The changes of frame n: every meter moves, two knobs turn.
    void change(int n)
    {
        // Values stay within 0 to 0.99: in frame 1 the four meters get 0.07, 0.20, 0.33 and 0.46.
        // A step of 7 modulo 100 means no meter repeats its value from the frame before.
        for (int d = 0; d < kDecks; ++d)
            meters[d]->setValue(float((n * 7 + d * 13) % 100) / 100.0f);
        // With eight knobs the offset of 3 always picks two different ones: frame 6 turns knob 6
        // to 6 degrees and knob 1 to 12.
        knobs[n % knobs.size()]->setNodeRotate("pointer", n % 270, true);
        knobs[(n + 3) % knobs.size()]->setNodeRotate("pointer", (n * 2) % 270, true);
    }

    // Members are built in this order and destroyed in reverse, so the root goes before the window
    // and the engine, and the directory outlasts them.
    SoftwareScene scene;
    QTemporaryDir dir;
    QQmlEngine engine;
    QQuickRenderControl control;
    QQuickWindow window{&control};
    std::unique_ptr<QQuickItem> root;
    // Plain pointers to children of root, which owns them.
    QVector<ScalableSVGMeter*> meters;
    QVector<DeclarativeSvgItem*> knobs;
};

Panel& panel()
{
    return benchScene<Panel>();
}

// What the software scene graph does for a changed item: a fresh texture of
// its size, the painter scaled onto it, the item's paint.
void paintLikeTheSceneGraph(DevicePixelPaintedItem* item)
{
    const QSize size = item->requestedTextureSize();
    QImage texture(size, QImage::Format_ARGB32_Premultiplied);
    texture.fill(Qt::transparent);
    QPainter p(&texture);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps item units to texture pixels: a 140 unit wide knob on a 280 pixel texture would be
    // scaled by 2. The qreal cast prevents integer division, and an item that rounds to zero width
    // or height must not get here.
    p.scale(size.width() / qreal(qRound(item->width())), size.height() / qreal(qRound(item->height())));
    item->paint(&p);
}

void BM_SkinItemsChangedItems(benchmark::State& state)
{
    Panel& p = panel();
    int n = 0;
    for (auto _ : state) {
        p.change(++n);
        for (ScalableSVGMeter* m : p.meters)
            paintLikeTheSceneGraph(m);
        // The two indexes repeat those in Panel::change for the same n; if they drift apart,
        // unchanged knobs are painted.
        paintLikeTheSceneGraph(p.knobs[n % p.knobs.size()]);
        paintLikeTheSceneGraph(p.knobs[(n + 3) % p.knobs.size()]);
    }
    // Four meters and two knobs.
    state.counters["items"] = 6;
}
BENCHMARK(BM_SkinItemsChangedItems)->Unit(benchmark::kMillisecond);

void BM_SkinItemsWholeFrame(benchmark::State& state)
{
    Panel& p = panel();
    int n = 0;
    for (auto _ : state) {
        p.change(++n);
        benchmark::DoNotOptimize(p.frame());
    }
}
BENCHMARK(BM_SkinItemsWholeFrame)->Unit(benchmark::kMillisecond);

} // namespace
