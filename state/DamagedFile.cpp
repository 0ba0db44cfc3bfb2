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

QString keepDamagedCopy(const QString& path, const QString& what, const QString& reason)
{
    const QString stem = path + QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate);
    QString copy = stem;
    for (int n = 2; QFileInfo::exists(copy) && n < 1000; ++n)
        copy = stem + QLatin1Char('-') + QString::number(n);
    QFile source(path);
    if (QFileInfo::exists(copy) || !source.copy(copy)) {
        qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read: %3. No copy could be kept (%4); the file is "
                                               "left as it is and not saved over in this run")
                                    .arg(what, path, reason, source.errorString());
        return QString();
    }
    qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read: %3. A copy is kept as %4; the program goes on "
                                           "with defaults")
                                .arg(what, path, reason, copy);
    return copy;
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
