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

#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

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
// read as Qt reads it, never more and never a crash.
TEST_F(SettingsFormatTest, AnyBytesReadAsQtReadsThem)
{
    static const char* const pieces[] = {"[", "]", "[General]", "[a b]", "=", ";", "\"", "\\", ",", " ", "\t", "\n",
                                     "\r", "%", "%U00e9", "%4", "@", "@Rect(", ")", "@Variant(", "\\x", "\\0",
                                     "key", "\xef\xbb\xbf", "\xe9", "\x01", "7"};
    std::mt19937 random(77);
    for (int round = 0; round < 1000; ++round) {
        QByteArray text;
        const int length = int(random() % 60);
        for (int i = 0; i < length; ++i)
            text += random() % 10 == 0 ? QByteArray(1, char(random()))
                                       : QByteArray(pieces[random() % std::size(pieces)]);
        const QString file = freshFile();
        testsupport::writeBytes(file, text);
        const std::string failed =
            differences(reachable(readByQt(file)), reachable(vyr::settingsFromText(text)));
        ASSERT_EQ(failed, "") << "round " << round << ": " << text.toHex(' ').toStdString();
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
