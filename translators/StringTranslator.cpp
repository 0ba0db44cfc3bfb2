/*
 * Stores a UTF-8 text followed by one repeat flag byte, and reads it back as a QString. The
 * setters meet in setText(), which compares the new text with the stored one and sets the value
 * when they differ or the flag is on. The flag is carried over from the old value to the new.
 */
#include "translators/StringTranslator.h"

#include "state/StateTypes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <limits>

namespace {

// The text bytes of a type-7 value: before the flag byte, up to the first NUL.
QByteArray textBytes(const State& value)
{
    // A size of 1 is the flag byte alone, an empty text. No NUL is stored behind the text, so
    // strnlen() must stop before the flag: "abc" takes 4 bytes, of which 3 are searched.
    if (value._size <= 1 || !value.data())
        return QByteArray();
    return QByteArray(value.data(), int(strnlen(value.data(), size_t(value._size - 1))));
}

bool repeatFlagOf(const State& value)
{
    return value._size > 0 && value.data() && value.data()[value._size - 1] != 0;
}

} // namespace

State makeStringState(const QByteArray& utf8Text, bool repeatFlag)
{
    // The flag needs one byte more, so a text of the largest int32 size would overflow the value
    // size.
    if (utf8Text.size() >= std::numeric_limits<int32_t>::max()) {
        qWarning() << "makeStringState: text of" << utf8Text.size() << "bytes is too long; empty text stored";
        return makeStringState(QByteArray(), repeatFlag);
    }
    State s = State::allocate(StateType::String, utf8Text.size() + 1);
    if (!utf8Text.isEmpty())
        std::memcpy(s.mutableData(), utf8Text.constData(), size_t(utf8Text.size()));
    s.mutableData()[utf8Text.size()] = repeatFlag ? 1 : 0;
    return s;
}

State makeStringState(const char* utf8Text, bool repeatFlag)
{
    return makeStringState(QByteArray(utf8Text ? utf8Text : ""), repeatFlag);
}

QString stringFromState(const State& value)
{
    if (value._type != StateType::String || value._size <= 1)
        return QString();
    return QString::fromUtf8(textBytes(value));
}

StringTranslator::StringTranslator(Property* property) : Translator(property) {}

QString StringTranslator::string() const
{
    const State s = propertyState();
    if (s.isUnset() || !checkState(s, StateType::String) || s._size <= 1)
        return QString();
    return QString::fromUtf8(textBytes(s));
}

void StringTranslator::onStateChanged()
{
    emit stringChanged();
    Translator::onStateChanged();
}

void StringTranslator::setText(const QByteArray& utf8)
{
    const State current = propertyState();
    // An unset property or one of another type is left alone, so setting a text can't create the
    // value.
    if (current.isUnset() || !checkState(current, StateType::String))
        return;
    const bool repeat = repeatFlagOf(current);
    if (utf8 != textBytes(current))
        setState(makeStringState(utf8, repeat));
    else if (repeat)
        setState(current); // filters and observers run as for a change
}

void StringTranslator::setString(const QString& text)
{
    setText(text.toUtf8());
}

void StringTranslator::setStringUtf8(const char* utf8Text)
{
    setText(QByteArray(utf8Text ? utf8Text : ""));
}

QString StringTranslator::translatedString() const
{
    return QCoreApplication::translate("StateTranslator", string().toUtf8().constData());
}

bool StringTranslator::isExistingPath() const
{
    const QString text = string();
    // An empty text stands for the current directory here, while isExistingFile() treats it as no
    // file.
    return QFileInfo(text.isEmpty() ? QStringLiteral(".") : QDir::cleanPath(text)).isDir();
}

bool StringTranslator::isExistingFile() const
{
    const QString text = string();
    return !text.isEmpty() && QFileInfo(text).isFile();
}
