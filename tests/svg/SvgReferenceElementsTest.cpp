/*
 * Loads small SVG documents through the engine and checks what image, use and style elements leave
 * behind: nodes in the tree, logged warnings and rendered pixels. Most tests are tables of cases;
 * each row is put into a document body, loaded, and compared with its expected node and message.
 * Refused input must not fail the load, so these tests assert a document first and then look for
 * the absent node or the shapes drawn beside it. Cases that need real files use a fixture that
 * builds a temporary folder before each test.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgHandler.h"
#include "svg/QSvgImage.h"
#include "svg/QSvgStructureNode.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgUse.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

// Root attributes for documents with links. The xlink prefix has to be bound here, or the
// xlink:href attributes in the bodies would use an undeclared prefix.
constexpr char kXlink[] = "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\"";

// True only if the file opened and took every byte; write() returns -1 on error, which never
// equals a size. The QFile closes on return, so the content is on disk before a test loads it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The only image node of the document, or null.
QSvgImage* imageOf(QSvgTinyDocument* doc)
{
    for (QSvgNode* node : doc->renderers()) {
        // The type test must come before the cast, since static_cast checks nothing at run time.
        if (node->type() == QSvgNode::IMAGE)
            return static_cast<QSvgImage*>(node);
    }
    return nullptr;
}

// Takes the first use in the list renderers() gives, or null. It does not descend into children,
// so it suits tests whose use stands at the top level.
QSvgUse* useOf(QSvgTinyDocument* doc)
{
    for (QSvgNode* node : doc->renderers()) {
        if (node->type() == QSvgNode::USE)
            return static_cast<QSvgUse*>(node);
    }
    return nullptr;
}

// A document in a folder of its own, beside the files a test puts there.
class SvgImageFileTest : public ::testing::Test
{
protected:
    // Builds skin/img/blue.png inside the document's folder and outside.png one level above it.
    // The colours differ so that a pixel tells which file was read. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Creates both levels at once, and has to run before the writes because opening a QFile
        // does not create missing folders.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("skin/img")));
        m_skin = m_dir.filePath(QStringLiteral("skin"));
        ASSERT_TRUE(writeFile(m_skin + QStringLiteral("/img/blue.png"), pngBytes(solidImage(4, 2, Qt::blue))));
        ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("outside.png")), pngBytes(solidImage(4, 2, Qt::red))));
    }

    // Loads a document in the skin folder whose root holds an image of href.
    std::unique_ptr<QSvgTinyDocument> loadWithImage(const QString& href)
    {
        // The name is the same on every call and opening for writing truncates, so a loop may call
        // this once per case.
        const QString path = m_skin + QStringLiteral("/skin.svg");
        const QByteArray svg = svgText(QStringLiteral("<image xlink:href=\"%1\"/>").arg(href), QLatin1String(kXlink));
        if (!writeFile(path, svg))
            return nullptr;
        return std::unique_ptr<QSvgTinyDocument>(QSvgTinyDocument::load(path));
    }

    // Removed with the fixture object. googletest makes a new fixture for each test, so files
    // added by one test are not seen by another.
    QTemporaryDir m_dir;
    QString m_skin;
};

} // namespace

TEST(SvgImageElementTest, PlacementIsCutToWholePixelsAndSizesConvertTheirUnits)
{
    const QByteArray png = dataUri(pngBytes(solidImage(8, 6, Qt::green)));
    // Lengths use 90 units to the inch: 1in is 90, and 72pt is 72 x 1.25 = 90. Fractions are cut
    // toward zero, so 10.7 gives 10 and -0.5 gives 0, where rounding down would give -1.
    const struct {
        const char* attributes;
        QRect rect;
    } cases[] = {
        {"x=\"10.7\" width=\"1in\" height=\"72pt\"", QRect(10, 0, 90, 90)},
        {"x=\"-0.5\" y=\"3.9\" width=\"20\" height=\"10\"", QRect(0, 3, 20, 10)},
        {"x=\"5px\" y=\"50%\"", QRect(5, 50, 8, 6)}, // no size: the image's own
    };
    for (const auto& c : cases) {
        // Both values go into one arg() call, which substitutes in a single pass, so a percent
        // sign inside the attributes cannot be taken for a marker.
        auto doc = loadSvg(QStringLiteral("<image %1 xlink:href=\"%2\"/>")
                               .arg(QLatin1String(c.attributes), QString::fromLatin1(png)),
                           QLatin1String(kXlink));
        ASSERT_TRUE(doc);
        QSvgImage* image = imageOf(doc.get());
        ASSERT_NE(image, nullptr) << c.attributes;
        EXPECT_EQ(image->targetRect(), c.rect) << c.attributes;
        // The picture keeps its own 8 x 6 pixels even when the rectangle is 90 x 90; scaling is
        // left to drawing.
        EXPECT_EQ(image->image().size(), QSize(8, 6));
        EXPECT_EQ(image->image().format(), QImage::Format_ARGB32_Premultiplied);
    }
}

TEST(SvgImageElementTest, InlineDataNeedsBase64AndHrefAloneLoadsNothing)
{
    const QString png = QString::fromLatin1(dataUri(pngBytes(solidImage(4, 4, Qt::green))));
    // Characters outside the Base64 alphabet are skipped.
    QString broken = png;
    // "base64," is 7 characters long, so an offset of 12 puts the junk 5 characters into the
    // payload, in the middle of a group of four.
    broken.insert(broken.indexOf(QLatin1String("base64,")) + 12, QLatin1String("\n !"));
    // The last two rows fail at different steps: one lacks the base64 marker, the other has it but
    // its bytes give no image. The separate messages tell them apart.
    const struct {
        QString href;
        bool node;
        const char* message;
    } cases[] = {
        {png, true, nullptr},
        {broken, true, nullptr},
        {QStringLiteral("data:image/png,abc"), false, "Unrecognized inline image format!"},
        {QStringLiteral("data:image/png;base64,bm90IGFuIGltYWdl"), false, "couldn't create image from"},
    };
    for (const auto& c : cases) {
        // Has to exist before the load to catch its messages. A new one in each pass keeps the
        // counts of the rows apart.
        LogCapture log;
        auto doc = loadSvg(QStringLiteral("<image xlink:href=\"%1\"/>").arg(c.href), QLatin1String(kXlink));
        ASSERT_TRUE(doc);
        EXPECT_EQ(imageOf(doc.get()) != nullptr, c.node) << qPrintable(c.href.left(40));
        if (c.message) {
            EXPECT_EQ(log.count(QLatin1String(c.message)), 1) << qPrintable(log.lines().join('\n'));
        }
    }

    LogCapture log;
    // The data is the same that loads in the first row, so only the missing xlink prefix can
    // explain the absent node.
    auto doc = loadSvg(QStringLiteral("<image href=\"%1\"/>").arg(png), QLatin1String(kXlink));
    ASSERT_TRUE(doc);
    EXPECT_EQ(imageOf(doc.get()), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("couldn't create image from \"\"")), 1);
}

TEST(SvgImageElementTest, AnImageDrawsScaledIntoItsRectangle)
{
    const QString png = QString::fromLatin1(dataUri(pngBytes(solidImage(2, 2, Qt::blue))));
    auto doc = loadSvg(QStringLiteral("<image x=\"20\" y=\"30\" width=\"40\" height=\"10\" xlink:href=\"%1\"/>").arg(png),
                       QLatin1String(kXlink));
    ASSERT_TRUE(doc);
    const QImage image = render(*doc);
    EXPECT_EQ(inkBounds(image, 250), QRect(20, 30, 40, 10));
    // The middle of the rectangle: 20 + 40 / 2 and 30 + 10 / 2.
    EXPECT_EQ(image.pixelColor(40, 35), QColor(Qt::blue));
}

TEST(SvgImageElementTest, ImagesOverTheLimitsAreRefusedWithAWarning)
{
    // 20000 x 1000 is 20 million pixels. The 17 MiB are Base64 text that would decode to only
    // 12.75 MiB, so the 16 MiB limit counts the encoded text, not the decoded bytes.
    const struct {
        const char* name;
        QByteArray href;
        const char* warning;
    } cases[] = {
        {"20000 x 1000 header", dataUri(pngHeaderOnly(20000, 1000)), "over the limit of 16 megapixels"},
        {"over 16 MiB of data", "data:image/png;base64," + QByteArray(17 * 1024 * 1024, 'A'), "larger than 16 MiB"},
        {"an SVG", dataUri("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", "image/svg+xml"),
         nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        // The rect follows the image, so its red pixel shows that parsing went on after the
        // refusal.
        auto doc = loadSvg(QStringLiteral("<image xlink:href=\"%1\"/>"
                                          "<rect width=\"10\" height=\"10\" fill=\"red\"/>")
                               .arg(QString::fromLatin1(c.href)),
                           QLatin1String(kXlink));
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(imageOf(doc.get()), nullptr) << c.name;
        if (c.warning) {
            EXPECT_EQ(log.count(QLatin1String(c.warning)), 1) << c.name << qPrintable(log.lines().join('\n'));
        }
        EXPECT_EQ(render(*doc).pixelColor(5, 5), QColor(Qt::red)) << c.name;
    }
}

TEST_F(SvgImageFileTest, FilesResolveAgainstTheDocumentsFolderAndStayInside)
{
    // The link's own path is inside the skin folder; only following it reveals the target outside.
    // That is why its warning says "leads" where the plain path says "lies".
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("outside.png")), m_skin + QStringLiteral("/link.png")));
    // SVG text under a .png name: the refusal has to come from the content, not from the suffix.
    ASSERT_TRUE(writeFile(m_skin + QStringLiteral("/vector.png"),
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"));
    const struct {
        const char* href;
        bool node;
        const char* warning;
    } cases[] = {
        {"img/blue.png", true, nullptr},
        {"./img/../img/blue.png", true, nullptr},
        {"../outside.png", false, "lies outside the document's folder"},
        {"link.png", false, "leads outside the document's folder"},
        {"img", false, "is not a regular file"},
        {"vector.png", false, "which is not read"},
        {"missing.png", false, nullptr},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto doc = loadWithImage(QLatin1String(c.href));
        ASSERT_TRUE(doc) << c.href;
        QSvgImage* image = imageOf(doc.get());
        EXPECT_EQ(image != nullptr, c.node) << c.href;
        if (image) {
            EXPECT_EQ(image->image().pixelColor(0, 0), QColor(Qt::blue));
        }
        if (c.warning) {
            EXPECT_EQ(log.count(QLatin1String(c.warning)), 1) << c.href << qPrintable(log.lines().join('\n'));
        } else {
            // A missing file is no refusal, so no "not read" message may appear for it.
            EXPECT_EQ(log.count(QStringLiteral("not read")), 0) << c.href;
        }
    }
    // An absolute name leaves the folder as well.
    LogCapture log;
    auto doc = loadWithImage(m_dir.filePath(QStringLiteral("outside.png")));
    ASSERT_TRUE(doc);
    EXPECT_EQ(imageOf(doc.get()), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("lies outside the document's folder")), 1);
}

TEST_F(SvgImageFileTest, DocumentsFromBytesLookInTheWorkingDirectory)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_skin));
    auto doc = loadSvg(QStringLiteral("<image xlink:href=\"img/blue.png\"/>"), QLatin1String(kXlink));
    // The working directory belongs to the whole process. It is restored before the assertion,
    // because a failing ASSERT returns at once and would leave later tests in a folder that is
    // about to be deleted.
    QDir::setCurrent(previous);
    ASSERT_TRUE(doc);
    EXPECT_NE(imageOf(doc.get()), nullptr);
}

TEST(SvgUseElementTest, OffsetsLinksAndWarnings)
{
    // 5mm is 5 / 25.4 x 90 = 17.716535. An empty y counts as 0, and a plain href works here,
    // unlike on an image. Without the "#" no name is found, hence the two spaces in the message.
    // The element "later" does exist, but links are looked up while parsing and see only what came
    // before.
    const struct {
        const char* use;
        bool node;
        QPointF start;
        const char* warning;
    } cases[] = {
        {"<use xlink:href=\"#r\" x=\"5mm\"/>", true, QPointF(17.716535, 0), nullptr},
        {"<use xlink:href=\"#r\" x=\"3\" y=\"1in\"/>", true, QPointF(3, 90), nullptr},
        {"<use xlink:href=\"#r\" y=\"\"/>", true, QPointF(0, 0), nullptr},
        {"<use href=\"#r\" x=\"2\"/>", true, QPointF(2, 0), nullptr},
        {"<use xlink:href=\"r\"/>", false, QPointF(), "link  hasn't been detected!"},
        {"<use xlink:href=\"#later\"/>", false, QPointF(), "link later hasn't been detected!"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto doc = loadSvg(QStringLiteral("<rect id=\"r\" width=\"4\" height=\"4\"/>%1<rect id=\"later\"/>")
                               .arg(QLatin1String(c.use)),
                           QLatin1String(kXlink));
        ASSERT_TRUE(doc);
        QSvgUse* use = useOf(doc.get());
        EXPECT_EQ(use != nullptr, c.node) << c.use;
        if (use) {
            // Compares pointers: the use refers to the named node itself, not to a copy.
            EXPECT_EQ(use->link(), doc->namedNode(QStringLiteral("r")));
            EXPECT_NEAR(use->start().x(), c.start.x(), 1e-5) << c.use;
            EXPECT_NEAR(use->start().y(), c.start.y(), 1e-5) << c.use;
        }
        if (c.warning) {
            EXPECT_EQ(log.count(QLatin1String(c.warning)), 1) << c.use << qPrintable(log.lines().join('\n'));
        }
    }
}

TEST(SvgUseElementTest, AUseDrawsItsLinkMovedAndOnlyInContainers)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\"/></defs>"
                                      "<use xlink:href=\"#r\" x=\"20\" y=\"30\"/>"
                                      "<text><use xlink:href=\"#r\"/></text>"),
                       QLatin1String(kXlink));
    ASSERT_TRUE(doc);
    // The rect in defs is not drawn in its own place, and a use drawn inside the text would add
    // ink at the origin and widen these bounds.
    EXPECT_EQ(inkBounds(render(*doc)), QRect(20, 30, 10, 10));
    EXPECT_EQ(log.count(QStringLiteral("link r hasn't been detected!")), 1);
}

TEST(SvgUseElementTest, AUseOfItsOwnAncestorIsRefusedAndTheRestDrawn)
{
    LogCapture log;
    // u1 names its grandparent and u2 its direct parent, so the check has to walk the whole chain
    // of ancestors. Drawing either one would recurse without end.
    auto doc = loadSvg(QStringLiteral("<g id=\"a\"><rect width=\"10\" height=\"10\" fill=\"red\"/>"
                                      "<g id=\"b\"><use id=\"u1\" xlink:href=\"#a\"/><use id=\"u2\" xlink:href=\"#b\"/></g>"
                                      "</g>"),
                       QLatin1String(kXlink));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->elementExists(QStringLiteral("u1")));
    EXPECT_FALSE(doc->elementExists(QStringLiteral("u2")));
    EXPECT_EQ(log.count(QStringLiteral("use of its own ancestor")), 2);
    EXPECT_EQ(render(*doc).pixelColor(5, 5), QColor(Qt::red));
}

TEST(SvgUseElementTest, NestedFanOutStopsAtTheExpansionBound)
{
    // Each level uses the one below ten times: level k draws about 2 x 10^k
    // nodes, so the fifth level would pass 100 000.
    QString body = QStringLiteral("<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>");
    // Levels are written in ascending order because a use finds only elements already read.
    // Unbounded, level 10 would draw about 2 x 10^10 nodes.
    for (int level = 1; level <= 10; ++level) {
        body += QStringLiteral("<g id=\"l%1\">").arg(level);
        for (int i = 0; i < 10; ++i)
            body += QStringLiteral("<use xlink:href=\"#l%1\"/>").arg(level - 1);
        body += QStringLiteral("</g>");
    }
    body += QStringLiteral("</defs><use xlink:href=\"#l10\"/><rect width=\"10\" height=\"10\" fill=\"red\"/>");

    LogCapture log;
    QElapsedTimer timer;
    // The time covers loading and drawing together, so a slow count while parsing would fail as
    // well as a slow render.
    timer.start();
    auto doc = loadSvg(body, QLatin1String(kXlink));
    ASSERT_TRUE(doc);
    const QImage image = render(*doc);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_GT(log.count(QStringLiteral("would draw more than 100000 nodes through uses")), 0);
    // The levels below the bound are whole.
    EXPECT_EQ(doc->namedNode(QStringLiteral("l4"))->children().size(), 10);
    // One use of l4 brings about 20 000 nodes, so ten would come to about 200 000 and some of them
    // must be refused.
    EXPECT_LT(doc->namedNode(QStringLiteral("l5"))->children().size(), 10);
}

TEST(SvgStyleElementTest, OnlyACssTypeIsReadAsAStyleSheet)
{
    // The type is compared without regard to case. A missing type is not taken as CSS; the rect
    // then keeps the default black fill.
    const struct {
        const char* attributes;
        QColor fill;
    } cases[] = {
        {"type=\"text/css\"", Qt::blue},
        {"type=\"TEXT/CSS\"", Qt::blue},
        {"", Qt::black},
        {"type=\"text/plain\"", Qt::black},
    };
    for (const auto& c : cases) {
        auto doc = loadSvg(QStringLiteral("<style %1>.k { fill: blue }</style>"
                                          "<rect class=\"k\" width=\"10\" height=\"10\"/>")
                               .arg(QLatin1String(c.attributes)));
        ASSERT_TRUE(doc);
        EXPECT_EQ(render(*doc).pixelColor(5, 5), c.fill) << c.attributes;
    }
}

TEST(SvgStyleElementTest, StyleTextOverOneMebibyteIsRefusedAndTheRestDrawn)
{
    // The padding alone fills the limit, so the 17 characters of the rule push the text over it
    // whatever the constant is. With the rule in front, a sheet that was merely cut short would
    // still turn the rect blue.
    const QString big = QStringLiteral(".k { fill: blue }") + QString(QSvgHandler::kMaxStyleSheetBytes, QLatin1Char(' '));
    LogCapture log;
    // The second sheet is small and must still apply, which shows that a refusal ends with its own
    // style element.
    auto doc = loadSvg(QStringLiteral("<style type=\"text/css\">%1</style><rect class=\"k\" width=\"10\" height=\"10\"/>"
                                      "<style type=\"text/css\">.j { fill: lime }</style>"
                                      "<rect class=\"j\" x=\"20\" width=\"10\" height=\"10\"/>")
                           .arg(big));
    ASSERT_TRUE(doc);
    EXPECT_EQ(log.count(QStringLiteral("style text longer than 1 MiB")), 1);
    const QImage image = render(*doc);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    // Qt::green is full green, 0 255 0, which CSS calls lime; the CSS colour green is darker.
    EXPECT_EQ(image.pixelColor(25, 5), QColor(Qt::green));
}
