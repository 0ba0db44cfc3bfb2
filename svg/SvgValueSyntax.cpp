/*
 * Reads SVG attribute text by moving a cursor towards an end pointer, so that one reader can hand
 * the rest to the next. Numbers of every kind pass through readSvgNumber(): lengths strip their
 * unit first, lists repeat it through readNumbers(). readTransformList() and readPathData() take a
 * keyword or letter, collect its numbers in an SvgNumberArray and check their range before acting
 * on them. Arcs go on to appendArc(), which splits them into cubics with appendArcSegment(). No
 * state is kept between calls.
 */
#include "svg/SvgValueSyntax.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace Zorlet {

namespace {

constexpr qreal kDegToRad = 0.017453292519943295;
constexpr qreal kTwoPi = 6.283185307179586;

inline bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Whatever is accepted here readSvgNumber() consumes, even a lone sign or point, so each round of
// readNumbers() moves the cursor and its loop ends.
inline bool startsNumber(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || u == '-' || u == '+' || u == '.';
}

inline void skipSpaces(const QChar*& str, const QChar* end)
{
    while (str < end && str->isSpace())
        ++str;
}

// The shared loop of the number lists; percent lists pass over one "%"
// after each number.
template <typename Append>
void readNumbers(const QChar*& str, const QChar* end, bool percent, Append append)
{
    // For "10-5 .5,,7" the rounds give 10, -5 and 0.5; the first comma is passed over and the
    // cursor rests on the second, which cannot start a number.
    skipSpaces(str, end);
    while (str < end && startsNumber(*str)) {
        append(readSvgNumber(str, end));
        skipSpaces(str, end);
        if (percent && str < end && *str == QLatin1Char('%'))
            ++str;
        skipSpaces(str, end);
        if (str < end && *str == QLatin1Char(','))
            ++str;
        skipSpaces(str, end);
    }
}

// A conversion that overflowed or underflowed: the sign of the exponent
// tells which, since at most 255 characters are ever collected.
qreal outOfRangeValue(const char* text, int length)
{
    const bool negative = length > 0 && text[0] == '-';
    bool tiny = false;
    for (int i = 0; i < length; ++i) {
        if (text[i] == 'e') {
            tiny = i + 1 < length && text[i + 1] == '-';
            break;
        }
    }
    const qreal magnitude = tiny ? 0.0 : std::numeric_limits<qreal>::infinity();
    return negative ? -magnitude : magnitude;
}

} // namespace

bool allUsableSvgNumbers(const qreal* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!isUsableSvgNumber(values[i]))
            return false;
    }
    return true;
}

// Collects the characters in buf first and converts them afterwards. The cursor ends past
// everything collected, even when the conversion uses less: "2em" gives 2 with the cursor on "m",
// since the "e" is taken as an exponent.
qreal readSvgNumber(const QChar*& str, const QChar* end)
{
    char buf[256];
    int n = 0;
    // At 255 characters it refuses and leaves the cursor in place, so buf cannot overflow;
    // takeDigits() needs the false to end its loop.
    auto take = [&]() {
        if (n >= 255)
            return false;
        buf[n++] = char(str->unicode());
        ++str;
        return true;
    };
    auto takeDigits = [&]() {
        while (str < end && isDigit(*str) && take()) {
        }
    };

    // A leading plus is passed over but not stored, because std::from_chars rejects it; one in the
    // exponent is accepted there.
    if (str < end && *str == QLatin1Char('-'))
        take();
    else if (str < end && *str == QLatin1Char('+'))
        ++str;
    takeDigits();
    if (str < end && *str == QLatin1Char('.')) {
        take();
        takeDigits();
    }
    bool exponent = false;
    if (str < end && *str == QLatin1Char('e') && take()) {
        exponent = true;
        if (str < end && (*str == QLatin1Char('-') || *str == QLatin1Char('+')))
            take();
        takeDigits();
    }

    // Nine digits give at most 999999999, which fits qint32. "-12.25" collects 1225 with two
    // fraction digits, and two divisions by 10 give -12.25. With nothing collected the result is
    // 0.
    if (!exponent && n < 10) {
        // Short numbers by integer arithmetic: at most nine digits fit.
        qint32 value = 0;
        int fractionDigits = 0;
        bool afterPoint = false;
        bool negative = false;
        for (int i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '-') {
                negative = true;
            } else if (c == '.') {
                afterPoint = true;
            } else {
                value = value * 10 + (c - '0');
                if (afterPoint)
                    ++fractionDigits;
            }
        }
        qreal result = value;
        for (int i = 0; i < fractionDigits; ++i)
            result /= 10;
        return negative ? -result : result;
    }

    // Takes longer numbers and those with an exponent. from_chars uses the longest valid start, so
    // a dangling exponent is ignored; without a digit before the "e" it reports an error and 0 is
    // returned.
    qreal value = 0;
    const std::from_chars_result r = std::from_chars(buf, buf + n, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        return outOfRangeValue(buf, n);
    if (r.ec != std::errc())
        return 0;
    return value;
}

qreal readSvgNumber(const QStringRef& text, bool* complete)
{
    const QChar* str = text.constData();
    const QChar* end = str + text.size();
    const qreal value = readSvgNumber(str, end);
    if (complete)
        *complete = str == end;
    return value;
}

qreal readSvgNumber(const QString& text, bool* complete)
{
    return readSvgNumber(QStringRef(&text), complete);
}

// Strips the unit from the end, then reads what is left. Trimming comes before that, so "12 px"
// gives 12 but complete is false: the space before the unit remains. A unit not in the table stays
// in the text and the length counts as pixels.
qreal readSvgLength(const QStringRef& text, SvgLengthUnit& unit, const QSvgHandler*, bool* complete)
{
    QStringRef number = text.trimmed();
    static const struct {
        const char* suffix;
        SvgLengthUnit unit;
    } units[] = {
        {"%", SvgLengthUnit::Percent}, {"px", SvgLengthUnit::Px}, {"pc", SvgLengthUnit::Pc},
        {"pt", SvgLengthUnit::Pt},     {"mm", SvgLengthUnit::Mm}, {"cm", SvgLengthUnit::Cm},
        {"in", SvgLengthUnit::In},
    };
    // Lengths written without a unit are in the default unit, which every
    // root element sets back to pixels.
    unit = SvgLengthUnit::Px;
    for (const auto& u : units) {
        const QLatin1String suffix(u.suffix);
        if (number.endsWith(suffix)) {
            number.chop(suffix.size());
            unit = u.unit;
            break;
        }
    }
    return readSvgNumber(number, complete);
}

// At 90 per inch a point is 90 / 72 = 1.25 pixels and a millimetre about 90 / 25.4 = 3.543307, so
// 10 mm become 35.43307.
qreal lengthToPixels(qreal value, SvgLengthUnit unit)
{
    switch (unit) {
    case SvgLengthUnit::Pt:
        return value * 1.25;
    case SvgLengthUnit::Mm:
        return value * 3.543307;
    case SvgLengthUnit::Cm:
        return value * 35.43307;
    case SvgLengthUnit::In:
        return value * 90;
    case SvgLengthUnit::Percent:
    case SvgLengthUnit::Px:
    case SvgLengthUnit::Pc:
        break;
    }
    return value;
}

qreal readNumberOrFraction(const QStringRef& text, const QSvgHandler* handler, bool* complete)
{
    SvgLengthUnit unit;
    const qreal value = readSvgLength(text, unit, handler, complete);
    return unit == SvgLengthUnit::Percent ? value * 0.01 : value;
}

// Appends without clearing the array or checking the range; readTransformList() and readPathData()
// pass a fresh array each time and check it themselves.
void readNumberArray(const QChar*& str, const QChar* end, SvgNumberArray& array)
{
    readNumbers(str, end, false, [&](qreal v) { array.append(v); });
}

QVector<qreal> readNumberList(const QChar*& str, const QChar* end)
{
    QVector<qreal> list;
    list.reserve(32);
    readNumbers(str, end, false, [&](qreal v) { list.append(v); });
    return list;
}

QVector<qreal> readNumberList(const QStringRef& text)
{
    const QChar* str = text.constData();
    return readNumberList(str, str + text.size());
}

QVector<qreal> readPercentList(const QChar*& str, const QChar* end)
{
    QVector<qreal> list;
    list.reserve(32);
    readNumbers(str, end, true, [&](qreal v) { list.append(v); });
    return list;
}

// Only this call's numbers count, not those the list already held: "5" appends 5, 0, 0, and four
// numbers are appended without zeros.
void readPaddedNumberList(const QChar*& str, const QChar* end, QVector<qreal>& list)
{
    int read = 0;
    readNumbers(str, end, false, [&](qreal v) {
        list.append(v);
        ++read;
    });
    for (; read < 3; ++read)
        list.append(0);
}

QTransform readTransformList(const QStringRef& value, bool* usable)
{
    if (usable)
        *usable = true;
    QTransform matrix;
    const QChar* str = value.constData();
    const QChar* end = str + value.size();

    enum Kind { Matrix, Translate, Rotate, Scale, SkewX, SkewY };
    static const struct {
        const char* name;
        Kind kind;
    } keywords[] = {
        {"matrix", Matrix}, {"translate", Translate}, {"rotate", Rotate},
        {"scale", Scale},   {"skewX", SkewX},         {"skewY", SkewY},
    };

    while (str < end) {
        while (str < end && (str->isSpace() || *str == QLatin1Char(',')))
            ++str;
        if (str == end)
            break;

        // Matches a keyword as a prefix; str moves only on a full match. "scaleX(2)" matches
        // "scale", then fails on the missing "(" and ends the reading. No name begins another, so
        // the table order does not matter.
        int found = -1;
        for (int k = 0; k < int(sizeof(keywords) / sizeof(keywords[0])); ++k) {
            const char* name = keywords[k].name;
            const QChar* c = str;
            while (*name && c < end && c->unicode() == uchar(*name)) {
                ++c;
                ++name;
            }
            if (!*name) {
                found = k;
                str = c;
                break;
            }
        }
        if (found < 0)
            break;
        const Kind kind = keywords[found].kind;

        skipSpaces(str, end);
        if (str == end || *str != QLatin1Char('('))
            break;
        ++str;
        SvgNumberArray points;
        readNumberArray(str, end, points);
        if (str == end || *str != QLatin1Char(')'))
            break;
        ++str;
        // Runs before the count is looked at, so one number out of range voids the attribute even
        // in an entry with a wrong count.
        if (!allUsableSvgNumbers(points.constData(), points.size())) {
            if (usable)
                *usable = false;
            return QTransform();
        }

        const int n = points.size();
        if (kind == Matrix && n == 6) {
            const QTransform m(points[0], points[1], points[2], points[3], points[4], points[5]);
            matrix = matrix * m;
        } else if (kind == Translate && (n == 1 || n == 2)) {
            // QTransform maps row vectors, so the left factor of a product acts on a point first.
            // With "translate(10) scale(2)" an x of 3 is scaled to 6, then moved to 16.
            matrix = QTransform::fromTranslate(points[0], n == 2 ? points[1] : 0) * matrix;
        } else if (kind == Rotate && (n == 1 || n == 3)) {
            QTransform rotation;
            rotation.rotate(points[0]);
            if (n == 3) {
                // A point is moved by minus the centre, rotated, then moved back, which is the
                // reverse of the order written here. For "rotate(90 10 0)" the centre (10, 0) goes
                // to (0, 0) and returns.
                matrix = QTransform::fromTranslate(points[1], points[2]) * matrix;
                matrix = rotation * matrix;
                matrix = QTransform::fromTranslate(-points[1], -points[2]) * matrix;
            } else {
                matrix = rotation * matrix;
            }
        } else if (kind == Scale && (n == 1 || n == 2)) {
            matrix = QTransform::fromScale(points[0], n == 2 ? points[1] : points[0]) * matrix;
        } else if (kind == SkewX && n == 1) {
            // x gains y * tan(angle): at 45 degrees (0, 2) goes to (2, 2). skewY does the same to
            // y.
            matrix = QTransform(1, 0, std::tan(points[0] * kDegToRad), 1, 0, 0) * matrix;
        } else if (kind == SkewY && n == 1) {
            matrix = QTransform(1, std::tan(points[0] * kDegToRad), 0, 1, 0, 0) * matrix;
        } else {
            // A wrong number count ends the reading but keeps the entries before it: "scale(2)
            // rotate(1 2)" gives the scale alone.
            break;
        }
    }
    return matrix;
}

// Works out one cubic on the unit circle and maps it through a00 to a11, which scale by the radii
// and then rotate. The path must already stand at the angle0 point, and the angles must differ,
// since sin(halfAngle) is a divisor.
void appendArcSegment(QPainterPath& path, qreal xc, qreal yc, qreal angle0, qreal angle1, qreal rx, qreal ry,
                      qreal xAxisRotation)
{
    const qreal s = std::sin(xAxisRotation * kDegToRad);
    const qreal c = std::cos(xAxisRotation * kDegToRad);
    const qreal a00 = c * rx, a01 = -s * ry, a10 = s * rx, a11 = c * ry;

    const qreal halfAngle = 0.5 * (angle1 - angle0);
    const qreal quarter = std::sin(halfAngle * 0.5);
    // The length of the control arms: for a quarter turn 8/3 * 0.1464 / 0.7071 = 0.5523. When
    // angle1 is below angle0 it is negative, which turns the arms round.
    const qreal t = (8.0 / 3.0) * quarter * quarter / std::sin(halfAngle);
    const qreal x1 = xc + std::cos(angle0) - t * std::sin(angle0);
    const qreal y1 = yc + std::sin(angle0) + t * std::cos(angle0);
    const qreal x3 = xc + std::cos(angle1);
    const qreal y3 = yc + std::sin(angle1);
    const qreal x2 = x3 + t * std::sin(angle1);
    const qreal y2 = y3 - t * std::cos(angle1);

    path.cubicTo(a00 * x1 + a01 * y1, a10 * x1 + a11 * y1, a00 * x2 + a01 * y2, a10 * x2 + a11 * y2,
                 a00 * x3 + a01 * y3, a10 * x3 + a11 * y3);
}

// Maps the ellipse to a unit circle and finds centre and sweep there; appendArcSegment() maps
// back. The flags are cast to int and must fit one; readPathData() passes nothing beyond 1e9.
void appendArc(QPainterPath& path, qreal rx, qreal ry, qreal xAxisRotation, qreal largeArcFlag,
               qreal sweepFlag, qreal endX, qreal endY, qreal curX, qreal curY)
{
    if (curX == endX && curY == endY)
        return;
    const int largeArc = int(largeArcFlag);
    const int sweep = int(sweepFlag);

    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Without a radius the arc is a straight line to its end.
    if (rx == 0 || ry == 0) {
        path.lineTo(endX, endY);
        return;
    }

    const qreal sinTh = std::sin(xAxisRotation * kDegToRad);
    const qreal cosTh = std::cos(xAxisRotation * kDegToRad);

    const qreal dx = (curX - endX) / 2.0;
    const qreal dy = (curY - endY) / 2.0;
    const qreal dx1 = cosTh * dx + sinTh * dy;
    const qreal dy1 = -sinTh * dx + cosTh * dy;
    const qreal check = dx1 * dx1 / (rx * rx) + dy1 * dy1 / (ry * ry);
    // Radii whose squares leave the reals cannot place the arc: a line.
    if (!std::isfinite(check)) {
        path.lineTo(endX, endY);
        return;
    }
    // check is the square of the factor the radii lack. From (0, 0) to (10, 0) with radii 1, dx1
    // is -5 and check 25, so both radii grow to 5.
    if (check > 1) {
        rx = rx * std::sqrt(check);
        ry = ry * std::sqrt(check);
    }

    const qreal a00 = cosTh / rx, a01 = sinTh / rx, a10 = -sinTh / ry, a11 = cosTh / ry;
    const qreal x0 = a00 * curX + a01 * curY;
    const qreal y0 = a10 * curX + a11 * curY;
    const qreal x1 = a00 * endX + a01 * endY;
    const qreal y1 = a10 * endX + a11 * endY;

    const qreal d = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    // In that example the mapped ends are (0, 0) and (2, 0), d is 4 and the centre falls halfway,
    // at (1, 0). For enlarged radii rounding can give a value just below 0, which sqrt() must not
    // see.
    qreal sfactorSq = 1.0 / d - 0.25;
    if (sfactorSq < 0)
        sfactorSq = 0;
    qreal sfactor = std::sqrt(sfactorSq);
    // Two unit circles pass through both ends, with centres on either side of the chord; the sign
    // picks one.
    if (sweep == largeArc)
        sfactor = -sfactor;
    const qreal xc = 0.5 * (x0 + x1) - sfactor * (y1 - y0);
    const qreal yc = 0.5 * (y0 + y1) + sfactor * (x1 - x0);

    const qreal th0 = std::atan2(y0 - yc, x0 - xc);
    const qreal th1 = std::atan2(y1 - yc, x1 - xc);
    qreal thArc = th1 - th0;
    // Adding or subtracting one turn gives thArc the direction sweep asks for. In the example th0
    // is pi and th1 is 0: sweep 1 turns -pi into pi, sweep 0 leaves it.
    if (thArc < 0 && sweep)
        thArc += kTwoPi;
    else if (thArc > 0 && !sweep)
        thArc -= kTwoPi;

    // Radii so small against the distance that the arithmetic leaves the
    // reals draw the straight line instead.
    if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(thArc) || !std::isfinite(rx)
        || !std::isfinite(ry)) {
        path.lineTo(endX, endY);
        return;
    }

    // Pieces of at most a quarter turn and a little.
    const int segments = int(std::ceil(std::fabs(thArc) * 0.6362147454811363));
    // The factor is just under 2 / pi, so rounding does not split an exact quarter turn; a half
    // turn gives 1.9987, hence two pieces.
    for (int i = 0; i < segments; ++i) {
        appendArcSegment(path, xc, yc, th0 + i * thArc / segments, th0 + (i + 1) * thArc / segments, rx, ry,
                         xAxisRotation);
    }
}

// Reads a letter and the numbers behind it, then repeats the command until they run out. An
// unknown letter without numbers is passed over; with numbers it ends the reading, and path keeps
// what was appended.
bool readPathData(const QStringRef& value, QPainterPath& path, bool* usable)
{
    if (usable)
        *usable = true;
    const QChar* str = value.constData();
    const QChar* end = str + value.size();

    qreal x0 = 0, y0 = 0; // subpath start
    qreal x = 0, y = 0;   // current point
    QPointF ctrlPt;
    // Outlives the command, so that a smooth curve can tell whether ctrlPt was left by a curve of
    // its own kind.
    char lastMode = 0;

    bool stop = false;
    while (str < end && !stop) {
        skipSpaces(str, end);
        if (str == end)
            break;
        QChar pathElem = *str;
        ++str;
        SvgNumberArray arg;
        readNumberArray(str, end, arg);
        // Cuts the run at the first unusable number but still draws what precedes it:
        // "M1,2L3,4,5e9,6" keeps the line to (3, 4) and returns true with usable false.
        for (int i = 0; i < arg.size(); ++i) {
            if (!isUsableSvgNumber(arg[i])) {
                arg.resize(i);
                stop = true;
                if (usable)
                    *usable = false;
                break;
            }
        }
        // Closing needs no numbers; the placeholder keeps it from being skipped as empty below.
        if (pathElem == QLatin1Char('z') || pathElem == QLatin1Char('Z'))
            arg.append(0);
        if (arg.isEmpty())
            continue;

        const qreal* num = arg.constData();
        int count = arg.size();
        // Curves and arcs drop the rest of their run when it is too short.
        auto takes = [&](int n) {
            if (count >= n)
                return true;
            num += count;
            count = 0;
            return false;
        };
        while (count > 0) {
            // Worked out anew for each repetition, because x and y have moved: "m1,1 2,2 3,3"
            // moves to (1, 1) and draws to (3, 3) and (6, 6).
            const bool relative = pathElem.isLower();
            const qreal offsetX = relative ? x : 0;
            const qreal offsetY = relative ? y : 0;
            // Reads through num, so it must be called before consume() moves num on.
            auto point = [&](int i) { return QPointF(num[i] + offsetX, num[i + 1] + offsetY); };
            auto consume = [&](int n) {
                num += n;
                count -= n;
            };
            switch (pathElem.unicode()) {
            case 'm':
            case 'M': {
                // Moves and lines drop one number of a short run and go on.
                if (count < 2) {
                    consume(1);
                    break;
                }
                const QPointF p = point(0);
                consume(2);
                x = x0 = p.x();
                y = y0 = p.y();
                path.moveTo(p);
                // Further pairs after a move are lines; the letter keeps its case so that they
                // stay relative or absolute.
                pathElem = relative ? QLatin1Char('l') : QLatin1Char('L');
                break;
            }
            case 'z':
            case 'Z':
                // The current point returns to the subpath start, so a relative command after "z"
                // counts from there.
                x = x0;
                y = y0;
                consume(1);
                path.closeSubpath();
                break;
            case 'l':
            case 'L': {
                if (count < 2) {
                    consume(1);
                    break;
                }
                const QPointF p = point(0);
                consume(2);
                x = p.x();
                y = p.y();
                path.lineTo(p);
                break;
            }
            case 'h':
            case 'H':
                x = num[0] + offsetX;
                consume(1);
                path.lineTo(x, y);
                break;
            case 'v':
            case 'V':
                y = num[0] + offsetY;
                consume(1);
                path.lineTo(x, y);
                break;
            case 'c':
            case 'C':
            case 's':
            case 'S': {
                const bool smooth = pathElem == QLatin1Char('s') || pathElem == QLatin1Char('S');
                if (!takes(smooth ? 4 : 6))
                    break;
                // A smooth curve mirrors the last control point about the current point: at (10,
                // 0) with control point (8, 3) it gets (12, -3). After any other kind of command
                // the current point itself serves.
                QPointF c1;
                if (!smooth)
                    c1 = point(0);
                else if (lastMode == 'c' || lastMode == 'C' || lastMode == 's' || lastMode == 'S')
                    c1 = QPointF(2 * x - ctrlPt.x(), 2 * y - ctrlPt.y());
                else
                    c1 = QPointF(x, y);
                const int first = smooth ? 0 : 2;
                const QPointF c2 = point(first);
                const QPointF e = point(first + 2);
                consume(first + 4);
                path.cubicTo(c1, c2, e);
                ctrlPt = c2;
                x = e.x();
                y = e.y();
                break;
            }
            case 'q':
            case 'Q':
            case 't':
            case 'T': {
                const bool smooth = pathElem == QLatin1Char('t') || pathElem == QLatin1Char('T');
                if (!takes(smooth ? 2 : 4))
                    break;
                QPointF c;
                if (!smooth)
                    c = point(0);
                else if (lastMode == 'q' || lastMode == 'Q' || lastMode == 't' || lastMode == 'T')
                    c = QPointF(2 * x - ctrlPt.x(), 2 * y - ctrlPt.y());
                else
                    c = QPointF(x, y);
                const QPointF e = point(smooth ? 0 : 2);
                consume(smooth ? 2 : 4);
                path.quadTo(c, e);
                // Stored even when it was mirrored, so each "t" in a chain mirrors the control
                // point of the one before.
                ctrlPt = c;
                x = e.x();
                y = e.y();
                break;
            }
            case 'a':
            case 'A': {
                if (!takes(7))
                    break;
                // Only the end point is relative.
                const QPointF e = point(5);
                appendArc(path, num[0], num[1], num[2], num[3], num[4], e.x(), e.y(), x, y);
                consume(7);
                x = e.x();
                y = e.y();
                break;
            }
            default:
                return false;
            }
            lastMode = pathElem.unicode() <= 0xff ? char(pathElem.unicode()) : 0;
        }
    }
    return true;
}

} // namespace Zorlet
