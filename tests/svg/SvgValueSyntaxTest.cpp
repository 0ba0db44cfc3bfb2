/*
 * Checks the readers that turn SVG attribute text into numbers, lengths, number lists, transforms
 * and painter paths. The low-level readers move a cursor and leave it on the first character they
 * do not take, which is how the list readers and their callers go on from there. The helpers below
 * wrap them so that a test can compare plain values. Readers that take a QStringRef only borrow
 * the text, so the string has to outlive the call. Numbers out of range are reported through a
 * separate usable flag, while the result keeps what was read before them.
 */
#include "svg/SvgValueSyntax.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>

using namespace Zorlet;

namespace {

struct NumberRead
{
    qreal value;
    QString rest; // what the cursor was left on
};

// Runs the cursor form of the reader and returns both results: "10-5" gives the value 10 and the
// rest "-5".
NumberRead readNumber(const QString& text)
{
    const QChar* c = text.constData();
    // The reader moves c forward, so the text between c and the end is what it did not take.
    const qreal v = readSvgNumber(c, text.constData() + text.size());
    return {v, QString(c, int(text.constData() + text.size() - c))};
}

// The reference points into the caller's string, which lives until the call returns; the list
// comes back by value and does not depend on it.
QVector<qreal> list(const QString& text)
{
    return readNumberList(QStringRef(&text));
}

QPointF mapped(const QString& transform, QPointF p)
{
    return readTransformList(QStringRef(&transform)).map(p);
}

// The elements of a path as (type, x, y) triples, for comparing outlines.
QVector<QVector<qreal>> elements(const QPainterPath& path)
{
    // Types are stored as qreal next to the coordinates so that whole outlines compare with one
    // exact ==.
    QVector<QVector<qreal>> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out.append({qreal(e.type), e.x, e.y});
    }
    return out;
}

// Returns the path and hands out the two verdicts through optional pointers. A null usable is
// passed on as it is, so readPathData has to accept null there.
QPainterPath pathOf(const QString& data, bool* recognised = nullptr, bool* usable = nullptr)
{
    QPainterPath path;
    const bool ok = readPathData(QStringRef(&data), path, usable);
    if (recognised)
        *recognised = ok;
    return path;
}

} // namespace

TEST(SvgValueSyntaxTest, NumbersStopAtTheFirstCharacterTheyDoNotTake)
{
    // Zero alone does not tell whether a number was there: "abc" gives 0 and leaves everything,
    // "." gives 0 and is consumed. Only a lower-case "e" starts an exponent, so "1E5" stops after
    // the 1.
    const struct {
        const char* text;
        qreal value;
        const char* rest;
    } cases[] = {
        {"1e5", 100000, ""},
        {"1E5", 1, "E5"},
        {"+3", 3, ""},
        {"-.5", -0.5, ""},
        {"5em", 5, "m"}, // the "e" is taken even without digits
        {"12.5px", 12.5, "px"},
        {"0.5.5", 0.5, ".5"},
        {"10-5", 10, "-5"},
        {"", 0, ""},
        {"abc", 0, "abc"},
        {".", 0, ""},
        {"123456789", 123456789, ""},
        {"1234567890.25", 1234567890.25, ""}, // long: the general conversion
        {"2.5e-3", 0.0025, ""},
    };
    for (const auto& c : cases) {
        const NumberRead r = readNumber(QString::fromLatin1(c.text));
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.rest, QString::fromLatin1(c.rest)) << c.text;
    }
    const NumberRead minus = readNumber(QStringLiteral("-"));
    EXPECT_EQ(minus.value, 0.0);
    // Negative zero equals 0.0, so only the sign bit shows that the lone minus was taken into
    // account.
    EXPECT_TRUE(std::signbit(minus.value));
}

TEST(SvgValueSyntaxTest, NumbersIgnoreTheProcessLocaleAndOverflowToInfinity)
{
    const QLocale saved;
    // German uses the dot to group thousands, so a conversion that followed the default locale
    // could not read this text as 1234567.891.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_DOUBLE_EQ(readSvgNumber(QStringLiteral("1234567.891")), 1234567.891);
    // The default locale is shared by the whole process and has to be put back before other tests
    // run.
    QLocale::setDefault(saved);

    EXPECT_TRUE(std::isinf(readSvgNumber(QStringLiteral("1e999"))));
    EXPECT_LT(readSvgNumber(QStringLiteral("-1e999")), 0);
    EXPECT_EQ(readSvgNumber(QStringLiteral("1e-999")), 0.0);
    // Overflow comes back as infinity instead of an error, so callers need this check before they
    // use a value. The limit lies below 2e9 and still admits a magnitude of 1e9.
    EXPECT_FALSE(isUsableSvgNumber(readSvgNumber(QStringLiteral("1e999"))));
    EXPECT_FALSE(isUsableSvgNumber(readSvgNumber(QStringLiteral("2e9"))));
    EXPECT_TRUE(isUsableSvgNumber(readSvgNumber(QStringLiteral("-1e9"))));

    // A number longer than the buffer stops taking digits at 255 characters.
    const QString longDigits(400, QLatin1Char('1'));
    const NumberRead r = readNumber(longDigits);
    // 255 of the 400 digits are consumed and 145 are left on the cursor.
    EXPECT_EQ(r.rest.size(), 400 - 255);
}

TEST(SvgValueSyntaxTest, LengthsTakeTheirUnitFromACaseSensitiveSuffix)
{
    // Conversion assumes 90 pixels to the inch: 12pt is 12 / 72 * 90 = 15 and 10mm is 10 / 25.4 *
    // 90, about 35.433. The flag complete is false when text is left after the number and unit, as
    // with the blank in "10 px" or the "m" of "5em".
    const struct {
        const char* text;
        qreal value;
        SvgLengthUnit unit;
        bool complete;
        qreal pixels;
    } cases[] = {
        {"", 0, SvgLengthUnit::Px, true, 0},
        {"10 px", 10, SvgLengthUnit::Px, false, 10},
        {"5em", 5, SvgLengthUnit::Px, false, 5},
        {"10PX", 10, SvgLengthUnit::Px, false, 10},
        {" 1in ", 1, SvgLengthUnit::In, true, 90},
        {"12pt", 12, SvgLengthUnit::Pt, true, 15},
        {"10mm", 10, SvgLengthUnit::Mm, true, 35.43307},
        {"1cm", 1, SvgLengthUnit::Cm, true, 35.43307},
        {"2pc", 2, SvgLengthUnit::Pc, true, 2},
        {"50%", 50, SvgLengthUnit::Percent, true, 50},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // Both outputs start with a value the row does not expect, except for the unit of the inch
        // row, so a reader that forgot to write them would fail.
        SvgLengthUnit unit = SvgLengthUnit::In;
        bool complete = !c.complete;
        const qreal v = readSvgLength(QStringRef(&text), unit, nullptr, &complete);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(unit, c.unit) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
        EXPECT_DOUBLE_EQ(lengthToPixels(v, unit), c.pixels) << c.text;
    }
    const QString half = QStringLiteral("50%"), seven = QStringLiteral("7"), inches = QStringLiteral("2in");
    // Only a percent sign changes the number, dividing it by 100; another unit is dropped, so
    // "2in" reads as 2.
    EXPECT_DOUBLE_EQ(readNumberOrFraction(QStringRef(&half)), 0.5);
    EXPECT_DOUBLE_EQ(readNumberOrFraction(QStringRef(&seven)), 7);
    EXPECT_DOUBLE_EQ(readNumberOrFraction(QStringRef(&inches)), 2);
}

TEST(SvgValueSyntaxTest, NumberListsSplitAtBlanksOneCommaOrASign)
{
    // A sign or a second dot also begins a new number: "3-4.5.5" is 3, -4.5 and 0.5.
    EXPECT_EQ(list(QStringLiteral("1,2 3-4.5.5")), QVector<qreal>({1, 2, 3, -4.5, 0.5}));
    // A second comma in a row ends the list, and the numbers before it are kept.
    EXPECT_EQ(list(QStringLiteral("1,,2")), QVector<qreal>({1}));
    EXPECT_EQ(list(QStringLiteral("  7 , 8 ,9")), QVector<qreal>({7, 8, 9}));
    EXPECT_TRUE(list(QString()).isEmpty());
    EXPECT_TRUE(list(QStringLiteral("x 1")).isEmpty());

    const QString percents = QStringLiteral("100%, 50% 0%)");
    const QChar* c = percents.constData();
    EXPECT_EQ(readPercentList(c, percents.constData() + percents.size()), QVector<qreal>({100, 50, 0}));
    // The cursor stops on the bracket, leaving it for the caller to check.
    EXPECT_EQ(*c, QLatin1Char(')'));

    const QString two = QStringLiteral("4 5");
    c = two.constData();
    QVector<qreal> padded;
    readPaddedNumberList(c, two.constData() + two.size(), padded);
    // Two numbers were given, and the missing third is filled in as zero.
    EXPECT_EQ(padded, QVector<qreal>({4, 5, 0}));
}

TEST(SvgValueSyntaxTest, TransformListsApplyTheRightmostEntryFirst)
{
    // In "translate(10) scale(2)" the point (1, 1) is first scaled to (2, 2) and then moved to
    // (12, 2). The opposite order would give (22, 2).
    const struct {
        const char* transform;
        QPointF in;
        QPointF out;
    } cases[] = {
        {"translate(10) scale(2)", {1, 1}, {12, 2}},
        {"rotate(90 10 10)", {10, 10}, {10, 10}},
        {"rotate(90)", {1, 0}, {0, 1}},
        {"translate(5", {1, 1}, {1, 1}},             // no ")": identity
        {"scale", {1, 1}, {1, 1}},                   // no "(": identity
        {"scale()", {1, 1}, {1, 1}},                 // wrong count: not applied
        {"translate(5) bogus(3)", {0, 0}, {5, 0}},   // keeps what came before
        {"translate(5),scale(2,3)", {1, 1}, {7, 3}}, // commas between entries
        {"matrix(1,0,0,1,5,0)", {0, 0}, {5, 0}},
        {"skewX(45)", {0, 1}, {1, 1}},
        {"skewY(45)", {1, 0}, {1, 1}},
        {"Scale(2)", {1, 1}, {1, 1}}, // keywords are case-sensitive
    };
    for (const auto& c : cases) {
        const QPointF p = mapped(QString::fromLatin1(c.transform), c.in);
        // Rotations and skews go through sines and tangents, so the results are compared with a
        // small tolerance.
        EXPECT_NEAR(p.x(), c.out.x(), 1e-9) << c.transform;
        EXPECT_NEAR(p.y(), c.out.y(), 1e-9) << c.transform;
    }

    const QString huge = QStringLiteral("translate(1e12 0)");
    // Starts as true so that the reader has to clear it when it drops the oversized entry.
    bool usable = true;
    EXPECT_TRUE(readTransformList(QStringRef(&huge), &usable).isIdentity());
    EXPECT_FALSE(usable);
}

TEST(SvgValueSyntaxTest, PathDataFollowsTheCommandTable)
{
    using E = QPainterPath::ElementType;
    const qreal M = E::MoveToElement, L = E::LineToElement;
    // Further pairs after a move become lines, relative ones after "m": "m1 1 2 2" draws to (3,
    // 3). An incomplete group at the end is dropped, so "L 1 2 3" draws one line. After Z the path
    // goes on from the start of the closed part, with a new move element.
    const struct {
        const char* data;
        QVector<QVector<qreal>> elements;
    } cases[] = {
        {"M10 10 20 20", {{M, 10, 10}, {L, 20, 20}}},
        {"M 10", {}},
        {"M0 0 L 1 2 3", {{M, 0, 0}, {L, 1, 2}}},
        {"M0 0 C 1 2 3 4 5", {{M, 0, 0}}},
        {"m1 1 2 2 l1 0", {{M, 1, 1}, {L, 3, 3}, {L, 4, 3}}},
        {"M1 1 H5 v2 h-1 V0", {{M, 1, 1}, {L, 5, 1}, {L, 5, 3}, {L, 4, 3}, {L, 4, 0}}},
        {"M0 0 L5 0 Z l0 5", {{M, 0, 0}, {L, 5, 0}, {L, 0, 0}, {M, 0, 0}, {L, 0, 5}}},
        {"M0 0 X L1 1", {{M, 0, 0}, {L, 1, 1}}}, // X without numbers is passed over
    };
    for (const auto& c : cases) {
        // Starts as false, so the rows with missing numbers prove that incomplete data still
        // counts as recognised.
        bool recognised = false;
        const QPainterPath path = pathOf(QString::fromLatin1(c.data), &recognised);
        EXPECT_TRUE(recognised) << c.data;
        EXPECT_EQ(elements(path), c.elements) << c.data;
    }

    bool recognised = true;
    // An unknown letter followed by a number ends the reading, so the L behind it is never drawn,
    // while the move before it remains.
    const QPainterPath stopped = pathOf(QStringLiteral("M5 5 X 3 L 9 9"), &recognised);
    EXPECT_FALSE(recognised);
    EXPECT_EQ(elements(stopped), QVector<QVector<qreal>>({{M, 5, 5}}));
}

TEST(SvgValueSyntaxTest, SmoothCurvesMirrorOnlyAfterTheirOwnKind)
{
    // After a move the first control point is the current point.
    const QPainterPath s = pathOf(QStringLiteral("M10 10 S 20 0 30 10"));
    // Has to stop the test on failure, since elementAt must not be called with an index past the
    // end.
    ASSERT_EQ(s.elementCount(), 4);
    EXPECT_EQ(QPointF(s.elementAt(1)), QPointF(10, 10));

    // After a curve it is the last control point mirrored.
    const QPainterPath cs = pathOf(QStringLiteral("M0 0 C 0 10 10 10 10 0 S 20 -10 20 0"));
    ASSERT_EQ(cs.elementCount(), 7);
    // Element 0 is the move and 1 to 3 are the first cubic, so 4 is the first control point of the
    // second. Mirroring (10, 10) through (10, 0) gives (10, -10).
    EXPECT_EQ(QPointF(cs.elementAt(4)), QPointF(10, -10));

    // The two curves are mirror images of equal length, so 0.75 lies in the middle of the second
    // one.
    const QPainterPath qt = pathOf(QStringLiteral("M0 0 Q 5 10 10 0 T 20 0"));
    // Quadratic curves become cubics: the mirrored control (15, -10) makes
    // the second curve bulge the other way.
    EXPECT_LT(qt.pointAtPercent(0.75).y(), 0);
}

TEST(SvgValueSyntaxTest, ArcsCoverEveryFlagPair)
{
    // From (0, 0) to (20, 0) with radius 10: a half circle whichever flags;
    // the sweep flag picks the side.
    for (int large = 0; large <= 1; ++large) {
        for (int sweep = 0; sweep <= 1; ++sweep) {
            const QPainterPath p =
                pathOf(QStringLiteral("M0 0 A 10 10 0 %1 %2 20 0").arg(large).arg(sweep));
            // The centre is (10, 0), so half way along lies straight above or below it. As y grows
            // downwards, sweep 1 passes through (10, -10). The tolerance allows for arcs being
            // drawn as cubics.
            const QPointF mid = p.pointAtPercent(0.5);
            EXPECT_NEAR(mid.x(), 10, 0.05) << large << sweep;
            EXPECT_NEAR(mid.y(), sweep ? -10 : 10, 0.05) << large << sweep;
        }
    }
    // Radius 20 leaves a choice: the large arc passes far from the chord.
    const QPainterPath small = pathOf(QStringLiteral("M0 0 A 20 20 0 0 1 20 0"));
    // The centre is sqrt(400 - 100), about 17.32, away from the chord. The small arc is therefore
    // 20 - 17.32 = 2.68 high and the large one 20 + 17.32 = 37.32.
    const QPainterPath large = pathOf(QStringLiteral("M0 0 A 20 20 0 1 1 20 0"));
    EXPECT_GT(small.boundingRect().height(), 2.5);
    EXPECT_LT(small.boundingRect().height(), 3);
    EXPECT_GT(large.boundingRect().height(), 37);
    EXPECT_NEAR(large.currentPosition().x(), 20, 1e-9);
}

TEST(SvgValueSyntaxTest, ArcEdgeCases)
{
    // End point equal to the current point: nothing appended.
    EXPECT_EQ(pathOf(QStringLiteral("M5 5 A 10 10 0 0 1 5 5")).elementCount(), 1);
    // Radii too small are enlarged to reach the end point.
    const QPainterPath enlarged = pathOf(QStringLiteral("M0 0 A 1 1 0 0 1 20 0"));
    EXPECT_NEAR(enlarged.currentPosition().x(), 20, 1e-9);
    // A radius of 1 cannot span a chord of 20, so both radii grow to 10, which gives a half circle
    // of height 10.
    EXPECT_NEAR(enlarged.boundingRect().height(), 10, 0.05);
    // Flags written as 0.5 count as 0.
    EXPECT_EQ(elements(pathOf(QStringLiteral("M0 0 A 10 10 0 0.5 0.5 20 0"))),
              elements(pathOf(QStringLiteral("M0 0 A 10 10 0 0 0 20 0"))));
    // A zero radius is a straight line to the end point.
    EXPECT_EQ(elements(pathOf(QStringLiteral("M0 0 A 0 10 0 0 1 20 5"))),
              elements(pathOf(QStringLiteral("M0 0 L 20 5"))));
    // Radii so small that the arithmetic fails draw the line too.
    const QPainterPath tiny = pathOf(QStringLiteral("M0 0 A 1e-300 1e-300 0 0 1 20 0"));
    EXPECT_NEAR(tiny.currentPosition().x(), 20, 1e-9);
    // The square of 1e-300 underflows to zero, and dividing by it would put infinities or NaN into
    // the path, so each element is checked and not just the end point.
    for (int i = 0; i < tiny.elementCount(); ++i) {
        EXPECT_TRUE(std::isfinite(tiny.elementAt(i).x));
        EXPECT_TRUE(std::isfinite(tiny.elementAt(i).y));
    }
}

TEST(SvgValueSyntaxTest, PathDataKeepsWhatCameBeforeANumberOutOfRange)
{
    bool usable = true;
    const QPainterPath p = pathOf(QStringLiteral("M0 0 L10 0 10 1e12 L 5 5"), nullptr, &usable);
    EXPECT_FALSE(usable);
    using E = QPainterPath::ElementType;
    // The pair (10, 0) is drawn. The pair with 1e12 is dropped as a whole and ends the reading, so
    // "L 5 5" adds nothing.
    EXPECT_EQ(elements(p), QVector<QVector<qreal>>({{qreal(E::MoveToElement), 0, 0}, {qreal(E::LineToElement), 10, 0}}));
}
