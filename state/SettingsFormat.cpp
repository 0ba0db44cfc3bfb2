#include "state/SettingsFormat.h"

#include "state/SaveFileCommit.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSize>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QTimeZone>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <unistd.h>

namespace vyr {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ---------------------------------------------------------------- keys

// A key element as a line or section name holds it: "/" becomes "\", every
// character beyond letters, digits and "_-." becomes "%XX" (Latin-1) or "%UXXXX".
void appendKey(const QString& key, QByteArray& out)
{
    for (const QChar c : key) {
        const ushort u = c.unicode();
        if (u == '/') {
            out += '\\';
        } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                   || u == '-' || u == '.') {
            out += char(u);
        } else if (u <= 0xFF) {
            out += '%';
            out += HexDigits[u >> 4];
            out += HexDigits[u & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += HexDigits[(u >> shift) & 0xF];
        }
    }
}

// The key of text[from, to); an escape that does not read stays as it is written.
QString keyOf(const QByteArray& text, int from, int to)
{
    QString key;
    key.reserve(to - from);
    for (int i = from; i < to;) {
        const char c = text.at(i);
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < to) {
            const bool wide = text.at(i + 1) == 'U';
            const int first = i + (wide ? 2 : 1);
            const int digits = wide ? 4 : 2;
            bool ok = false;
            const int code = first + digits <= to ? text.mid(first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                key += QChar(ushort(code));
                i = first + digits;
                continue;
            }
        }
        key += QLatin1Char(c);
        ++i;
    }
    return key;
}

// ---------------------------------------------------------------- values

// A rectangle's size and far corner as Qt computes them, wrapping round
// where an int ends: a rectangle from the file may span more than an int
// holds, and Qt's own arithmetic then overflows.
int extent(int from, int to)
{
    return int(quint32(to) - quint32(from) + 1u);
}

QRect rectOf(int x, int y, int width, int height)
{
    return QRect(QPoint(x, y), QPoint(int(quint32(x) + quint32(width) - 1u), int(quint32(y) + quint32(height) - 1u)));
}

QString valueText(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<UndecodedSettingsValue>())
        return value.value<UndecodedSettingsValue>().text;
    switch (int(value.type())) {
    case QVariant::Invalid:
        return QStringLiteral("@Invalid()");
    case QVariant::ByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QVariant::String:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::Bool:
    case QVariant::Double:
    case QVariant::KeySequence: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QVariant::Rect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), extent(r.left(), r.right()),
                                 extent(r.top(), r.bottom()));
    }
    case QVariant::Size: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QVariant::Point: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Everything else as Qt's data stream writes the variant, its bytes
        // taken as Latin-1 text; date and time in the stream version that
        // keeps their time zone.
        const bool dateTime = value.type() == QVariant::DateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    }
    }
}

// ---------------------------------------------------------------- data stream values

// The bytes of "@Variant(...)" and "@DateTime(...)", checked against the
// layout Qt's data stream writes before Qt decodes them. Qt's readers trust
// their bytes: a date and time whose time spec is out of range, or whose
// zone is unknown, decodes into a value that crashes the next save of the
// settings, and a list's count far beyond the bytes has room reserved for
// it that no memory holds. Only the plain value types a settings file may
// hold are decoded, each whole; what follows a whole value is ignored, as
// Qt ignores it (the closing parenthesis is always there). A value that
// is or holds another type (a colour, a picture, a type of a program's own)
// is no setting the program reads: it is never decoded, and its text is
// kept. Reads nothing but the bytes, except that a zone's name is looked
// up in the system's zone files.
class StreamedValue
{
public:
    enum class Kind {
        Whole,      // of the plain types, checked: may be decoded
        OtherType,  // is or holds a type beyond them: to be kept undecoded
        Broken      // does not hold what its type needs: refused
    };

    StreamedValue(const QByteArray& bytes, QDataStream::Version version)
        : m_bytes(bytes)
        , m_version(version)
    {
    }

    Kind kind()
    {
        if (variant(0))
            return Kind::Whole;
        return m_otherType ? Kind::OtherType : Kind::Broken;
    }

private:
    // Deeper than any value of a settings file, shallow enough for the stack
    // of Qt's reader, which calls itself for every level.
    static constexpr int MaxDepth = 32;
    // The widest offset from UTC a zone has.
    static constexpr qint32 MaxUtcOffset = 14 * 3600;

    qint64 left() const { return qint64(m_bytes.size()) - m_pos; }

    bool skip(qint64 size)
    {
        if (size < 0 || size > left())
            return false;
        m_pos += int(size);
        return true;
    }

    template <class T>
    bool number(T& out)
    {
        if (left() < qint64(sizeof(T)))
            return false;
        out = qFromBigEndian<T>(m_bytes.constData() + m_pos);
        m_pos += int(sizeof(T));
        return true;
    }

    // A count of items that take at least itemSize bytes each: one that
    // the bytes left cannot hold is refused before anything loops over it.
    bool count(quint32& n, qint64 itemSize) { return number(n) && qint64(n) * itemSize <= left(); }

    bool byteArray(QByteArray* bytes = nullptr)
    {
        quint32 size = 0;
        if (!number(size))
            return false;
        if (size == 0xFFFFFFFFu)
            return true; // a null array
        if (qint64(size) > left())
            return false;
        if (bytes)
            *bytes = m_bytes.mid(m_pos, int(size));
        m_pos += int(size);
        return true;
    }

    bool string(QString* text = nullptr)
    {
        quint32 size = 0;
        if (!number(size))
            return false;
        if (size == 0xFFFFFFFFu)
            return true; // a null text
        if (size % 2 != 0 || qint64(size) > left())
            return false;
        if (text) {
            text->resize(int(size / 2));
            for (int i = 0; i < text->size(); ++i)
                (*text)[i] = QChar(qFromBigEndian<quint16>(m_bytes.constData() + m_pos + 2 * i));
        }
        m_pos += int(size);
        return true;
    }

    // The type a variant's number stands for, as QVariant::load maps the
    // numbers of Qt 4's streams.
    int typeOf(quint32 id) const
    {
        if (id > quint32(std::numeric_limits<int>::max()))
            return -1;
        if (m_version >= QDataStream::Qt_5_0)
            return int(id);
        if (id == 127)
            return QMetaType::User;
        if (id >= 128 && id != quint32(QVariant::UserType))
            return int(id - 97);
        if (id == 75)
            return QMetaType::QSizePolicy;
        if (id > 75 && id <= 86)
            return int(id - 1);
        return int(id);
    }

    bool variant(int depth)
    {
        quint32 id = 0;
        if (depth > MaxDepth || !number(id))
            return false;
        qint8 isNull = 0;
        if (m_version >= QDataStream::Qt_4_2 && !number(isNull))
            return false;
        int type = typeOf(id);
        if (type == QMetaType::UnknownType)
            return m_version >= QDataStream::Qt_5_0 || string(); // Qt 4 wrote an empty text for no value
        if (type == QMetaType::User) {
            // A type by its name: of those, only the one Qt 4 knew by name
            // alone and Qt still writes so is a plain one.
            QByteArray name;
            if (!byteArray(&name))
                return false;
            if (qstrcmp(name.constData(), "QUuid") != 0) {
                m_otherType = true;
                return false;
            }
            type = QMetaType::QUuid;
        }
        return value(type, depth);
    }

    bool value(int type, int depth)
    {
        quint32 n = 0;
        switch (type) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return skip(1);
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
            return skip(8);
        case QMetaType::Float:
            // Since Qt 4.6 a float is written in the stream's precision: double.
            return skip(m_version >= QDataStream::Qt_4_6 ? 8 : 4);
        case QMetaType::QPoint:
        case QMetaType::QSize:
            return skip(8);
        case QMetaType::QRect:
        case QMetaType::QLine:
        case QMetaType::QPointF:
        case QMetaType::QSizeF:
        case QMetaType::QUuid:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::QString:
        case QMetaType::QLocale:
            return string();
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
            return byteArray();
        case QMetaType::QBitArray:
            return number(n) && skip((qint64(n) + 7) / 8);
        case QMetaType::QStringList:
            if (!count(n, 4))
                return false;
            while (n-- > 0)
                if (!string())
                    return false;
            return true;
        case QMetaType::QByteArrayList:
            if (!count(n, 4))
                return false;
            while (n-- > 0)
                if (!byteArray())
                    return false;
            return true;
        case QMetaType::QVariantList:
            if (!count(n, 4))
                return false;
            while (n-- > 0)
                if (!variant(depth + 1))
                    return false;
            return true;
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            if (!count(n, 8))
                return false;
            while (n-- > 0)
                if (!string() || !variant(depth + 1))
                    return false;
            return true;
        case QMetaType::QDate:
            return date();
        case QMetaType::QTime:
            return time();
        case QMetaType::QDateTime:
            return dateTime();
        default:
            // Its layout is not known here, so nothing after it can be
            // checked either: the check ends.
            m_otherType = true;
            return false;
        }
    }

    // A day Qt can hold, or none (Qt 4's 32 bits hold only such days).
    bool date()
    {
        if (m_version < QDataStream::Qt_5_0) {
            quint32 day = 0;
            return number(day);
        }
        qint64 day = 0;
        return number(day)
            && (day == std::numeric_limits<qint64>::min() || QDate::fromJulianDay(day).isValid());
    }

    // Milliseconds into the day, or none.
    bool time()
    {
        quint32 msecs = 0;
        return number(msecs) && (msecs == 0xFFFFFFFFu || msecs < 86400000u);
    }

    bool dateTime()
    {
        qint8 spec = 0;
        if (!date() || !time() || !number(spec))
            return false;
        if (m_version < QDataStream::Qt_5_2)
            return spec >= -1 && spec <= 4; // Qt 4's own numbers, from "local, unknown" to "zone"
        switch (spec) {
        case Qt::LocalTime:
        case Qt::UTC:
            return true;
        case Qt::OffsetFromUTC: {
            qint32 offset = 0;
            return number(offset);
        }
        case Qt::TimeZone:
            return timeZone();
        default:
            return false;
        }
    }

    // A zone by its name, or one of the program's own ("OffsetFromUtc",
    // then its name, offset, long name, abbreviation, country, comment).
    // Qt looks a name up in the zone files: one that leads out of their
    // folder is refused before that, and one that names no zone too, since
    // Qt would keep the date with a zone that cannot be written again.
    bool timeZone()
    {
        QString id;
        if (!string(&id))
            return false;
        if (id != QLatin1String("OffsetFromUtc"))
            return isZoneName(id) && QTimeZone(id.toUtf8()).isValid();
        qint32 offset = 0;
        qint32 country = 0;
        return string(&id) && number(offset) && string() && string() && number(country) && string()
            && isZoneName(id) && offset >= -MaxUtcOffset && offset <= MaxUtcOffset && country >= 0
            && country <= QLocale::LastCountry;
    }

    // Names as the zone files have them ("Europe/Berlin", "Etc/GMT+5",
    // "UTC+01:00"): no empty, "." or ".." part.
    static bool isZoneName(const QString& id)
    {
        if (id.isEmpty())
            return false;
        for (const QChar c : id) {
            const ushort u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'
                  || u == '+' || u == '.' || u == ':' || u == '/'))
                return false;
        }
        for (const QString& part : id.split(QLatin1Char('/')))
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
                return false;
        return true;
    }

    const QByteArray& m_bytes;
    const QDataStream::Version m_version;
    int m_pos = 0;
    bool m_otherType = false;
};

// ---------------------------------------------------------------- values as text

// The numbers of "@Rect(1 2 3 4)" after the opening parenthesis at open:
// a space ends one, a ")" too (without starting the next).
QStringList argumentsOf(const QString& text, int open)
{
    QStringList numbers;
    QString number;
    for (int i = open + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(')')) {
            numbers << number;
        } else if (c == QLatin1Char(' ')) {
            numbers << number;
            number.clear();
        } else {
            number += c;
        }
    }
    return numbers;
}

// The integers of "@Rect(1 2 3 4)" and its kin, when there are count of
// them; as Qt reads them, a word where a number goes counts as 0.
bool integersOf(const QString& text, int open, int count, int* out)
{
    const QStringList n = argumentsOf(text, open);
    if (n.size() != count)
        return false;
    for (int i = 0; i < count; ++i)
        out[i] = n[i].toInt();
    return true;
}

// The value a text stands for. A data stream value ("@DateTime(...)") that
// does not hold what its type needs is refused before it is decoded:
// readable becomes false and the value is none. Geometry with another count
// of numbers than its type has ("@Rect(1 2 3)") is the text, as Qt reads it.
QVariant valueOf(const QString& text, bool& readable)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    if (text.endsWith(QLatin1Char(')'))) {
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.mid(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        const bool dateTime = text.startsWith(QLatin1String("@DateTime("));
        if (dateTime || text.startsWith(QLatin1String("@Variant("))) {
            QByteArray bytes = text.mid(dateTime ? 10 : 9).toLatin1();
            const QDataStream::Version version = dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0;
            switch (StreamedValue(bytes, version).kind()) {
            case StreamedValue::Kind::Whole:
                break;
            case StreamedValue::Kind::OtherType:
                return QVariant::fromValue(UndecodedSettingsValue{text});
            case StreamedValue::Kind::Broken:
                readable = false;
                return QVariant();
            }
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(version);
            QVariant value;
            stream >> value;
            return value;
        }
        int n[4] = {};
        if (text.startsWith(QLatin1String("@Rect("))) {
            if (integersOf(text, 5, 4, n))
                return rectOf(n[0], n[1], n[2], n[3]);
        } else if (text.startsWith(QLatin1String("@Size("))) {
            if (integersOf(text, 5, 2, n))
                return QSize(n[0], n[1]);
        } else if (text.startsWith(QLatin1String("@Point("))) {
            if (integersOf(text, 6, 2, n))
                return QPoint(n[0], n[1]);
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

// A list read from the file: texts, unless one of them stands for another
// kind of value ("@..."), then every item as the value it stands for.
QVariant listValueOf(const QStringList& items, bool& readable)
{
    QStringList texts = items;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (!text.startsWith(QLatin1String("@@"))) {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& item : items)
                values << valueOf(item, readable);
            return readable ? QVariant(values) : QVariant();
        }
        text.remove(0, 1);
    }
    return texts;
}

// One value as a line holds it: control characters and everything beyond
// ASCII as escapes ("\n", "\x", a hexadecimal digit after a "\x" or "\0"
// escaped too, so that it is not read as part of it), quoted when it holds
// ";", "," or "=" or starts or ends with a space.
void appendValue(const QString& text, QByteArray& out)
{
    const int start = out.size();
    bool quote = false;
    bool escapeHexDigit = false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == ';' || u == ',' || u == '=')
            quote = true;
        if (escapeHexDigit && u < 0x80 && isHexDigit(char(u))) {
            out += "\\x" + QByteArray::number(u, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (u) {
        case '\0':
            out += "\\0";
            escapeHexDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(u);
            break;
        default:
            if (u <= 0x1F || u >= 0x7F) {
                out += "\\x" + QByteArray::number(u, 16);
                escapeHexDigit = true;
            } else {
                out += char(u);
            }
        }
    }
    if (quote || (start < out.size() && (out.at(start) == ' ' || out.endsWith(' ')))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    const bool list = value.type() == QVariant::StringList
        || (value.type() == QVariant::List && value.toList().size() != 1);
    if (!list) {
        appendValue(valueText(value), out);
        return;
    }
    const QVariantList items = value.toList();
    // An empty list reads back as no value, whose list is empty too.
    if (items.isEmpty())
        out += "@Invalid()";
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendValue(valueText(items.at(i)), out);
    }
}

// Spaces and tabs at the end of text, back to limit (the end of the last
// escape or quote, which keeps what it wrote).
void chopSpaces(QString& text, int limit)
{
    while (text.size() > limit && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t'))))
        text.chop(1);
}

// The value of text[from, to): quotes group, "," separates list items,
// escapes as appendValue writes them (and "\?", "\'", octal "\101").
// readable: as valueOf says it.
QVariant readValue(const QByteArray& text, int from, int to, QTextCodec* codec, bool& readable)
{
    static const char Escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QString current;
    QStringList items;
    bool list = false;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true;
    int limit = 0;
    int i = from;
    auto skipSpaces = [&] {
        while (i < to && (text.at(i) == ' ' || text.at(i) == '\t'))
            ++i;
        limit = current.size();
    };
    // A numeric escape's digits from i on: base 16 or 8.
    auto readNumber = [&](unsigned base, unsigned value) {
        for (; i < to; ++i) {
            const char c = text.at(i);
            const char* digit = std::strchr(HexDigits, c >= 'a' ? c - ('a' - 'A') : c);
            if (c == '\0' || !digit || unsigned(digit - HexDigits) >= base)
                break;
            value = value * base + unsigned(digit - HexDigits);
        }
        current += QChar(ushort(value & 0xFFFF));
        if (i >= to)
            chopAtEnd = false;
        limit = current.size();
    };
    skipSpaces();
    while (i < to) {
        const char c = text.at(i);
        if (c == '\\') {
            if (++i >= to) {
                chopAtEnd = false;
                break;
            }
            const char e = text.at(i++);
            bool known = false;
            for (const auto& escape : Escapes)
                if (e == escape[0]) {
                    current += QLatin1Char(escape[1]);
                    known = true;
                }
            if (known) {
                limit = current.size();
            } else if (e == 'x') {
                if (i >= to) {
                    chopAtEnd = false;
                    break;
                }
                if (isHexDigit(text.at(i)))
                    readNumber(16, 0);
                else
                    limit = current.size();
            } else if (e >= '0' && e <= '7') {
                readNumber(8, unsigned(e - '0'));
            } else {
                // A line continued after "\" goes on without the line break;
                // any other escaped character is left out.
                if ((e == '\n' || e == '\r') && i < to && (text.at(i) == '\n' || text.at(i) == '\r')
                    && text.at(i) != e)
                    ++i;
                limit = current.size();
            }
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                chopSpaces(current, limit);
            list = true;
            items << current;
            current.clear();
            quoted = false;
            ++i;
            skipSpaces();
        } else {
            int end = i + 1;
            while (end < to && text.at(end) != '\\' && text.at(end) != '"' && text.at(end) != ',')
                ++end;
            current += codec ? codec->toUnicode(text.constData() + i, end - i)
                             : QString::fromLatin1(text.constData() + i, end - i);
            i = end;
        }
    }
    if (chopAtEnd && !quoted)
        chopSpaces(current, limit);
    if (!list)
        return valueOf(current, readable);
    items << current;
    return listValueOf(items, readable);
}

// ---------------------------------------------------------------- lines

// The next line of text from pos on, as a range [start, start + length);
// a line break inside quotes or after "\" belongs to the line, ";" starts a
// comment (a line of its own, or the rest of a line), leading blanks and
// empty lines are passed over. equals: the first "=" outside quotes, or -1.
bool nextLine(const QByteArray& text, int& pos, int& start, int& length, int& equals)
{
    const int size = text.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    bool inQuotes = false;
    equals = -1;
    start = pos;
    while (start < size && isBlank(text.at(start)))
        ++start;
    int i = start;
    while (i < size) {
        const char c = text.at(i++);
        if (c == '=') {
            if (!inQuotes && equals < 0)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char next = text.at(i++);
                if (i < size && ((next == '\n' && text.at(i) == '\r') || (next == '\r' && text.at(i) == '\n')))
                    ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                while (i < size && text.at(i) != '\n' && text.at(i) != '\r')
                    ++i;
                while (i < size && isBlank(text.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

// ---------------------------------------------------------------- the format

// Tells of a failed save: the log each time the reason changes, the user
// once a run (the skin's message box).
void reportFailedSave(const QString& file, const QString& reason)
{
    static std::mutex lock;
    static QString lastReport;
    static bool told = false;
    // A settings file that was set aside at start leaves none to keep.
    const QString report =
        (QFileInfo::exists(file)
             ? QCoreApplication::translate("ZorletGUI", "The settings could not be saved to %1: %2. The previous file "
                                                        "is kept; the changes are saved when the file can be written "
                                                        "again.")
             : QCoreApplication::translate("ZorletGUI", "The settings could not be saved to %1: %2. There is no "
                                                        "previous file; the settings are saved when the file can be "
                                                        "written again."))
            .arg(file, reason);
    std::lock_guard<std::mutex> hold(lock);
    if (report == lastReport)
        return;
    lastReport = report;
    if (told) {
        qWarning().noquote() << report;
        return;
    }
    told = true;
    postUserMessage(report); // the log has it too
}

// A value that cannot be read is dropped alone: the rest of the file is
// what QSettings keeps (the language, the skin, the window's place), and
// its next save writes the file without that value. The start-up keeps a
// copy of the file as it was (openUserSettings).
bool readSettings(QIODevice& device, QSettings::SettingsMap& settings)
{
    QStringList refused;
    settings = settingsFromText(device.readAll(), &refused);
    if (refused.isEmpty())
        return true;
    const auto* file = qobject_cast<const QFile*>(&device);
    qWarning().noquote() << QStringLiteral("Settings file %1: the %2 of \"%3\" cannot be read and %4 left out")
                                .arg(file ? file->fileName() : QStringLiteral("(unnamed)"),
                                     refused.size() == 1 ? QStringLiteral("value") : QStringLiteral("values"),
                                     refused.join(QLatin1String("\", \"")),
                                     refused.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    return true;
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& settings)
{
    const QByteArray text = settingsText(settings);
    auto* file = qobject_cast<QSaveFile*>(&device);
    const QString name = file ? file->fileName() : QStringLiteral("the settings file");
    QString reason;
    bool saved = device.write(text) == text.size();
    if (!saved)
        reason = device.errorString();
    else if (file)
        saved = flushSaveFile(*file, &reason);
    if (!saved) {
        // QSettings does not commit what is refused here: the temporary
        // file goes, the old one stays, the changes wait for the next sync.
        reportFailedSave(name, reason);
        if (file)
            file->cancelWriting();
    }
    return saved;
}

} // namespace

QSettings::Format settingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("conf"), readSettings, writeSettings, Qt::CaseSensitive);
    return format;
}

void useSettingsFormat()
{
    QSettings::setDefaultFormat(settingsFormat());
}

void tellIfSettingsUnsaved(const QSettings& settings)
{
    if (settings.status() != QSettings::AccessError)
        return;
    // What the lock file met, met again by a file of its size.
    const QString file = settings.fileName();
    const QString folder = QFileInfo(file).absolutePath();
    QString reason;
    if (!QDir().mkpath(folder)) {
        reason = QStringLiteral("its folder %1 cannot be made").arg(folder);
    } else {
        QTemporaryFile probe(file + QStringLiteral(".probe-XXXXXX"));
        const QByteArray bytes(64, '\n');
        errno = 0;
        if (!probe.open())
            reason = probe.errorString();
        else if (probe.write(bytes) != bytes.size() || !probe.flush())
            reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : probe.errorString();
    }
    if (reason.isEmpty())
        reason = QStringLiteral("its lock file could not be made");
    reportFailedSave(file, reason);
}

QByteArray settingsText(const QSettings::SettingsMap& settings)
{
    // Sections by name, "" (General) first; keys in order within each.
    std::map<QString, std::map<QString, QVariant>> sections;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()][it.key()] = it.value();
        else
            sections[it.key().left(slash)][it.key().mid(slash + 1)] = it.value();
    }
    QByteArray text;
    for (const auto& section : sections) {
        if (!text.isEmpty())
            text += '\n';
        QByteArray name;
        appendKey(section.first, name);
        if (name.isEmpty())
            text += "[General]\n";
        else if (qstricmp(name.constData(), "general") == 0)
            text += "[%General]\n";
        else
            text += '[' + name + "]\n";
        for (const auto& entry : section.second) {
            appendKey(entry.first, text);
            text += '=';
            appendValue(entry.second, text);
            text += '\n';
        }
    }
    return text;
}

QSettings::SettingsMap settingsFromText(const QByteArray& text, QStringList* refused)
{
    // Settings compared as the program compares them, undecoded ones by their text.
    static const bool comparable = QMetaType::registerEqualsComparator<UndecodedSettingsValue>();
    Q_UNUSED(comparable)
    // First the sections: the lines of each, joined in file order when a
    // name comes again. The byte order mark is passed over here only, so
    // that a first line that names a section is seen as one.
    QTextCodec* codec = nullptr;
    int pos = 0;
    if (text.startsWith("\xEF\xBB\xBF")) {
        codec = QTextCodec::codecForName("UTF-8");
        pos = 3;
    }
    std::map<QString, QByteArray> sections;
    auto addLines = [&sections](const QString& section, const QByteArray& lines) {
        QByteArray& all = sections[section];
        if (!all.isEmpty())
            all += '\n';
        all += lines;
    };
    QString section;
    int sectionStart = 0;
    int start = 0, length = 0, equals = -1;
    while (nextLine(text, pos, start, length, equals)) {
        if (text.at(start) != '[')
            continue;
        addLines(section, text.mid(sectionStart, start - sectionStart));
        const int close = text.indexOf(']', start);
        const QByteArray name = (close < 0 || close >= start + length ? text.mid(start + 1, length - 1)
                                                                      : text.mid(start + 1, close - start - 1))
                                    .trimmed();
        if (qstricmp(name.constData(), "general") == 0)
            section.clear();
        else if (qstricmp(name.constData(), "%general") == 0)
            section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
        else
            section = keyOf(name, 0, name.size()) + QLatin1Char('/');
        sectionStart = pos;
    }
    addLines(section, text.mid(sectionStart));

    // Then the keys of each section, sections in name order: of two lines
    // that give one key, the later one counts.
    QSettings::SettingsMap settings;
    for (const auto& lines : sections) {
        const QByteArray& data = lines.second;
        pos = 0;
        while (nextLine(data, pos, start, length, equals)) {
            if (equals < 0)
                continue;
            int keyEnd = equals;
            while (keyEnd > start && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
                --keyEnd;
            const QString key = lines.first + keyOf(data, start, keyEnd);
            bool readable = true;
            const QVariant value = readValue(data, equals + 1, start + length, codec, readable);
            if (readable) {
                settings.insert(key, value);
                continue;
            }
            // A later line may give the key again; the last one counts, as
            // for values that read.
            settings.remove(key);
            if (refused && !refused->contains(key))
                refused->append(key);
        }
    }
    return settings;
}

} // namespace vyr
