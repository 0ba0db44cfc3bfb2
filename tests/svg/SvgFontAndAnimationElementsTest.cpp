/*
 * Loads short SVG fragments and checks what the parser makes of font and animation elements. Fonts
 * are looked up on the document by id or face name, while animations are read from the style set
 * of the node that contains them. Some tests go on to render the document, which shows that the
 * parsed glyphs and animations take part in drawing. Input that cannot be used must still leave a
 * loaded document, with at most a logged message to mark it.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgFont.h"
#include "svg/QSvgFontStyle.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zorlet;
using namespace svgtest;

// A font can be found by its id and also by its face name, given either as font-family or in a
// font-face-name child. The first font to claim a name keeps it.
TEST(SvgFontElementTest, FontsRegisterUnderTheirIdAndFaceNamesFirstComeFirst)
{
    auto doc = loadSvg(QStringLiteral("<defs>"
                                      "<font id=\"F\" horiz-adv-x=\"500\"><glyph unicode=\"a\" d=\"M0 0 h1\"/></font>"
                                      "<font id=\"H\"><font-face font-family=\"G\" units-per-em=\"2048\"/></font>"
                                      "<font id=\"N\"><font-face-name name=\"Named\"/><font-face-src/><font-face-uri/></font>"
                                      "<font id=\"F\" horiz-adv-x=\"900\"/>"
                                      "<font><font-face units-per-em=\"0\"/></font>"
                                      "</defs>"));
    ASSERT_TRUE(doc);
    QSvgFont* f = doc->svgFont(QStringLiteral("F"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->horizAdvX(), 500); // the second "F" was not registered
    // This font has no font-face element, so its units per em are the default of 1000.
    EXPECT_EQ(f->unitsPerEm(), 1000);
    QSvgFont* h = doc->svgFont(QStringLiteral("H"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(doc->svgFont(QStringLiteral("G")), h);
    EXPECT_EQ(h->familyName(), QStringLiteral("G"));
    EXPECT_EQ(h->unitsPerEm(), 2048);
    EXPECT_EQ(doc->svgFont(QStringLiteral("Named")), doc->svgFont(QStringLiteral("N")));
    // A lookup by a null name finds nothing, even though the last font in the document has neither
    // an id nor a face name.
    EXPECT_EQ(doc->svgFont(QString()), nullptr);
}

TEST(SvgFontElementTest, GlyphsKeepTheirFirstCharacterAndAdvance)
{
    auto doc = loadSvg(QStringLiteral("<font id=\"F\" horiz-adv-x=\"600\">"
                                      "<glyph unicode=\"ff\" horiz-adv-x=\"900\" d=\"M0 0 L10 0 L10 10 Z\"/>"
                                      "<glyph unicode=\"b\" d=\"M0 0 L5 5\"/>"
                                      "<missing-glyph horiz-adv-x=\"300\"/>"
                                      "</font>"));
    ASSERT_TRUE(doc);
    QSvgFont* font = doc->svgFont(QStringLiteral("F"));
    ASSERT_NE(font, nullptr);
    // Glyphs are stored by a single character, so the one for "ff" is found under 'f' and brings
    // its own advance of 900.
    EXPECT_EQ(font->glyph(QLatin1Char('f')).horizAdvX, 900);
    // QPainterPath starts out with the odd-even rule, so the parser has to set winding fill on the
    // path itself.
    EXPECT_EQ(font->glyph(QLatin1Char('f')).path.fillRule(), Qt::WindingFill);
    EXPECT_EQ(font->glyph(QLatin1Char('f')).path.boundingRect(), QRectF(0, 0, 10, 10));
    // No advance is given on this glyph, so it takes the 600 of the font.
    EXPECT_EQ(font->glyph(QLatin1Char('b')).horizAdvX, 600);
    // The missing-glyph element ends up under the null character, where drawing looks when a
    // character has no glyph.
    ASSERT_TRUE(font->hasGlyph(QChar(0)));
    EXPECT_EQ(font->glyph(QChar(0)).horizAdvX, 300);
}

// The fragment holds three font parts outside a font, but two messages are logged: one for a glyph
// and one for the font-face. The other glyph is passed over silently, and the document loads in
// spite of all three.
TEST(SvgFontElementTest, FontPartsOutsideAFontAreRefusedOrIgnored)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<glyph unicode=\"a\"/>"
                                      "<linearGradient id=\"g\"><glyph unicode=\"a\"/><font-face font-family=\"X\"/>"
                                      "</linearGradient>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(log.count(QStringLiteral("Problem parsing glyph")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Problem parsing font-face")), 1);
    EXPECT_EQ(log.lines().size(), 2);
}

TEST(SvgFontElementTest, TextNamingTheFontDrawsItsGlyphs)
{
    // A full-em square glyph; the text at 50 pixels fills 50 x 50 above the
    // baseline.
    auto doc = loadSvg(QStringLiteral("<defs><font id=\"Box\" horiz-adv-x=\"1000\">"
                                      "<font-face units-per-em=\"1000\"/>"
                                      "<glyph unicode=\"x\" d=\"M0 0 H1000 V1000 H0 Z\"/></font></defs>"
                                      "<text x=\"10\" y=\"80\" font-family=\"Box\" font-size=\"50\" fill=\"blue\">x</text>"));
    ASSERT_TRUE(doc);
    // The font is matched by its id, since its font-face names no family. Glyph y points up, so
    // the square reaches from the baseline at 80 up to 30.
    EXPECT_EQ(inkBounds(render(*doc), 127), QRect(10, 30, 50, 50));
}

// The end is begin plus duration. A bare number counts as seconds, as in dur="3" giving 3000, but
// next to a begin in milliseconds a bare dur is taken in milliseconds too: 500 + 2 = 502. Blanks
// around a number are ignored.
TEST(SvgAnimationElementTest, BeginAndDurationReadSecondsOrMilliseconds)
{
    const struct {
        const char* times;
        int begin;
        int end;
    } cases[] = {
        {"begin=\"1s\" dur=\"2s\"", 1000, 3000},
        {"begin=\"500ms\" dur=\"2s\"", 500, 2500},
        {"begin=\"500ms\" dur=\"2\"", 500, 502},
        {"dur=\"3\"", 0, 3000},
        {"begin=\" 2 \" dur=\"250ms\"", 2000, 2250},
        {"begin=\"00:00:02\" dur=\"2min\"", 0, 2000},
        {"begin=\"1e999s\" dur=\"1s\"", 0, 1000},
    };
    for (const auto& c : cases) {
        // QString::arg replaces each occurrence of %1, so both animations receive the same times
        // and must agree on them.
        auto doc = loadSvg(QStringLiteral("<rect id=\"r\" width=\"1\" height=\"1\">"
                                          "<animateColor %1 from=\"red\" to=\"blue\"/>"
                                          "<animateTransform %1 type=\"scale\" from=\"1\" to=\"2\"/></rect>")
                               .arg(QLatin1String(c.times)));
        ASSERT_TRUE(doc);
        const QSvgStyleSet& styles = doc->namedNode(QStringLiteral("r"))->styleSet();
        ASSERT_TRUE(styles.animateColor) << c.times;
        ASSERT_EQ(styles.animateTransforms.size(), 1) << c.times;
        EXPECT_EQ(styles.animateColor->timing().begin(), c.begin) << c.times;
        EXPECT_EQ(styles.animateColor->timing().end(), c.end) << c.times;
        EXPECT_EQ(styles.animateTransforms.first()->timing().begin(), c.begin) << c.times;
        EXPECT_EQ(styles.animateTransforms.first()->timing().end(), c.end) << c.times;
        EXPECT_TRUE(doc->animated());
        // The document's duration is the latest end among its animations, and here both end at the
        // same time.
        EXPECT_EQ(doc->animationDuration(), c.end);
    }
}

TEST(SvgAnimationElementTest, RepeatCountFreezeAndTheLongestEnd)
{
    // An indefinite count is stored as -1. An attribute that is empty or absent means one run. On
    // an animation element, fill says what happens after the end and is not a paint.
    const struct {
        const char* attributes;
        qreal repeat;
        bool freeze;
    } cases[] = {
        {"repeatCount=\"indefinite\"", -1, false},
        {"repeatCount=\"2.5\" fill=\"freeze\"", 2.5, true},
        {"", 1, false},
        {"repeatCount=\"\" fill=\"remove\"", 1, false},
    };
    for (const auto& c : cases) {
        auto doc = loadSvg(QStringLiteral("<rect id=\"r\"><animateColor dur=\"1s\" %1/></rect>"
                                          "<g><animateTransform begin=\"4s\" dur=\"1s\" type=\"rotate\" by=\"5\"/></g>")
                               .arg(QLatin1String(c.attributes)));
        ASSERT_TRUE(doc);
        const QSvgAnimateColor* animation = doc->namedNode(QStringLiteral("r"))->styleSet().animateColor;
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->timing().repeatCount(), c.repeat) << c.attributes;
        EXPECT_EQ(animation->timing().freeze(), c.freeze) << c.attributes;
        // The group's animation ends last, at 4 + 1 = 5 seconds. That holds for each case, so a
        // colour animation repeating without end does not stretch the document's duration.
        EXPECT_EQ(doc->animationDuration(), 5000);
    }
}

TEST(SvgAnimationElementTest, ColourValuesKeepOneEntryPerPart)
{
    auto doc = loadSvg(QStringLiteral("<rect id=\"a\"><animateColor attributeName=\"fill\" values=\"red;;blue\"/></rect>"
                                      "<rect id=\"b\"><animateColor from=\"#0f0\" to=\"bogus\"/></rect>"
                                      "<rect id=\"c\"><animateColor attributeName=\"fill\" from=\"red\" to=\"blue\"/>"
                                      "<animateColor from=\"lime\" to=\"blue\"/></rect>"));
    ASSERT_TRUE(doc);
    const QSvgAnimateColor* a = doc->namedNode(QStringLiteral("a"))->styleSet().animateColor;
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isFill());
    ASSERT_EQ(a->colors().size(), 3);
    EXPECT_EQ(a->colors().at(0), QColor(Qt::red));
    // The empty part between the semicolons stays in the list as an invalid colour. Dropping it
    // would move blue from the third place to the second and change when it is due.
    EXPECT_FALSE(a->colors().at(1).isValid());
    EXPECT_EQ(a->colors().at(2), QColor(Qt::blue));

    const QSvgAnimateColor* b = doc->namedNode(QStringLiteral("b"))->styleSet().animateColor;
    ASSERT_NE(b, nullptr);
    // Without attributeName="fill" the animation does not count as one of the fill.
    EXPECT_FALSE(b->isFill());
    ASSERT_EQ(b->colors().size(), 2);
    // A colour that cannot be parsed keeps its place as well, so from and to still give two
    // entries.
    EXPECT_FALSE(b->colors().at(1).isValid());

    // A second one replaces the first.
    const QSvgAnimateColor* c = doc->namedNode(QStringLiteral("c"))->styleSet().animateColor;
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isFill());
    // The SVG name lime is full green, the same value as Qt::green, while the SVG name green is a
    // darker colour. This is the second animation's first colour, not the red of the one before
    // it.
    EXPECT_EQ(c->colors().first(), QColor(Qt::green));
}

// A part with fewer than three numbers is filled up with zeros, so "10;20" becomes 10 0 0 and 20 0
// 0. This gives each value the same stride whatever the transform type needs.
TEST(SvgAnimationElementTest, TransformValuesComeInGroupsOfThree)
{
    using T = QSvgAnimateTransform;
    const struct {
        const char* attributes;
        T::TransformType type;
        T::Additive additive;
        QVector<qreal> args;
    } cases[] = {
        {"type=\"rotate\" values=\"0 50 50;360 50 50\"", T::Rotate, T::Replace, {0, 50, 50, 360, 50, 50}},
        {"type=\"translate\" values=\"10;20\"", T::Translate, T::Replace, {10, 0, 0, 20, 0, 0}},
        {"type=\"rotate\" by=\"90\"", T::Rotate, T::Sum, {0, 0, 0, 90, 0, 0}},
        {"type=\"scale\" from=\"10\" by=\"5\"", T::Scale, T::Replace, {10, 0, 0, 15, 0, 0}},
        {"type=\"skewX\" from=\"1 2\" to=\"3\" additive=\"sum\"", T::SkewX, T::Sum, {1, 2, 0, 3, 0, 0}},
        {"type=\"skewY\" values=\"1 2 3 4;5\"", T::SkewY, T::Replace, {1, 2, 3, 4, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        auto doc = loadSvg(QStringLiteral("<g id=\"g\"><animateTransform dur=\"1s\" %1/></g>")
                               .arg(QLatin1String(c.attributes)));
        ASSERT_TRUE(doc);
        const auto& list = doc->namedNode(QStringLiteral("g"))->styleSet().animateTransforms;
        ASSERT_EQ(list.size(), 1) << c.attributes;
        EXPECT_EQ(list.first()->transformType(), c.type) << c.attributes;
        EXPECT_EQ(list.first()->additiveType(), c.additive) << c.attributes;
        EXPECT_EQ(list.first()->args(), c.args) << c.attributes;
    }
}

TEST(SvgAnimationElementTest, UnusableTransformAnimationsAreRefused)
{
    // In order: a type that cannot be animated, a start without an end, no values at all, no type,
    // and a number that overflows to infinity.
    for (const char* attributes : {"type=\"matrix\" from=\"1\" to=\"2\"", "type=\"scale\" from=\"1\"",
                                   "type=\"scale\"", "from=\"1\" to=\"2\"", "type=\"scale\" values=\"1e999\""}) {
        LogCapture log;
        auto doc = loadSvg(QStringLiteral("<g id=\"g\"><animateTransform dur=\"1s\" %1/></g>")
                               .arg(QLatin1String(attributes)));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->namedNode(QStringLiteral("g"))->styleSet().animateTransforms.isEmpty()) << attributes;
        // A refused animation must not mark the document as animated, since nothing in it would
        // move.
        EXPECT_FALSE(doc->animated()) << attributes;
        EXPECT_EQ(log.count(QStringLiteral("Problem parsing animateTransform")), 1) << attributes;
    }
}

TEST(SvgAnimationElementTest, AnAnimationMovesItsNodeOnTheDocumentsClock)
{
    auto doc = loadSvg(QStringLiteral("<rect width=\"10\" height=\"10\" fill=\"blue\">"
                                      "<animateTransform type=\"translate\" from=\"0 0\" to=\"80 0\" dur=\"1s\""
                                      " fill=\"freeze\"/></rect>"));
    ASSERT_TRUE(doc);
    qint64 now = 0;
    // The clock has to be replaced before the first render, because that draw is what fixes the
    // start time.
    doc->setClock([&now] { return now; });
    EXPECT_EQ(inkBounds(render(*doc), 127), QRect(0, 0, 10, 10));
    now = 500;
    // Halfway through the second the rectangle has gone half of the 80 units.
    EXPECT_EQ(inkBounds(render(*doc), 127), QRect(40, 0, 10, 10));
    now = 5000;
    // Long past the end, fill="freeze" holds the last value, so the rectangle stays at 80 instead
    // of returning to 0.
    EXPECT_EQ(inkBounds(render(*doc), 127), QRect(80, 0, 10, 10));
}
