// Draws test documents with our engine and with rsvg-convert (a renderer that
// follows SVG 1.1) and compares the pictures, at each document's own size and
// at twice it.
//
// Where the engine's rules differ from SVG 1.1 on purpose, the documents stay
// away from the difference: scaling each axis on its own (only same-aspect
// targets here); units that are dropped (circle, ellipse, line and path
// numbers, stroke widths, text positions and font sizes written with a unit),
// "pc" and "%" lengths; "E" in numbers, "matrix" after another transform
// entry, arc flags written without separators; attributes beating "style"
// and style sheets, a fill or stroke group replaced whole, font-family
// lists and relative size keywords; opacity on a group (it applies to each
// shape); the default plain miter join (every stroke here names its join);
// children of unknown elements; nested "svg" elements; line feeds in text
// and tspan positions.

#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using Zorlet::QSvgTinyDocument;

namespace {

struct Document
{
    const char* name;
    bool text;
    const char* svg;
};

const Document kDocuments[] = {
    {"shapes", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="150">
  <rect x="10" y="10" width="60" height="40" fill="#3a7" stroke="#123" stroke-width="3" stroke-linejoin="miter"/>
  <rect x="90" y="10" width="80" height="40" rx="10" ry="10" fill="orange"/>
  <circle cx="40" cy="95" r="30" fill="rgb(200, 40, 90)" stroke="black" stroke-width="2" stroke-linejoin="round"/>
  <ellipse cx="130" cy="95" rx="50" ry="20" fill="#00f" fill-opacity="0.6"/>
  <line x1="10" y1="140" x2="190" y2="130" stroke="purple" stroke-width="4"/>
  <polyline points="100,60 120,80 140,60 160,80 180,60" fill="none" stroke="teal" stroke-width="3" stroke-linejoin="miter"/>
  <polygon points="150,110 190,145 110,145" fill="gold" stroke="brown" stroke-width="2" stroke-linejoin="bevel"/>
</svg>)svg"},
    {"paths", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160">
  <g fill="none" stroke="black" stroke-width="2" stroke-linejoin="round">
    <path d="M 20 40 A 30 20 0 0 0 80 40" stroke="red"/>
    <path d="M 20 40 A 30 20 0 0 1 80 40" stroke="blue"/>
    <path d="M 130 40 A 40 30 0 1 0 190 40" stroke="green"/>
    <path d="M 130 40 A 40 30 30 1 1 190 40" stroke="orange"/>
    <path d="M10 100 C 30 60, 60 60, 80 100 S 130 140, 150 100"/>
    <path d="M160 100 Q 180 60 200 100 T 230 100"/>
    <path d="m10 150 h40 v-20 l20 10 z"/>
  </g>
  <path d="M 110 150 l 15 -40 l 15 40 l -38 -25 h 46 z" fill="navy" fill-rule="evenodd"/>
  <path d="M 170 150 l 15 -40 l 15 40 l -38 -25 h 46 z" fill="navy" fill-rule="nonzero"/>
</svg>)svg"},
    {"transforms", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <g transform="translate(100 100)">
    <rect x="-10" y="-10" width="20" height="20" fill="black"/>
    <g transform="rotate(30) scale(1.5 0.8)">
      <rect x="20" y="-10" width="30" height="20" fill="red"/>
      <g transform="translate(0, 40) skewX(20)">
        <rect x="0" y="0" width="30" height="20" fill="green"/>
      </g>
    </g>
    <g transform="rotate(-45 40 40) skewY(15)">
      <rect x="30" y="30" width="20" height="20" fill="blue"/>
    </g>
  </g>
  <g transform="matrix(0.8 0.2 -0.2 0.8 20 20)">
    <circle cx="20" cy="20" r="15" fill="purple"/>
  </g>
</svg>)svg"},
    {"dashes", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120">
  <g fill="none" stroke-linejoin="miter">
    <line x1="10" y1="15" x2="190" y2="15" stroke="black" stroke-width="2" stroke-dasharray="10 5"/>
    <line x1="10" y1="35" x2="190" y2="35" stroke="black" stroke-width="4" stroke-dasharray="12 4 4 4"/>
    <line x1="10" y1="55" x2="190" y2="55" stroke="black" stroke-width="3" stroke-dasharray="9" stroke-dashoffset="4"/>
    <line x1="10" y1="75" x2="190" y2="75" stroke="black" stroke-width="1" stroke-dasharray="6 2"/>
    <rect x="10" y="88" width="180" height="24" stroke="blue" stroke-width="2" stroke-dasharray="15 6"/>
  </g>
</svg>)svg"},
    {"caps-joins", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="220" height="160">
  <g stroke="black" stroke-width="12" fill="none">
    <line x1="20" y1="20" x2="80" y2="20" stroke-linecap="butt"/>
    <line x1="20" y1="50" x2="80" y2="50" stroke-linecap="round"/>
    <line x1="20" y1="80" x2="80" y2="80" stroke-linecap="square"/>
    <polyline points="110,40 140,10 170,40" stroke-linejoin="miter"/>
    <polyline points="110,80 140,50 170,80" stroke-linejoin="round"/>
    <polyline points="110,120 140,90 170,120" stroke-linejoin="bevel"/>
    <polyline points="20,150 100,130 20,115" stroke-linejoin="miter" stroke-miterlimit="2"/>
    <polyline points="190,150 210,100 200,150" stroke-linejoin="miter" stroke-miterlimit="10" stroke-width="4"/>
  </g>
</svg>)svg"},
    {"paint", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120" viewBox="0 0 80 60">
  <rect width="80" height="60" fill="#eef"/>
  <g color="#c60">
    <rect x="5" y="5" width="30" height="20" fill="currentColor" stroke="#036" stroke-width="2" stroke-opacity="0.5" stroke-linejoin="miter"/>
  </g>
  <circle cx="55" cy="20" r="12" fill="red" opacity="0.4"/>
  <rect x="5" y="32" width="70" height="22" style="fill: #9c3; stroke: black; stroke-width: 1.5; stroke-linejoin: round"/>
  <ellipse cx="40" cy="43" rx="15" ry="6" fill="white" fill-opacity="0.7" visibility="visible"/>
  <rect x="60" y="5" width="10" height="10" fill="black" visibility="hidden"/>
  <rect x="60" y="5" width="10" height="10" fill="black" display="none"/>
</svg>)svg"},
    {"text", true, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="140">
  <g font-family="DejaVu Sans Condensed">
    <text x="10" y="30" font-size="24" fill="black">Vesklin deck A</text>
    <text x="230" y="60" font-size="18" fill="#a00" text-anchor="end">Tempo 128.00</text>
    <text x="120" y="90" font-size="16" text-anchor="middle" fill="navy">Sync <tspan fill="green">Master</tspan> Cue</text>
    <text x="10" y="125" font-size="12" fill="#333">The quick brown fox jumps over the dog</text>
  </g>
</svg>)svg"},
};

struct Difference
{
    double meanFraction;   // mean absolute difference over all channels, of full scale
    double withinFraction; // pixels whose every channel is within the tolerance
};

Difference compare(const QImage& a, const QImage& b, int tolerance)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    qint64 within = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qAbs(qRed(p[col]) - qRed(q[col]));
            const int dg = qAbs(qGreen(p[col]) - qGreen(q[col]));
            const int db = qAbs(qBlue(p[col]) - qBlue(q[col]));
            sum += dr + dg + db;
            if (qMax(dr, qMax(dg, db)) <= tolerance)
                ++within;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {sum / (pixels * 3 * 255), within / pixels};
}

class SvgRenderComparisonTest : public ::testing::TestWithParam<Document>
{
protected:
    static void SetUpTestSuite()
    {
        s_dir.reset(new QTemporaryDir);
        // The bundled font for both renderers: ours through the font
        // database, rsvg-convert through a fontconfig file naming only it.
        const QString fontDir = s_dir->filePath(QStringLiteral("fonts"));
        QDir().mkpath(fontDir);
        const QString font = fontDir + QStringLiteral("/DejaVuSansCondensed.ttf");
        QFile::copy(QStringLiteral(VESKLIN_BUNDLED_FONT), font);
        s_fontLoaded = QFontDatabase::addApplicationFont(font) >= 0;
        QFile conf(s_dir->filePath(QStringLiteral("fonts.conf")));
        if (conf.open(QIODevice::WriteOnly)) {
            conf.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                      "<fontconfig><dir>%1</dir><cachedir>%2</cachedir></fontconfig>\n")
                           .arg(fontDir, s_dir->filePath(QStringLiteral("fccache")))
                           .toUtf8());
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static bool s_fontLoaded;
};

std::unique_ptr<QTemporaryDir> SvgRenderComparisonTest::s_dir;
bool SvgRenderComparisonTest::s_fontLoaded = false;

// Where the pictures of a failed comparison are kept.
QString keptFolder()
{
    const QByteArray env = qgetenv("VESKLIN_SVG_COMPARE_DIR");
    const QString dir = env.isEmpty() ? QDir::current().filePath(QStringLiteral("svg-compare-failures"))
                                      : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

TEST_P(SvgRenderComparisonTest, MatchesAnSvgRendererAtOneAndTwiceTheSize)
{
    const Document& d = GetParam();
    const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (rsvg.isEmpty())
        GTEST_SKIP() << "rsvg-convert is not installed (librsvg2-bin, scripts/install-deps installs it)";
    ASSERT_TRUE(s_fontLoaded);

    const QString name = QString::fromLatin1(d.name);
    const QString input = s_dir->filePath(name + QStringLiteral(".svg"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(d.svg);
    }
    std::unique_ptr<QSvgTinyDocument> doc(QSvgTinyDocument::load(input));
    ASSERT_TRUE(doc);

    const int tolerance = d.text ? 32 : 16;
    const double maxMean = d.text ? 0.03 : 0.02;
    const double minWithin = d.text ? 0.95 : 0.99;

    for (int scale = 1; scale <= 2; ++scale) {
        const QSize size = doc->size() * scale;
        QImage ours(size, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::white);
        QPainter p(&ours);
        doc->draw(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        p.end();

        const QString theirsPath = s_dir->filePath(QStringLiteral("%1-%2x-rsvg.png").arg(name).arg(scale));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FONTCONFIG_FILE"), s_dir->filePath(QStringLiteral("fonts.conf")));
        process.setProcessEnvironment(env);
        process.start(rsvg, {QStringLiteral("--dpi-x"), QStringLiteral("90"), QStringLiteral("--dpi-y"),
                             QStringLiteral("90"), QStringLiteral("-b"), QStringLiteral("white"), QStringLiteral("-w"),
                             QString::number(size.width()), QStringLiteral("-h"), QString::number(size.height()),
                             QStringLiteral("-o"), theirsPath, input});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        const QImage theirs(theirsPath);
        ASSERT_EQ(theirs.size(), size);

        const Difference diff = compare(ours, theirs, tolerance);
        const bool pass = diff.meanFraction < maxMean && diff.withinFraction >= minWithin;
        if (!pass) {
            const QString kept = keptFolder();
            ours.save(QStringLiteral("%1/%2-%3x-ours.png").arg(kept, name).arg(scale));
            theirs.save(QStringLiteral("%1/%2-%3x-rsvg.png").arg(kept, name).arg(scale));
            ADD_FAILURE() << qPrintable(name) << " at " << scale << "x: mean difference "
                          << diff.meanFraction * 100 << " %, " << diff.withinFraction * 100
                          << " % of pixels within " << tolerance << " levels; both pictures kept in "
                          << qPrintable(kept);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, SvgRenderComparisonTest, ::testing::ValuesIn(kDocuments),
                         [](const ::testing::TestParamInfo<Document>& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return n;
                         });

} // namespace
