// Skins are outside input. These tests feed the parser hostile documents and
// thousands of seeded random mutations of real ones, then draw what loads:
// nothing may crash, hang or read out of bounds (the sanitizer stage of
// scripts/test runs them with AddressSanitizer and UndefinedBehaviorSanitizer).

#include "SvgMutator.h"
#include "SvgTestDocuments.h"
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgHandler.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>

#include <memory>
#include <random>

using namespace Zorlet;
using namespace svgtest;

namespace {

// What the parse logged above debug level (its thousands of lines are
// captured rather than printed).
int warningCount(const LogCapture& log)
{
    return log.lines().size() - log.count(QtDebugMsg);
}

// Reading many mebibytes of XML takes its own time, in proportion.
qint64 caseBudgetMs(const QByteArray& input)
{
    return svgtest::caseBudgetMs() * (1 + input.size() / (4 * 1024 * 1024));
}

// Loads and draws at 64 x 64; the drawing, or a null image when the
// document was refused.
QImage loadAndDraw(const QByteArray& data)
{
    std::unique_ptr<QSvgTinyDocument> doc(QSvgTinyDocument::load(data));
    if (!doc)
        return QImage();
    QImage image = transparentImage(64, 64);
    QPainter p(&image);
    doc->draw(&p, QRectF(0, 0, 64, 64));
    p.end();
    return image;
}

// The valid part of every hostile seed: a red square over the top-left
// quarter of a 64 x 64 picture.
const char kValidPart[] = "<rect x=\"0\" y=\"0\" width=\"32\" height=\"32\" fill=\"red\"/>";

QByteArray hostile(const QByteArray& rootAttributes, const QByteArray& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + rootAttributes + ">" + body + kValidPart + "</svg>";
}

struct Seed
{
    const char* name;
    QByteArray data;
};

QVector<Seed> hostileSeeds()
{
    const QByteArray size = "width=\"64\" height=\"64\"";
    QByteArray deep;
    for (int i = 0; i < 10000; ++i)
        deep += "<g>";
    deep += "<circle r=\"100\" fill=\"blue\"/>";
    for (int i = 0; i < 10000; ++i)
        deep += "</g>";

    const QByteArray xlink = size + " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    // Ten levels, each using the one below ten times: 10^10 nodes if
    // nothing stopped it.
    QByteArray fanOut = "<defs><rect id=\"l0\" width=\"1\" height=\"1\" fill=\"blue\"/>";
    for (int level = 1; level <= 10; ++level) {
        fanOut += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i)
            fanOut += "<use xlink:href=\"#l" + QByteArray::number(level - 1) + "\"/>";
        fanOut += "</g>";
    }
    fanOut += "</defs><use xlink:href=\"#l10\"/>";

    return {
        {"nesting 10 000 deep", hostile(size, deep)},
        {"use inside its target", hostile(xlink, "<g id=\"t\"><circle r=\"5\" fill=\"blue\"/>"
                                                 "<g><use xlink:href=\"#t\" x=\"1\"/></g></g>")},
        {"ten levels of ten uses", hostile(xlink, fanOut)},
        {"gradients linking each other", hostile(xlink, "<linearGradient id=\"a\" xlink:href=\"#b\"/>"
                                                        "<linearGradient id=\"b\" xlink:href=\"#a\"/>"
                                                        "<rect x=\"40\" width=\"9\" height=\"9\" fill=\"url(#a)\"/>"
                                                        "<rect x=\"50\" width=\"9\" height=\"9\" fill=\"url(#b)\"/>")},
        {"20 000 x 1 000 image", hostile(xlink, "<image width=\"64\" height=\"64\" xlink:href=\""
                                                    + dataUri(pngHeaderOnly(20000, 1000)) + "\"/>")},
        {"20 MiB data URI", hostile(xlink, "<image width=\"64\" height=\"64\" xlink:href=\"data:image/png;base64,"
                                               + QByteArray(20 * 1024 * 1024, 'A') + "\"/>")},
        {"1e999", hostile(size, "<rect width=\"1e999\" height=\"5\" fill=\"blue\"/>"
                                "<circle cx=\"1e999\" r=\"-1e999\" fill=\"blue\"/>"
                                "<path d=\"M 0 0 L 1e999 1e999\" stroke=\"blue\" stroke-width=\"1e999\"/>"
                                "<g transform=\"scale(1e999)\" opacity=\"1e999\"/>"
                                "<polygon points=\"0,0 1e999,3 5,5\"/>")},
        {"broken path data", hostile(size, "<path d=\"M 40 40 L 64 40 L 64 64 Z q 1 2 3 x 9 9 A 1 1\" fill=\"#00f\"/>"
                                           "<path d=\"M,,,--..ee 1e1e1 ZZZ\"/><path d=\"@@@\"/>"
                                           "<path d=\"M 0 0 A 1e-300 1e-300 0 1 1 5 5 a 0 0 0 0 0 3 3\"/>")},
        {"width 1e12", hostile("width=\"1e12\" height=\"1e12\" viewBox=\"0 0 64 64\"", "")},
    };
}


} // namespace

TEST(SvgParserHostileTest, EachHostileSeedWarnsAndWhatIsValidStillDraws)
{
    for (const Seed& seed : hostileSeeds()) {
        LogCapture warnings;
        QElapsedTimer timer;
        timer.start();
        const QImage image = loadAndDraw(seed.data);
        EXPECT_LT(timer.elapsed(), caseBudgetMs(seed.data)) << seed.name;
        EXPECT_GT(warningCount(warnings), 0) << seed.name;
        ASSERT_FALSE(image.isNull()) << seed.name;
        // The red square is there (what the seed adds around it may draw or
        // not).
        EXPECT_EQ(image.pixelColor(8, 8), QColor(Qt::red)) << seed.name;
        EXPECT_EQ(image.pixelColor(24, 24), QColor(Qt::red)) << seed.name;
    }
}

TEST(SvgParserHostileTest, FortyMebibytesAreRefusedWithAWarning)
{
    QByteArray big = hostile("width=\"64\" height=\"64\"", QByteArray());
    big.insert(big.indexOf('>') + 1, QByteArray(40 * 1024 * 1024, ' '));
    LogCapture warnings;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(loadAndDraw(big).isNull());
    EXPECT_LT(timer.elapsed(), caseBudgetMs());
    EXPECT_EQ(warningCount(warnings), 1);
}

TEST(SvgParserHostileTest, AnEntityBombIsRefused)
{
    QByteArray dtd = "<!DOCTYPE svg [<!ENTITY a0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        dtd += QStringLiteral("<!ENTITY a%1 \"&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;&a%2;\">").arg(i).arg(i - 1).toUtf8();
    dtd += "]>";
    const QByteArray bomb = dtd + hostile("width=\"64\" height=\"64\"", "<text>&a9;</text>");
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(loadAndDraw(bomb).isNull());
    EXPECT_LT(timer.elapsed(), caseBudgetMs());
}

TEST(SvgParserFuzzTest, SeededMutationsLoadAndDrawWithoutFault)
{
    QVector<QByteArray> seeds;
    for (const Document& d : kDocuments)
        seeds.append(QByteArray(d.svg));
    // The seeds of many mebibytes take their turn in the hostile test: here
    // they would only spend the loop's time on copying.
    for (const Seed& s : hostileSeeds()) {
        if (s.data.size() < 1024 * 1024)
            seeds.append(s.data);
    }

    const quint32 baseSeed = 0x5e5c1a;
    const int cases = 3000;
    Mutator mutator(baseSeed);
    LogCapture warnings;
    qint64 slowest = 0;
    int slowestCase = -1;
    int loaded = 0;
    for (int i = 0; i < cases; ++i) {
        const QByteArray input = mutator.mutate(seeds.at(i % seeds.size()));
        QElapsedTimer timer;
        timer.start();
        if (!loadAndDraw(input).isNull())
            ++loaded;
        const qint64 ms = timer.elapsed();
        if (ms > slowest) {
            slowest = ms;
            slowestCase = i;
        }
    }
    RecordProperty("loaded", loaded);
    RecordProperty("slowest_ms", int(slowest));
    EXPECT_LT(slowest, caseBudgetMs()) << "case " << slowestCase << " of seed " << baseSeed;
    // Most mutations leave a readable document: the loop reaches the drawing.
    EXPECT_GT(loaded, cases / 5);
}
