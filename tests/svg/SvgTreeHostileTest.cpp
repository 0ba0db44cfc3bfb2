// The node-tree reader is given skins' files, outside input: hostile
// documents and seeded random mutations must load and paint in bounded time
// and memory without fault (the sanitizer stage of scripts/test runs these).

#include "SvgMutator.h"
#include "SvgTestDocuments.h"
#include "SvgTreeTestSupport.h"

#include "svg/SvgNode.h"
#include "svg/SvgUseNode.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace Zorlet;
using namespace svgtree;

namespace {

// Counts levels with the node itself included, so a leaf gives 1 and a root with one child gives
// 2. It recurses once per level and relies on the reader's depth limit to keep the stack small.
// The node must not be null.
int depthOf(const SvgNode* node)
{
    int deepest = 0;
    for (const SvgNode* child : node->childNodes())
        deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

// Counts the node and everything below it, so the root is part of the number compared with the
// element limit.
int countOf(const SvgNode* node)
{
    int n = 1;
    for (const SvgNode* child : node->childNodes())
        n += countOf(child);
    return n;
}

// Reserving the full length first avoids regrowing the buffer over many thousands of appends. Zero
// times gives an empty array.
QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// The depth must equal the limit exactly, root included, which shows that nesting is kept right up
// to the limit and cut beyond it. The rectangle after the groups is a direct child of the root, so
// finding it proves that the reader matched the skipped end tags correctly. The time budget covers
// reading and painting together.
TEST(SvgTreeHostileTest, DeepNestingSkipsTheSubtreeWithOneWarning)
{
    TreeLogCapture log;
    QElapsedTimer timer;
    timer.start();
    const int levels = 10000;
    auto doc = readTree(svgDocument(repeated("<g>", levels) + "<rect width=\"5\" height=\"5\"/>"
                                    + repeated("</g>", levels) + "<rect id=\"after\" width=\"9\" height=\"9\"/>"),
                        "deep.svg");
    ASSERT_NE(doc->root(), nullptr);
    EXPECT_EQ(depthOf(doc->root()), SvgTreeDocument::kMaxDepth);
    EXPECT_NE(doc->nodeById("after"), nullptr); // the reader carries on after the skipped subtree
    paintTree(*doc, 50, 50);
    EXPECT_LT(timer.elapsed(), svgtest::caseBudgetMs());
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("deep.svg"));
}

// The number of rectangles has to stay above kMaxElements for the limit to be reached. One warning
// for the file, not one per skipped element, keeps the log bounded as well.
TEST(SvgTreeHostileTest, ElementsPastTheLimitAreSkippedWithOneWarning)
{
    TreeLogCapture log;
    QElapsedTimer timer;
    timer.start();
    auto doc = readTree(svgDocument(repeated("<rect width=\"1\" height=\"1\" fill=\"red\"/>", 150000)), "many.svg");
    ASSERT_NE(doc->root(), nullptr);
    EXPECT_EQ(countOf(doc->root()), SvgTreeDocument::kMaxElements);
    paintTree(*doc, 50, 50);
    EXPECT_LT(timer.elapsed(), svgtest::caseBudgetMs());
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("many.svg"));
}

// Covers values that are not finite when parsed and values that become so by combination. Each
// scale(1e9) is finite, but 36 of them nested multiply to 1e324, past the largest double of about
// 1.8e308, so checking single attributes would not be enough.
TEST(SvgTreeHostileTest, NumbersBeyondFiniteNeverReachThePainter)
{
    TreeLogCapture log;
    const QImage image = paintTree(R"svg(
        <path d="M0 0 L1e999 1e999 Lnan nan L-1e999 5 Q inf 1 2 3 L 10 10" stroke="#ff0000" stroke-width="1e999"/>
        <g transform="scale(1e999) rotate(nan) translate(inf,inf)"><rect width="20" height="20" fill="#00ff00"/></g>
        <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)"><g transform="scale(1e9)">
            <rect width="1" height="1" fill="#0000ff"/>
            </g></g></g></g></g></g></g></g></g></g></g></g></g></g></g></g>
            </g></g></g></g></g></g></g></g></g></g></g></g></g></g></g></g>
            </g></g></g></g>
        <circle r="1e999" cx="nan" fill="#ff00ff"/>
        <rect x="inf" width="1e999" height="nan" fill="#ff00ff"/>
        <rect width="1e9" height="1e9" stroke="#ff00ff" stroke-width="1e9" fill="none"/>
        <rect width="10" height="10" fill="#000000"/>
    )svg", 40, 40);
    // Qt complains on its own channel about any non-finite geometry it is handed.
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join('\n').toStdString();
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black)); // what follows still draws
}

TEST(SvgTreeHostileTest, FortyMebibyteFileIsRefusedUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.svg");
    {
        // The inner block destroys the file object, which flushes and closes it before the load
        // opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The filling is 41,943,040 spaces inside a normal root, which is well-formed XML, so the
        // refusal has to come from the size and not from the content.
        file.write(svgDocument(QByteArray(40 * 1024 * 1024, ' ')));
    }
    TreeLogCapture log;
    QElapsedTimer timer;
    timer.start();
    SvgTreeDocument doc;
    EXPECT_FALSE(doc.load(path));
    EXPECT_EQ(doc.root(), nullptr);
    EXPECT_LT(timer.elapsed(), svgtest::caseBudgetMs());
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("huge.svg"));
}

// Each use points to the one before it, down to the rectangle u0. "within" points to u15 and so
// takes 16 steps to reach u0, exactly the limit, and still draws; "beyond" would need 50001. The
// latter is moved 50 to the right so that its absence can be checked apart from the red square at
// the origin.
TEST(SvgTreeHostileTest, LongUseChainDrawsNothingPastSixteen)
{
    TreeLogCapture log;
    QByteArray defs = "<defs><rect id=\"u0\" width=\"10\" height=\"10\"/>";
    const int chain = 50000;
    for (int i = 1; i <= chain; ++i)
        defs += "<use id=\"u" + QByteArray::number(i) + "\" xlink:href=\"#u" + QByteArray::number(i - 1) + "\"/>";
    defs += "</defs>";
    QElapsedTimer timer;
    timer.start();
    auto doc = readTree(svgDocument(defs + "<use id=\"within\" xlink:href=\"#u15\" fill=\"#ff0000\"/>"
                                    + "<use id=\"beyond\" xlink:href=\"#u" + QByteArray::number(chain)
                                    + "\" fill=\"#ff0000\" transform=\"translate(50,0)\"/>"),
                        "chain.svg");
    const QImage image = paintTree(*doc, 100, 100);
    EXPECT_LT(timer.elapsed(), svgtest::caseBudgetMs());
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(55, 5).alpha(), 0);
    auto* within = qobject_cast<SvgUseNode*>(doc->nodeById("within"));
    ASSERT_NE(within, nullptr);
    EXPECT_EQ(within->chainLength(), SvgUseNode::kMaxChain);
    // One warning stands for the file, although tens of thousands of its uses exceed the limit.
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().at(0).contains("chain.svg"));
}

// Twelve seeds, the eleven shared documents and the one added below, are taken in turn, so 3000
// cases give each 250 mutations. The fixed base seed makes runs repeatable, but one mutator serves
// all cases, so replay a failing case by running the loop from 0.
TEST(SvgTreeFuzzTest, SeededMutationsLoadAndPaintWithoutFault)
{
    QVector<QByteArray> seeds;
    for (const svgtest::Document& d : svgtest::kDocuments)
        seeds.append(QByteArray(d.svg));
    seeds.append(svgDocument(R"svg(<style>.a { fill: red; stroke: blue } rect {stroke-width: 3}</style>
        <defs><path id="p" d="M0 0 Q 5 5 10 0 T 20 0 C 1 2 3 4 5 6 S 7 8 9 10 Z"/></defs>
        <g class="a" transform="rotate(30, 5, 5) scale(2)"><use xlink:href="#p"/><circle r="3"/></g>)svg"));
    const quint32 baseSeed = 0x7a3e51;
    svgtest::Mutator mutator(baseSeed);
    TreeLogCapture log; // the mutations warn a lot
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < 3000; ++i) {
        const QByteArray input = mutator.mutate(seeds.at(i % seeds.size()));
        QElapsedTimer timer;
        timer.start();
        auto doc = readTree(input);
        paintTree(*doc, 24, 24, i % 2 == 0);
        // Stops at the first slow case and names its number and the seed, which together are what
        // a replay needs.
        ASSERT_LT(timer.elapsed(), svgtest::caseBudgetMs()) << "case " << i << " of seed " << baseSeed;
        // Dropping the captured warnings every 100 cases keeps them from piling up over the whole
        // run.
        if (i % 100 == 0)
            log.clear();
    }
    RecordProperty("totalMs", int(all.elapsed()));
}
