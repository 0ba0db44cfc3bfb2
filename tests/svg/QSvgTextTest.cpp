/*
 * Draws short texts into small images and checks where the ink lands, or that two ways of building
 * a text give the same pixels. The text node tests go through TextDoc: a build function adds
 * character data, tspans and line breaks, render draws the whole document, and inkBounds measures
 * the image. Checks on the system font allow a tolerance, while the QSvgFont tests make glyphs
 * from plain boxes, so that exact pixel rectangles can be worked out by hand. Font family and size
 * reach the text by inheritance from the document unless a test puts a style on the text itself.
 */
#include "SvgTestSupport.h"

#include "svg/QSvgFont.h"
#include "svg/QSvgText.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <functional>
#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

// The view box and the image share this size, so one user unit is one pixel and positions in the
// tests read as pixel coordinates.
constexpr int kWidth = 300;
constexpr int kHeight = 120;

// Returns a bare pointer that the caller must hand to appendStyleProperty, where the node takes a
// counted reference to it.
QSvgFontStyle* fontOf(qreal size, const QString& family = QStringLiteral("DejaVu Sans"))
{
    auto* font = new QSvgFontStyle;
    font->setFamily(family);
    font->setSize(size);
    return font;
}

// A document with one text node at position, filled black, in the font size
// given; build fills the text.
struct TextDoc
{
    explicit TextDoc(const QPointF& position, qreal size = 20)
    {
        doc.setViewBox(QRectF(0, 0, kWidth, kHeight));
        // The font goes on the document rather than on the text, so a test can override it by
        // appending another font style to the text node.
        doc.appendStyleProperty(fontOf(size), QString());
        text = new QSvgText(&doc, position);
        doc.addChild(text, "text");
    }

    QImage render()
    {
        QImage image = transparentImage(kWidth, kHeight);
        QPainter p(&image);
        doc.draw(&p, QRectF());
        return image;
    }

    // The tspan comes back already filled and attached. A caller that changes its whitespace mode
    // therefore does so after the text went in, which is still in time because nothing is laid out
    // before render.
    QSvgTspan* tspan(const QString& s)
    {
        auto* t = new QSvgTspan(text);
        t->addText(s);
        text->addTspan(t);
        return t;
    }

    QSvgTinyDocument doc;
    QSvgText* text;
};

// Each call starts from a fresh document, so two images can differ only through what build did.
// The default position puts the baseline halfway down the canvas, with room above and below for
// the glyphs.
QImage renderText(const std::function<void(TextDoc&)>& build, const QPointF& position = QPointF(20, 60))
{
    TextDoc d(position);
    build(d);
    return d.render();
}

} // namespace

TEST(QSvgTextTest, DefaultWhitespaceCollapsesBlanksPreserveKeepsThem)
{
    const QImage plain = renderText([](TextDoc& d) { d.text->addText("Hello world"); });
    // Without this check, two images with nothing drawn on them would compare equal and the
    // comparisons below would pass.
    ASSERT_FALSE(inkBounds(plain).isNull());

    const QImage collapsed = renderText([](TextDoc& d) { d.text->addText("  Hello   world  "); });
    EXPECT_EQ(collapsed, plain);
    const QImage tabs = renderText([](TextDoc& d) { d.text->addText("\tHello\n\n world"); });
    EXPECT_EQ(tabs, plain);

    const QImage preserved = renderText([](TextDoc& d) {
        d.text->setWhitespaceMode(QSvgTspan::Preserve);
        d.text->addText("  Hello   world  ");
    });
    EXPECT_NE(preserved, plain);
    // The two leading blanks push the ink to the right. Trailing blanks leave no ink, so the extra
    // width comes from the run of three blanks between the words, two more than in the plain text.
    EXPECT_GT(inkBounds(preserved).left(), inkBounds(plain).left());
    EXPECT_GT(inkBounds(preserved).width(), inkBounds(plain).width());
}

// The expected image is built from Preserve tspans, which keep their blanks as written, so the
// pieces spell out exactly which blanks must survive. For example, "A " followed by "  B" holds
// three blanks in a row and must shrink to the one that ends the first piece.
TEST(QSvgTextTest, BlanksBetweenPiecesAreKeptOnce)
{
    // Each case must lay out as the given pieces taken literally.
    const struct {
        const char* name;
        std::function<void(TextDoc&)> build;
        QStringList pieces;
    } cases[] = {
        {"trailing blank of character data before a tspan",
         [](TextDoc& d) {
             d.text->addText("Hello ");
             d.tspan("world");
         },
         {"Hello ", "world"}},
        {"leading blank of character data after a tspan",
         [](TextDoc& d) {
             d.tspan("A");
             d.text->addText(" B");
         },
         {"A", " B"}},
        {"a tspan loses its leading blank",
         [](TextDoc& d) {
             d.tspan("A");
             d.tspan(" B");
         },
         {"A", "B"}},
        {"blanks of character data on both sides keep one",
         [](TextDoc& d) {
             d.text->addText("A ");
             d.text->addText("  B");
         },
         {"A ", "B"}},
        {"a line break in a plain text is dropped",
         [](TextDoc& d) {
             // No text area is set here. The break then starts no new line and leaves no blank
             // behind, so the result reads "AB".
             d.text->addText("A");
             d.text->addLineBreak();
             d.text->addText("B");
         },
         {"A", "B"}},
    };
    for (const auto& c : cases) {
        const QImage expected = renderText([&](TextDoc& d) {
            for (const QString& piece : c.pieces)
                d.tspan(piece)->setWhitespaceMode(QSvgTspan::Preserve);
        });
        EXPECT_EQ(renderText(c.build), expected) << c.name;
    }
}

TEST(QSvgTextTest, TheFirstBaselineIsAtThePosition)
{
    for (qreal size : {10.0, 20.0, 35.0}) {
        TextDoc d(QPointF(20, 60), size);
        d.text->addText("HHH");
        const QRect ink = inkBounds(d.render(), 100);
        // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the lower edge.
        // An H has no descender, hence for a baseline at 60 its last ink row is 59.
        EXPECT_NEAR(ink.bottom() + 1, 60, 1) << size;
        // The gap to the left of the first stem grows with the font, so the tolerance does too: 3
        // at size 10 and 5.5 at size 35.
        EXPECT_NEAR(ink.left(), 20, 2 + size / 10) << size;
        EXPECT_NEAR(ink.height(), 0.73 * size, 2) << size; // cap height of the font
    }
}

// Covers three meanings of the position's x: the middle of the line when centred, the left edge of
// a text area whose own middle is then used, and the right end of the line when aligned right.
TEST(QSvgTextTest, AnchorMiddleCentresLinesOnThePosition)
{
    TextDoc d(QPointF(150, 60));
    auto* anchor = new QSvgFontStyle;
    anchor->setTextAnchor(Qt::AlignHCenter);
    d.text->appendStyleProperty(anchor, QString());
    d.text->addText("Centred text");
    const QRect ink = inkBounds(d.render(), 100);
    EXPECT_NEAR(ink.center().x(), 150, 2);

    TextDoc area(QPointF(50, 20));
    auto* areaAnchor = new QSvgFontStyle;
    areaAnchor->setTextAnchor(Qt::AlignHCenter);
    area.text->appendStyleProperty(areaAnchor, QString());
    // A height of 0 sets no limit. The area runs from x 50 to 250, so the line is centred on 50 +
    // 200 / 2 = 150, not on the position itself.
    area.text->setTextArea(QSizeF(200, 0));
    area.text->addText("Mid");
    EXPECT_NEAR(inkBounds(area.render(), 100).center().x(), 150, 2);

    TextDoc right(QPointF(150, 60));
    auto* end = new QSvgFontStyle;
    end->setTextAnchor(Qt::AlignRight);
    right.text->appendStyleProperty(end, QString());
    right.text->addText("End");
    EXPECT_NEAR(inkBounds(right.render(), 100).right() + 1, 150, 2);
}

TEST(QSvgTextTest, ATextAreaWrapsAtItsWidth)
{
    TextDoc d(QPointF(20, 10), 10);
    // The area spans x 20 to 120, which gives the two horizontal limits below. At size 10 two
    // lines of ink stay well under 30 units, so passing that height takes at least three.
    d.text->setTextArea(QSizeF(100, 0));
    d.text->addText("The quick brown fox jumps over the lazy dog and keeps running");
    const QRect ink = inkBounds(d.render(), 100);
    EXPECT_GE(ink.left(), 20);
    EXPECT_LE(ink.right(), 120);
    EXPECT_GT(ink.height(), 30); // several lines
    EXPECT_GE(ink.top(), 10);    // a text area starts at its top, not at a baseline

    TextDoc word(QPointF(20, 10), 10);
    // The word has no blank to break at and is far wider than 60, so staying left of 20 + 60 = 80
    // requires a break inside the word.
    word.text->setTextArea(QSizeF(60, 0));
    word.text->addText("Supercalifragilisticexpialidocious");
    const QRect wordInk = inkBounds(word.render(), 100);
    EXPECT_LE(wordInk.right(), 80);
    EXPECT_GT(wordInk.height(), 15); // broken anywhere onto several lines
}

TEST(QSvgTextTest, ATextAreaCutsOffLinesBelowItsHeight)
{
    // Builds count lines separated by explicit breaks. The width of 0 turns wrapping off, so the
    // height alone decides how many of them are drawn, and a height of 0 lifts that limit too.
    const auto lines = [](int count, qreal height) {
        return renderText(
            [=](TextDoc& d) {
                d.text->setTextArea(QSizeF(0, height));
                for (int i = 0; i < count; ++i) {
                    // Breaks go between the lines, so count lines get count - 1 of them and no
                    // empty line follows the last.
                    if (i > 0)
                        d.text->addLineBreak();
                    d.text->addText(QString("Line %1").arg(i + 1));
                }
            },
            QPointF(20, 10));
    };
    // The fonts are 20 units: one line fits in 25, two in 50.
    ASSERT_FALSE(inkBounds(lines(1, 0)).isNull());
    // Shows that a second line changes the image. Otherwise the comparison with two lines below
    // could hold with just one line drawn.
    EXPECT_NE(lines(2, 0), lines(1, 0));
    EXPECT_EQ(lines(4, 25), lines(1, 0));
    EXPECT_EQ(lines(4, 50), lines(2, 0));
    // The area starts at y 10 and is 50 high, so no ink may pass 60.
    EXPECT_LE(inkBounds(lines(4, 50)).bottom(), 60);
    // A first line that does not fit is not drawn either.
    EXPECT_TRUE(inkBounds(lines(4, 10)).isNull());
}

TEST(QSvgTextTest, TwoLineBreaksLeaveAnEmptyLine)
{
    const auto build = [](int breaks) {
        return renderText(
            [=](TextDoc& d) {
                // Both sizes are 0 and limit nothing, but the call is still needed: in a text
                // without an area the line breaks would be dropped.
                d.text->setTextArea(QSizeF(0, 0));
                d.text->addText("A");
                for (int i = 0; i < breaks; ++i)
                    d.text->addLineBreak();
                d.text->addText("B");
            },
            QPointF(20, 5));
    };
    const QRect one = inkBounds(build(1), 100);
    const QRect two = inkBounds(build(2), 100);
    // B is on the second line after one break and on the third after two, so the bottoms differ by
    // one line step, 1.1 x 20 x 1.16 = 25.52.
    EXPECT_NEAR(two.bottom() - one.bottom(), 1.1 * 20 * 1.16, 3); // one line of the 20-unit font
}

TEST(QSvgTextTest, AFontSizeThatIsNotUsableDrawsNothing)
{
    // NaN fails every comparison, so the test !(size <= 0) below groups it with infinity among the
    // sizes that draw nothing. Writing it as size > 0 would send NaN to the other branch.
    for (qreal size : {qQNaN(), qInf(), 0.0, -5.0}) {
        TextDoc d(QPointF(20, 60));
        d.text->appendStyleProperty(fontOf(size), QString());
        d.text->addText("Hello");
        const QImage image = d.render();
        // QFont refuses sizes of 0 and below: those keep the inherited size.
        if (!(size <= 0))
            EXPECT_TRUE(inkBounds(image).isNull()) << size;
        else
            EXPECT_FALSE(inkBounds(image).isNull()) << size;
    }

    TextDoc pixelFont(QPointF(20, 60));
    QImage image = transparentImage(kWidth, kHeight);
    QPainter p(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(20); // reports no point size
    p.setFont(font);
    pixelFont.text->addText("Hello");
    // Draws the text node directly instead of going through the document, so the 20-unit style
    // held by the document does not replace the pixel-sized font set on the painter.
    pixelFont.text->draw(&p, pixelFont.doc.paintStates());
    p.end();
    EXPECT_TRUE(inkBounds(image).isNull());
}

// A font of two glyphs: 'A', a 500 x 700 box advancing 600, and the missing
// glyph, a 200 x 1000 bar advancing 300.
std::unique_ptr<QSvgFont> boxFont(bool withMissingGlyph)
{
    // The constructor argument is the default advance. The bar below is added without an advance
    // of its own and takes these 300 units.
    auto font = std::make_unique<QSvgFont>(300);
    font->setFamilyName("Boxes");
    font->setUnitsPerEm(1000);
    QPainterPath box;
    // Glyph outlines have y pointing up from the baseline at 0, so this box stands on the baseline
    // once drawn.
    box.addRect(0, 0, 500, 700);
    font->addGlyph('A', box, 600);
    if (withMissingGlyph) {
        QPainterPath bar;
        bar.addRect(0, 0, 200, 1000);
        // The null character is the key under which the missing glyph is stored and looked up.
        font->addGlyph(QChar(0), bar);
    }
    return font;
}

TEST(QSvgTextTest, SvgFontGlyphsScaleWithThePixelSize)
{
    auto font = boxFont(false);
    QImage image = transparentImage(100, 50);
    QPainter p(&image);
    // The glyphs are filled with the painter's brush. The pen is off because a stroked outline
    // would widen the ink and spoil the exact rectangles.
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    font->draw(&p, QPointF(10, 30), "A", 20, Qt::AlignLeft);
    p.end();
    // 500 x 700 units at 20 / 1000 pixels per unit, standing on the baseline.
    EXPECT_EQ(inkBounds(image, 127), QRect(10, 16, 10, 14));

    // The second box starts 12 pixels after the first and is 10 wide, so the ink is 22 wide. The
    // last 2 pixels of its advance leave no ink.
    QImage two = transparentImage(100, 50);
    QPainter p2(&two);
    p2.setBrush(Qt::black);
    p2.setPen(Qt::NoPen);
    font->draw(&p2, QPointF(10, 30), "AA", 20, Qt::AlignLeft);
    p2.end();
    EXPECT_EQ(inkBounds(two, 127), QRect(10, 16, 22, 14)); // the second moved on by 600 x 0.02
}

TEST(QSvgTextTest, SvgFontWidthsTruncateEachAdvance)
{
    QSvgFont font(0);
    QPainterPath bar;
    bar.addRect(0, 0, 100, 100);
    font.addGlyph('B', bar, 333.7);
    // Each 333.7 is cut to 333 before adding, which gives 666. Cutting the sum of 667.4 would give
    // 667.
    EXPECT_EQ(font.textWidth("BB"), 666);

    QImage image = transparentImage(1000, 200);
    QPainter p(&image);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    font.draw(&p, QPointF(500, 150), "BB", 1000, Qt::AlignHCenter); // 1 unit = 1 pixel
    p.end();
    const QRect ink = inkBounds(image, 127);
    // Centring moves the start left by half of the truncated width, 666 / 2 = 333, so the first
    // bar begins at 167. The second begins at 167 + 333.7 = 500.7 and ends at 600.7.
    EXPECT_EQ(ink.left(), 500 - 333);
    EXPECT_NEAR(ink.right() + 1, 500 - 333 + 333.7 + 100, 1); // the glyphs advance untruncated
}

TEST(QSvgTextTest, MissingCharactersTakeTheMissingGlyphOrNoRoom)
{
    auto withMissing = boxFont(true);
    // X has no glyph in either font. With a missing glyph it adds that glyph's 300 to the 600 of
    // A; without one it adds nothing, whether it comes before or after A.
    EXPECT_EQ(withMissing->textWidth("AX"), 900);
    auto without = boxFont(false);
    EXPECT_EQ(without->textWidth("AX"), 600);
    EXPECT_EQ(without->textWidth("XA"), 600);

    const auto inkOf = [](const QSvgFont& font, const QString& text) {
        QImage image = transparentImage(100, 50);
        QPainter p(&image);
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        font.draw(&p, QPointF(10, 30), text, 20, Qt::AlignLeft);
        p.end();
        return inkBounds(image, 127);
    };
    // The bar starts at 10 + 12 = 22 and is 200 x 0.02 = 4 wide, so the ink runs from 10 to 26.
    // Its 1000 units are 20 pixels, reaching from the baseline at 30 up to 10.
    EXPECT_EQ(inkOf(*withMissing, "AX"), QRect(10, 10, 16, 20)); // the bar 12 pixels on, 20 high
    EXPECT_EQ(inkOf(*without, "XA"), inkOf(*without, "A"));

    QPainterPath other;
    other.addRect(0, 0, 1, 1);
    // Adding a character again replaces its glyph. The advance is not carried over from the old
    // glyph: leaving it out gives the font's 300, not the earlier 600.
    withMissing->addGlyph('A', other);
    EXPECT_EQ(withMissing->glyph('A').path, other);
    EXPECT_EQ(withMissing->glyph('A').horizAdvX, 300); // the default advance
}

TEST(QSvgTextTest, ATextNamingAnSvgFontDrawsWithIt)
{
    TextDoc d(QPointF(100, 60));
    // The unique_ptr gives up the font before the document receives it, so the two do not both own
    // it.
    QSvgFont* font = boxFont(true).release();
    d.doc.addSvgFont(font);
    EXPECT_EQ(d.doc.svgFont("Boxes"), font);
    auto* style = new QSvgFontStyle(font, &d.doc);
    style->setFamily("Boxes");
    style->setSize(20);
    style->setTextAnchor(Qt::AlignHCenter);
    d.text->appendStyleProperty(style, QString());
    // The line starts at 100 - 12 = 88. Its ink is 22 wide because the last 2 pixels are advance
    // alone, and the 14-pixel boxes reach from the baseline at 60 up to 46.
    d.text->addText("AA");
    // "AA" is 1200 units, 24 pixels at size 20, centred on x 100.
    EXPECT_EQ(inkBounds(d.render(), 127), QRect(88, 46, 22, 14));
}
