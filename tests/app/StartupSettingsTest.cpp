#include "app/StartupSettings.h"

#include "state/SettingsFormat.h"
#include "state/UserMessages.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DropPrivileges.h"
#include "tests/support/FileBytes.h"
#include "UserSettingsFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
class OpenUserSettingsTest : public UserSettingsFixture
{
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

// A damaged settings file, garbled, or holding nothing but text that is no
// setting, is moved aside and the user told, in the language this run
// chooses (the stored one went with the file): the message waits for the
// run's translation.
TEST_F(OpenUserSettingsTest, ADamagedFileIsSetAsideAndToldInTheLanguageOfTheRun)
{
    const struct
    {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"garbled", QByteArray("\x01\x02garbled [settings\nLanguage=de_DE\nno equals sign here\n\xff\xfe", 57)},
        {"a line that is no setting", "[General]\nLanguage=de_DE\nno equals sign here\n"},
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

// A damaged settings file that can be neither moved nor copied (its folder
// may not be written to) is left as it is, this run's settings go elsewhere
// (with what could be read of the file), and the user is told that no copy
// could be kept.
TEST_F(OpenUserSettingsTest, ADamagedFileThatCannotBeMovedIsLeftAndTold)
{
    const struct
    {
        const char* what;
        QByteArray text;
        const char* language;  // read from the file, or null
        const char* told;
    } cases[] = {
        {"garbled", QByteArray("\x01\x02garbled [settings\n", 20), nullptr,
         "Your settings file %1 cannot be read, and it could not be set aside"},
        {"a value that cannot be read", "[General]\nLanguage=de_DE\nwhen=@DateTime(\\0\\0\\0\\x10\\0)\n", "de_DE",
         "Your settings file %1 cannot be read whole: what it holds for \"when\" cannot be read and is left out, the "
         "rest is used. No copy of the file could be kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        ASSERT_TRUE(testsupport::writeBytes(file, c.text));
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
                if (settings->value(QStringLiteral("Language")).toString() != QLatin1String(c.language))
                    out += "the language is " + settings->value(QStringLiteral("Language")).toString().toStdString()
                        + "; ";
                settings->sync();
                if (testsupport::readBytes(file) != c.text
                    || QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden)
                        != QStringList{QStringLiteral("Vesklin.conf")})
                    out += "the file was not left as it was; ";
                const QStringList told = toldAfterStart();
                if (told.size() != 1 || !told[0].startsWith(QString::fromUtf8(c.told).arg(file)))
                    out += "told: " + told.join('|').toStdString();
                return out;
            });
        EXPECT_EQ(failed, "");
    }
}

// One value that cannot be read costs only itself: the language, the skin
// and the window's place are read, a copy of the file as it was is kept
// beside it, and the user is told once, in the language of the file. The
// next start, and one that meets the file as it was again once the user has
// been told (the save failed), copy and tell nothing.
TEST_F(OpenUserSettingsTest, AValueThatCannotBeReadIsDroppedAloneAndACopyKept)
{
    QTranslator german;
    ASSERT_TRUE(german.load(QFileInfo(QStringLiteral(VESKLIN_BINARY)).path()
                            + QStringLiteral("/translations/Vesklin_2_0_de_DE.qm")));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = settingsFileIn(folder);
    const QByteArray text = "[General]\nLanguage=de_DE\nSkin=Nacht\nGeometry=@Rect(10 20 1280 800)\n"
                            "when=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\nWindowState=2\n";
    ASSERT_TRUE(testsupport::writeBytes(file, text));
    QTemporaryDir kept;
    const QStringList files{QStringLiteral("Vesklin.conf"), QFileInfo(asideOf(file)).fileName()};
    // A start as the program makes it: the settings opened, and what it tells once it runs.
    const auto start = [&]() -> QStringList {
        const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
        EXPECT_EQ(settings->fileName(), file);
        EXPECT_EQ(settings->value(QStringLiteral("Language")).toString(), QStringLiteral("de_DE"));
        EXPECT_EQ(settings->value(QStringLiteral("Skin")).toString(), QStringLiteral("Nacht"));
        EXPECT_EQ(settings->value(QStringLiteral("Geometry")).toRect(), QRect(10, 20, 1280, 800));
        EXPECT_EQ(settings->value(QStringLiteral("WindowState")).toInt(), 2);
        EXPECT_FALSE(settings->contains(QStringLiteral("when")));
        QCoreApplication::installTranslator(&german);
        const QStringList told = toldAfterStart();
        QCoreApplication::removeTranslator(&german);
        return told;
    };

    const QStringList told = start();
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Ihre Einstellungsdatei %1 kann nicht ganz gelesen werden").arg(file)))
        << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(asideOf(file))) << told[0].toStdString();
    EXPECT_EQ(testsupport::readBytes(asideOf(file)), text);
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), files);

    SCOPED_TRACE("the next start");
    EXPECT_EQ(start(), QStringList());
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), files);

    SCOPED_TRACE("after a told run whose save failed");
    ASSERT_TRUE(testsupport::writeBytes(file, text));
    EXPECT_EQ(start(), QStringList());
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), files);
}

// A run that ends between keeping the copy and telling the user (killed
// before the skin is up), whether before or after it saved the file without
// the value, leaves the telling to the next start: that one tells once, and
// the start after it nothing.
TEST_F(OpenUserSettingsTest, ARunEndedBeforeItToldLeavesTheTellingToTheNextStart)
{
    const QByteArray text = "[General]\nLanguage=en_US\nSkin=Nacht\n"
                            "when=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\n";
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "ended after its save" : "ended before its save");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        ASSERT_TRUE(testsupport::writeBytes(file, text));
        QTemporaryDir kept;
        openUserSettings(kept.path()).reset();
        // The run ends: what it was to tell once running never comes.
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        EXPECT_EQ(vyr::takeUserMessages(), QStringList());
        if (!saved) {
            ASSERT_TRUE(testsupport::writeBytes(file, text));
        }

        const auto start = [&] {
            const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
            EXPECT_EQ(settings->fileName(), file);
            EXPECT_EQ(settings->value(QStringLiteral("Skin")).toString(), QStringLiteral("Nacht"));
            EXPECT_FALSE(settings->contains(QStringLiteral("when")));
            return toldAfterStart();
        };
        EXPECT_EQ(start(), QStringList{QStringLiteral("Your settings file %1 cannot be read whole: what it holds for "
                                                      "\"when\" cannot be read and is left out, the rest is used. A "
                                                      "copy of the file as it was is kept as %2.")
                                           .arg(file, asideOf(file))});
        EXPECT_EQ(testsupport::readBytes(asideOf(file)), text);
        EXPECT_EQ(start(), QStringList());
        EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("Vesklin.conf"), QFileInfo(asideOf(file)).fileName()}));
    }
}

// A run killed in QSettings' save, between creating its lock file and
// writing its process id into it, leaves the lock empty. The next start goes
// on at once: an empty lock that has been there for seconds is removed
// before the settings are opened, and the saves of the run, the one opening
// makes itself included, take the lock. A lock a live writer holds, or one
// just made (its writer fills it at once), is left to the lock's own rules.
// Each start runs in a child that an alarm ends should it wait on the lock:
// an empty lock younger than half a minute would hold it for the rest of it.
TEST_F(OpenUserSettingsTest, AnEmptyLockLeftByARunKilledInItsSaveHoldsNoStart)
{
    const QByteArray sound = "[General]\nLanguage=en_US\nSkin=Nacht\n";
    const QByteArray savedWhenOpened = "[General]\nLanguage=en_US\nSkin=Nacht\n"
                                       "when=@DateTime(\\0\\0\\0\\x10\\0\\0\\0xxxx???????" ")\n";
    enum class Lock { Empty, HeldByALiveWriter };
    const struct
    {
        const char* what;
        Lock lock;
        int age; // seconds
        QByteArray text;
        bool removed; // else left with its bytes, and nothing is saved
    } cases[] = {
        {"empty, seconds old", Lock::Empty, 5, sound, true},
        {"empty, seconds old, opening saves", Lock::Empty, 5, savedWhenOpened, true},
        {"empty, just made", Lock::Empty, 0, sound, false},
        {"held by a live writer", Lock::HeldByALiveWriter, 5, sound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        ASSERT_TRUE(testsupport::writeBytes(file, c.text));
        const QString lockFile = file + QStringLiteral(".lock");
        QLockFile held(lockFile);
        if (c.lock == Lock::HeldByALiveWriter)
            ASSERT_TRUE(held.tryLock(0));
        else
            ASSERT_TRUE(testsupport::writeBytes(lockFile, QByteArray()));
        {
            QFile lock(lockFile);
            ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
            ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-c.age),
                                         QFileDevice::FileModificationTime));
        }
        const QByteArray lockBytes = testsupport::readBytes(lockFile);
        QTemporaryDir kept;
        ASSERT_TRUE(kept.isValid());
        const std::string failed = testsupport::runInChild([&]() -> std::string {
            alarm(20);
            const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
            if (settings->fileName() != file)
                return "the settings of the run go to " + settings->fileName().toStdString();
            if (!c.removed)
                return QFileInfo::exists(lockFile) && testsupport::readBytes(lockFile) == lockBytes
                           ? std::string()
                           : "the lock was not left as it was";
            if (QFileInfo::exists(lockFile))
                return "the empty lock is still there";
            settings->setValue(QStringLiteral("Skin"), QStringLiteral("Tag"));
            settings->sync();
            std::string out;
            if (settings->status() != QSettings::NoError)
                out += "the save failed; ";
            const QByteArray saved = testsupport::readBytes(file);
            if (!saved.contains("Skin=Tag") || saved.contains("when="))
                out += "saved: " + saved.toStdString() + "; ";
            if (QFileInfo::exists(lockFile))
                out += "the save left its lock; ";
            return out;
        });
        EXPECT_EQ(failed, "");
    }
}

// A settings file that the program may not read (no rights to it, or
// another user's) is not damaged: it stays where it is with its bytes, its
// rights and its owner, nothing is saved over it in the run (its settings go
// elsewhere), and the user is told that it may not be read.
TEST_F(OpenUserSettingsTest, AFileThatMayNotBeReadIsLeftAsItIsAndNotSavedOver)
{
    const bool root = geteuid() == 0;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    const uid_t runner = root ? nobody->pw_uid : geteuid();
    const struct
    {
        const char* what;
        bool runnersOwn;  // the file is the unprivileged run's own
        mode_t mode;
    } cases[] = {
        {"a file without rights", true, 0000},
        // Root's file, to the unprivileged run; without root the run can
        // make only a file of its own that it may not read.
        {"another user's file", false, mode_t(root ? 0600 : 0200)},
    };
    const QByteArray text = "[General]\nLanguage=de_DE\nSkin=Nacht\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = settingsFileIn(folder);
        const QString fileFolder = QFileInfo(file).absolutePath();
        ASSERT_TRUE(testsupport::writeBytes(file, text));
        ASSERT_EQ(chmod(QFile::encodeName(file).constData(), c.mode), 0);
        // The run may enter the folders and change their files: a file it
        // may not read could be moved away or replaced.
        ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
        ASSERT_EQ(chmod(QFile::encodeName(fileFolder).constData(), 0777), 0);
        QTemporaryDir kept;
        ASSERT_TRUE(kept.isValid());
        std::vector<std::string> handOver{kept.path().toStdString()};
        if (c.runnersOwn)
            handOver.push_back(fileFolder.toStdString());
        const std::string failed = testsupport::runUnprivileged(handOver, [&]() -> std::string {
            std::string out;
            {
                const std::unique_ptr<QSettings> settings = openUserSettings(kept.path());
                if (!settings->fileName().startsWith(kept.path()))
                    out += "the settings of the run go to " + settings->fileName().toStdString() + "; ";
                if (settings->contains(QStringLiteral("Language")))
                    out += "settings read; ";
                settings->setValue(QStringLiteral("Skin"), QStringLiteral("Default"));
                settings->sync();
            }
            const QStringList told = toldAfterStart();
            if (told.size() != 1
                || !told[0].startsWith(QStringLiteral("Your settings file %1 cannot be read: the program may not open it")
                                           .arg(file)))
                out += "told: " + told.join('|').toStdString();
            return out;
        });
        EXPECT_EQ(failed, "");
        struct stat info{};
        ASSERT_EQ(stat(QFile::encodeName(file).constData(), &info), 0) << "the file is gone";
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.runnersOwn ? runner : geteuid());
        ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0600), 0);
        EXPECT_EQ(testsupport::readBytes(file), text);
        EXPECT_EQ(QDir(fileFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Vesklin.conf")});
    }
}

} // namespace
