#include "state/SettingsFormat.h"

#include "state/SaveFileCommit.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSize>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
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

QString valueText(const QVariant& value)
{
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
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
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

QVariant valueOf(const QString& text)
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
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant value;
            stream >> value;
            return value;
        }
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList n = argumentsOf(text, 5);
            if (n.size() == 4)
                return QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList n = argumentsOf(text, 5);
            if (n.size() == 2)
                return QSize(n[0].toInt(), n[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList n = argumentsOf(text, 6);
            if (n.size() == 2)
                return QPoint(n[0].toInt(), n[1].toInt());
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
QVariant listValueOf(const QStringList& items)
{
    QStringList texts = items;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (!text.startsWith(QLatin1String("@@"))) {
            QVariantList values;
            values.reserve(items.size());
            for (const QString& item : items)
                values << valueOf(item);
            return values;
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
QVariant readValue(const QByteArray& text, int from, int to, QTextCodec* codec)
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
        return valueOf(current);
    items << current;
    return listValueOf(items);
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
    const QString report = QCoreApplication::translate("ZorletGUI", "The settings could not be saved to %1: %2. The "
                                                                    "previous file is kept; the changes are saved "
                                                                    "when the file can be written again.")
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

bool readSettings(QIODevice& device, QSettings::SettingsMap& settings)
{
    settings = settingsFromText(device.readAll());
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

QSettings::SettingsMap settingsFromText(const QByteArray& text)
{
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
            settings.insert(lines.first + keyOf(data, start, keyEnd),
                            readValue(data, equals + 1, start + length, codec));
        }
    }
    return settings;
}

} // namespace vyr
