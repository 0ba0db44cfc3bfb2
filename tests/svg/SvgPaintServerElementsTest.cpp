/*
 * Loads small SVG documents and checks how gradients, their stops and solid colours are read,
 * linked and painted. The tests build a document with loadSvg(), look paint servers up by id, and
 * compare the style objects or sample pixels from render(). Parsing and drawing are separate
 * stages: a link to a gradient further down the document stays pending after the load and is
 * settled during drawing, so checks on a pending link have to come before render(). Tests that
 * care about messages create their LogCapture before loading, so that parse warnings are caught
 * along with drawing ones.
 */
#include "SvgTestSupport.h"
#include "tests/support/LogCapture.h"

#include "svg/QSvgGradientStyle.h"
#include "svg/QSvgSolidColorStyle.h"
#include "svg/QSvgTinyDocument.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QRadialGradient>

#include <cfloat>
#include <memory>

using namespace Zorlet;
using namespace svgtest;

namespace {

// The xlink prefix has to be declared here, or the xlink:href links in the documents would use an
// unbound prefix. The 100 by 100 size lets the sampled pixels be read as user units.
constexpr char kRoot[] = "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"100\"";

// Checks the style's type before the static_cast, because a name can also belong to another kind
// of fill style, such as a solid colour. A missing or wrong style is recorded as a failure and
// gives null.
QSvgGradientStyle* gradientOf(const std::unique_ptr<QSvgTinyDocument>& doc, const char* id)
{
    QSvgFillStyleProperty* style = doc->namedStyle(QLatin1String(id));
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot stand in a function that returns a pointer. Streaming the id tells which lookup
    // failed.
    EXPECT_TRUE(style && style->type() == QSvgStyleProperty::GRADIENT) << id;
    return style && style->type() == QSvgStyleProperty::GRADIENT ? static_cast<QSvgGradientStyle*>(style) : nullptr;
}

// Keeps the offsets and drops the colours, in the order QGradient holds them, so that a test can
// compare them without building colours.
QVector<qreal> positions(const QSvgGradientStyle* gradient)
{
    QVector<qreal> out;
    for (const QGradientStop& stop : gradient->qgradient()->stops())
        out << stop.first;
    return out;
}

} // namespace

// Leaves out different attributes on each gradient, so that every expected point mixes given
// values with defaults. A linear gradient with no attributes runs from (0, 0) to (1, 0) in units
// of the shape's box.
TEST(SvgGradientElementTest, CoordinatesDefaultsAndUnits)
{
    auto doc = loadSvg(QStringLiteral("<defs>"
                                      "<linearGradient id=\"plain\"/>"
                                      "<linearGradient id=\"percent\" x1=\"50%\" y1=\"10px\" x2=\"0.75\" y2=\"1e999\"/>"
                                      "<linearGradient id=\"user\" gradientUnits=\"userSpaceOnUse\"/>"
                                      "<radialGradient id=\"radial\" cx=\"50%\" cy=\"0.3\" r=\"2\"/>"
                                      "<radialGradient id=\"focal\" cx=\"0.3\" fy=\"0.9\"/>"
                                      "</defs>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);

    auto* plain = static_cast<const QLinearGradient*>(gradientOf(doc, "plain")->qgradient());
    EXPECT_EQ(plain->start(), QPointF(0, 0));
    EXPECT_EQ(plain->finalStop(), QPointF(1, 0));
    EXPECT_EQ(plain->coordinateMode(), QGradient::ObjectMode);
    EXPECT_EQ(plain->interpolationMode(), QGradient::ComponentInterpolation);
    EXPECT_EQ(plain->spread(), QGradient::PadSpread);

    auto* percent = static_cast<const QLinearGradient*>(gradientOf(doc, "percent")->qgradient());
    // A percentage becomes a fraction here, 50% giving 0.5, while 10px loses its unit and stays 10
    // even though the gradient is measured in box units.
    EXPECT_EQ(percent->start(), QPointF(0.5, 10));
    EXPECT_EQ(percent->finalStop(), QPointF(0.75, 0)); // out of range: the default

    EXPECT_EQ(gradientOf(doc, "user")->qgradient()->coordinateMode(), QGradient::LogicalMode);

    auto* radial = static_cast<const QRadialGradient*>(gradientOf(doc, "radial")->qgradient());
    // On a radial gradient the same 50% comes out as 50 and not 0.5, while the plain number 0.3 is
    // kept as it is.
    EXPECT_EQ(radial->center(), QPointF(50, 0.3));
    EXPECT_EQ(radial->radius(), 2);
    // With neither fx nor fy given, the focal point falls on the centre.
    EXPECT_EQ(radial->focalPoint(), QPointF(50, 0.3));
    auto* focal = static_cast<const QRadialGradient*>(gradientOf(doc, "focal")->qgradient());
    EXPECT_EQ(focal->center(), QPointF(0.3, 0.5));
    // Each focal coordinate falls back separately: fx is absent and takes cx, 0.3, while fy is
    // given as 0.9. The centre's missing cy is 0.5.
    EXPECT_EQ(focal->focalPoint(), QPointF(0.3, 0.9));
}

// Unknown or out-of-range values fall back to the defaults and the gradient is still made: "bogus"
// gives pad, and scale(1e999) leaves the identity matrix.
TEST(SvgGradientElementTest, SpreadAndTransform)
{
    auto doc = loadSvg(QStringLiteral("<defs>"
                                      "<linearGradient id=\"a\" spreadMethod=\"reflect\" gradientTransform=\"scale(2)\"/>"
                                      "<linearGradient id=\"b\" spreadMethod=\"repeat\"/>"
                                      "<linearGradient id=\"c\" spreadMethod=\"bogus\" gradientTransform=\"scale(1e999)\"/>"
                                      "</defs>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    EXPECT_EQ(gradientOf(doc, "a")->qgradient()->spread(), QGradient::ReflectSpread);
    EXPECT_EQ(gradientOf(doc, "a")->qtransform(), QTransform::fromScale(2, 2));
    EXPECT_EQ(gradientOf(doc, "b")->qgradient()->spread(), QGradient::RepeatSpread);
    EXPECT_EQ(gradientOf(doc, "c")->qgradient()->spread(), QGradient::PadSpread);
    EXPECT_TRUE(gradientOf(doc, "c")->qtransform().isIdentity());
}

// Stops have to rise strictly, so one that does not lie beyond its predecessor is moved to just
// after it. Offsets are first held within 0 to 1, and text that is no number counts as 0.
TEST(SvgGradientElementTest, StopsAlwaysRise)
{
    const float eps = FLT_EPSILON;
    // "0.2 0.1" shows the push: 0.1 lies before 0.2 and becomes 0.2 + eps. At the top end there is
    // no room above 1, so "1 1" moves the earlier stop down to 1 - eps instead. "150% -0.5" ends
    // the same way, because 150% is held at 1 and the second stop then has to follow it.
    const struct {
        const char* offsets;
        QVector<qreal> positions;
    } cases[] = {
        {"0 0.5 1", {0, 0.5, 1}},
        {"0.5 0.5", {0.5, 0.5 + eps}},
        {"0.2 0.1", {0.2, 0.2 + eps}},
        {"1 1", {1 - eps, 1}},
        {"150% -0.5", {1 - eps, 1}},
        {"-0.5 abc 3x", {0, eps, 2 * eps}},
        {"25% 0.5", {0.25, 0.5}},
    };
    for (const auto& c : cases) {
        QString stops;
        // Each word becomes one stop. The percent signs in the offsets survive, since a single
        // arg() call does not look for place markers in the text it inserts.
        for (const QString& offset : QString::fromLatin1(c.offsets).split(QLatin1Char(' ')))
            stops += QStringLiteral("<stop offset=\"%1\"/>").arg(offset);
        auto doc = loadSvg(QStringLiteral("<linearGradient id=\"g\">%1</linearGradient>").arg(stops),
                           QLatin1String(kRoot));
        ASSERT_TRUE(doc);
        const QVector<qreal> got = positions(gradientOf(doc, "g"));
        ASSERT_EQ(got.size(), c.positions.size()) << c.offsets;
        // The tolerance of 1e-9 is far below FLT_EPSILON, about 1.2e-7, so a stop that was not
        // nudged would fail the comparison.
        for (int i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got.at(i), c.positions.at(i), 1e-9) << c.offsets << " stop " << i;
    }
}

// Each stop tries one source of colour or opacity. The offsets already rise, so the stops keep
// their places and can be checked by index.
TEST(SvgGradientElementTest, StopColoursOpacityCurrentColorAndStyleRules)
{
    auto doc = loadSvg(QStringLiteral("<style type=\"text/css\">#styled { stop-color: lime } .half { stop-opacity: 0.25 }"
                                      "</style>"
                                      "<linearGradient id=\"g\" color=\"#123456\">"
                                      "<stop offset=\"0\"/>"
                                      "<stop offset=\"0.2\" stop-color=\"red\" stop-opacity=\"0.5\"/>"
                                      "<stop offset=\"0.4\" stop-color=\"currentColor\"/>"
                                      "<stop id=\"styled\" offset=\"0.6\" stop-color=\"red\"/>"
                                      "<stop class=\"half\" offset=\"0.8\" stop-color=\"blue\"/>"
                                      "<stop offset=\"1\" stop-color=\"nonsense\"/>"
                                      "</linearGradient>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    // Stop 0 has no colour and is black, and stop 2 takes currentColor from the gradient's own
    // color attribute. Stop 3 shows a style rule beating the attribute, lime over red; Qt::green
    // is that same full green.
    const QGradientStops stops = gradientOf(doc, "g")->qgradient()->stops();
    ASSERT_EQ(stops.size(), 6);
    EXPECT_EQ(stops.at(0).second, QColor(Qt::black));
    EXPECT_EQ(stops.at(1).second.red(), 255);
    EXPECT_NEAR(stops.at(1).second.alphaF(), 0.5, 0.001);
    EXPECT_EQ(stops.at(2).second, QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(stops.at(3).second, QColor(Qt::green));
    EXPECT_NEAR(stops.at(4).second.alphaF(), 0.25, 0.001);
    // An unreadable colour does not drop its stop: the count above is still six, and this one
    // holds an invalid QColor.
    EXPECT_FALSE(stops.at(5).second.isValid());
}

// What a link gives depends on whether its target has been parsed yet, so the order of the
// elements in this document matters.
TEST(SvgGradientElementTest, HrefTakesStopsAndMatrixFromEarlierAndLaterGradients)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<defs>"
                                      "<linearGradient id=\"forward\" xlink:href=\"#base\"/>"
                                      "<linearGradient id=\"base\" gradientTransform=\"scale(3)\">"
                                      "<stop offset=\"0\" stop-color=\"red\"/><stop offset=\"0.5\" stop-color=\"blue\"/>"
                                      "</linearGradient>"
                                      "<radialGradient id=\"copy\" xlink:href=\"#base\" x2=\"7\">"
                                      "<stop offset=\"0.25\" stop-color=\"lime\"/></radialGradient>"
                                      "<linearGradient id=\"own\" xlink:href=\"#base\" gradientTransform=\"scale(5)\"/>"
                                      "<linearGradient id=\"chain\" xlink:href=\"#forward\"/>"
                                      "</defs>"
                                      "<rect width=\"10\" height=\"10\" fill=\"url(#forward)\"/>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);

    // Earlier: stops copied at once, own stops after them, matrix taken.
    QSvgGradientStyle* copy = gradientOf(doc, "copy");
    EXPECT_EQ(copy->qgradient()->type(), QGradient::RadialGradient);
    EXPECT_EQ(copy->stopLink(), QString());
    ASSERT_EQ(positions(copy).size(), 3);
    // The copied stops lie at 0 and 0.5. The gradient's own stop at 0.25 comes after them and
    // would step backwards, so it is raised to just past 0.5.
    EXPECT_NEAR(positions(copy).at(2), 0.5 + FLT_EPSILON, 1e-9);
    EXPECT_EQ(copy->qgradient()->stops().at(2).second, QColor(Qt::green));
    EXPECT_EQ(copy->qtransform(), QTransform::fromScale(3, 3));
    // A gradient's own matrix replaces the linked one and is not multiplied with it: the scale is
    // 5, not 15.
    EXPECT_EQ(gradientOf(doc, "own")->qtransform(), QTransform::fromScale(5, 5));

    // Later: only linked, resolved when first drawn.
    QSvgGradientStyle* forward = gradientOf(doc, "forward");
    EXPECT_EQ(forward->stopLink(), QStringLiteral("#base"));
    // When "chain" is parsed, "forward" is known but still waiting for its stops, so "chain" takes
    // over its pending link and points straight at "#base".
    EXPECT_EQ(gradientOf(doc, "chain")->stopLink(), QStringLiteral("#base"));
    const QImage image = render(*doc);
    // Drawing the rect resolved the link and cleared it, so the stops at 0 and 0.5 can now be read
    // from "forward" itself.
    EXPECT_EQ(forward->stopLink(), QString());
    EXPECT_EQ(positions(forward), QVector<qreal>({0, 0.5}));
    EXPECT_GT(image.pixelColor(0, 5).red(), 200);
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
}

// When "a" is parsed, "b" is unknown, so "#b" stays pending. "b" then finds "a" without stops and
// takes over that pending link, which names "b" itself. Drawing has to end with a warning instead
// of following the circle for ever.
TEST(SvgGradientElementTest, GradientsLinkingEachOtherWarnAndDraw)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<defs><linearGradient id=\"a\" xlink:href=\"#b\"/>"
                                      "<linearGradient id=\"b\" xlink:href=\"#a\"/></defs>"
                                      "<rect width=\"10\" height=\"10\" fill=\"url(#a)\"/>"
                                      "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"url(#b)\"/>"
                                      "<rect x=\"50\" width=\"10\" height=\"10\" fill=\"red\"/>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    // b took a's link to itself.
    EXPECT_EQ(gradientOf(doc, "b")->stopLink(), QStringLiteral("#b"));
    const QImage image = render(*doc);
    EXPECT_GT(log.count(QStringLiteral("Could not resolve property : #b")), 0);
    // The third rect does not use either gradient, so its red shows that drawing carried on after
    // the failed links.
    EXPECT_EQ(image.pixelColor(55, 5), QColor(Qt::red));
}

// A second gradient under an id already taken must not free the first one
// while a shape drawn with it still holds it (found by fuzzing).
TEST(SvgGradientElementTest, ARepeatedIdKeepsTheFirstGradient)
{
    LogCapture log;
    // Both stops of each gradient share one colour, so any pixel of a rect tells which gradient
    // painted it. The second rect comes after the repeated id and still has to be red.
    auto doc = loadSvg(QStringLiteral("<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/>"
                                      "<stop offset=\"1\" stop-color=\"red\"/></linearGradient>"
                                      "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>"
                                      "<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"blue\"/>"
                                      "<stop offset=\"1\" stop-color=\"blue\"/></linearGradient>"
                                      "<rect x=\"50\" width=\"10\" height=\"10\" fill=\"url(#g)\"/>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    const QImage image = render(*doc);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(55, 5), QColor(Qt::red));
    EXPECT_EQ(log.count(QStringLiteral("Duplicate unique style id: g")), 1);
}

TEST(SvgGradientElementTest, ObjectBoundingGradientsFollowTheShapeAndTheirTransformStaysInsideIt)
{
    // Red to blue across the shape's width. Moved by half the box, a quarter
    // of the way in is still before the start (red); in user space the same
    // move would be half a pixel.
    auto doc = loadSvg(QStringLiteral("<defs><linearGradient id=\"g\">"
                                      "<stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/>"
                                      "</linearGradient>"
                                      "<linearGradient id=\"moved\" xlink:href=\"#g\" gradientTransform=\"translate(0.5 0)\"/>"
                                      "<linearGradient id=\"user\" xlink:href=\"#g\" gradientUnits=\"userSpaceOnUse\""
                                      " x1=\"0\" x2=\"100\"/></defs>"
                                      "<rect x=\"50\" y=\"0\" width=\"40\" height=\"10\" fill=\"url(#g)\"/>"
                                      "<rect x=\"50\" y=\"20\" width=\"40\" height=\"10\" fill=\"url(#moved)\"/>"
                                      "<rect x=\"50\" y=\"40\" width=\"40\" height=\"10\" fill=\"url(#user)\"/>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    const QImage image = render(*doc);
    // Pixel centres lie at half units: 51.5 is 1.5 / 40 of the way across, which leaves red at
    // about 245.
    EXPECT_GT(image.pixelColor(51, 5).red(), 240);
    EXPECT_GT(image.pixelColor(89, 5).blue(), 240);
    EXPECT_GT(image.pixelColor(60, 25).red(), 250);
    EXPECT_EQ(image.pixelColor(60, 25).blue(), 0);
    // Moved by half of the 40 wide box, the gradient starts at x 70. Pixel 89 is then 19.5 / 40 of
    // the way along, which gives a blue of about 124, inside the tolerance.
    EXPECT_NEAR(image.pixelColor(89, 25).blue(), 120, 20);
    // User space: x 50 is half way.
    EXPECT_NEAR(image.pixelColor(50, 45).blue(), 128, 8);
}

// An unreadable solid-color refuses the whole element, so its id names nothing, unlike an
// unreadable stop-color, which keeps its stop.
TEST(SvgSolidColorElementTest, SolidColoursPaintAndAnUnreadableOneIsRefused)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<defs><solidColor id=\"s\" solid-color=\"blue\" solid-opacity=\"0.5\">"
                                      "<stop offset=\"0\"/></solidColor>"
                                      "<solidColor id=\"o\" solid-color=\"lime\" opacity=\"0.25\"/>"
                                      "<solidColor id=\"bad\" solid-color=\"nonsense\"/>"
                                      "</defs><rect width=\"10\" height=\"10\" fill=\"url(#s)\"/>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    auto* s = static_cast<QSvgSolidColorStyle*>(doc->namedStyle(QStringLiteral("s")));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->qcolor().blue(), 255);
    EXPECT_NEAR(s->qcolor().alphaF(), 0.5, 0.001);
    auto* o = static_cast<QSvgSolidColorStyle*>(doc->namedStyle(QStringLiteral("o")));
    ASSERT_NE(o, nullptr);
    // Plain opacity sets the alpha of a solidColor too, when solid-opacity is absent.
    EXPECT_NEAR(o->qcolor().alphaF(), 0.25, 0.01);
    EXPECT_EQ(doc->namedStyle(QStringLiteral("bad")), nullptr);
    EXPECT_EQ(log.count(QStringLiteral("Could not parse node: solidColor")), 1);
    // A stop acts only on a gradient.
    EXPECT_EQ(log.count(QStringLiteral("Problem parsing stop")), 1);
    // The half opaque blue has to survive drawing: the pixel keeps full blue, and its alpha is 0.5
    // of 255, about 128.
    const QColor drawn = render(*doc).pixelColor(5, 5);
    EXPECT_EQ(drawn.blue(), 255);
    EXPECT_NEAR(drawn.alpha(), 128, 1);
}

// One stop stands outside any gradient and the other follows a gradient that is already closed.
// Neither may warn, in contrast to a stop inside a solidColor, and the second must not be added to
// "g".
TEST(SvgSolidColorElementTest, AStopWithoutAnOpenGradientIsIgnoredQuietly)
{
    LogCapture log;
    auto doc = loadSvg(QStringLiteral("<stop offset=\"0\"/><defs><linearGradient id=\"g\"/><stop offset=\"1\"/></defs>"),
                       QLatin1String(kRoot));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(log.lines().isEmpty()) << qPrintable(log.lines().join('\n'));
    EXPECT_FALSE(gradientOf(doc, "g")->gradientStopsSet());
}
