// "animateColor" and "animateTransform": animations of the enclosing node's
// colour and transform on the document's animation clock.

#include "svg/QSvgAnimateColor.h"
#include "svg/QSvgAnimateTransform.h"
#include "svg/QSvgHandler.h"
#include "svg/QSvgNode.h"
#include "svg/QSvgNumeric.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/SvgElementFactories.h"
#include "svg/SvgFactoryHelpers.h"
#include "svg/SvgPaintAttributes.h"
#include "svg/SvgValueSyntax.h"

namespace Zorlet {

namespace {

// Room for 65536 groups of three numbers each. The test comes after a group is read, not before.
constexpr int kMaxKeyNumbers = 3 * 65536;

// Both times are in milliseconds on the animation clock. The end is a point in time, the beginning
// plus the duration, and not the duration itself.
struct AnimationTimes
{
    int begin = 0;
    int end = 0;
};

// A time's number; 0 when it is out of range.
qreal timeNumber(const QString& text, const char* attribute, QSvgHandler* handler)
{
    const qreal value = readSvgNumber(text);
    return usableNumber(value, QStringRef(&text), attribute, handler) ? value : 0;
}

// "begin" and "dur" in seconds or milliseconds. A duration without a unit
// keeps the unit the beginning had.
AnimationTimes readTimes(const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    // A beginning without a unit counts as seconds, so the factor starts at 1000.
    qreal factor = 1000;
    QString begin = attributes.value(QLatin1String("begin")).trimmed().toString();
    // "ms" has to be tested before "s": "200ms" ends with both, and chopping one letter would
    // leave "200m" as the number.
    if (begin.endsWith(QLatin1String("ms"))) {
        begin.chop(2);
        factor = 1;
    } else if (begin.endsWith(QLatin1Char('s'))) {
        begin.chop(1);
    }
    AnimationTimes times;
    times.begin = saturatedInt(timeNumber(begin, "begin", handler) * factor);

    QString dur = attributes.value(QLatin1String("dur")).trimmed().toString();
    // The factor carries over from the beginning: begin="200ms" with dur="3" is read as 3 ms and
    // ends at 203, while dur="3s" sets the factor back to 1000 and ends at 3200.
    if (dur.endsWith(QLatin1String("ms"))) {
        dur.chop(2);
        factor = 1;
    } else if (dur.endsWith(QLatin1Char('s'))) {
        dur.chop(1);
        factor = 1000;
    }
    const int duration = saturatedInt(timeNumber(dur, "dur", handler) * factor);
    // Added as qreal, since the sum of two large ints could overflow before it is brought back
    // into range.
    times.end = saturatedInt(qreal(duration) + times.begin);
    return times;
}

// -1 stands for "indefinite". A missing count runs the animation once, and so does one that is out
// of range, after a warning.
qreal repeatCount(const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    const QStringRef text = attributes.value(QLatin1String("repeatCount"));
    if (text == QLatin1String("indefinite"))
        return -1;
    if (text.isEmpty())
        return 1;
    const qreal count = readSvgNumber(text);
    return usableNumber(count, text, "repeatCount", handler) ? count : 1;
}

// Only the exact word "freeze" counts; a missing attribute or another word gives false.
bool freezes(const QXmlStreamAttributes& attributes)
{
    return attributes.value(QLatin1String("fill")) == QLatin1String("freeze");
}

// Puts the animation on the node and tells the document it moves.
void attach(QSvgNode* parent, QSvgStyleProperty* animation, const AnimationTimes& times,
            const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    parent->appendStyleProperty(animation, elementIdOf(attributes));
    if (QSvgTinyDocument* doc = parent->document())
        doc->setAnimated(true);
    if (handler)
        handler->noteAnimationEnd(times.end);
}

} // namespace

// A non-empty "values" wins over "from" and "to". Fails only without a parent; colours that cannot
// be read do not stop the animation from being attached.
bool parseAnimateColor(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    if (!parent)
        return false;
    // Every part gives one entry, a colour that does not resolve an invalid
    // one.
    auto colorOf = [handler](const QStringRef& text) {
        QColor color;
        if (!readSvgColor(text, color, handler))
            color = QColor();
        return color;
    };
    QList<QColor> colors;
    const QStringRef values = attributes.value(QLatin1String("values"));
    if (!values.isEmpty()) {
        // Empty parts are kept, so "red;;blue" gives three entries and the later colours keep
        // their positions.
        for (const QStringRef& part : values.split(QLatin1Char(';')))
            colors.append(colorOf(part));
    } else {
        // This branch gives exactly two entries, even when one or both attributes are missing.
        colors.append(colorOf(attributes.value(QLatin1String("from"))));
        colors.append(colorOf(attributes.value(QLatin1String("to"))));
    }

    const AnimationTimes times = readTimes(attributes, handler);
    auto* animation = new QSvgAnimateColor(times.begin, times.end, 0);
    // The flag tells whether the fill is animated; each other attribute name, or none, gives
    // false.
    animation->setArgs(attributes.value(QLatin1String("attributeName")) == QLatin1String("fill"), colors);
    animation->setFreeze(freezes(attributes));
    animation->setRepeatCount(repeatCount(attributes, handler));
    attach(parent, animation, times, attributes, handler);
    return true;
}

// Picks the key values from "values", "by" alone, "from" with "to", or "from" with "by", in that
// order. The animation is created after the last check, so no early return has an object to free.
bool parseAnimateTransform(QSvgNode* parent, const QXmlStreamAttributes& attributes, QSvgHandler* handler)
{
    if (!parent)
        return false;
    auto additive = attributes.value(QLatin1String("additive")) == QLatin1String("sum")
        ? QSvgAnimateTransform::Sum
        : QSvgAnimateTransform::Replace;

    // Works on a pointer of its own, because these attributes hold a single group and nobody needs
    // the place where reading stopped.
    auto group = [](const QStringRef& text, QVector<qreal>& numbers) {
        const QChar* str = text.constData();
        readPaddedNumberList(str, str + text.size(), numbers);
    };
    const QStringRef values = attributes.value(QLatin1String("values"));
    const QStringRef from = attributes.value(QLatin1String("from"));
    const QStringRef to = attributes.value(QLatin1String("to"));
    const QStringRef by = attributes.value(QLatin1String("by"));
    QVector<qreal> numbers;
    if (!values.isEmpty()) {
        const QChar* str = values.constData();
        const QChar* end = str + values.size();
        // With "10,20;30" the first turn reads 10, 20, 0, steps over the ";" and the second reads
        // 30, 0, 0. After the last group the step goes one past the end, so the test has to be "<"
        // and not "!=".
        while (str < end) {
            readPaddedNumberList(str, end, numbers);
            ++str; // the ";" (or whatever stopped the list)
            // Each unreadable character makes a group of three zeros: a long
            // text of them would take memory without end.
            if (numbers.size() > kMaxKeyNumbers) {
                if (handler)
                    handler->warnInput(QStringLiteral("more than %1 animation values; refused").arg(kMaxKeyNumbers));
                return false;
            }
        }
    } else if (from.isEmpty() && !by.isEmpty()) {
        // A step without a start runs from zero to the step and is added to the transform,
        // whatever "additive" says.
        additive = QSvgAnimateTransform::Sum;
        numbers = {0, 0, 0};
        group(by, numbers);
    } else if (from.isEmpty()) {
        // A "to" without "from" ends here as well.
        return false;
    } else if (!to.isEmpty()) {
        group(from, numbers);
        group(to, numbers);
    } else if (!by.isEmpty()) {
        // For from="10" and by="5" the groups 10, 0, 0 and 5, 0, 0 become 10, 0, 0 and 15, 0, 0.
        group(from, numbers);
        group(by, numbers);
        // The second group is the first plus the step.
        for (int i = numbers.size() - 3; i < numbers.size(); ++i)
            numbers[i] += numbers.at(i - 3);
    } else {
        return false;
    }
    // Comes after the addition above, so sums that left the range are caught too.
    if (!allUsableSvgNumbers(numbers)) {
        if (handler)
            handler->warnInput(QStringLiteral("animation values hold a number that is not finite or beyond 1e9"));
        return false;
    }

    const QStringRef typeName = attributes.value(QLatin1String("type"));
    QSvgAnimateTransform::TransformType type;
    if (typeName == QLatin1String("translate"))
        type = QSvgAnimateTransform::Translate;
    else if (typeName == QLatin1String("scale"))
        type = QSvgAnimateTransform::Scale;
    else if (typeName == QLatin1String("rotate"))
        type = QSvgAnimateTransform::Rotate;
    else if (typeName == QLatin1String("skewX"))
        type = QSvgAnimateTransform::SkewX;
    else if (typeName == QLatin1String("skewY"))
        type = QSvgAnimateTransform::SkewY;
    else
        return false;

    const AnimationTimes times = readTimes(attributes, handler);
    auto* animation = new QSvgAnimateTransform(times.begin, times.end, 0);
    animation->setArgs(type, additive, numbers);
    animation->setFreeze(freezes(attributes));
    animation->setRepeatCount(repeatCount(attributes, handler));
    // Attached last, when arguments, freeze and repeat count are all set.
    attach(parent, animation, times, attributes, handler);
    return true;
}

} // namespace Zorlet
