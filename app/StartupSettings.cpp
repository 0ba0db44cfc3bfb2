#include "app/StartupSettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>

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
