// The settings file's format: it reads what Qt's own INI writer wrote and
// writes what Qt's own reader reads back the same (values of every kind,
// keys of every kind, random ones, random bytes), and a save that a full
// disk or a missing folder refuses keeps the previous file and says why.

#include "tests/support/FileBytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FullFilesystem.h"
#include "StateTestSupport.h"

#include "state/SettingsFormat.h"
#include "state/UserMessages.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QColor>
#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QJsonObject>
#include <QKeySequence>
#include <QPen>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTransform>
#include <QUrl>
#include <QUuid>
#include <QVector3D>

#include <random>

using namespace statetest;

namespace {

// Every key and value of the file as Qt's own INI reader takes it.
QSettings::SettingsMap readByQt(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString& key : settings.allKeys())
        map.insert(key, settings.value(key));
    return map;
}

// Without the keys no one can ask for: an empty one (a line "=value") and
// ones with an empty element ("\\x" reads "/x"), which QSettings drops from
// every key it is asked for.
QSettings::SettingsMap reachable(QSettings::SettingsMap map)
{
    for (auto it = map.begin(); it != map.end();) {
        const QString& key = it.key();
        if (key.isEmpty() || key.startsWith(QLatin1Char('/')) || key.endsWith(QLatin1Char('/'))
            || key.contains(QLatin1String("//")))
            it = map.erase(it);
        else
            ++it;
    }
    return map;
}

// A value kept as the file's text, or a list holding one.
bool holdsUndecoded(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<vyr::UndecodedSettingsValue>())
        return true;
    if (value.userType() != QMetaType::QVariantList)
        return false;
    for (const QVariant& item : value.toList())
        if (holdsUndecoded(item))
            return true;
    return false;
}

std::string describe(const QVariant& value)
{
    return value.toString().toStdString() + " (" + (value.typeName() ? value.typeName() : "invalid") + ")";
}

// Equal keys with values of one type and equal contents.
std::string differences(const QSettings::SettingsMap& expected, const QSettings::SettingsMap& actual)
{
    std::string out;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key())) {
            out += "missing " + it.key().toStdString() + "; ";
            continue;
        }
        const QVariant& a = actual.value(it.key());
        if (a.userType() != it.value().userType() || a != it.value())
            out += it.key().toStdString() + ": " + describe(a) + ", not " + describe(it.value()) + "; ";
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it)
        if (!expected.contains(it.key()))
            out += "extra " + it.key().toStdString() + "; ";
    return out;
}

class SettingsFormatTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A file name of its own for each read: QSettings keeps what it read of
    // a file by name.
    QString freshFile() { return dir.filePath(QStringLiteral("s%1.conf").arg(++files)); }

    // Qt writes the settings; both read Qt's file alike; Qt reads the text
    // written here as it reads its own.
    std::string compatibility(const QSettings::SettingsMap& values)
    {
        const QString qtFile = freshFile();
        {
            QSettings qt(qtFile, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                qt.setValue(it.key(), it.value());
        }
        // Read from a copy: QSettings would answer from what it wrote.
        const QString copy = freshFile();
        testsupport::writeBytes(copy, testsupport::readBytes(qtFile));
        const QSettings::SettingsMap byQt = readByQt(copy);
        std::string out = differences(byQt, vyr::settingsFromText(testsupport::readBytes(qtFile)));
        if (!out.empty())
            return "reading Qt's file: " + out + "\n" + testsupport::readBytes(qtFile).toStdString();
        const QString ours = freshFile();
        testsupport::writeBytes(ours, vyr::settingsText(values));
        out = differences(byQt, readByQt(ours));
        return out.empty() ? out : "Qt reading ours: " + out + "\n" + testsupport::readBytes(ours).toStdString();
    }

    QTemporaryDir dir;
    int files = 0;
    LogCapture log;
};

QString randomText(std::mt19937& random, int maxLength)
{
    static const QString pieces[] = {" ", ",", ";", "=", "\"", "\\", "@", "@@", "(", ")", "[", "]", "%", "/",
                                     "\n", "\t", "\r", "\x01", "x", "A", "7", "f", "\xe9", "é", "日", "\\x4",
                                     "@Rect(", "@ByteArray(", "general", "%U"};
    QString text;
    const int length = int(random() % unsigned(maxLength + 1));
    for (int i = 0; i < length; ++i)
        text += random() % 8 == 0 ? QString(QChar(ushort(random() % 0x3000))) : pieces[random() % std::size(pieces)];
    return text;
}

// The bytes Qt's data stream writes for a value, in the version of
// "@Variant(...)" (Qt 4.0) or of "@DateTime(...)" (Qt 5.6).
QByteArray streamed(const QVariant& value, QDataStream::Version version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << value;
    return bytes;
}

// Bytes put together by hand, big-endian as the data stream has them.
struct Bytes
{
    QByteArray bytes;
    QDataStream stream{&bytes, QIODevice::WriteOnly};
    explicit Bytes(QDataStream::Version version = QDataStream::Qt_5_6) { stream.setVersion(version); }
    template <class T>
    Bytes& operator<<(const T& value)
    {
        stream << value;
        return *this;
    }
};

// A "key=@Kind(...)" line holding the bytes, each as a "\x" escape.
QByteArray typedLine(const char* key, const char* kind, const QByteArray& payload)
{
    QByteArray line = QByteArray(key) + "=@" + kind + '(';
    for (const char c : payload)
        line += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    return line + ')';
}

// A date and time as "@DateTime(...)" holds it: the variant's type and null
// flag, the day, the time of day, the time spec and what goes with it.
QByteArray dateTimeBytes(qint8 spec, const QByteArray& rest = QByteArray())
{
    Bytes b;
    b << quint32(QMetaType::QDateTime) << qint8(0) << qint64(2460000) << quint32(3600000) << spec;
    return b.bytes + rest;
}

} // namespace

TEST_F(SettingsFormatTest, ReadsQtsFilesAndWritesWhatQtReadsTheSame)
{
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    QVariantList mixed{3, QStringLiteral("three"), QRect(1, 2, 3, 4), QStringLiteral("@at")};
    QSettings::SettingsMap values;
    values.insert(QStringLiteral("ApplicationPath"), QStringLiteral("/opt/Vesklin/"));
    values.insert(QStringLiteral("Language"), QStringLiteral("en_US"));
    values.insert(QStringLiteral("Content Location"), QStringLiteral("/home/josé/Documents/Vesklin/User Content"));
    values.insert(QStringLiteral("Geometry"), QRect(-10, 20, 1280, 800));
    values.insert(QStringLiteral("WindowState"), 2);
    values.insert(QStringLiteral("ShowDebugWindows"), false);
    values.insert(QStringLiteral("Skin"), QStringLiteral("  spaced, quoted; \"and\" = \\ escaped  "));
    values.insert(QStringLiteral("controls"), QStringLiteral("line\nbreak\ttab\x01\x7f end"));
    values.insert(QStringLiteral("null"), QString(QChar(0)) + QStringLiteral("0after"));
    values.insert(QStringLiteral("hexAfterEscape"), QStringLiteral("\x01" "abc\xe9" "F"));
    values.insert(QStringLiteral("wide"), QStringLiteral("日本語 ✓"));
    values.insert(QStringLiteral("at"), QStringLiteral("@not a type"));
    values.insert(QStringLiteral("atRect"), QStringLiteral("@Rect(1 2 3 4)"));
    values.insert(QStringLiteral("big"), quint64(18446744073709551615ULL));
    values.insert(QStringLiteral("negative"), qint64(-5));
    values.insert(QStringLiteral("ratio"), 0.1);
    values.insert(QStringLiteral("bytes"), everyByte);
    values.insert(QStringLiteral("size"), QSize(3, 4));
    values.insert(QStringLiteral("point"), QPoint(-1, 2));
    values.insert(QStringLiteral("date"), QDate(2024, 2, 29));
    values.insert(QStringLiteral("time"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
    values.insert(QStringLiteral("zoned"), QDateTime(QDate(2024, 3, 31), QTime(3, 30), QTimeZone("Europe/Berlin")));
    values.insert(QStringLiteral("here"), QDateTime(QDate(2024, 3, 31), QTime(3, 30), QTimeZone::systemTimeZone()));
    values.insert(QStringLiteral("offset"), QDateTime(QDate(2024, 3, 31), QTime(3, 30), Qt::OffsetFromUTC, 5400));
    values.insert(QStringLiteral("local"), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::LocalTime));
    values.insert(QStringLiteral("noDateTime"), QDateTime());
    values.insert(QStringLiteral("clock"), QTime(23, 59, 59, 999));
    values.insert(QStringLiteral("dates"), QVariantMap{{QStringLiteral("a"), QDate(2000, 1, 1)},
                                                      {QStringLiteral("b"), QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC)}});
    values.insert(QStringLiteral("oneDate"), QVariantList{QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3), Qt::UTC)});
    values.insert(QStringLiteral("id"), QUuid(QStringLiteral("{00c492b4-65cc-365f-0585-85b74632955e}")));
    values.insert(QStringLiteral("url"), QUrl(QStringLiteral("file:///music/a b.mp3")));
    values.insert(QStringLiteral("locale"), QLocale(QLocale::German, QLocale::Austria));
    values.insert(QStringLiteral("sizeF"), QSizeF(1.5, 2));
    values.insert(QStringLiteral("float"), QVariant::fromValue(0.25f));
    values.insert(QStringLiteral("none"), QVariant());
    values.insert(QStringLiteral("emptyList"), QStringList());
    values.insert(QStringLiteral("oneEmpty"), QStringList{QString()});
    values.insert(QStringLiteral("list"),
                  QStringList{QStringLiteral("a, b"), QStringLiteral(" c "), QStringLiteral("@d")});
    values.insert(QStringLiteral("mixed"), mixed);
    values.insert(QStringLiteral("Deck/Key"), QStringLiteral("in a group"));
    values.insert(QStringLiteral("Deck/Sub/Deeper"), 1);
    values.insert(QStringLiteral("general/lower"), QStringLiteral("the section named like the general one"));
    values.insert(QStringLiteral("Größe/Ünïcode key"), QStringLiteral("keys beyond ASCII"));
    values.insert(QStringLiteral("日本/キー"), QStringLiteral("wide keys"));
    values.insert(QStringLiteral("odd%key=;\"\\"), QStringLiteral("odd key"));
    EXPECT_EQ(compatibility(values), "");
}

TEST_F(SettingsFormatTest, RandomSettingsReadAndWriteAsQtsOwn)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 60; ++round) {
        QSettings::SettingsMap values;
        const int count = 1 + int(random() % 6);
        for (int k = 0; k < count; ++k) {
            QString key = randomText(random, 8).remove(QLatin1Char('\\'));
            // QSettings drops empty key elements; such keys name nothing.
            key = key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
            if (key.isEmpty())
                continue;
            switch (random() % 4) {
            case 0: values.insert(key, randomText(random, 12)); break;
            case 1: values.insert(key, QStringList{randomText(random, 5), randomText(random, 5)}); break;
            case 2: values.insert(key, randomText(random, 10).toLatin1()); break;
            default: values.insert(key, int(random() % 2000) - 1000); break;
            }
        }
        const std::string failed = compatibility(values);
        ASSERT_EQ(failed, "") << "round " << round;
    }
}

// A settings file a user or another program edited, or the disk garbled:
// read as Qt reads it, never more and never a crash. A typed value that
// does not hold what its type needs is dropped where Qt makes what it can
// of it; one of a type beyond the plain ones is kept as its text.
TEST_F(SettingsFormatTest, FuzzedBytesReadAsQtReadsThem)
{
    static const char* const pieces[] = {"[", "]", "[General]", "[a b]", "=", ";", "\"", "\\", ",", " ", "\t", "\n",
                                     "\r", "%", "%U00e9", "%4", "@", "@Rect(", ")", "@Variant(", "\\x", "\\0",
                                     "key", "\xef\xbb\xbf", "\xe9", "\x01", "7", "@DateTime(", "@Point(",
                                     "\\0\\0\\0\\x10\\0"};
    std::mt19937 random(77);
    for (int round = 0; round < 1000; ++round) {
        QByteArray text;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i)
            text += random() % 10 == 0 ? QByteArray(1, char(random()))
                                       : QByteArray(pieces[random() % std::size(pieces)]);
        const QString file = freshFile();
        testsupport::writeBytes(file, text);
        QStringList refused;
        QSettings::SettingsMap ours = reachable(vyr::settingsFromText(text, &refused));
        QSettings::SettingsMap byQt = reachable(readByQt(file));
        std::string failed;
        for (const QString& key : refused) {
            if (ours.contains(key) || !byQt.contains(key))
                continue;
            const QVariant value = byQt.take(key);
            if (value.userType() == QMetaType::QStringList
                || (value.userType() == QMetaType::QString && !value.toString().startsWith(QLatin1Char('@'))))
                failed += "a plain text refused: " + key.toStdString() + "; ";
        }
        for (auto it = ours.begin(); it != ours.end();) {
            if (!holdsUndecoded(it.value())) {
                ++it;
                continue;
            }
            if (!byQt.contains(it.key()))
                failed += "a value Qt does not read kept: " + it.key().toStdString() + "; ";
            byQt.remove(it.key());
            it = ours.erase(it);
        }
        failed += differences(byQt, ours);
        ASSERT_EQ(failed, "") << "round " << round << ": " << text.toHex(' ').toStdString();
    }
}

// A file Qt's own writer made, holding values of every type it writes (a
// colour, a font, a key sequence, lists and maps holding such values, ...)
// beside the program's own: every key is read, none counts as damage, and
// what is written back Qt's own reader reads as it read Qt's file. A type
// the program reads from no setting is kept as the file's text.
TEST_F(SettingsFormatTest, EveryValueQtWritesIsKeptAndWrittenBackAsQtReadsIt)
{
    QSettings::SettingsMap values;
    values.insert(QStringLiteral("Language"), QStringLiteral("de_DE"));
    values.insert(QStringLiteral("Skin"), QStringLiteral("Default"));
    values.insert(QStringLiteral("Geometry"), QRect(10, 20, 1280, 800));
    values.insert(QStringLiteral("WindowState"), 2);
    values.insert(QStringLiteral("ShowDebugWindows"), true);
    values.insert(QStringLiteral("colour"), QColor(10, 20, 30));
    values.insert(QStringLiteral("font"), QFont(QStringLiteral("DejaVu Sans"), 11));
    values.insert(QStringLiteral("keys"), QKeySequence(QStringLiteral("Ctrl+Shift+K")));
    values.insert(QStringLiteral("bytes"), QByteArray("\0\x01\xff", 3));
    values.insert(QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b, c")});
    values.insert(QStringLiteral("size"), QSize(3, 4));
    values.insert(QStringLiteral("point"), QPoint(-1, 2));
    values.insert(QStringLiteral("when"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
    values.insert(QStringLiteral("map"), QVariantMap{{QStringLiteral("x"), 1}, {QStringLiteral("c"), QColor(Qt::blue)}});
    values.insert(QStringLiteral("oneColour"), QVariantList{QColor(Qt::red)});
    values.insert(QStringLiteral("mixed"), QVariantList{1, QColor(Qt::green), QStringLiteral("@text")});
    values.insert(QStringLiteral("polygon"), QPolygon(QRect(1, 2, 3, 4)));
    values.insert(QStringLiteral("transform"), QTransform(1, 0, 0, 1, 5, 6));
    values.insert(QStringLiteral("vector"), QVector3D(1, 2, 3));
    values.insert(QStringLiteral("brush"), QBrush(Qt::yellow));
    values.insert(QStringLiteral("pen"), QPen(Qt::red, 2));
    values.insert(QStringLiteral("json"), QJsonObject{{QStringLiteral("a"), 1}});
    values.insert(QStringLiteral("pattern"), QRegularExpression(QStringLiteral("a+b")));
    values.insert(QStringLiteral("Deck/colour"), QColor(Qt::cyan));
    const QString qtFile = freshFile();
    {
        QSettings qt(qtFile, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            qt.setValue(it.key(), it.value());
    }
    const QByteArray qtText = testsupport::readBytes(qtFile);
    const QString copy = freshFile();
    testsupport::writeBytes(copy, qtText);
    const QSettings::SettingsMap byQt = readByQt(copy);
    ASSERT_EQ(byQt.keys(), values.keys());

    QStringList refused;
    const QSettings::SettingsMap ours = vyr::settingsFromText(qtText, &refused);
    EXPECT_EQ(refused.join(',').toStdString(), "");
    EXPECT_EQ(ours.keys().join(',').toStdString(), values.keys().join(',').toStdString()) << qtText.toStdString();
    // What the program reads, read as Qt reads it.
    for (const char* key : {"Language", "Skin", "Geometry", "WindowState", "ShowDebugWindows", "keys", "bytes",
                            "list", "size", "point", "when"})
        EXPECT_EQ(ours.value(QLatin1String(key)), byQt.value(QLatin1String(key))) << key;

    const QString written = freshFile();
    testsupport::writeBytes(written, vyr::settingsText(ours));
    EXPECT_EQ(differences(byQt, readByQt(written)), "") << testsupport::readBytes(written).toStdString();

    // Through the format, as the program opens its settings and saves them.
    const QString saved = freshFile();
    testsupport::writeBytes(saved, qtText);
    {
        QSettings settings(saved, vyr::settingsFormat());
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(settings.allKeys().size(), values.size());
        settings.setValue(QStringLiteral("Language"), QStringLiteral("en_US"));
    }
    QSettings::SettingsMap expected = byQt;
    expected.insert(QStringLiteral("Language"), QStringLiteral("en_US"));
    const QString savedCopy = freshFile();
    testsupport::writeBytes(savedCopy, testsupport::readBytes(saved));
    EXPECT_EQ(differences(expected, readByQt(savedCopy)), "") << testsupport::readBytes(saved).toStdString();
}

// Typed values typed by hand read as Qt reads them: with more or fewer
// numbers than the type has, the text as it is; a word where a number goes
// counts as 0. Neither is damage, and written back, Qt reads the same.
TEST_F(SettingsFormatTest, HandTypedTypedValuesReadAsQtReadsThem)
{
    const struct
    {
        const char* value;
        QVariant expected;
    } cases[] = {
        {"@Rect(1 2 3)", QStringLiteral("@Rect(1 2 3)")},
        {"@Rect(1 2 3 4 5)", QStringLiteral("@Rect(1 2 3 4 5)")},
        {"@Rect()", QStringLiteral("@Rect()")},
        {"@Rect(1  2 3 4)", QStringLiteral("@Rect(1  2 3 4)")},
        {"@Rect(1 2 three 4)", QRect(1, 2, 0, 4)},
        // Wider than an int: the far edge wraps round, as Qt computes it.
        {"@Rect(2000000000 -2000000000 2000000000 2000000000)",
         QRect(QPoint(2000000000, -2000000000), QPoint(-294967297, -1))},
        {"@Size(1)", QStringLiteral("@Size(1)")},
        {"@Size(a b)", QSize(0, 0)},
        {"@Point(1 2 3)", QStringLiteral("@Point(1 2 3)")},
        {"@Point(1)", QStringLiteral("@Point(1)")},
        {"@Point(x 2)", QPoint(0, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const QByteArray text = QByteArray("[General]\nbefore=1\nGeometry=") + c.value + "\n";
        const QString file = freshFile();
        testsupport::writeBytes(file, text);
        QStringList refused;
        const QSettings::SettingsMap ours = vyr::settingsFromText(text, &refused);
        EXPECT_EQ(refused.join(',').toStdString(), "");
        const QVariant value = ours.value(QStringLiteral("Geometry"));
        EXPECT_EQ(value.userType(), c.expected.userType());
        EXPECT_EQ(value, c.expected) << describe(value);
        const QSettings::SettingsMap byQt = readByQt(file);
        EXPECT_EQ(differences(byQt, ours), "");
        const QString written = freshFile();
        testsupport::writeBytes(written, vyr::settingsText(ours));
        EXPECT_EQ(differences(byQt, readByQt(written)), "");
    }
}

// Exactly what Qt writes for a file of one section and the general one.
TEST_F(SettingsFormatTest, TextIsTheIniTextQtWrites)
{
    QSettings::SettingsMap values;
    values.insert(QStringLiteral("Language"), QStringLiteral("en_US"));
    values.insert(QStringLiteral("Content Location"), QStringLiteral(" /a;b "));
    values.insert(QStringLiteral("Deck/Geometry"), QRect(1, 2, 3, 4));
    EXPECT_EQ(vyr::settingsText(values).toStdString(),
              "[General]\nContent%20Location=\" /a;b \"\nLanguage=en_US\n\n[Deck]\nGeometry=@Rect(1 2 3 4)\n");
}

// The settings are saved on a disk that is full but for a few pages: the
// file is then either the old one, byte for byte, or the new one whole;
// a save that failed says why, in the log and once to the user, and leaves
// no temporary file behind. The old settings take three pages.
TEST_F(SettingsFormatTest, ASaveOnANearlyFullDiskKeepsTheOldFileOrWritesTheNewOneWhole)
{
    QSettings::SettingsMap old;
    for (int i = 0; i < 230; ++i)
        old.insert(QStringLiteral("Group%1/Key%2").arg(i % 7).arg(i),
                   QStringLiteral("a value of forty characters...%1").arg(i));
    const QByteArray oldText = vyr::settingsText(old);
    ASSERT_GT(oldText.size(), 8192);
    ASSERT_LT(oldText.size(), 12288);
    for (const long freeBytes : {0L, 4096L, 8192L, 12288L, 16384L, 20480L}) {
        SCOPED_TRACE(freeBytes);
        QTemporaryDir small;
        ASSERT_TRUE(small.isValid());
        const QString path = small.filePath(QStringLiteral("Vesklin.conf"));
        const std::string failed = testsupport::runOnFullFilesystem(
            small.path().toStdString(), [&] { testsupport::writeBytes(path, oldText); },
            [&]() -> std::string {
                LogCapture capture;
                vyr::takeUserMessages();
                QSettings::Status status;
                {
                    QSettings settings(path, vyr::settingsFormat());
                    settings.setValue(QStringLiteral("Language"), QStringLiteral("de_DE"));
                    settings.sync();
                    status = settings.status();
                    vyr::tellIfSettingsUnsaved(settings);
                }
                std::string out;
                const QByteArray now = testsupport::readBytes(path);
                QSettings::SettingsMap expected = old;
                expected.insert(QStringLiteral("Language"), QStringLiteral("de_DE"));
                const bool saved = now == vyr::settingsText(expected);
                if (!saved && now != oldText)
                    out += "the file is neither the old one nor the new one: " + std::to_string(now.size())
                        + " bytes; ";
                if (saved != (status == QSettings::NoError))
                    out += "the status does not tell what happened; ";
                const QStringList told = vyr::takeUserMessages();
                const QString reason = QString::fromStdString(testsupport::fullDiskError());
                if (!saved && (told.size() != 1 || !told[0].contains(path) || !told[0].contains(reason)))
                    out += "not told why: " + told.join('|').toStdString() + "; ";
                if (!saved && !logContains(QStringLiteral("The settings could not be saved to ") + path))
                    out += "not logged; ";
                QStringList left = QDir(small.path()).entryList(QDir::Files | QDir::Hidden);
                left.removeAll(QStringLiteral("filler"));
                if (left != QStringList{QStringLiteral("Vesklin.conf")})
                    out += "files left: " + left.join(',').toStdString();
                return out;
            },
            freeBytes);
        EXPECT_EQ(failed, "");
    }
}

// Settings whose folder cannot be made (its parent is a file, so that root
// cannot make it either): QSettings gives up before writing, and the user is
// told which folder it is.
TEST_F(SettingsFormatTest, SettingsWhoseFolderCannotBeMadeSayWhich)
{
    testsupport::writeBytes(dir.filePath(QStringLiteral("plain")), "not a folder");
    const QString path = dir.filePath(QStringLiteral("plain/BRUSEC/Vesklin.conf"));
    const std::string failed = testsupport::runInChild([&]() -> std::string {
        vyr::takeUserMessages();
        QSettings settings(path, vyr::settingsFormat());
        settings.setValue(QStringLiteral("Language"), QStringLiteral("de_DE"));
        settings.sync();
        if (settings.status() != QSettings::AccessError)
            return "the save did not fail";
        vyr::tellIfSettingsUnsaved(settings);
        const QStringList told = vyr::takeUserMessages();
        if (told.size() != 1 || !told[0].contains(dir.filePath(QStringLiteral("plain/BRUSEC")) + " cannot be made"))
            return "told: " + told.join('|').toStdString();
        return "";
    });
    EXPECT_EQ(failed, "");
}

// A value of a type that is decoded from data stream bytes ("@Variant(...)",
// "@DateTime(...)") that does not hold what its type needs never reaches
// the decoder: Qt's would make of a date with an unknown time spec or zone a
// value that crashes the next save. The value is dropped alone and its key
// named as refused, which makes the file count as damaged at the start (a
// copy of it is kept); the rest of the file is read. A value of a type
// beyond the plain ones (a picture, a type of a program's own) is never
// decoded either: it is kept as the file's text.
TEST_F(SettingsFormatTest, HostileTypedValuesAreDroppedAndTheFileCountsAsDamaged)
{
    QByteArray deepList;
    for (int i = 0; i < 200; ++i)
        deepList += (Bytes(QDataStream::Qt_4_0) << quint32(QMetaType::QVariantList) << quint32(1)).bytes;
    const QByteArray badDate = dateTimeBytes(63);
    const struct
    {
        const char* what;
        QByteArray line;
        bool keptUndecoded = false;
    } cases[] = {
        {"the date of the issue", "when=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")"},
        {"a time spec out of range", typedLine("when", "DateTime", badDate)},
        {"an unknown time zone", typedLine("when", "DateTime", dateTimeBytes(Qt::TimeZone, (Bytes() << QStringLiteral("Nowhere/Land")).bytes))},
        {"a zone outside the zone database",
         typedLine("when", "DateTime", dateTimeBytes(Qt::TimeZone, (Bytes() << QStringLiteral("../../../etc/passwd")).bytes))},
        {"a date cut short", typedLine("when", "DateTime", dateTimeBytes(Qt::LocalTime).left(12))},
        {"an offset cut short", typedLine("when", "DateTime", dateTimeBytes(Qt::OffsetFromUTC, QByteArray(2, '\0')))},
        {"a time of day beyond the day",
         typedLine("when", "DateTime", (Bytes() << quint32(QMetaType::QDateTime) << qint8(0) << qint64(2460000)
                                               << quint32(86400000) << qint8(Qt::UTC)).bytes)},
        {"a bad date in a list",
         typedLine("when", "DateTime", (Bytes() << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1)).bytes + badDate)},
        {"a bad date as an item", "when=plain, " + typedLine("x", "DateTime", badDate).mid(2)},
        {"a count beyond the bytes",
         typedLine("list", "Variant", (Bytes(QDataStream::Qt_4_0) << quint32(QMetaType::QStringList) << quint32(0x7fffffff)).bytes)},
        {"a text of an odd length",
         typedLine("list", "Variant", (Bytes(QDataStream::Qt_4_0) << quint32(QMetaType::QString) << quint32(3)).bytes + "abc")},
        {"lists nested without end", typedLine("deep", "Variant", deepList + QByteArray(4, '\0'))},
        {"a picture", typedLine("picture", "Variant", (Bytes(QDataStream::Qt_4_0) << quint32(65) << quint32(0)).bytes), true},
        {"a type by name", typedLine("named", "Variant", (Bytes(QDataStream::Qt_4_0) << quint32(127) << QByteArray("Property*")).bytes), true},
        {"a list holding a picture",
         typedLine("pictures", "Variant", (Bytes(QDataStream::Qt_4_0) << quint32(QMetaType::QVariantList) << quint32(2)
                                                                    << quint32(65) << quint32(0)).bytes), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray text = "[General]\nbefore=1\n" + c.line + "\nafter=2\n";
        const QString key = QString::fromLatin1(c.line.left(c.line.indexOf('=')));
        const QString path = freshFile();
        testsupport::writeBytes(path, text);
        const std::string failed = testsupport::runInChild([&]() -> std::string {
            std::string out;
            QStringList refused;
            const QSettings::SettingsMap read = vyr::settingsFromText(text, &refused);
            QStringList expectedKeys{QStringLiteral("after"), QStringLiteral("before")};
            if (c.keptUndecoded)
                expectedKeys << key;
            expectedKeys.sort();
            if (read.keys() != expectedKeys)
                out += "read " + read.keys().join(',').toStdString() + "; ";
            if (refused != (c.keptUndecoded ? QStringList() : QStringList{key}))
                out += "refused " + refused.join(',').toStdString() + "; ";
            const QSettings::SettingsMap back = vyr::settingsFromText(vyr::settingsText(read));
            if (c.keptUndecoded
                && (read.value(key).userType() != qMetaTypeId<vyr::UndecodedSettingsValue>()
                    || back.value(key) != read.value(key)))
                out += "not kept as its text; ";
            LogCapture capture;
            QSettings settings(path, vyr::settingsFormat());
            if (settings.status() != QSettings::NoError || settings.value(QStringLiteral("before")) != QStringLiteral("1")
                || settings.value(QStringLiteral("after")) != QStringLiteral("2"))
                out += "the rest of the file not read; ";
            if (settings.contains(key) != c.keptUndecoded)
                out += "the value kept or dropped wrongly; ";
            if (!c.keptUndecoded && !logContains(QStringLiteral("Settings file %1: ").arg(path)))
                out += "not logged; ";
            return out;
        });
        EXPECT_EQ(failed, "") << text.left(300).toStdString();
    }
}

// Values of every kind the data stream holds, each as Qt writes it and then
// with its bytes cut, changed or added to: a value is read whole, as Qt
// reads it, and can be saved again, or is refused, or (its type changed to
// one beyond the plain ones) kept as its text; never half decoded. What Qt
// wrote is always read.
TEST_F(SettingsFormatTest, FuzzedTypedValuesAreReadWholeOrRefused)
{
    const std::string failed = testsupport::runInChild([]() -> std::string {
        std::mt19937 random(4711);
        const QTimeZone zones[] = {QTimeZone("Europe/Berlin"), QTimeZone("UTC+01:00"), QTimeZone::systemTimeZone(),
                                   QTimeZone("Custom", 5400, "a name", "CZ", QLocale::Germany, "a comment"),
                                   QTimeZone(-3600)};
        auto randomDateTime = [&]() -> QVariant {
            const QDate day = QDate::fromJulianDay(qint64(random() % 4000000) - 1000000);
            const QTime time = QTime::fromMSecsSinceStartOfDay(int(random() % 86400000));
            switch (random() % 5) {
            case 0: return QDateTime(day, time, Qt::LocalTime);
            case 1: return QDateTime(day, time, Qt::UTC);
            case 2: return QDateTime(day, time, Qt::OffsetFromUTC, int(random() % 100000) - 50000);
            case 3: return QDateTime(day, time, zones[random() % std::size(zones)]);
            default: return random() % 2 ? QDateTime() : QDateTime(day, QTime());
            }
        };
        auto randomValue = [&](const auto& self, int depth) -> QVariant {
            switch (random() % (depth > 2 ? 12 : 15)) {
            case 0: return randomDateTime();
            case 1: return QDate::fromJulianDay(qint64(random() % 4000000));
            case 2: return QTime::fromMSecsSinceStartOfDay(int(random() % 86400000));
            case 3: return randomText(random, 6);
            case 4: return randomText(random, 6).toLatin1();
            case 5: return QStringList{randomText(random, 3), randomText(random, 3)};
            case 6: return QRectF(0.5, -1, 3, 4);
            case 7: return QUrl(QStringLiteral("file:///music/a b.mp3"));
            case 8: return QVariant::fromValue(qint64(random()) * 7919);
            case 9: return QVariant::fromValue(float(random() % 1000) / 8);
            case 10: return QUuid::createUuidV5(QUuid(), QString::number(random()));
            case 11: return QVariant::fromValue(short(random()));
            default: {
                QVariantList items;
                QVariantMap map;
                for (int n = int(random() % 3); n >= 0; --n) {
                    items << self(self, depth + 1);
                    map.insert(randomText(random, 4), self(self, depth + 1));
                }
                return random() % 2 ? QVariant(items) : QVariant(map);
            }
            }
        };
        const unsigned char odd[] = {0, 1, 2, 3, 4, 0x3f, 0x7f, 0x80, 0xff};
        int refused = 0;
        int undecoded = 0;
        for (int round = 0; round < 3000; ++round) {
            const QVariant original = randomValue(randomValue, 0);
            const bool dateTime = random() % 2 != 0;
            const QDataStream::Version version = dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0;
            QByteArray bytes = streamed(original, version);
            const int changes = round % 3 == 0 ? 0 : 1 + int(random() % 3);
            for (int i = 0; i < changes; ++i) {
                const int at = int(random() % unsigned(bytes.size() + 1));
                switch (random() % 4) {
                case 0: bytes.truncate(at); break;
                case 1: bytes.insert(at, char(random())); break;
                case 2: if (at < bytes.size()) bytes[at] = char(odd[random() % std::size(odd)]); break;
                default: if (at < bytes.size()) bytes[at] = char(random()); break;
                }
            }
            const QByteArray text = "[General]\n" + typedLine("v", dateTime ? "DateTime" : "Variant", bytes) + "\n";
            const QSettings::SettingsMap read = vyr::settingsFromText(text);
            const std::string where = "round " + std::to_string(round) + ": " + bytes.toHex(' ').toStdString();
            if (!read.contains(QStringLiteral("v"))) {
                if (changes == 0)
                    return "what Qt wrote was refused, " + where;
                ++refused;
                continue;
            }
            // Saved again, as the settings are at every start, and read back
            // whole: what is saved never makes the file damaged.
            QStringList refusedAgain;
            const QSettings::SettingsMap back = vyr::settingsFromText(vyr::settingsText(read), &refusedAgain);
            if (!refusedAgain.isEmpty() || !back.contains(QStringLiteral("v")))
                return "not read back, " + where;
            const QVariant value = read.value(QStringLiteral("v"));
            if (value.userType() == qMetaTypeId<vyr::UndecodedSettingsValue>()) {
                const QString kept = value.value<vyr::UndecodedSettingsValue>().text;
                const QString written = QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
                    + QLatin1Char(')');
                if (changes == 0 || back.value(QStringLiteral("v")) != value || kept != written)
                    return "not kept as its text, " + where;
                ++undecoded;
                continue;
            }
            const auto same = [](const QVariant& a, const QVariant& b) {
                return a == b || streamed(a, QDataStream::Qt_5_6) == streamed(b, QDataStream::Qt_5_6);
            };
            // Qt's reader hands the closing parenthesis to the stream too.
            QByteArray copy = bytes + ')';
            QDataStream stream(&copy, QIODevice::ReadOnly);
            stream.setVersion(version);
            QVariant byQt;
            stream >> byQt;
            if (!same(read.value(QStringLiteral("v")), byQt))
                return "not read as Qt reads it, " + where;
        }
        return refused > 500 ? "" : "too few changed values refused: " + std::to_string(refused) + " (kept undecoded: "
                + std::to_string(undecoded) + ")";
    });
    EXPECT_EQ(failed, "");
}
