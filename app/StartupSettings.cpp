#include "app/StartupSettings.h"

#include "state/DamagedFile.h"
#include "state/SettingsFormat.h"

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
// without a word (and would save over them at exit).
bool looksLikeSettings(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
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

} // namespace

std::unique_ptr<QSettings> openUserSettings(const QString& keptFolder)
{
    auto settings = std::make_unique<QSettings>();
    if (settings->status() != QSettings::FormatError && looksLikeSettings(settings->fileName()))
        return settings;
    const QString file = settings->fileName();
    if (!vyr::setAsideDamagedFile(file, QStringLiteral("The settings file"),
                                  QStringLiteral("it is not a settings file"))
             .isEmpty())
        return settings;
    settings.reset();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, keptFolder);
    QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, keptFolder);
    qWarning().noquote() << "The settings of this run are kept in" << keptFolder << "and not saved to" << file;
    return std::make_unique<QSettings>();
}
