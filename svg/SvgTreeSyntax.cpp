/*
 * Parses the small value languages of SVG attributes: lengths, path data and transform lists. Path
 * data is cut into tokens by TokenCursor, and parseSvgPathData draws them into a QPainterPath
 * while tracking the current point and the last curve control. Transform lists are split into
 * function calls that applySvgTransform combines with the node's transform one by one. Both get
 * their numbers from parseSvgLength, whose usable flag lets them drop a whole command or function
 * instead of passing on a number that cannot be used.
 */
#include "svg/SvgTreeSyntax.h"

#include "svg/QSvgNumeric.h"
#include "svg/SvgNode.h"
#include "svg/SvgValueSyntax.h"

#include <QPointF>

#include <cmath>

namespace Zorlet {

// The QtInfoMsg threshold keeps debug messages of this category silent until logging rules turn
// them on.
Q_LOGGING_CATEGORY(lcSvgTree, "vesklin.svg.tree", QtInfoMsg)

float parseSvgLength(const QStringRef& text, bool* usable)
{
    QStringRef number = text;
    // The unit is cut off and not converted: "12mm" and "12px" both give 12.
    if (number.endsWith(QLatin1String("mm")) || number.endsWith(QLatin1String("px")))
        number.chop(2);
    bool ok = false;
    const double v = number.toDouble(&ok);
    const bool good = ok && isUsableSvgNumber(v);
    // Not a number at all is a plain 0; a number too large for a double
    // (Qt answers infinity and not ok) is as unusable as "inf" itself.
    if (usable)
        *usable = good || (!ok && !std::isinf(v));
    // Text that is no number and a number out of range both return 0, so a caller that must tell
    // them apart has to pass usable.
    return good ? float(v) : 0.0f;
}

float parseSvgLength(const QString& text, bool* usable)
{
    return parseSvgLength(QStringRef(&text), usable);
}

namespace {

bool isNumberCharacter(QChar c)
{
    return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('+');
}

// Walks the tokens of a text without storing them: path data can be a
// file's whole size, and a list of that many strings would be many times it.
class TokenCursor
{
public:
    explicit TokenCursor(const QString& text) : m_text(text) {}

    // False at the end.
    bool next(QStringRef& token)
    {
        // A letter is a token of its own, a run of number characters is one token, and everything
        // else only separates: "M10,20L5 5" gives M, 10, 20, L, 5, 5.
        const int n = m_text.size();
        while (m_pos < n) {
            const QChar c = m_text.at(m_pos);
            if (c.isLetter()) {
                token = m_text.midRef(m_pos++, 1);
                return true;
            }
            if (isNumberCharacter(c)) {
                const int start = m_pos;
                while (m_pos < n && isNumberCharacter(m_text.at(m_pos)))
                    ++m_pos;
                token = m_text.midRef(start, m_pos - start);
                return true;
            }
            ++m_pos;
        }
        return false;
    }

private:
    // A reference, and the tokens are views into the same string: the text must outlive the cursor
    // and every token taken from it.
    const QString& m_text;
    int m_pos = 0;
};

} // namespace

QStringList splitSvgTokens(const QString& text)
{
    QStringList tokens;
    TokenCursor cursor(text);
    QStringRef token;
    while (cursor.next(token))
        tokens.append(token.toString());
    // The tokens were copied, so the list does not depend on the text.
    return tokens;
}

// Each command first reads all its operands and then draws. False means the text ended in the
// middle of a command's operands; what was drawn before that stays in path.
bool parseSvgPathData(const QString& text, QPainterPath& path)
{
    TokenCursor cursor(text);
    QPointF current(0, 0);
    QPointF lastQuadControl;
    QPointF lastCubicControl;
    bool lastWasQuad = false;
    bool lastWasCubic = false;

    QStringRef token;
    bool ranOut = false;
    bool usable = true;
    const auto number = [&](qreal& out) {
        QStringRef t;
        if (!cursor.next(t)) {
            ranOut = true;
            return false;
        }
        bool ok = true;
        out = parseSvgLength(t, &ok);
        // Gathered over all operands of a command, so a bad number does not stop the reading and
        // the cursor still ends up behind the command's last operand.
        usable = usable && ok;
        return true;
    };
    while (cursor.next(token)) {
        const QChar c = token.at(0);
        // The numbers after a skipped letter, such as those of an arc, come through here and are
        // passed over up to the next letter.
        if (token.size() != 1 || !c.isLetter())
            continue;
        const QChar upper = c.toUpper();
        const bool relative = c.isLower();
        // All points of a relative command count from the point where it began, not from each
        // other: with the current point at (10,20), "l 5 5" ends at (15,25).
        const QPointF base = relative ? current : QPointF(0, 0);
        usable = true;
        QPointF points[3];
        // The number of x,y pairs to read. H and V read one single value instead, and Z reads
        // nothing.
        int wanted = 0;
        switch (upper.unicode()) {
        case 'M': case 'L': case 'T': wanted = 1; break;
        case 'Q': case 'S': wanted = 2; break;
        case 'C': wanted = 3; break;
        case 'H': case 'V': case 'Z': break;
        default: continue; // arcs and anything unknown: the letter alone is skipped
        }
        qreal single = 0;
        if (upper == QLatin1Char('H') || upper == QLatin1Char('V')) {
            if (!number(single))
                return false;
        }
        for (int i = 0; i < wanted; ++i) {
            qreal x = 0;
            qreal y = 0;
            if (!number(x) || !number(y))
                return false;
            points[i] = QPointF(x, y) + base;
        }
        // A command with a number that is no usable length draws nothing and
        // leaves the state as it was.
        if (!usable)
            continue;
        switch (upper.unicode()) {
        case 'M':
            path.moveTo(points[0]);
            current = points[0];
            lastWasQuad = lastWasCubic = false;
            break;
        case 'L':
            path.lineTo(points[0]);
            current = points[0];
            lastWasQuad = lastWasCubic = false;
            break;
        case 'H':
            // The single value had no base added when it was read, so the offset is added here: "h
            // 5" at (10,20) goes to (15,20).
            current = QPointF(single + (relative ? current.x() : 0), current.y());
            path.lineTo(current);
            lastWasQuad = lastWasCubic = false;
            break;
        case 'V':
            current = QPointF(current.x(), single + (relative ? current.y() : 0));
            path.lineTo(current);
            lastWasQuad = lastWasCubic = false;
            break;
        case 'Q':
        case 'T': {
            // T mirrors the previous control point at the current point: with the current point
            // (10,0) and the last control (5,5) the new one is (15,-5). Without a quadratic curve
            // just before, the control is the current point itself and the curve is a straight
            // line.
            const QPointF control = upper == QLatin1Char('Q') ? points[0]
                                    : lastWasQuad            ? 2 * current - lastQuadControl
                                                             : current;
            const QPointF end = upper == QLatin1Char('Q') ? points[1] : points[0];
            path.quadTo(control, end);
            current = end;
            // Kept for T as well, so that a chain of T commands goes on mirroring the computed
            // controls.
            lastQuadControl = control;
            lastWasQuad = true;
            lastWasCubic = false;
            break;
        }
        case 'C':
        case 'S': {
            const bool full = upper == QLatin1Char('C');
            // S mirrors the second control of the previous cubic: with the current point (10,0)
            // and that control at (8,4), the first control is (12,-4). Its own two pairs are
            // therefore the second control and the end.
            const QPointF first = full ? points[0] : lastWasCubic ? 2 * current - lastCubicControl : current;
            const QPointF second = full ? points[1] : points[0];
            const QPointF end = full ? points[2] : points[1];
            path.cubicTo(first, second, end);
            current = end;
            lastCubicControl = second;
            lastWasCubic = true;
            lastWasQuad = false;
            break;
        }
        case 'Z':
            path.closeSubpath();
            // The next command starts from the origin, so the path does too
            // (Qt would start it at the closed subpath's start).
            current = QPointF(0, 0);
            path.moveTo(current);
            lastWasQuad = lastWasCubic = false;
            break;
        }
    }
    Q_UNUSED(ranOut);
    return true;
}

// Collects a name up to "(" and arguments up to ")", then applies the function at once:
// "translate(10,20) rotate(45)" makes two calls in that order. A function that is never closed is
// not applied.
void parseSvgTransformList(const QString& text, SvgNode& node)
{
    QString name;
    QString argument;
    QStringList arguments;
    bool inArguments = false;
    for (const QChar c : text) {
        if (!inArguments) {
            if (c.isSpace() || c == QLatin1Char(','))
                continue;
            if (c == QLatin1Char('('))
                inArguments = true;
            else
                name.append(c);
            continue;
        }
        if (c == QLatin1Char(')')) {
            // No comma follows the last argument, so it is added here. Empty parentheses thus give
            // one empty argument, which reads as 0.
            arguments.append(argument);
            applySvgTransform(node, name, arguments);
            name.clear();
            argument.clear();
            arguments.clear();
            inArguments = false;
        } else if (c == QLatin1Char(',')) {
            arguments.append(argument);
            argument.clear();
        } else if (!c.isSpace()) {
            argument.append(c);
        }
    }
}

void applySvgTransform(SvgNode& node, const QString& name, const QStringList& arguments)
{
    qCDebug(lcSvgTree).noquote() << name + QLatin1Char('(') + arguments.join(QStringLiteral(", ")) + QLatin1Char(')');
    qreal values[3] = {0, 0, 0};
    for (int i = 0; i < arguments.size() && i < 3; ++i) {
        bool usable = true;
        values[i] = parseSvgLength(arguments.at(i), &usable);
        // One unusable value drops this whole function, and the node keeps the transform it had.
        if (!usable)
            return;
    }
    // QTransform puts each new step in front of the earlier ones, so the function written last
    // acts on the shape first: after translate(10,0) scale(2) the point (1,0) lands on (12,0).
    QTransform t = node.transform();
    const int n = arguments.size();
    if (name == QLatin1String("translate") && n == 2) {
        t.translate(values[0], values[1]);
    } else if (name == QLatin1String("rotate") && n >= 1) {
        if (n >= 2) {
            // Moves the pivot to the origin's place, turns and moves back, so the pivot maps onto
            // itself. A missing second coordinate is the 0 that values was filled with.
            t.translate(values[1], values[2]);
            t.rotate(values[0]);
            t.translate(-values[1], -values[2]);
        } else {
            t.rotate(values[0]);
        }
    } else if (name == QLatin1String("scale") && n >= 1) {
        // A single factor counts for both axes.
        t.scale(values[0], n >= 2 ? values[1] : values[0]);
    } else {
        return;
    }
    // Transforms multiply up the tree; one that is already beyond finite
    // numbers is left where it was.
    if (isFinite(t))
        node.setTransform(t);
}

} // namespace Zorlet
