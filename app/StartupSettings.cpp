#include "app/StartupSettings.h"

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

QString chooseLanguage(QSettings& settings, const QString& translationsFolder, const QString& systemLocaleName)
{
    QString language = settings.value(QStringLiteral("Language"), QString()).toString();
    if (language.isEmpty()) {
        language = QFile::exists(translationFileName(translationsFolder, systemLocaleName)) ? systemLocaleName
                                                                                            : QStringLiteral("en_US");
        settings.setValue(QStringLiteral("Language"), language);
    }
    return language;
}
