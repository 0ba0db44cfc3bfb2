/*
 * Checks how SVG text becomes a document: which elements are accepted, how lengths and geometry
 * are read, where the size limits cut in, and how style sheets beside the file are matched. The
 * tests load from text, from a caller's XML reader or from files in a temporary folder, then look
 * up nodes by id and compare their values. Warnings are part of the expected result, so many tests
 * hold a LogCapture during the load and count messages. The style sheet fixture at the end writes
 * a sheet and a document into one folder, because sheets are looked up relative to the document's
 * file.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgCircle.h"
#include "svg/QSvgEllipse.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgLine.h"
#include "svg/QSvgPolygon.h"
#include "svg/QSvgPolyline.h"
#include "svg/QSvgRect.h"
#include "svg/QSvgText.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTspan.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace Zorlet;
using namespace svgtest;

namespace {

// Looks up a node by id and casts it without checking, so T must be the class that the element
// builds. A missing id fails the test but does not stop it, and the caller then gets null.
template <typename T>
T* nodeOf(const std::unique_ptr<QSvgTinyDocument>& doc, const char* id)
{
    QSvgNode* node = doc->namedNode(QString::fromLatin1(id));
    EXPECT_NE(node, nullptr) << id;
    return static_cast<T*>(node);
}

// Flattens a text's spans for comparison. A null entry in the span list stands for a line break
// and is written as "<br>".
QStringList spanTexts(const QSvgText* text)
{
    QStringList out;
    for (const QSvgTspan* span : text->tspans())
        out << (span ? span->text() : QStringLiteral("<br>"));
    return out;
}

// Succeeds when all the bytes were written. The file is closed on return, so its content can be
// loaded straight away.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// The root's name is compared with its case, so "SVG" is refused. Malformed XML gives no document
// at all, rather than the part read before the error.
TEST(QSvgHandlerTest, OnlyARootNamedSvgMakesADocument)
{
    EXPECT_EQ(QSvgTinyDocument::load(QByteArray("<g/>")), nullptr);
    EXPECT_EQ(QSvgTinyDocument::load(QByteArray("<SVG/>")), nullptr);
    EXPECT_EQ(QSvgTinyDocument::load(QByteArray("<svg><rect></svg>")), nullptr); // malformed
    std::unique_ptr<QSvgTinyDocument> doc(QSvgTinyDocument::load(QByteArray("<svg/>")));
    EXPECT_NE(doc, nullptr);
}

// The rectangle inside the unknown foo hangs directly under the document, while the loose text
// "lost" leaves no trace. Within a text element, the content of a is kept as a span of its own,
// whereas that of the unknown bar is dropped.
TEST(QSvgHandlerTest, UnknownElementsPassTheirChildrenOnAndDropTheirText)
{
    auto doc = loadSvg(QStringLiteral("<foo>lost<rect id=\"r\" width=\"10\" height=\"10\"/></foo>"
                                      "<text id=\"t\">Hello <a>World</a><bar>gone</bar></text>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->namedNode(QStringLiteral("r"))->parent(), doc.get());
    EXPECT_EQ(spanTexts(nodeOf<QSvgText>(doc, "t")), QStringList({"Hello ", "World"}));
}

// Three children are refused: the rectangle under the text gives the first message, while the
// tspan inside a tspan and the circle inside a rectangle give the second, hence its count of 2.
// Refused nodes have no id in the document, and their parents stay intact, as the span "x" shows.
TEST(QSvgHandlerTest, NodesUnderNodesThatTakeNoSuchChildAreRefusedWithAWarning)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<text id=\"t\"><rect id=\"a\"/><tspan id=\"s\">x<tspan id=\"b\"/></tspan></text>"
                                      "<rect id=\"r\"><circle id=\"c\"/></rect>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(log.count(QStringLiteral("'text' or 'textArea' element contains invalid element type.")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Could not add child element to parent element because the types are "
                                       "incorrect.")),
              2);
    for (const char* id : {"a", "b", "c"})
        EXPECT_FALSE(doc->elementExists(QString::fromLatin1(id))) << id;
    EXPECT_TRUE(doc->namedNode(QStringLiteral("r"))->children().isEmpty());
    EXPECT_EQ(spanTexts(nodeOf<QSvgText>(doc, "t")), QStringList({"x"}));
}

// A shape takes no children, so the group and all it holds stay out of the id table and the node
// list. The inner rectangle is 100 x 100 and red, so it would show at once if it were drawn; the
// ink is the outer rectangle's single pixel.
TEST(QSvgHandlerTest, AGroupUnderAShapeIsBuiltButNeverDrawnOrRegistered)
{
    auto doc = loadSvg(QStringLiteral("<rect id=\"r\" width=\"1\" height=\"1\">"
                                      "<g id=\"g\"><rect id=\"inner\" width=\"100\" height=\"100\" fill=\"red\"/></g>"
                                      "</rect>"));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->elementExists(QStringLiteral("g")));
    EXPECT_FALSE(doc->elementExists(QStringLiteral("inner")));
    EXPECT_EQ(doc->allNodes().size(), 1);
    EXPECT_EQ(inkBounds(render(*doc)), QRect(0, 0, 1, 1));
}

// The mode passes through the middle group, which has no attribute of its own, down to the text
// and its tspan. It ends with the group that set it, so the last text is back at the default. An
// invalid value warns and counts as the default.
TEST(QSvgHandlerTest, XmlSpaceIsInheritedAndABadValueWarns)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<g xml:space=\"preserve\"><g><text id=\"p\"> a <tspan id=\"s\"/></text></g></g>"
                                      "<g xml:space=\"bogus\"><text id=\"d\"/></g><text id=\"n\"/>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(nodeOf<QSvgText>(doc, "p")->whitespaceMode(), QSvgTspan::Preserve);
    // Entry 0 is the loose text " a ", entry 1 the tspan.
    EXPECT_EQ(nodeOf<QSvgText>(doc, "p")->tspans().value(1)->whitespaceMode(), QSvgTspan::Preserve);
    EXPECT_EQ(nodeOf<QSvgText>(doc, "d")->whitespaceMode(), QSvgTspan::Default);
    EXPECT_EQ(nodeOf<QSvgText>(doc, "n")->whitespaceMode(), QSvgTspan::Default);
    EXPECT_EQ(log.count(QStringLiteral("\"bogus\" is an invalid value for attribute xml:space. Valid values are "
                                       "\"preserve\" and \"default\".")),
              1);
}

// A tbreak works inside a textArea, where it splits the text, and fails inside a group with the
// one warning expected here. The desc, title and metadata elements pass without a message.
TEST(QSvgHandlerTest, UtilElementsSucceedOrSayWhichFailed)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<textArea id=\"t\" width=\"50\">one<tbreak/>two</textArea>"
                                      "<g><tbreak/><desc>about</desc><title>t</title><metadata/></g>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(spanTexts(nodeOf<QSvgText>(doc, "t")), QStringList({"one", "<br>", "two"}));
    EXPECT_EQ(log.lines(), QStringList({"Problem parsing tbreak"}));
}

// The loader may read no further than the closing svg tag, because the rest of the stream belongs
// to the caller. It starts on root, not on svg, and has to move forward to the svg element itself.
TEST(QSvgHandlerTest, ACallersReaderIsLeftAfterTheSvgEndTag)
{
    const QByteArray text = "<root><svg width=\"10\" height=\"10\"><rect width=\"1\" height=\"1\"/></svg>"
                            "<after/></root>";
    QXmlStreamReader reader(text);
    reader.readNext(); // start of document
    reader.readNext(); // <root>
    ASSERT_EQ(reader.name(), QLatin1String("root"));
    std::unique_ptr<QSvgTinyDocument> doc(QSvgTinyDocument::load(&reader));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->size(), QSize(10, 10));
    // One step from the svg end tag reaches the next element; if the loader had read ahead,
    // "after" would already be gone.
    reader.readNext();
    EXPECT_TRUE(reader.isStartElement());
    EXPECT_EQ(reader.name(), QLatin1String("after"));
}

// Millimetres are converted at 90 units per inch: 100 / 25.4 x 90 = 354.33, cut to 354 in the size
// but kept whole in the view box. Points keep their number in the size, 100, while the view box
// counts 1.25 units for each, 125. A view box with three numbers or an infinite one is ignored and
// the size takes its place; a side that counts as absent is taken from the view box in turn.
TEST(QSvgHandlerTest, RootSizeAndViewBox)
{
    const struct {
        const char* attributes;
        QSize size;
        QRectF viewBox;
    } cases[] = {
        {"width=\"200\" height=\"100\"", {200, 100}, {0, 0, 200, 100}},
        {"width=\"100mm\" height=\"50mm\"", {354, 177}, {0, 0, 354.3307, 177.16535}},
        {"width=\"100pt\" height=\"50pt\"", {100, 50}, {0, 0, 125, 62.5}},
        {"width=\"100%\" height=\"100%\"", {100, 100}, {0, 0, 100, 100}},
        {"width=\"10\" height=\"10\" viewBox=\"0 0 100 50\"", {10, 10}, {0, 0, 100, 50}},
        {"width=\"10\" height=\"10\" viewBox=\"0,0,100,50\"", {10, 10}, {0, 0, 100, 50}},
        {"width=\"10\" height=\"10\" viewBox=\"0, 0\t100\n50\"", {10, 10}, {0, 0, 100, 50}},
        {"width=\"10\" height=\"20\" viewBox=\"0 0 100\"", {10, 20}, {0, 0, 10, 20}},
        // Sides beyond 32767 or out of range count as absent.
        {"width=\"1e12\" height=\"50\" viewBox=\"0 0 40 50\"", {40, 50}, {0, 0, 40, 50}},
        {"width=\"40000\" height=\"50\" viewBox=\"0 0 40 50\"", {40, 50}, {0, 0, 40, 50}},
        {"viewBox=\"0 0 1e999 5\" width=\"8\" height=\"9\"", {8, 9}, {0, 0, 8, 9}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto doc = loadSvg(QString(), QString::fromLatin1(c.attributes));
        ASSERT_TRUE(doc) << c.attributes;
        EXPECT_EQ(doc->size(), c.size) << c.attributes;
        // The sides are compared with a tolerance because the millimetre values in the table are
        // rounded. The corner is exact.
        EXPECT_NEAR(doc->viewBox().width(), c.viewBox.width(), 1e-6) << c.attributes;
        EXPECT_NEAR(doc->viewBox().height(), c.viewBox.height(), 1e-6) << c.attributes;
        EXPECT_EQ(doc->viewBox().topLeft(), c.viewBox.topLeft()) << c.attributes;
    }

    // Neither size nor view box: the content's bounds.
    auto bare = loadSvg(QStringLiteral("<rect x=\"5\" y=\"5\" width=\"20\" height=\"10\"/>"), QString());
    EXPECT_EQ(bare->viewBox(), QRectF(5, 5, 20, 10));
}

// Units are honoured in some places and dropped in others, and the values below pin down which.
TEST(QSvgHandlerTest, ShapeGeometry)
{
    auto doc = loadSvg(QStringLiteral(
        "<circle id=\"c\" cx=\"10\" cy=\"10\" r=\"5mm\"/><circle id=\"c0\" cx=\"3\" cy=\"4\"/>"
        "<ellipse id=\"e\" rx=\"5\" ry=\"3\"/>"
        "<line id=\"l\" x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/>"
        "<polygon id=\"pg\" points=\"10,20 30,40 50\"/><polyline id=\"pl\" points=\"x\"/>"
        "<rect id=\"in\" width=\"1in\" height=\"72pt\"/>"
        "<text id=\"t\" x=\"10px\" y=\"2in\">a</text><textArea id=\"ta\" width=\"auto\" height=\"40\"/>"));
    ASSERT_TRUE(doc);
    // The "mm" of the radius is ignored: 5 is taken as plain units, giving a box from 5 to 15
    // about the centre (10, 10).
    EXPECT_EQ(nodeOf<QSvgCircle>(doc, "c")->rect(), QRectF(5, 5, 10, 10));
    // Without a radius the circle still exists, as an empty box at its centre.
    EXPECT_EQ(nodeOf<QSvgCircle>(doc, "c0")->rect(), QRectF(3, 4, 0, 0));
    EXPECT_EQ(nodeOf<QSvgEllipse>(doc, "e")->rect(), QRectF(-5, -3, 10, 6));
    EXPECT_EQ(nodeOf<QSvgLine>(doc, "l")->line(), QLineF(1, 2, 3, 4));
    // The fifth number has no partner and is dropped, so two points remain.
    EXPECT_EQ(nodeOf<QSvgPolygon>(doc, "pg")->polygon(), QPolygonF(QVector<QPointF>{QPointF(10, 20), QPointF(30, 40)}));
    EXPECT_TRUE(nodeOf<QSvgPolyline>(doc, "pl")->polyline().isEmpty());
    // Here units do count: one inch and 72 points are both 90 units.
    EXPECT_EQ(nodeOf<QSvgRect>(doc, "in")->rect(), QRectF(0, 0, 90, 90));
    // A text position drops its unit as a circle's radius does, so "2in" is 2.
    EXPECT_EQ(nodeOf<QSvgText>(doc, "t")->position(), QPointF(10, 2));
    EXPECT_EQ(nodeOf<QSvgText>(doc, "ta")->type(), QSvgNode::TEXTAREA);
    // A width of "auto" is stored as 0.
    EXPECT_EQ(nodeOf<QSvgText>(doc, "ta")->textArea(), QSizeF(0, 40));
}

// Each corner value is the radius as a percentage of half the side, capped at 100. For 100 x 20
// with rx 30, x is 30 / 50 = 60 and y is 30 / 10, capped at 100. For 100 x 50 with rx 10 and ry 5,
// both come to 20, from 10 / 50 and 5 / 25.
TEST(QSvgHandlerTest, RectCornersAreRelativeToTheHalfSides)
{
    const struct {
        const char* attributes;
        QPointF corners;
    } cases[] = {
        // A radius given alone stands for both and each side limits its copy.
        {"width=\"100\" height=\"20\" rx=\"30\"", {60, 100}},
        {"width=\"100\" height=\"50\" rx=\"80\"", {100, 100}},
        {"width=\"20\" height=\"100\" rx=\"30\"", {100, 60}},
        {"width=\"100\" height=\"20\" ry=\"30\"", {60, 100}},
        {"width=\"100\" height=\"50\" ry=\"10\"", {20, 40}},
        {"width=\"100\" height=\"50\" rx=\"10\" ry=\"5\"", {20, 20}},
        {"width=\"0\" height=\"50\" rx=\"10\"", {0, 0}}, // a zero side: square corners
        {"width=\"100\" height=\"50\"", {0, 0}},
    };
    for (const auto& c : cases) {
        auto doc = loadSvg(QStringLiteral("<rect id=\"r\" %1/>").arg(QLatin1String(c.attributes)));
        EXPECT_EQ(nodeOf<QSvgRect>(doc, "r")->radius(), c.corners) << c.attributes;
    }
}

// The 300 nested groups pass the limit of 256, so the rectangle inside them is lost. The handler
// must still match up the end tags of what it skips, or the sibling after the groups would be lost
// as well.
TEST(QSvgHandlerTest, NestingPastTheLimitSkipsThatSubtreeAndSaysWhere)
{
    QString body;
    for (int i = 0; i < 300; ++i)
        body += QStringLiteral("<g>");
    body += QStringLiteral("<rect id=\"deep\" width=\"5\" height=\"5\"/>");
    for (int i = 0; i < 300; ++i)
        body += QStringLiteral("</g>");
    body += QStringLiteral("\n<rect id=\"kept\" width=\"5\" height=\"5\"/>");

    QTemporaryDir dir;
    // Loaded from a file because the warning is expected to name its path.
    const QString path = dir.filePath(QStringLiteral("deep.svg"));
    ASSERT_TRUE(writeFile(path, svgText(body)));
    LogCapture log;
    std::unique_ptr<QSvgTinyDocument> doc(QSvgTinyDocument::load(path));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->elementExists(QStringLiteral("deep")));
    EXPECT_TRUE(doc->elementExists(QStringLiteral("kept")));
    // One message stands for the whole skipped subtree, not one for each level. The assertion also
    // guards first() below against an empty list.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first(), QStringLiteral("SVG file \"%1\", line 1, element \"g\": nested deeper than 256 "
                                                  "elements; skipped with its content")
                                       .arg(path));
}

TEST(QSvgHandlerTest, ElementsPastTheLimitAreSkipped)
{
    QString body;
    // Each element takes 7 characters, so 10 for each is enough to build the string without
    // growing it.
    body.reserve(QSvgHandler::kMaxElements * 10);
    for (int i = 0; i < QSvgHandler::kMaxElements + 10; ++i)
        body += QStringLiteral("<line/>");
    LogCapture log;
    auto doc = loadSvg(body);
    ASSERT_TRUE(doc);
    // The elements past the limit leave no nodes, and one warning covers them all.
    EXPECT_EQ(doc->renderers().size(), QSvgHandler::kMaxElements - 1); // the root is one
    EXPECT_EQ(log.count(QStringLiteral("more than 100000 elements")), 1);
}

// The limit holds for each span separately: the text and its tspan are both cut at the full
// length, and each gives a warning. The "&more" after the tspan must add neither a third span nor
// a third warning.
TEST(QSvgHandlerTest, TextPastTheLimitIsCut)
{
    LogCapture log;
    const QString longText(QSvgHandler::kMaxTextLength + 100, QLatin1Char('x'));
    auto doc = loadSvg(QStringLiteral("<text id=\"t\" xml:space=\"preserve\">%1<tspan>%1</tspan>&amp;more</text>")
                           .arg(longText));
    ASSERT_TRUE(doc);
    const QSvgText* text = nodeOf<QSvgText>(doc, "t");
    ASSERT_EQ(text->tspans().size(), 2);
    EXPECT_EQ(text->tspans().at(0)->text().size(), QSvgHandler::kMaxTextLength);
    EXPECT_EQ(text->tspans().at(1)->text().size(), QSvgHandler::kMaxTextLength);
    EXPECT_EQ(log.count(QStringLiteral("text longer than 65536 characters")), 2);
}

// Each of the 150 refused circles causes one warning. The first 100 are logged and a closing line
// counts the other 50, which makes 101 lines.
TEST(QSvgHandlerTest, WarningsStopAtAHundredAndTheRestAreCounted)
{
    QString body;
    for (int i = 0; i < 150; ++i)
        body += QStringLiteral("<rect><circle/></rect>");
    LogCapture log;
    auto doc = loadSvg(body);
    ASSERT_TRUE(doc);
    EXPECT_EQ(log.lines().size(), 101);
    EXPECT_EQ(log.lines().last(), QStringLiteral("SVG data: 50 more warnings not shown"));
}

TEST(QSvgHandlerTest, InputOverTheLimitIsRefusedUnread)
{
    // The padding alone is as long as the limit, so the tags around it push the input over. The
    // content is well formed and would load if it were shorter.
    const QByteArray big = "<svg xmlns=\"http://www.w3.org/2000/svg\">"
        + QByteArray(QSvgHandler::kMaxInputBytes, ' ') + "<rect width=\"5\" height=\"5\"/></svg>";
    LogCapture log;
    EXPECT_EQ(QSvgTinyDocument::load(big), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("over the limit of 32 MiB")), 1);

    // A caller's reader over data has no device to ask: it stops at the
    // limit.
    QXmlStreamReader reader(big);
    EXPECT_EQ(QSvgTinyDocument::load(&reader), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("over the limit of 32 MiB")), 2);

    QBuffer sequential; // a buffer is not sequential, so the size is asked
    sequential.setData(big);
    ASSERT_TRUE(sequential.open(QIODevice::ReadOnly));
    // Uses the handler directly to show the state after a refusal: ok() is false and there is no
    // document to collect.
    QSvgHandler handler(&sequential);
    EXPECT_FALSE(handler.ok());
    EXPECT_EQ(handler.document(), nullptr);
}

TEST(QSvgHandlerTest, FileLoadingSaysWhyItFailed)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.svg"));
    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    const QString gzipped = dir.filePath(QStringLiteral("packed.svgz"));
    ASSERT_TRUE(writeFile(broken, "<svg>\n<rect>\n</svg>"));
    // The compressed file is not unpacked; its bytes go to the XML reader and fail there like any
    // unreadable file.
    ASSERT_TRUE(writeFile(gzipped, QByteArray::fromHex("1f8b0800000000000003b329ce4bb7d3b70300")));

    LogCapture log;
    EXPECT_EQ(QSvgTinyDocument::load(missing), nullptr);
    EXPECT_EQ(QSvgTinyDocument::load(broken), nullptr);
    EXPECT_EQ(QSvgTinyDocument::load(gzipped), nullptr);
    // One message for each load, in the order of the calls, which the indexes below rely on.
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.lines().at(0).startsWith(QStringLiteral("Cannot open file '%1', because: ").arg(missing)));
    EXPECT_TRUE(log.lines().at(1).startsWith(QStringLiteral("Cannot read file '%1', because: ").arg(broken)));
    EXPECT_TRUE(log.lines().at(1).endsWith(QStringLiteral("(line 3)")));
    EXPECT_TRUE(log.lines().at(2).startsWith(QStringLiteral("Cannot read file '%1'").arg(gzipped)));
}

// Style sheets named by the document, matched against its nodes.
class QSvgStyleSheetTest : public ::testing::Test
{
protected:
    // A failed assertion in SetUp() keeps the test body from running, so no test works without its
    // folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Writes the sheet and a document that names it into the same folder, then loads the document
    // by its path, which gives relative references a base. sheet.css is written even when href
    // names another file, and both files are overwritten on each call, so a test may call this in
    // a loop.
    std::unique_ptr<QSvgTinyDocument> loadWithSheet(const QByteArray& css, const QString& body,
                                                    const QString& href = QStringLiteral("sheet.css"))
    {
        EXPECT_TRUE(writeFile(m_dir.filePath(QStringLiteral("sheet.css")), css));
        const QByteArray text = "<?xml-stylesheet type=\"text/css\" href=\"" + href.toUtf8() + "\"?>"
            + svgText(body);
        const QString path = m_dir.filePath(QStringLiteral("doc.svg"));
        EXPECT_TRUE(writeFile(path, text));
        return std::unique_ptr<QSvgTinyDocument>(QSvgTinyDocument::load(path));
    }

    // Returns an invalid colour when the node has no fill style, so isValid() tells whether a rule
    // or an attribute set one. The id must exist, as the node is not checked.
    static QColor fill(const std::unique_ptr<QSvgTinyDocument>& doc, const char* id)
    {
        const QSvgFillStyle* f = doc->namedNode(QString::fromLatin1(id))->styleSet().fill;
        return f ? f->qbrush().color() : QColor();
    }

    QTemporaryDir m_dir;
};

// Element names in selectors match whatever their case. The child selector also shows that the
// root takes part as a parent. For textArea, two rules in different spelling both reach the same
// element, one giving the fill and the other the stroke.
TEST_F(QSvgStyleSheetTest, TypeSelectorsMatchTheirElementInAnyCase)
{
    for (const char* css : {"circle { fill: red }", "CIRCLE { fill: red }", "svg > Circle { fill: red }"}) {
        auto doc = loadWithSheet(css, QStringLiteral("<circle id=\"c\" r=\"5\"/><rect id=\"r\"/>"));
        ASSERT_TRUE(doc) << css;
        EXPECT_EQ(fill(doc, "c"), QColor(Qt::red)) << css;
        EXPECT_FALSE(fill(doc, "r").isValid()) << css;
    }
    auto area = loadWithSheet("textarea { fill: red } textArea { stroke: blue }",
                              QStringLiteral("<textArea id=\"t\"/>"));
    EXPECT_EQ(fill(area, "t"), QColor(Qt::red));
    EXPECT_NE(area->namedNode(QStringLiteral("t"))->styleSet().stroke.get(), nullptr);
}

// An xml:id serves as an id, and a class matches anywhere in the list, here as the second word of
// "cold hot". The rule for [fill] sets a stroke width, so a match on the last rectangle would give
// it a stroke style; finding none shows that the rule did not apply.
TEST_F(QSvgStyleSheetTest, IdClassAndAttributeSelectors)
{
    auto doc = loadWithSheet("#knob { fill: red } .hot { fill: lime } [class] { stroke: blue } "
                             "[fill] { stroke-width: 7 }",
                             QStringLiteral("<rect xml:id=\"knob\"/><rect id=\"c\" class=\"cold hot\"/>"
                                            "<rect id=\"f\" fill=\"black\"/>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(fill(doc, "knob"), QColor(Qt::red));
    // The CSS colour lime is full green, which is what Qt::green means; the CSS green is darker.
    EXPECT_EQ(fill(doc, "c"), QColor(Qt::green));
    EXPECT_NE(doc->namedNode(QStringLiteral("c"))->styleSet().stroke.get(), nullptr);
    // Selectors see only id and class: a fill attribute is invisible to them.
    EXPECT_EQ(doc->namedNode(QStringLiteral("f"))->styleSet().stroke.get(), nullptr);
}

// The rectangle "top" is not in a group, so the child rule misses it. The circle "first" has no
// sibling before it, while "after" directly follows a rectangle and matches.
TEST_F(QSvgStyleSheetTest, ChildAndSiblingSelectorsSeeTheStructure)
{
    auto doc = loadWithSheet("g > rect { fill: red } rect + circle { fill: lime } tspan { fill: blue }",
                             QStringLiteral("<rect id=\"top\"/><g><circle id=\"first\"/><rect id=\"inner\"/>"
                                            "<circle id=\"after\"/></g>"
                                            "<text><tspan id=\"s\">x</tspan></text>"));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(fill(doc, "top").isValid());
    EXPECT_EQ(fill(doc, "inner"), QColor(Qt::red));
    EXPECT_FALSE(fill(doc, "first").isValid());
    EXPECT_EQ(fill(doc, "after"), QColor(Qt::green));
    // A tspan is found through its text's span list, not the id table.
    const QSvgText* text = static_cast<const QSvgText*>(doc->renderers().last());
    ASSERT_EQ(text->tspans().size(), 1);
    EXPECT_EQ(text->tspans().first()->styleSet().fill->qbrush().color(), QColor(Qt::blue));
}

// Styles are replaced by type and not merged value by value. The fill attribute brings a new fill
// style, so the sheet's opacity of 0.5 goes along with its red. The stroke is another type and
// keeps the sheet's width of 3.
TEST_F(QSvgStyleSheetTest, OwnAttributesReplaceASheetsStyleOfTheSameTypeWhole)
{
    auto doc = loadWithSheet("rect { fill: red; fill-opacity: 0.5; stroke: blue; stroke-width: 3 }",
                             QStringLiteral("<rect id=\"r\" fill=\"lime\"/>"));
    ASSERT_TRUE(doc);
    const QSvgStyleSet& styles = doc->namedNode(QStringLiteral("r"))->styleSet();
    EXPECT_EQ(styles.fill->qbrush().color(), QColor(Qt::green));
    EXPECT_FALSE(styles.fill->isFillOpacitySet());
    EXPECT_DOUBLE_EQ(styles.stroke->qpen().widthF(), 3);
}

// Values from a sheet are read like attributes of the same name: "none" gives a pen without a
// brush, a comma list becomes a dash pattern, and a reference to a missing id is reported by its
// name.
TEST_F(QSvgStyleSheetTest, SheetValuesBecomeAttributeText)
{
    LogCapture log;
    auto doc = loadWithSheet("#a { fill: rgb(0, 0, 255); stroke: none } #b { fill: url(#nowhere) } "
                             "#c { stroke: red; stroke-dasharray: 4, 2 }",
                             QStringLiteral("<rect id=\"a\"/><rect id=\"b\"/><rect id=\"c\"/>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(fill(doc, "a"), QColor(Qt::blue));
    EXPECT_EQ(doc->namedNode(QStringLiteral("a"))->styleSet().stroke->qpen().brush().style(), Qt::NoBrush);
    EXPECT_EQ(log.count(QStringLiteral("Could not resolve property : nowhere")), 1);
    EXPECT_EQ(doc->namedNode(QStringLiteral("c"))->styleSet().stroke->qpen().dashPattern(),
              QVector<qreal>({4, 2}));
}

// Each refused sheet would paint the rectangle red if it were read, apart from the folder, which
// has no content. A refusal costs the sheet and not the document: the load succeeds, the fill
// stays unset and one warning gives the reason.
TEST_F(QSvgStyleSheetTest, SheetsOutsideTheDocumentsFolderAreRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("evil.css")), "rect { fill: red }"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder.css")));
    // The rule itself is valid, and the padding takes the file past the size limit, so size is the
    // sole ground for refusal.
    ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("huge.css")),
                          "rect { fill: red }" + QByteArray(QSvgHandler::kMaxStyleSheetBytes, ' ')));
    // The link lies inside the document's folder and leads out of it, so comparing the path as
    // written would not be enough; its target has to be resolved.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("evil.css")), m_dir.filePath(QStringLiteral("link.css"))));

    const QString body = QStringLiteral("<rect id=\"r\"/>");
    const struct {
        QString href;
        // A part of the warning that has to appear exactly once.
        const char* why;
    } cases[] = {
        {QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/evil.css"), "outside"},
        {outside.filePath(QStringLiteral("evil.css")), "outside"},
        {QStringLiteral("link.css"), "leads outside"},
        {QStringLiteral("folder.css"), "not a regular file"},
        {QStringLiteral("huge.css"), "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto doc = loadWithSheet("", body, c.href);
        ASSERT_TRUE(doc) << qPrintable(c.href);
        EXPECT_FALSE(fill(doc, "r").isValid()) << qPrintable(c.href);
        EXPECT_EQ(log.count(QLatin1String(c.why)), 1) << qPrintable(c.href);
    }

    // Inside the folder, and a missing sheet is passed over silently.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("css")));
    ASSERT_TRUE(writeFile(m_dir.filePath(QStringLiteral("css/ok.css")), "rect { fill: red }"));
    // A fresh capture, so that the refusals above are not counted: neither the sheet that loads
    // from a subfolder nor the missing one may log a line.
    LogCapture log;
    EXPECT_EQ(fill(loadWithSheet("", body, QStringLiteral("css/ok.css")), "r"), QColor(Qt::red));
    EXPECT_FALSE(fill(loadWithSheet("", body, QStringLiteral("none.css")), "r").isValid());
    EXPECT_TRUE(log.lines().isEmpty());
}
