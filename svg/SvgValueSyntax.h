#pragma once

// Readers that turn SVG attribute text into numbers, lengths, number lists,
// transforms and path outlines. They work on the characters in place, move a
// cursor over what they accept and never fail: a reader stops at the first
// character it does not take and returns what it has read. Numbers are read
// the same way whatever the process locale.
//
// A number that is not finite or whose magnitude exceeds kSvgNumberLimit is
// returned as read; the callers treat such a value as voiding its attribute
// (isUsableSvgNumber), so no such number reaches the node tree.
//
//     const QChar* c = text.constBegin();
//     const qreal x = readSvgNumber(c, text.constEnd());   // "12.5px": 12.5, c on "p"

#include "svg/SvgLengthUnit.h"

#include <QPainterPath>
#include <QString>
#include <QStringRef>
#include <QTransform>
#include <QVarLengthArray>
#include <QVector>

#include <cmath>

namespace Zorlet {

class QSvgHandler;

constexpr qreal kSvgNumberLimit = 1e9;

inline bool isUsableSvgNumber(qreal v)
{
    return std::isfinite(v) && std::fabs(v) <= kSvgNumberLimit;
}
bool allUsableSvgNumbers(const qreal* values, int count);
inline bool allUsableSvgNumbers(const QVector<qreal>& values)
{
    return allUsableSvgNumbers(values.constData(), values.size());
}

// One number: optional sign, digits, an optional fraction and an optional
// exponent written with a lower-case "e". Nothing readable gives 0.
qreal readSvgNumber(const QChar*& str, const QChar* end);
// The same at the start of text; complete is true when nothing follows the
// number (an empty text counts as complete).
qreal readSvgNumber(const QStringRef& text, bool* complete = nullptr);
qreal readSvgNumber(const QString& text, bool* complete = nullptr);

// A number with an optional unit suffix ("%", "px", "pc", "pt", "mm", "cm",
// "in", case-sensitive); without one the unit is the handler's default
// (px). Surrounding whitespace is ignored.
qreal readSvgLength(const QStringRef& text, SvgLengthUnit& unit, const QSvgHandler* handler = nullptr,
                    bool* complete = nullptr);
// Pixels at 90 per inch; percentages and picas keep their number.
qreal lengthToPixels(qreal value, SvgLengthUnit unit);
// A length whose percentage becomes a fraction (50% gives 0.5); other units
// keep their bare number.
qreal readNumberOrFraction(const QStringRef& text, const QSvgHandler* handler = nullptr,
                           bool* complete = nullptr);

// Numbers kept in place up to 8 (a transform entry, most path commands).
using SvgNumberArray = QVarLengthArray<qreal, 8>;

// Numbers separated by whitespace, by one comma or by nothing where the next
// one starts with a sign or a point; a second comma or any other character
// ends the list and stays under the cursor.
void readNumberArray(const QChar*& str, const QChar* end, SvgNumberArray& array);
QVector<qreal> readNumberList(const QChar*& str, const QChar* end);
QVector<qreal> readNumberList(const QStringRef& text);
// The same, each number optionally followed by "%" (kept as written).
QVector<qreal> readPercentList(const QChar*& str, const QChar* end);
// Appends the numbers, then zeros up to three in all.
void readPaddedNumberList(const QChar*& str, const QChar* end, QVector<qreal>& list);

// A "transform" value (already trimmed): the entries read before the first
// fault, each applied before the ones on its left. usable turns false, and
// the identity is returned, when a number is out of range.
QTransform readTransformList(const QStringRef& value, bool* usable = nullptr);

// Appends the outline of path data; false when an unknown command with
// numbers ended the reading. A number out of range ends the reading too,
// keeping what came before, and turns usable false.
bool readPathData(const QStringRef& value, QPainterPath& path, bool* usable = nullptr);

// The elliptical arc from (curX, curY) to (endX, endY), as cubic pieces. The
// flags count by their integer part. Radii too small for the end points are
// enlarged; a radius of 0 gives a straight line.
void appendArc(QPainterPath& path, qreal rx, qreal ry, qreal xAxisRotation, qreal largeArcFlag,
               qreal sweepFlag, qreal endX, qreal endY, qreal curX, qreal curY);
// One piece of at most a quarter turn, angles in radians about the centre of
// the unit-circle form.
void appendArcSegment(QPainterPath& path, qreal xc, qreal yc, qreal angle0, qreal angle1, qreal rx, qreal ry,
                      qreal xAxisRotation);

} // namespace Zorlet
