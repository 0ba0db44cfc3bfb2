/*
 * Reads and rewrites a parameter record whose size depends on its text. Getters decode the whole
 * value with fieldsOf(). Setters decode it, replace one field, and let build() make a new value
 * for setState(), so changes travel as whole values and not as messages. When decoding fails,
 * getters answer with zeros or an empty text and setters leave the property alone.
 */
#include "translators/WzParamTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

namespace {

// Four fields of four bytes, the last being the text length.
constexpr int32_t HeaderSize = 16;

// The stored length leaves out the zero byte and padding: "Gain" gives a length of 4 in a value of
// 16 + 4 + 4 = 24 bytes.
State build(const WzParam& p)
{
    // Text, zero byte and three padding bytes; allocate() zeroes the padding.
    State s = State::allocate(StateType::WzParam, HeaderSize + p.text.size() + 4);
    vyr::writeLE(s, 0, p.value);
    vyr::writeLE(s, 4, p.defaultValue);
    vyr::writeLE<int32_t>(s, 8, p.steps);
    vyr::writeLE<int32_t>(s, 12, p.text.size());
    std::memcpy(s.mutableData() + HeaderSize, p.text.constData(), size_t(p.text.size()));
    return s;
}

bool fieldsOf(const State& s, WzParam& out)
{
    if (readWzParam(s, out))
        return true;
    qWarning() << "WzParamTranslator: value of type" << s._type << "and" << s._size
               << "bytes does not hold its fields and text; refused";
    return false;
}

} // namespace

// Decodes into a local first, so a failure halfway leaves out at its defaults and not partly
// filled.
bool readWzParam(const State& value, WzParam& out)
{
    out = WzParam();
    WzParam p;
    int32_t length = 0;
    if (!vyr::readLE(value, 0, p.value) || !vyr::readLE(value, 4, p.defaultValue)
        || !vyr::readLE(value, 8, p.steps) || !vyr::readLE(value, 12, length))
        return false;
    // The sum is taken in 64 bits because a length near the int32 maximum would overflow. A length
    // of 5 needs 21 bytes; the closing zero byte is not demanded.
    if (length < 0 || int64_t(HeaderSize) + length > value._size)
        return false;
    p.text = QByteArray(value.data() + HeaderSize, length);
    out = p;
    return true;
}

WzParamTranslator::~WzParamTranslator() = default;

void WzParamTranslator::onStateChanged()
{
    emit valueChanged();
    emit stringChanged();
    emit editableChanged();
    emit defaultValueChanged();
    emit stepsChanged();
    Translator::onStateChanged();
}

QString WzParamTranslator::string() const
{
    WzParam p;
    // The result can be ignored: on failure p is empty, which is the answer wanted.
    fieldsOf(propertyState(), p);
    return QString::fromUtf8(p.text);
}

bool WzParamTranslator::isMergeableMessage(const State&, const State&) const
{
    return false;
}

float WzParamTranslator::value() const
{
    WzParam p;
    fieldsOf(propertyState(), p);
    return p.value;
}

float WzParamTranslator::defaultValue() const
{
    WzParam p;
    fieldsOf(propertyState(), p);
    return p.defaultValue;
}

int WzParamTranslator::steps() const
{
    WzParam p;
    fieldsOf(propertyState(), p);
    return p.steps;
}

void WzParamTranslator::setValue(float value)
{
    // Written so that a NaN fails both tests and ends as 0.
    float x = value > 1.0f ? 1.0f : value;
    x = x > 0.0f ? x : 0.0f;
    WzParam p;
    // Decoding must succeed before anything is written, or the zeros left by a failed read would
    // replace the default, steps and text. With 1.0 stored, setting 1.7 clamps to 1.0 and changes
    // nothing.
    if (!fieldsOf(propertyState(), p) || x == p.value)
        return;
    p.value = x;
    setState(build(p));
}

void WzParamTranslator::setDefaultValue(float value)
{
    WzParam p;
    if (!fieldsOf(propertyState(), p) || value == p.defaultValue)
        return;
    p.defaultValue = value;
    setState(build(p));
}

void WzParamTranslator::setSteps(int steps)
{
    WzParam p;
    if (!fieldsOf(propertyState(), p) || steps == p.steps)
        return;
    p.steps = steps;
    setState(build(p));
}

void WzParamTranslator::setString(const QString& text)
{
    WzParam p;
    if (!fieldsOf(propertyState(), p))
        return;
    // The stored text counts up to its first zero byte.
    const QByteArray stored(p.text.constData(), int(qstrnlen(p.text.constData(), uint(p.text.size()))));
    const QByteArray utf8 = text.toUtf8();
    // Stored bytes of "Mix" followed by two zeros equal a new "Mix", so the value is not rebuilt.
    if (utf8 == stored)
        return;
    p.text = utf8;
    setState(build(p));
}

const char* WzParamTranslator::valueClassName() const
{
    return "WzParam";
}

bool WzParamTranslator::editable() const
{
    return true;
}

// Ignored, as editable() is fixed to true.
void WzParamTranslator::setEditable(bool) {}

// The value goes in as given, for only setValue() clamps, and steps starts at 0.
State makeWzParamState(float value, float defaultValue, const QString& text)
{
    WzParam p;
    p.value = value;
    p.defaultValue = defaultValue;
    p.text = text.toUtf8();
    return build(p);
}

State makeWzParamState(float x)
{
    return makeWzParamState(x, x, QString());
}
