#include "app/StartupSettings.h"

#include "state/DamagedFile.h"
#include "state/SettingsFormat.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <functional>

QString applicationPathSetting(const QString& executableFolder)
{
    QString path = QDir::cleanPath(QDir::toNativeSeparators(executableFolder + QDir::separator()));
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

QString translationFileName(const QString& translationsFolder, const QString& language)
{
    return QStringLiteral("%1/%2_2_0_%3.qm").arg(translationsFolder, QStringLiteral("Vesklin"), language);
}

namespace {

// A locale code as translation files carry it; anything else would make the
// file name point somewhere else.
bool isLanguageCode(const QString& language)
{
    for (const QChar c : language)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_'))
            return false;
    return true;
}

} // namespace

QString chooseLanguage(QSettings& settings, const QString& translationsFolder, const QString& systemLocaleName)
{
    QString language = settings.value(QStringLiteral("Language"), QString()).toString();
    if (!isLanguageCode(language)) {
        qWarning().noquote() << "The stored language" << language << "is no language code; choosing anew";
        language.clear();
    }
    if (language.isEmpty()) {
        language = QFile::exists(translationFileName(translationsFolder, systemLocaleName)) ? systemLocaleName
                                                                                            : QStringLiteral("en_US");
        settings.setValue(QStringLiteral("Language"), language);
    }
    return language;
}

bool loadQtTranslation(QTranslator& translator, const QString& language)
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    return translator.load(QStringLiteral("qtbase_") + language, folder);
}

namespace {

// Whether a settings file's text reads as one: lines of text that are a
// "[section]", a "key=value", a comment or empty. QSettings itself takes
// many damaged files without a word (and would save over them at exit).
// Lines may end in a line feed, a carriage return or both, and an editor may
// have put the UTF-8 byte order mark first: the format reads all of those
// whole.
bool looksLikeSettings(QByteArray text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (const QByteArray& raw : text.replace('\r', '\n').split('\n')) {
        const QByteArray line = raw.trimmed();
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                return false;
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? !line.endsWith(']') : !line.contains('='))
            return false;
    }
    return true;
}

// Tells the user once the start has gone on to the event loop: the language
// of this run is chosen after the settings are opened (from them, when they
// could be read), and the message is to be shown in it.
// whenTold: what the telling clears once the message is taken to be shown.
void tellWhenRunning(const std::function<QString()>& message, const std::function<void()>& whenTold = nullptr)
{
    const auto tell = [message, whenTold] { vyr::postUserMessage(message(), whenTold); };
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, tell, Qt::QueuedConnection);
    else
        tell();
}

// Tells of a settings file that is no settings file. aside: where the file
// went, or empty when it stayed.
void tellDamagedSettings(const QString& file, const QString& aside)
{
    if (aside.isEmpty()) {
        tellWhenRunning([file] {
            return QCoreApplication::translate("ZorletGUI", "Your settings file %1 cannot be read, and it could not be "
                                                            "set aside. The defaults are used in this run; the file "
                                                            "is left as it is.")
                .arg(file);
        });
        return;
    }
    tellWhenRunning(
        [file, aside] {
            return QCoreApplication::translate("ZorletGUI", "Your settings file %1 cannot be read: it is damaged. It "
                                                            "is set aside as %2, and the defaults are used.")
                .arg(file, aside);
        },
        [aside] { vyr::markDamagedFileTold(aside); });
}

// The keys of a settings file's text whose values cannot be decoded, for
// the user: "a", "b".
QString refusedKeys(const QByteArray& text)
{
    QStringList refused;
    vyr::settingsFromText(text, &refused);
    return refused.isEmpty() ? QString()
                             : QLatin1Char('"') + refused.join(QLatin1String("\", \"")) + QLatin1Char('"');
}

// Tells of each copy of the settings file that was kept, and each settings
// file that was set aside, without the user being told yet: this run's own,
// and one an earlier run kept before it ended without telling. A file counts
// as told once its message is taken to be shown, so that each is told once.
void tellUntold(const QString& file)
{
    for (const vyr::UntoldDamagedFile& untold : vyr::untoldDamagedFiles(file)) {
        const QString copy = untold.file;
        if (untold.setAside) {
            tellDamagedSettings(file, copy);
            continue;
        }
        QFile kept(copy);
        const QString keys = refusedKeys(kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray());
        if (keys.isEmpty()) {
            // Nothing in it that cannot be read (any more): nothing to tell.
            vyr::markDamagedFileTold(copy);
            continue;
        }
        tellWhenRunning(
            [file, keys, copy] {
                return QCoreApplication::translate("ZorletGUI", "Your settings file %1 cannot be read whole: what it "
                                                                "holds for %2 cannot be read and is left out, the rest "
                                                                "is used. A copy of the file as it was is kept as %3.")
                    .arg(file, keys, copy);
            },
            [copy] { vyr::markDamagedFileTold(copy); });
    }
}

// QSettings takes its lock file for each save, creating it empty and then
// writing its process id into it: a run killed between the two leaves an
// empty lock, which QLockFile, unable to tell whose it is, waits for until it
// is half a minute old. A live writer fills its lock within microseconds, so
// an empty one that has been there for seconds is no one's and goes at once.
// A lock that names its owner is left to QLockFile, which knows a live owner
// from a dead one.
void removeAbandonedLock(const QString& file)
{
    const QFileInfo lock(file + QStringLiteral(".lock"));
    if (!lock.exists() || lock.size() != 0)
        return;
    const qint64 age = lock.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age < 2000)
        return;
    if (QFile::remove(lock.filePath()))
        qWarning().noquote() << QStringLiteral("The settings' lock file %1 was empty, left by a run that ended while "
                                               "it saved; it is removed")
                                    .arg(lock.filePath());
}

// The settings of this run, in a folder of their own (keptFolder) so that
// the user's file is never saved over.
std::unique_ptr<QSettings> settingsKeptIn(const QString& keptFolder, const QString& file)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, keptFolder);
    qWarning().noquote() << "The settings of this run are kept in" << keptFolder << "and not saved to" << file;
    return std::make_unique<QSettings>();
}

// openUserSettings but for the copies it tells of. file: the user's
// settings file.
std::unique_ptr<QSettings> openSettings(const QString& keptFolder, QString& file)
{
    auto settings = std::make_unique<QSettings>();
    file = settings->fileName();
    removeAbandonedLock(file);
    QString refusal;
    if (vyr::isRefusedToRead(file, &refusal)) {
        qWarning().noquote() << QStringLiteral("The settings file %1 may not be read (%2): it is left as it is, and "
                                               "the defaults are used")
                                    .arg(file, refusal);
        tellWhenRunning([file] {
            return QCoreApplication::translate("ZorletGUI", "Your settings file %1 cannot be read: the program may "
                                                            "not open it. The defaults are used in this run; the file "
                                                            "is left as it is and not saved over.")
                .arg(file);
        });
        settings.reset();
        return settingsKeptIn(keptFolder, file);
    }

    QFile source(file);
    const QByteArray text = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
    source.close();
    if (!looksLikeSettings(text)) {
        bool marked = false;
        const QString aside = vyr::setAsideDamagedFile(file, QStringLiteral("The settings file"),
                                                       QStringLiteral("it is not a settings file"), QStringList(),
                                                       QString(), &marked);
        // A file set aside with its mark is told with the others still
        // untold (tellUntold); one whose mark could not be written (a full
        // folder) is not among them and is told here.
        if (!marked)
            tellDamagedSettings(file, aside);
        // Nothing of the damaged file is used: what QSettings read of it goes.
        settings.reset();
        return aside.isEmpty() ? settingsKeptIn(keptFolder, file) : std::make_unique<QSettings>();
    }

    // A value that cannot be read costs only itself: the format's reader
    // left it out, and the rest (the language, the skin, the window's place)
    // is used. The file as it was is copied aside first.
    const QString keys = refusedKeys(text);
    if (keys.isEmpty())
        return settings;
    const QString copy = vyr::keepDamagedCopy(file, QStringLiteral("The settings file"),
                                              QStringLiteral("the value of %1 cannot be read").arg(keys));
    if (copy.isEmpty()) {
        // Saved over, the file would lose the value for good: it stays as it
        // is, and what could be read goes on in this run's own settings.
        tellWhenRunning([file, keys] {
            return QCoreApplication::translate("ZorletGUI", "Your settings file %1 cannot be read whole: what it "
                                                            "holds for %2 cannot be read and is left out, the rest is "
                                                            "used. No copy of the file could be kept, so it is left "
                                                            "as it is and not saved over in this run.")
                .arg(file, keys);
        });
        QSettings::SettingsMap readable;
        for (const QString& key : settings->allKeys())
            readable.insert(key, settings->value(key));
        settings.reset();
        auto kept = settingsKeptIn(keptFolder, file);
        for (auto it = readable.cbegin(); it != readable.cend(); ++it)
            kept->setValue(it.key(), it.value());
        return kept;
    }
    // Saved at once without what could not be read, so that the next start
    // meets a sound file. QSettings saves only a file that changed. The copy
    // stays marked as untold until the user has been told of it
    // (tellUntold): a run that ends before its save, or after it but
    // before the skin is up, leaves the telling to the next start.
    const QStringList present = settings->allKeys();
    if (!present.isEmpty()) {
        settings->setValue(present.first(), settings->value(present.first()));
        settings->sync();
    }
    return settings;
}

} // namespace

std::unique_ptr<QSettings> openUserSettings(const QString& keptFolder)
{
    QString file;
    auto settings = openSettings(keptFolder, file);
    tellUntold(file);
    return settings;
}
