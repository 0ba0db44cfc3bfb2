#include "app/StartupSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>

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

} // namespace
