#include "state/DamagedFile.h"

#include <QDate>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace vyr {

namespace {

std::mutex& keptLock()
{
    static std::mutex lock;
    return lock;
}

QSet<QString>& keptFiles()
{
    static QSet<QString> files;
    return files;
}

QString keyOf(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

QString setAsideDamagedFile(const QString& path, const QString& what, const QString& reason,
                            const QStringList& companions)
{
    const QString stem = path + QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate);
    // A name is free only when none of the files that go with it is there.
    const auto taken = [&](const QString& name) {
        if (QFileInfo::exists(name))
            return true;
        for (const QString& suffix : companions)
            if (QFileInfo::exists(name + suffix))
                return true;
        return false;
    };
    QString aside = stem;
    for (int n = 2; taken(aside) && n < 1000; ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    QFile source(path);
    if (taken(aside) || !source.rename(aside)) {
        qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read: %3. It could not be set aside (%4); the file "
                                               "is left as it is and not saved over in this run")
                                    .arg(what, path, reason, source.errorString());
        return QString();
    }
    for (const QString& suffix : companions) {
        QFile companion(path + suffix);
        if (companion.exists() && !companion.rename(aside + suffix))
            qWarning().noquote() << QStringLiteral("%1: %2 could not be moved beside %3 (%4)")
                                        .arg(what, companion.fileName(), aside, companion.errorString());
    }
    qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read: %3. It is set aside as %4; the program goes on "
                                           "with defaults")
                                .arg(what, path, reason, aside);
    return aside;
}

void keepUnsaved(const QString& path)
{
    const QString key = keyOf(path);
    std::lock_guard<std::mutex> hold(keptLock());
    keptFiles().insert(key);
}

bool isKeptUnsaved(const QString& path)
{
    const QString key = keyOf(path);
    std::lock_guard<std::mutex> hold(keptLock());
    return keptFiles().contains(key);
}

} // namespace vyr
