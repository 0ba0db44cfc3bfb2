#include "app/StartupSettings.h"

#include "state/SettingsFormat.h"
#include "state/UserMessages.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <sys/stat.h>

namespace {

TEST(StartupSettingsTest, LanguageChoiceRule)
{
    struct Case
    {
        const char* stored;     // null: no "Language" yet
        const char* fileFor;    // the translation file that exists, or null
        const char* locale;     // the system's locale name
        const char* expected;   // chosen and stored afterwards
    };
    const Case cases[] = {
        {nullptr, "de_DE", "de_DE", "de_DE"},  // first start, the locale has a file
        {nullptr, nullptr, "de_DE", "en_US"},  // first start, no file for the locale
        {nullptr, "fr_FR", "de_DE", "en_US"},  // a file for another language does not count
        {"", "de_DE", "de_DE", "de_DE"},       // an empty setting counts as none
        {"fr_FR", nullptr, "de_DE", "fr_FR"},  // a stored language is kept without a file
        {"fr_FR", "de_DE", "de_DE", "fr_FR"},  // ... and wins over the locale
        // A stored name that could lead the file name elsewhere counts as none.
        {"../../x", "de_DE", "de_DE", "de_DE"},
        {"de/DE", nullptr, "de_DE", "en_US"},
        {"de DE", nullptr, "de_DE", "en_US"},
        {"de_DE.qm\\x", nullptr, "de_DE", "en_US"},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        if (c.fileFor) {
            QFile file(translationFileName(folder.path(), QString::fromUtf8(c.fileFor)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        if (c.stored)
            settings.setValue(QStringLiteral("Language"), QString::fromUtf8(c.stored));
        const QString chosen = chooseLanguage(settings, folder.path(), QString::fromUtf8(c.locale));
        EXPECT_EQ(chosen, QString::fromUtf8(c.expected)) << (c.stored ? c.stored : "(none)") << " " << c.locale;
        EXPECT_EQ(settings.value(QStringLiteral("Language")).toString(), QString::fromUtf8(c.expected));
    }
}

TEST(StartupSettingsTest, TranslationFileNameCarriesProductVersionAndLanguage)
{
    EXPECT_EQ(translationFileName(QStringLiteral("/opt/v/translations"), QStringLiteral("de_DE")),
              QStringLiteral("/opt/v/translations/Vesklin_2_0_de_DE.qm"));
}

// The file dialogs and standard buttons that Qt draws speak the language of
// the rest of the program.
TEST(StartupSettingsTest, QtsOwnTextsFollowTheLanguage)
{
    QTranslator german;
    ASSERT_TRUE(loadQtTranslation(german, QStringLiteral("de_DE")));
    EXPECT_EQ(german.translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    EXPECT_EQ(german.translate("QFileDialog", "File &name:"), QStringLiteral("Datei&name:"));

    QTranslator none;
    EXPECT_FALSE(loadQtTranslation(none, QStringLiteral("xx_XX")));
}

TEST(StartupSettingsTest, ApplicationPathEndsWithOneSeparator)
{
    const struct { const char* folder; const char* expected; } cases[] = {
        {"/opt/vesklin/bin", "/opt/vesklin/bin/"},
        {"/opt/vesklin/bin/", "/opt/vesklin/bin/"},
        {"/opt/vesklin/lib/../bin", "/opt/vesklin/bin/"},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationPathSetting(QString::fromUtf8(c.folder)), QString::fromUtf8(c.expected)) << c.folder;
}

// openUserSettings meeting the user's settings file, as the program opens it
// (the settings format as the default one), in a folder of each case's own.
class OpenUserSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousFormat = QSettings::defaultFormat();
        vyr::useSettingsFormat();
        vyr::takeUserMessages();
    }

    void TearDown() override
    {
        QSettings::setDefaultFormat(previousFormat);
        QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        vyr::takeUserMessages();
    }

    // The settings file of a folder that the settings are now kept in.
    static QString settingsFileIn(const QTemporaryDir& folder)
    {
        QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, folder.path());
        const QString file = folder.filePath(QStringLiteral("BRUSEC/Vesklin.conf"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        return file;
    }

    // What the program tells once its start-up has gone on to the event loop.
    static QStringList toldAfterStart()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return vyr::takeUserMessages();
    }

    static QString asideOf(const QString& file)
    {
        return file + QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate);
    }

    QSettings::Format previousFormat = QSettings::NativeFormat;
};

// A file that reads whole is no damaged file, whichever line ends another
// program gave it, and with the byte order mark an editor may put first.
TEST_F(OpenUserSettingsTest, FilesWithOtherLineEndsOrAByteOrderMarkAreReadAndKept)
{
    const QByteArray lines[] = {"[General]", "Language=de_DE", "Skin=Jos\\xe9", "", "[Deck]", "Geometry=@Rect(1 2 3 4)"};
    const struct
    {
        const char* what;
        QByteArray start, end;
    } cases[] = {
        {"line feeds", "", "\n"},
        {"carriage returns and line feeds", "", "\r\n"},
        {"carriage returns", "", "\r"},
        {"a byte order mark", "\xEF\xBB\xBF", "\n"},
        {"a byte order mark and carriage returns", "\xEF\xBB\xBF", "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        QByteArray text = c.start;
        for (const QByteArray& line : lines)
            text += line + c.end;
        ASSERT_TRUE(testsupport::writeBytes(file, text));
        QTemporaryDir kept;
        const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
        EXPECT_EQ(settings->fileName(), file);
        EXPECT_EQ(settings->value(QStringLiteral("Language")).toString(), QStringLiteral("de_DE"));
        EXPECT_EQ(settings->value(QStringLiteral("Skin")).toString(), QStringLiteral("Jos\u00e9"));
        EXPECT_EQ(settings->value(QStringLiteral("Deck/Geometry")).toRect(), QRect(1, 2, 3, 4));
        EXPECT_EQ(testsupport::readBytes(file), text);
        EXPECT_FALSE(QFileInfo::exists(asideOf(file)));
        EXPECT_EQ(toldAfterStart(), QStringList());
    }
}

// A damaged settings file, garbled or with a value that cannot be read, is
// moved aside and the user told, in the language this run chooses (the
// stored one went with the file): the message waits for the run's
// translation.
TEST_F(OpenUserSettingsTest, ADamagedFileIsSetAsideAndToldInTheLanguageOfTheRun)
{
    const struct
    {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"garbled", QByteArray("\x01\x02garbled [settings\nLanguage=de_DE\nno equals sign here\n\xff\xfe", 57)},
        {"a date that cannot be read", "[General]\nLanguage=de_DE\nwhen=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\n"},
    };
    QTranslator german;
    ASSERT_TRUE(german.load(QFileInfo(QStringLiteral(VESKLIN_BINARY)).path()
                            + QStringLiteral("/translations/Vesklin_2_0_de_DE.qm")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        ASSERT_TRUE(testsupport::writeBytes(file, c.text));
        QTemporaryDir kept;
        const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
        EXPECT_EQ(settings->fileName(), file);
        EXPECT_FALSE(settings->contains(QStringLiteral("Language")));
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(testsupport::readBytes(asideOf(file)), c.text);

        QCoreApplication::installTranslator(&german);
        const QStringList told = toldAfterStart();
        QCoreApplication::removeTranslator(&german);
        ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Ihre Einstellungsdatei %1 kann nicht gelesen werden").arg(file)))
            << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(asideOf(file))) << told[0].toStdString();
    }
}

// A damaged settings file that cannot be moved (its folder may not be
// written to) is left as it is, this run's settings go elsewhere, and the
// user is told that no copy could be kept.
TEST_F(OpenUserSettingsTest, ADamagedFileThatCannotBeMovedIsLeftAndTold)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = settingsFileIn(folder);
    const QByteArray text("\x01\x02garbled [settings\n", 20);
    ASSERT_TRUE(testsupport::writeBytes(file, text));
    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    const std::string failed =
        testsupport::runUnprivileged({folder.path().toStdString(), kept.path().toStdString()}, [&]() -> std::string {
            if (chmod(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), 0555) != 0)
                return "cannot make the folder read-only";
            std::string out;
            const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
            if (!settings->fileName().startsWith(kept.path()))
                out += "the settings of the run go to " + settings->fileName().toStdString() + "; ";
            if (testsupport::readBytes(file) != text || QFileInfo::exists(asideOf(file)))
                out += "the file was not left as it was; ";
            const QStringList told = toldAfterStart();
            if (told.size() != 1
                || !told[0].startsWith(QStringLiteral("Your settings file %1 cannot be read, and it could not be set aside")
                                           .arg(file)))
                out += "told: " + told.join('|').toStdString();
            return out;
        });
    EXPECT_EQ(failed, "");
}

} // namespace
