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
// and tspan positions; radial gradients with percentages (their numbers are
// read bare); a gradient link taking more than stops and matrix; uses of
// elements further down the file; style sheets after the elements they
// select; animation; "solidColor" and "textArea" (other renderers have
// none); images of another aspect than their rectangle (stretched here,
// fitted there).

#include "tests/support/PictureDifference.h"
#include "SvgTestDocuments.h"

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
using svgtest::comparisonPattern;
using svgtest::Document;
using svgtest::kDocuments;

namespace {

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
        comparisonPattern().save(s_dir->filePath(QStringLiteral("pattern.png")), "PNG");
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
        // The test's own data folders hold no MIME database, without which
        // the other renderer cannot tell what an image file is.
        env.remove(QStringLiteral("XDG_DATA_DIRS"));
        process.setProcessEnvironment(env);
        process.start(rsvg, {QStringLiteral("--dpi-x"), QStringLiteral("90"), QStringLiteral("--dpi-y"),
                             QStringLiteral("90"), QStringLiteral("-b"), QStringLiteral("white"), QStringLiteral("-w"),
                             QString::number(size.width()), QStringLiteral("-h"), QString::number(size.height()),
                             QStringLiteral("-o"), theirsPath, input});
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        const QImage theirs(theirsPath);
        ASSERT_EQ(theirs.size(), size);

        const PictureDifference diff = comparePictures(ours, theirs, tolerance);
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
