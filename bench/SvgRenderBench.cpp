// The SVG engine on a generated skin-like drawing of about 300 nodes
// (transformed groups, gradient rounded rectangles, knobs, dashed arcs, 12
// texts, 20 uses, class rules): loading it, and one 1920 x 1080 frame through
// the renderer and through a view with 20 per-node overrides (target: under
// 10 ms per frame on one core).
//   build/bench/vesklin-bench --benchmark_filter=Svg

#include "svg/QSvgRenderer.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgItem.h"

#include "BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <memory>

namespace {

// Measures the SVG engine on one generated document, which skin builds once and all three
// benchmarks share. The load benchmark parses it in every iteration; the two frame benchmarks
// parse it before the loop, draw one frame through warmFrame and then repaint that same image.
// Clearing the image and starting and ending a painter are part of each measured frame. The
// override benchmark looks nodes up by the ids that skinDocument writes, so the patterns in both
// places must agree.
constexpr int kDecks = 4;
constexpr int kKnobsPerDeck = 5;
constexpr int kButtonsPerDeck = 10;
constexpr int kMeterBarsPerDeck = 40;

QByteArray skinDocument()
{
    QByteArray svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
 width="1920" height="1080" viewBox="0 0 1920 1080">
<style type="text/css">
  .panel { fill: url(#panelFill); stroke: #222; stroke-width: 2 }
  .button { fill: url(#buttonFill); stroke: #111; stroke-width: 1.5 }
  .label { fill: #ddd; font-family: DejaVu Sans; font-size: 16px }
  .meter { fill: #2c6 }
  .arc { fill: none; stroke: #0af; stroke-width: 4; stroke-dasharray: 6 4 }
  .tick { stroke: #999; stroke-width: 2 }
</style>
<defs>
  <linearGradient id="panelFill" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#3a3d44"/><stop offset="1" stop-color="#1b1d21"/>
  </linearGradient>
  <linearGradient id="buttonFill" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#5a5f69"/><stop offset="0.5" stop-color="#3b3f46"/>
    <stop offset="1" stop-color="#2a2d33"/>
  </linearGradient>
  <radialGradient id="knobFill" cx="0.4" cy="0.35" r="0.7">
    <stop offset="0" stop-color="#8a8f99"/><stop offset="1" stop-color="#23252a"/>
  </radialGradient>
  <g id="knob">
    <path class="arc" d="M -34 20 A 40 40 0 1 1 34 20"/>
    <circle r="28" fill="url(#knobFill)" stroke="#000" stroke-width="2"/>
    <rect x="-2" y="-26" width="4" height="14" rx="2" fill="#fff"/>
)svg";
    // The text above stops inside the knob group, so these ticks become its children, and the
    // group and defs are closed afterwards. Eight ticks span 270 degrees with integer division: i
    // = 1 gives -135 + 38 = -97, i = 7 gives 135.
    for (int i = 0; i < 8; ++i)
        svg += QStringLiteral("    <line class=\"tick\" x1=\"0\" y1=\"-44\" x2=\"0\" y2=\"-38\" transform=\"rotate(%1)\"/>\n")
                   .arg(-135 + i * 270 / 7)
                   .toUtf8();
    svg += "  </g>\n</defs>\n<rect width=\"1920\" height=\"1080\" fill=\"#101114\"/>\n";

    for (int deck = 0; deck < kDecks; ++deck) {
        // Two columns and two rows: deck 3 starts at 970, 550, and its 930 x 510 panel ends at
        // 1900, 1060, which leaves a margin of 20 on the right and bottom.
        const int x = 20 + (deck % 2) * 950;
        const int y = 20 + (deck / 2) * 530;
        svg += QStringLiteral("<g id=\"deck%1\" transform=\"translate(%2 %3)\">\n").arg(deck).arg(x).arg(y).toUtf8();
        svg += "  <rect class=\"panel\" width=\"930\" height=\"510\" rx=\"12\" ry=\"12\"/>\n";
        // The single arg fills both %1 markers. The visible number starts at 1, while the ids
        // count from 0.
        svg += QStringLiteral("  <text class=\"label\" x=\"24\" y=\"40\">Deck %1</text>\n"
                              "  <text class=\"label\" x=\"700\" y=\"40\">128.00 BPM</text>\n"
                              "  <text class=\"label\" x=\"24\" y=\"490\">Artist - Title of track %1</text>\n")
                   .arg(deck + 1)
                   .toUtf8();
        for (int k = 0; k < kKnobsPerDeck; ++k) {
            // The knob group is drawn around its own origin, so x and y here are the knob's centre
            // within the deck: 90, 210, 330, 450 and 570.
            svg += QStringLiteral("  <use id=\"knob%1_%2\" xlink:href=\"#knob\" x=\"%3\" y=\"130\"/>\n")
                       .arg(deck)
                       .arg(k)
                       .arg(90 + k * 120)
                       .toUtf8();
        }
        svg += "  <g transform=\"translate(24 220)\">\n";
        for (int b = 0; b < kButtonsPerDeck; ++b) {
            // A step of 88 for a width of 76 leaves gaps of 12; the last button ends at 9 * 88 +
            // 76 = 868.
            svg += QStringLiteral("    <rect id=\"button%1_%2\" class=\"button\" x=\"%3\" width=\"76\" height=\"48\" "
                                  "rx=\"6\" ry=\"6\"/>\n")
                       .arg(deck)
                       .arg(b)
                       .arg(b * 88)
                       .toUtf8();
        }
        svg += "  </g>\n  <g transform=\"translate(24 300) scale(1 0.8)\">\n";
        for (int m = 0; m < kMeterBarsPerDeck; ++m) {
            // Top and height always add up to 170, so all bars stand on one base line: bar 10 has
            // y = 160 - 70 = 90 and height 10 + 70 = 80.
            svg += QStringLiteral("    <rect class=\"meter\" x=\"%1\" y=\"%2\" width=\"18\" height=\"%3\"/>\n")
                       .arg(m * 22)
                       .arg(160 - (m * 7) % 150)
                       .arg(10 + (m * 7) % 150)
                       .toUtf8();
        }
        svg += "  </g>\n</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

const QByteArray& skin()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const QByteArray document = skinDocument();
    return document;
}

// A frame to draw into, after one drawing that is not timed: the first one
// loads the fonts and lays the texts out.
template <typename Draw>
QImage warmFrame(Draw draw)
{
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    draw(&p, image);
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

void BM_SvgSkinLoad(benchmark::State& state)
{
    benchApplication();
    int nodes = 0;
    for (auto _ : state) {
        std::unique_ptr<Zorlet::QSvgTinyDocument> doc(Zorlet::QSvgTinyDocument::load(skin()));
        // A failed load gives a null document, which is reported as 0 nodes.
        nodes = doc ? doc->allNodes().size() : 0;
        benchmark::DoNotOptimize(doc.get());
    }
    state.counters["nodes"] = nodes;
}
BENCHMARK(BM_SvgSkinLoad)->Unit(benchmark::kMillisecond);

void BM_SvgSkinRendererFrame(benchmark::State& state)
{
    benchApplication();
    Zorlet::QSvgRenderer renderer(skin());
    QImage image = warmFrame([&](QPainter* p, const QImage&) { renderer.render(p); });
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        renderer.render(&p);
    }
}
BENCHMARK(BM_SvgSkinRendererFrame)->Unit(benchmark::kMillisecond);

void BM_SvgSkinItemFrameWith20Overrides(benchmark::State& state)
{
    benchApplication();
    std::unique_ptr<Zorlet::QSvgTinyDocument> doc(Zorlet::QSvgTinyDocument::load(skin()));
    // The item gets a plain pointer while doc keeps ownership; doc is declared first and so
    // outlives it.
    Zorlet::SvgItem item(doc.get());
    int overrides = 0;
    for (int deck = 0; deck < kDecks; ++deck) {
        // Fills in deck and index: on deck 2, index 1 of the button pattern gives "button2_1".
        const auto node = [&](const char* pattern, int index) {
            return doc->namedNode(QString::fromLatin1(pattern).arg(deck).arg(index));
        };
        item.setFill(node("button%1_%2", 0), QColor(0, 200, 80));
        item.setFill(node("button%1_%2", 1), QColor(230, 120, 0));
        item.setStrokeFill(node("button%1_%2", 2), Qt::white);
        // QTransform applies the last call first: the knob's centre moves to the origin, turns
        // there and moves back. The numbers 90 and 130 are the position skinDocument gives knob 0,
        // and must follow it if that changes. Deck 2 turns by 30 + 2 * 20 = 70 degrees.
        item.setTransform(node("knob%1_%2", 0), QTransform().translate(90, 130).rotate(30 + deck * 20).translate(-90, -130));
        item.setOpacity(node("knob%1_%2", 4), 0.5);
        // Five for each of the four decks gives the 20 in the benchmark's name; keep the count in
        // step with the calls above.
        overrides += 5;
    }
    const auto draw = [&](QPainter* p, const QImage& image) {
        item.render(p, QRectF(0, 0, image.width(), image.height()));
    };
    // The untimed frame uses the same draw as the loop, overrides included.
    QImage image = warmFrame(draw);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        draw(&p, image);
    }
    state.counters["overrides"] = overrides;
}
BENCHMARK(BM_SvgSkinItemFrameWith20Overrides)->Unit(benchmark::kMillisecond);

} // namespace
