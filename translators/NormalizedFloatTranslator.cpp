/*
 * Holds a number as a position in 0..1 together with what turns it into a unit value: curve,
 * bounds, step and text format. Setters other than setString() send messages; translateMessage()
 * unpacks the current state into NormalizedFloatFields, changes some fields and writes them into a
 * copy. Getters decode a fresh snapshot through currentFields() and return a neutral result when
 * that fails. normalize() and unnormalize() are inverses of each other, and stepping, snapping and
 * text entry depend on the pair, so a curve has to be changed in both.
 */
#include "translators/NormalizedFloatTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"
#include "translators/TranslatorMath.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The first 12 bytes are the controller header. Eight 4-byte fields follow from 12 to 43, then the
// format text. read() and write() share these offsets, so a field moved here moves for both.
constexpr int64_t ValueOffset = 12;
constexpr int64_t DefaultOffset = 16;
constexpr int64_t SoftValueOffset = 20;
constexpr int64_t StoredValueOffset = 24;
constexpr int64_t MinimumOffset = 28;
constexpr int64_t MaximumOffset = 32;
constexpr int64_t StepOffset = 36;
constexpr int64_t CurveOffset = 40;
constexpr int64_t FormatOffset = 44;

// A controller that arrives this close to the value picks it up at once.
constexpr float CatchDistance = 0.05f;

bool isNormalizedFloatType(int32_t type)
{
    // The bilinear float shares the first 76 bytes and every message.
    return type == StateType::NormalizedFloat || type == StateType::BiLinear;
}

// The payload is one byte, 0 or 1, which readBytePayload() turns back into a bool.
State byteMessage(int32_t code, bool on)
{
    return vyr::makeValueState<uint8_t>(code, on ? 1 : 0);
}

// Display only: keeps a minus sign off values that round to zero in bipolar
// ranges; ranges that do not go below zero are never snapped.
double zeroSnap(double x, double lo, double hi)
{
    // The threshold follows the width of the range. In -12..12 the width is 24, so -0.004 becomes
    // 0 and "%.1f" does not print "-0.0"; in -1..1 the width is not above 2, so -0.004 is kept.
    const double d = (hi - lo > 2.0) ? 0.0095 : double(0.00095f);
    if (lo < 0.0 && -d < x && x < d)
        return 0.0;
    return x;
}

// One "%..." directive at format[i] (the '%'); advances i past it. Counts a
// floating-point conversion in conversions; false for anything else.
bool acceptDirective(const char* format, int length, int& i, int& conversions)
{
    ++i; // the '%'
    if (i < length && format[i] == '%') {
        ++i;
        return true;
    }
    // strchr() also matches the terminating zero of its own list, so a zero character has to be
    // excluded separately, here and at the conversion letter.
    while (i < length && std::strchr("-+ #0", format[i]) && format[i] != '\0')
        ++i;
    int digits = 0;
    while (i < length && format[i] >= '0' && format[i] <= '9') {
        ++i;
        ++digits;
    }
    if (digits > 2)
        return false; // a width like %999999999f would build a huge text
    // The precision gets the same two-digit limit as the width. "%.2f" passes, while "%.100f" is
    // refused.
    if (i < length && format[i] == '.') {
        ++i;
        digits = 0;
        while (i < length && format[i] >= '0' && format[i] <= '9') {
            ++i;
            ++digits;
        }
        if (digits > 2)
            return false;
    }
    if (i >= length || !std::strchr("eEfFgG", format[i]) || format[i] == '\0')
        return false; // no length modifiers, no '*', no other conversion
    ++i;
    ++conversions;
    return true;
}

// Accepts plain text with at most one floating-point conversion, because formatNumber() passes
// exactly one double. "%.1f dB" and "100%%" are accepted; "%d", "%s", "%*f", two conversions or a
// lone '%' at the end are refused. Text without a conversion is allowed, since printf ignores
// surplus arguments.
bool isSafeFormat(const char* format, int length)
{
    int conversions = 0;
    int i = 0;
    while (i < length) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (!acceptDirective(format, length, i, conversions))
            return false;
    }
    return conversions <= 1;
}

} // namespace

// Either fills all fields or touches none: the size is checked once up front, which covers every
// fixed offset read below. The format bytes are copied raw, so they may lack a terminator;
// formatNumber() checks for that.
bool NormalizedFloatFields::read(const State& v)
{
    if (v._size < Size || !v.data())
        return false;
    vyr::readLE(v, ControllerHeader::LastChangeKind, lastChangeKind);
    vyr::readLE(v, ControllerHeader::LastSource, lastSource);
    vyr::readLE(v, ControllerHeader::Flashing, flashing);
    vyr::readLE(v, ControllerHeader::Editable, editable);
    vyr::readLE(v, ControllerHeader::Caught, caught);
    vyr::readLE(v, ControllerHeader::ShowSoft, showSoft);
    vyr::readLE(v, ValueOffset, value);
    vyr::readLE(v, DefaultOffset, defaultValue);
    vyr::readLE(v, SoftValueOffset, softValue);
    vyr::readLE(v, StoredValueOffset, storedValue);
    vyr::readLE(v, MinimumOffset, minimum);
    vyr::readLE(v, MaximumOffset, maximum);
    vyr::readLE(v, StepOffset, step);
    vyr::readLE(v, CurveOffset, curve);
    std::memcpy(format, v.data() + FormatOffset, FormatBytes);
    return true;
}

// Writes in place, so callers hand in a new allocation or a deep copy. Only the first Size bytes
// are written; whatever follows them stays as it is.
bool NormalizedFloatFields::write(State& v) const
{
    if (v._size < Size || !v.mutableData())
        return false;
    vyr::writeLE(v, ControllerHeader::LastChangeKind, lastChangeKind);
    vyr::writeLE(v, ControllerHeader::LastSource, lastSource);
    vyr::writeLE(v, ControllerHeader::Flashing, flashing);
    vyr::writeLE(v, ControllerHeader::Editable, editable);
    vyr::writeLE(v, ControllerHeader::Caught, caught);
    vyr::writeLE(v, ControllerHeader::ShowSoft, showSoft);
    vyr::writeLE(v, ValueOffset, value);
    vyr::writeLE(v, DefaultOffset, defaultValue);
    vyr::writeLE(v, SoftValueOffset, softValue);
    vyr::writeLE(v, StoredValueOffset, storedValue);
    vyr::writeLE(v, MinimumOffset, minimum);
    vyr::writeLE(v, MaximumOffset, maximum);
    vyr::writeLE(v, StepOffset, step);
    vyr::writeLE(v, CurveOffset, curve);
    std::memcpy(v.mutableData() + FormatOffset, format, FormatBytes);
    return true;
}

// Value and default are positions, while minimum, maximum and step are in the unit of the curve.
// They are stored as given, without clamping. The ghost position starts at the value and the
// stored value at the default, so a recall before any store returns the default.
State makeNormalizedFloatState(float value, float defaultValue, float minimum, float maximum, float step,
                               const char* format, int curve, int extraSize)
{
    if (extraSize < 0 || extraSize > (1 << 20)) {
        qWarning() << "makeNormalizedFloatState: extra size" << extraSize << "refused, using 0";
        extraSize = 0;
    }
    NormalizedFloatFields f;
    f.value = value;
    f.softValue = value;
    f.defaultValue = defaultValue;
    f.storedValue = defaultValue;
    f.minimum = minimum;
    f.maximum = maximum;
    f.step = step;
    f.curve = curve;
    if (format) {
        const size_t length = std::strlen(format);
        // The strict comparison leaves room for the terminator. A text that does not fit is not
        // cut short: the format field keeps its initial content.
        if (length < size_t(NormalizedFloatFields::FormatBytes))
            std::memcpy(f.format, format, length + 1);
        else
            qWarning().noquote() << "Error: Format string to long ( " + QString::fromUtf8(format) + " )";
    }
    State s = State::allocate(StateType::NormalizedFloat, NormalizedFloatFields::Size + extraSize);
    f.write(s);
    return s;
}

NormalizedFloatTranslator::NormalizedFloatTranslator(Property* property) : Translator(property) {}

// Fetches the state once and decodes it, so that the fields and any later curve conversion on
// value belong to the same snapshot. False means unset, of a foreign type or too short; an unset
// value is not reported. Callers must not use fields after false.
bool NormalizedFloatTranslator::currentFields(State& value, NormalizedFloatFields& fields) const
{
    value = propertyState();
    if (value.isUnset())
        return false;
    if (!isNormalizedFloatType(value._type)) {
        checkState(value, StateType::NormalizedFloat);
        return false;
    }
    if (!fields.read(value)) {
        qWarning() << "NormalizedFloatTranslator: value of type" << value._type << "has" << value._size
                   << "bytes, fewer than" << NormalizedFloatFields::Size << "; read as neutral";
        return false;
    }
    return true;
}

// Rounds to the nearest multiple of step, halves going up: with step 0.5, 0.75 becomes 1.0 and
// -0.75 becomes -0.5. A step of zero, below zero or NaN leaves x alone.
float NormalizedFloatTranslator::roundToStep(float x, float step)
{
    if (!(step > 0.0f))
        return x;
    // Anything closer to zero than a whole step collapses to 0, so with step 0.5 a 0.4 gives 0,
    // where plain rounding would give 0.5.
    if (std::fabs(x) < step)
        return 0.0f;
    return step * float(vyr::saturatingInt(std::floor(double(x) / double(step) + 0.5)));
}

// Turns a position into the unit value of the curve stored in value, then rounds it to the step.
// The curve, bounds and step come from the argument, not from the property, so a caller can
// convert against the snapshot it already holds.
float NormalizedFloatTranslator::unnormalize(const State& value, float a) const
{
    NormalizedFloatFields f;
    if (!f.read(value))
        return 0.0f;
    float u = 0.0f;
    switch (f.curve) {
    case NormalizedFloatCurve::Bipolar:
        // Two straight halves meet at 0 in the middle, whatever the bounds. With -50..100,
        // position 0.25 gives -25 and 0.75 gives 50.
        u = a <= 0.5f ? f.minimum * (1.0f - 2.0f * a) : 2.0f * (a - 0.5f) * f.maximum;
        break;
    case NormalizedFloatCurve::Decibel:
        // Position 1 is 0 dB, 0.5 is about -6.02 dB and 0 is minus infinity. The bounds play no
        // part in this curve.
        u = float(20.0 * std::log10(double(a)));
        break;
    case NormalizedFloatCurve::Time: {
        // Moves the position to -1..1 and squares it, which gives finer control around the centre.
        // With maximum 1000, position 0.75 gives e = 0.5 and 250, and 0.25 gives -250; squaring
        // loses the sign, so it is put back.
        const float e = 2.0f * a - 1.0f;
        const float q = e * e * f.maximum;
        u = e < 0.0f ? -q : q;
        break;
    }
    case NormalizedFloatCurve::Geometric:
        // Equal distances multiply by equal factors: with 20..20000, position 1/3 gives 200 and
        // 2/3 gives 2000.
        u = float(double(f.minimum) * std::pow(double(f.maximum) / double(f.minimum), double(a)));
        break;
    case NormalizedFloatCurve::Gain:
        // The result is a linear gain factor, not decibels: 0 at position 0, about 1 at 0.7 and
        // about 4 at 1. The constants in normalize() are the reciprocals of these two, so they
        // have to change together.
        u = float((std::exp(4.515 * double(a)) - 1.0) * 0.044282303954338874);
        break;
    default: // linear, ratio and unknown curves
        u = f.minimum + a * (f.maximum - f.minimum);
        break;
    }
    return roundToStep(u, f.step);
}

// Turns a unit value into a position, undoing unnormalize() except for its rounding to the step.
// It does not round x itself; callers that want a stepped value round first.
float NormalizedFloatTranslator::normalize(const State& value, float x) const
{
    NormalizedFloatFields f;
    if (!f.read(value))
        return 0.0f;
    double r = 0.0;
    switch (f.curve) {
    case NormalizedFloatCurve::Bipolar:
        // Each side of zero is scaled by its own bound. With -50..100, -25 gives 25 / 100 = 0.25
        // and 50 gives 50 / 200 + 0.5 = 0.75.
        r = x <= 0.0f ? (double(x) - f.minimum) / (-2.0 * f.minimum) : double(x) / (2.0 * f.maximum) + 0.5;
        break;
    case NormalizedFloatCurve::Decibel:
        r = std::pow(10.0, double(x) * double(0.05f));
        break;
    case NormalizedFloatCurve::Time: {
        // The inverse of e^2 * maximum, e = 2a - 1, keeping the sign.
        if (f.maximum == 0.0f)
            return 0.5f;
        const double q = double(x) / double(f.maximum);
        const double e = q >= 0.0 ? std::sqrt(q) : -std::sqrt(-q);
        r = (e + 1.0) * 0.5;
        break;
    }
    case NormalizedFloatCurve::Geometric: {
        // The inverse of minimum * (maximum / minimum)^a.
        const double ratio = double(f.maximum) / double(f.minimum);
        const double q = double(x) / double(f.minimum);
        // These cases have no logarithm or would divide by zero: a zero minimum, bounds of
        // opposite sign, equal bounds, or an x that is zero or differs in sign from the minimum.
        // They give position 0.
        if (f.minimum == 0.0f || !(ratio > 0.0) || ratio == 1.0 || !(q > 0.0))
            return 0.0f;
        r = std::log(q) / std::log(ratio);
        break;
    }
    case NormalizedFloatCurve::Gain:
        r = std::log(double(x) * 22.58238417384825 + 1.0) * 0.221483942414175;
        break;
    default: {
        if (f.maximum == f.minimum)
            return 0.0f;
        // The value is limited to the bounds before it is scaled, so with 0..10 an input of 12
        // gives exactly 1.
        float c = x;
        if (c < f.minimum)
            c = f.minimum;
        if (c > f.maximum)
            c = f.maximum;
        r = (double(c) - f.minimum) / (double(f.maximum) - f.minimum);
        break;
    }
    }
    // Every curve lands inside 0..1, the gain curve included: a unit value
    // above its top would otherwise store a position above 1.
    return vyr::clampUnit(float(r));
}

// ---------------------------------------------------------------------------
// Messages

namespace {

// The soft takeover: decides from the source word whether a position applies
// now, or only moves the controller's ghost position until it catches up.
void applyPosition(NormalizedFloatFields& f, int32_t kind, int32_t word, float w)
{
    // The takeover flag travels inside the source word. It is stripped before comparing and
    // storing, so lastSource holds the plain source and matches the next message with or without
    // the flag.
    const bool takeOver = (word & ChangeSource::TakeOverBit) != 0;
    const int32_t s = word & ~int32_t(ChangeSource::TakeOverBit);
    const int32_t last = f.lastSource;

    if (s == ChangeSource::Internal) {
        f.value = w;
        if (last >= ChangeSource::FirstController)
            f.caught = 0; // that controller has to pick the new value up again
    } else if (s == ChangeSource::Direct) {
        f.value = w;
        f.caught = 1;
        f.showSoft = 1;
    } else if (s >= ChangeSource::FirstController && takeOver) {
        f.value = w;
        f.softValue = w;
        f.caught = 1;
        f.showSoft = 1;
    } else if (s >= ChangeSource::FirstController) {
        // A controller other than the last source starts uncaught. This includes one that returns
        // after an internal change, since that change stored Internal as the last source.
        if (s != last)
            f.caught = 0;
        if (last >= ChangeSource::FirstController && s == last) {
            if (f.caught) {
                f.value = w;
                f.showSoft = 1;
                f.softValue = w;
            } else {
                // Caught when the controller's last two positions enclose the value.
                const bool crossed = w <= f.value ? f.value <= f.softValue : f.value >= f.softValue;
                // With value 0.5 and ghost 0.3, a move to 0.6 passes the value and catches it. A
                // move to 0.4 does not: the value stays at 0.5 and only the ghost moves to 0.4,
                // ready for the next comparison. softValue must therefore be updated after this
                // test.
                if (crossed) {
                    f.caught = 1;
                    f.value = w;
                }
                f.softValue = w;
            }
        } else if (std::fabs(w - f.value) < CatchDistance) {
            // A newly arriving controller has no earlier position to compare, so distance decides.
            // With the value at 0.5, arriving at 0.53 takes over at once, while 0.6 falls to the
            // next branch and only shows the ghost.
            f.caught = 1;
            f.showSoft = 0;
            f.value = w;
            f.softValue = w;
        } else {
            f.caught = 0;
            f.showSoft = 1;
            f.softValue = w;
        }
    }
    // Keeps the ghost on the value while caught. After an internal change that released a
    // controller, caught is 0 and the ghost stays where that controller was.
    if (f.caught)
        f.softValue = w;
    // An unnamed kind leaves the last recorded kind in place; the source is recorded in any case.
    if (kind != ChangeKind::Unnamed)
        f.lastChangeKind = kind;
    f.lastSource = s;
}

bool readFloatPayload(const State& message, int64_t offset, float& out)
{
    if (!vyr::readLE(message, offset, out)) {
        qWarning() << "NormalizedFloatTranslator: message" << message._type << "of" << message._size
                   << "bytes is too short; ignored";
        return false;
    }
    // NaN is stopped here, before it can reach a stored field, where it would make the comparisons
    // of the soft takeover false.
    if (std::isnan(out)) {
        qWarning() << "NormalizedFloatTranslator: message" << message._type << "carries no number; ignored";
        return false;
    }
    return true;
}

bool readBytePayload(const State& message, bool& out)
{
    uint8_t b = 0;
    if (!vyr::readLE(message, 0, b)) {
        qWarning() << "NormalizedFloatTranslator: message" << message._type << "without its byte; ignored";
        return false;
    }
    out = b != 0;
    return true;
}

} // namespace

// Decodes the whole value, changes fields according to the message and encodes the result once at
// the end. Each failure returns current itself, so a bad payload never leaves a half-applied
// change.
State NormalizedFloatTranslator::translateMessage(State current, const State& message)
{
    using namespace NormalizedFloatMessage;
    // The accepted codes are the span from SetValue to ResetNonValue, so a new message code has to
    // lie inside it to get through.
    if (message._type < SetValue || message._type > ResetNonValue)
        return current;
    NormalizedFloatFields f;
    if (!isNormalizedFloatType(current._type) || !f.read(current)) {
        qWarning() << "NormalizedFloatTranslator: message" << message._type << "for a value of type"
                   << current._type << "and" << current._size << "bytes; ignored";
        return current;
    }

    switch (message._type) {
    case SetValue: {
        int32_t kind = 0, source = 0;
        float w = 0.0f;
        // The position is the last of the three payload fields. Once it has been read, the kind
        // and source before it are known to be present, and their reads need no check.
        if (!readFloatPayload(message, 8, w))
            return current;
        vyr::readLE(message, 0, kind);
        vyr::readLE(message, 4, source);
        applyPosition(f, kind, source, vyr::clampUnit(w));
        break;
    }
    case SetDefault: {
        float d = 0.0f;
        if (!readFloatPayload(message, 0, d))
            return current;
        f.defaultValue = vyr::clampUnit(d);
        f.lastChangeKind = ChangeKind::Default;
        f.lastSource = ChangeSource::Internal;
        break;
    }
    case Store: {
        float s = 0.0f;
        if (!readFloatPayload(message, 0, s))
            return current;
        f.storedValue = vyr::clampUnit(s);
        break;
    }
    case Recall:
        // Only the value moves; the ghost and the caught flag stay. Because the source becomes
        // Internal, the next controller message without the takeover flag has to arrive near the
        // value to catch it.
        f.value = f.storedValue;
        f.lastChangeKind = ChangeKind::Plain;
        f.lastSource = ChangeSource::Internal;
        break;
    case SetFlashing: {
        bool on = false;
        if (!readBytePayload(message, on))
            return current;
        f.flashing = on;
        f.lastChangeKind = ChangeKind::FlashingChanged;
        break;
    }
    case SetEditable: {
        bool on = false;
        if (!readBytePayload(message, on))
            return current;
        f.editable = on;
        f.lastChangeKind = ChangeKind::EditableChanged;
        break;
    }
    case SetShowSoft: {
        bool on = false;
        if (!readBytePayload(message, on))
            return current;
        f.showSoft = on;
        f.lastChangeKind = ChangeKind::SoftTakeoverChanged;
        break;
    }
    case SetRange: {
        float lo = 0.0f, hi = 0.0f;
        if (!readFloatPayload(message, 0, lo) || !readFloatPayload(message, 4, hi))
            return current;
        // The position is kept, so the unit value moves with the bounds: at 0.5, changing 0..100
        // to 0..200 turns 50 into 100.
        f.minimum = lo;
        f.maximum = hi;
        f.lastChangeKind = ChangeKind::Plain;
        f.lastSource = ChangeSource::Internal;
        break;
    }
    case AddDelta: {
        float delta = 0.0f;
        if (!readFloatPayload(message, 0, delta))
            return current;
        // The delta is in positions and is added to the value found when the message is applied,
        // so successive deltas add up. The sum stops at the ends: 0.95 + 0.1 gives 1. A delta of 0
        // is recorded as a decrement.
        f.value = vyr::clampUnit(f.value + delta);
        f.lastChangeKind = delta > 0.0f ? ChangeKind::Increment : ChangeKind::Decrement;
        f.lastSource = ChangeSource::Internal;
        break;
    }
    case Catch:
        f.caught = 1;
        f.showSoft = 0;
        f.lastChangeKind = ChangeKind::SoftTakeoverChanged;
        f.lastSource = ChangeSource::Internal;
        break;
    case ResetNonValue:
        f.caught = 1;
        f.showSoft = 0;
        f.lastChangeKind = ChangeKind::Plain;
        f.lastSource = ChangeSource::Internal;
        break;
    default:
        return current;
    }
    // Starting from a full copy carries over the bytes behind the common fields, such as the extra
    // space of makeNormalizedFloatState() or the rest of a bilinear value.
    State next = current.deepCopy();
    f.write(next);
    return next;
}

// Two position messages can merge only if kind and source are equal, because applyPosition() acts
// on both. The source comparison includes the takeover flag. Deltas are never mergeable, since
// dropping one would lose its share of the sum.
bool NormalizedFloatTranslator::isMergeableMessage(const State& earlier, const State& later) const
{
    if (earlier._type != NormalizedFloatMessage::SetValue || later._type != NormalizedFloatMessage::SetValue)
        return false;
    int32_t k1 = 0, s1 = 0, k2 = 0, s2 = 0;
    if (!vyr::readLE(earlier, 0, k1) || !vyr::readLE(earlier, 4, s1) || !vyr::readLE(later, 0, k2)
        || !vyr::readLE(later, 4, s2))
        return false;
    return k1 == k2 && s1 == s2;
}

// Builds the 12-byte payload that the SetValue case reads: kind at 0, source at 4, position at 8.
void NormalizedFloatTranslator::sendPosition(int32_t kind, int32_t source, float position)
{
    State m = State::allocate(NormalizedFloatMessage::SetValue, 12);
    vyr::writeLE<int32_t>(m, 0, kind);
    vyr::writeLE<int32_t>(m, 4, source);
    vyr::writeLE<float>(m, 8, position);
    sendMessage(m);
}

// ---------------------------------------------------------------------------
// Display text

QString NormalizedFloatTranslator::formatNumber(const char* format, int formatBytes, double number)
{
    if (!format || formatBytes <= 0)
        return QString();
    // The search is bounded by the field, so a format without a terminator gives length ==
    // formatBytes and is not handed to asprintf(), which would read on past the field.
    const int length = int(strnlen(format, size_t(formatBytes)));
    if (length == formatBytes || !isSafeFormat(format, length)) // no terminator inside the field, or unsafe
        return QString::number(number);
    return QString::asprintf(format, number);
}

QString NormalizedFloatTranslator::displayText(const State& v, const NormalizedFloatFields& f) const
{
    const double u = unnormalize(v, f.value);
    switch (f.curve) {
    case NormalizedFloatCurve::Ratio: {
        // The ratio text works on the position itself, not on the unit value: 0 gives "50:100",
        // 0.5 gives "100:100" and 1 gives "100:50".
        const double p = zeroSnap(f.value, f.minimum, f.maximum);
        if (p <= 0.5)
            return QString::asprintf("%.0f:100", 100.0 * p + 50.0);
        return QString::asprintf("100:%.0f", 150.0 - 100.0 * p);
    }
    case NormalizedFloatCurve::Time: {
        const double m = zeroSnap(u, f.minimum, f.maximum);
        // From 999.5 on, "%.0f" would round up to "1000 ms"; switching there shows "1.00 s"
        // instead.
        if (m >= 999.5)
            return QString::asprintf("%.2f s", m * double(0.001f));
        return QString::asprintf("%.0f ms", m);
    }
    case NormalizedFloatCurve::Geometric:
        return formatNumber(f.format, NormalizedFloatFields::FormatBytes, zeroSnap(u, f.minimum, f.maximum));
    case NormalizedFloatCurve::Gain: {
        // The minimum is the lowest decibel value shown.
        const double g = std::max(u, std::pow(10.0, double(f.minimum) * 0.05));
        return formatNumber(f.format, NormalizedFloatFields::FormatBytes,
                            zeroSnap(std::log(g) * 8.6858896, f.minimum, f.maximum));
    }
    default:
        // The stored bounds pass through the curve as if they were positions:
        // for the decibel curve (bounds 0 and 1) that is -inf..0 dB.
        return formatNumber(f.format, NormalizedFloatFields::FormatBytes,
                            zeroSnap(u, unnormalize(v, f.minimum), unnormalize(v, f.maximum)));
    }
}

QString NormalizedFloatTranslator::string() const
{
    State v;
    NormalizedFloatFields f;
    if (!currentFields(v, f))
        return QString();
    return displayText(v, f);
}

// Takes a plain number in the unit of the curve, with a point as decimal separator; text with a
// unit such as "3 dB" does not parse. The result replaces the state directly instead of going
// through a position message, so the soft takeover logic does not run and the ghost, source and
// kind fields keep their content.
void NormalizedFloatTranslator::setString(const QString& text)
{
    bool ok = false;
    const float parsed = text.toFloat(&ok);
    State v;
    NormalizedFloatFields f;
    if (!ok || !currentFields(v, f)) {
        emit stringChanged(); // a text field shows the old text again
        return;
    }
    State next = v.deepCopy();
    f.value = normalize(next, parsed);
    f.write(next);
    setState(next);
}

void NormalizedFloatTranslator::resetNonValueRelated()
{
    sendMessage(State::allocate(NormalizedFloatMessage::ResetNonValue, 0));
}

// All fields live in one state, and nothing here compares old with new, so a change to any of them
// emits every signal.
void NormalizedFloatTranslator::onStateChanged()
{
    emit valueChanged();
    emit stringChanged();
    emit softValueChanged();
    emit flashChanged();
    emit editableChanged();
    emit showSoftChanged();
    emit minimumChanged();
    emit maximumChanged();
    emit defaultValueChanged();
    Translator::onStateChanged();
}

// ---------------------------------------------------------------------------
// Controller interface and QML face

void NormalizedFloatTranslator::setValue(float position, int source, int changeKind)
{
    State v;
    NormalizedFloatFields f;
    if (!currentFields(v, f))
        return;
    float w = vyr::clampUnit(position);
    // Going to the unit and back rounds on the way: with 0..10 and step 1, position 0.43 becomes
    // 4.3, then 4, then 0.4.
    if (f.step > 0.0f)
        w = normalize(v, unnormalize(v, w)); // snap to a step of the unit
    sendPosition(changeKind, source, w);
}

float NormalizedFloatTranslator::value() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.value : 0.0f;
}

float NormalizedFloatTranslator::defaultValue() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.defaultValue : 0.0f;
}

// Here diff is in the unit of the curve, except for decibels, where it is a position; limit is
// always a position. With 0..100 at 0.5, a diff of 5 goes from 50 to 55 and sends 0.55, or 0.52 if
// that is the limit. The target is computed from the value read now and sent as an absolute
// position, unlike inc() and dec().
void NormalizedFloatTranslator::stepBy(float diff, float limit, bool up)
{
    State v;
    NormalizedFloatFields f;
    if (!currentFields(v, f))
        return;
    float w = 0.0f;
    if (f.curve == NormalizedFloatCurve::Decibel) {
        // Positions, not decibels: a decibel step means nothing near -inf.
        w = up ? std::min(f.value + diff, limit) : std::max(f.value - diff, limit);
    } else {
        float u = unnormalize(v, f.value) + (up ? diff : -diff);
        // The sum is rounded again, so a diff smaller than half a step falls back to the step it
        // started from.
        if (f.step > 0.0f)
            u = roundToStep(u, f.step);
        w = normalize(v, u);
        if (up && w > limit)
            w = limit;
        if (!up && w < limit)
            w = limit;
    }
    sendPosition(up ? ChangeKind::Increment : ChangeKind::Decrement, ChangeSource::Internal, vyr::clampUnit(w));
}

void NormalizedFloatTranslator::incValue(float diff, float limit, float, bool)
{
    stepBy(diff, limit, true);
}

void NormalizedFloatTranslator::decValue(float diff, float limit, float, bool)
{
    stepBy(diff, limit, false);
}

// Goes out as an internal position change, so a controller that was the last source is released
// and has to catch the default again.
void NormalizedFloatTranslator::resetToDefault()
{
    State v;
    NormalizedFloatFields f;
    if (currentFields(v, f))
        sendPosition(ChangeKind::Default, ChangeSource::Internal, f.defaultValue);
}

// The position read now travels in the message, so a change applied before the message arrives
// does not alter what is stored. recallStoredValue() sends no payload and uses the stored value
// found on arrival.
void NormalizedFloatTranslator::storeValue()
{
    State v;
    NormalizedFloatFields f;
    if (currentFields(v, f))
        sendMessage(vyr::makeValueState<float>(NormalizedFloatMessage::Store, f.value));
}

void NormalizedFloatTranslator::recallStoredValue()
{
    sendMessage(State::allocate(NormalizedFloatMessage::Recall, 0));
}

void NormalizedFloatTranslator::catchValue()
{
    sendMessage(State::allocate(NormalizedFloatMessage::Catch, 0));
}

int32_t NormalizedFloatTranslator::lastChangeKind() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.lastChangeKind : 0;
}

bool NormalizedFloatTranslator::flashing() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) && f.flashing;
}

void NormalizedFloatTranslator::setFlashing(bool on)
{
    sendMessage(byteMessage(NormalizedFloatMessage::SetFlashing, on));
}

bool NormalizedFloatTranslator::editable() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) && f.editable;
}

void NormalizedFloatTranslator::setEditable(bool on)
{
    sendMessage(byteMessage(NormalizedFloatMessage::SetEditable, on));
}

void NormalizedFloatTranslator::setShowSoft(bool on)
{
    sendMessage(byteMessage(NormalizedFloatMessage::SetShowSoft, on));
}

float NormalizedFloatTranslator::unnormalized() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? unnormalize(v, f.value) : 0.0f;
}

void NormalizedFloatTranslator::setDefaultValue(float position)
{
    sendMessage(vyr::makeValueState<float>(NormalizedFloatMessage::SetDefault, vyr::clampUnit(position)));
}

float NormalizedFloatTranslator::softValue() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.softValue : 0.0f;
}

bool NormalizedFloatTranslator::showSoft() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) && f.showSoft;
}

// Rounds to the step before converting, so the position sent belongs to a whole step; values
// outside the curve's range end at 0 or 1.
void NormalizedFloatTranslator::setUnnormalized(float unitValue)
{
    State v;
    NormalizedFloatFields f;
    if (!currentFields(v, f))
        return;
    sendPosition(ChangeKind::Plain, ChangeSource::Internal, normalize(v, roundToStep(unitValue, f.step)));
}

// A range message carries both bounds, so the other one is read from the current value and sent
// back along with the new one.
void NormalizedFloatTranslator::setMinimum(float minimum)
{
    setRange(minimum, maximum());
}

void NormalizedFloatTranslator::setMaximum(float maximum)
{
    setRange(minimum(), maximum);
}

void NormalizedFloatTranslator::setRange(float minimum, float maximum)
{
    State m = State::allocate(NormalizedFloatMessage::SetRange, 8);
    vyr::writeLE<float>(m, 0, minimum);
    vyr::writeLE<float>(m, 4, maximum);
    sendMessage(m);
}

float NormalizedFloatTranslator::minimum() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.minimum : 0.0f;
}

float NormalizedFloatTranslator::maximum() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? f.maximum : 0.0f;
}

// The delta is a distance in positions, not in the unit, and no step is applied: 0.1 moves a
// 0..100 value by 10.
void NormalizedFloatTranslator::inc(float delta)
{
    sendMessage(vyr::makeValueState<float>(NormalizedFloatMessage::AddDelta, delta));
}

void NormalizedFloatTranslator::dec(float delta)
{
    sendMessage(vyr::makeValueState<float>(NormalizedFloatMessage::AddDelta, -delta));
}

// Gives the position where the unit value is 0, such as 0.2 for a linear -20..80 or 0.5 for a
// bipolar curve. If a linear range lies wholly above zero, the result is 0.
float NormalizedFloatTranslator::zeroValue() const
{
    State v;
    NormalizedFloatFields f;
    return currentFields(v, f) ? vyr::clampUnit(normalize(v, 0.0f)) : 0.0f;
}
