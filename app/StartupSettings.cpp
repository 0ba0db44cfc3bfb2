#include "app/StartupSettings.h"

#include "state/DamagedFile.h"
#include "state/SettingsFormat.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>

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

// Whether a settings file reads as one: lines of text that are a "[section]",
// a "key=value", a comment or empty. QSettings itself takes many damaged files
// without a word (and would save over them at exit). Lines may end in a line
// feed, a carriage return or both, and an editor may have put the UTF-8 byte
// order mark first: the format reads all of those whole.
bool looksLikeSettings(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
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

// Tells the user of a damaged settings file once the start has gone on to
// the event loop: the language of this run is chosen after the settings are
// opened (the stored one went with the damaged file), and the message is to
// be shown in it. aside: where the file went, or empty when it stayed.
void tellDamagedSettings(const QString& file, const QString& aside)
{
    const auto tell = [file, aside] {
        if (aside.isEmpty())
            vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                             "Your settings file %1 cannot be read, and it could not "
                                                             "be set aside. The defaults are used in this run; the "
                                                             "file is left as it is.")
                                     .arg(file));
        else
            vyr::postUserMessage(QCoreApplication::translate("ZorletGUI",
                                                             "Your settings file %1 cannot be read: it is damaged. It "
                                                             "is set aside as %2, and the defaults are used.")
                                     .arg(file, aside));
    };
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, tell, Qt::QueuedConnection);
    else
        tell();
}

} // namespace

std::unique_ptr<QSettings> openUserSettings(const QString& keptFolder)
{
    auto settings = std::make_unique<QSettings>();
    // The format's reader refuses a value that cannot be read (a format error).
    const bool unreadableValue = settings->status() == QSettings::FormatError;
    if (!unreadableValue && looksLikeSettings(settings->fileName()))
        return settings;
    const QString file = settings->fileName();
    const QString aside = vyr::setAsideDamagedFile(
        file, QStringLiteral("The settings file"),
        unreadableValue ? QStringLiteral("a value in it cannot be read") : QStringLiteral("it is not a settings file"));
    tellDamagedSettings(file, aside);
    // Nothing of the damaged file is used: what QSettings read of it goes.
    settings.reset();
    if (!aside.isEmpty())
        return std::make_unique<QSettings>();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, keptFolder);
    qWarning().noquote() << "The settings of this run are kept in" << keptFolder << "and not saved to" << file;
    return std::make_unique<QSettings>();
}
