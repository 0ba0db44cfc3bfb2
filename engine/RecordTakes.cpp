#include "engine/RecordTakes.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

const QString WavEnding = QStringLiteral(".wav");

} // namespace

QString recordTakePath(const QString& recordPath, int n)
{
    const int ending = recordPath.lastIndexOf(WavEnding, -1, Qt::CaseInsensitive);
    const QString base = ending >= 0 ? recordPath.left(ending) : recordPath;
    return base + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')) + WavEnding;
}

QString reserveRecordTake(const QString& recordPath, const std::function<void(const QString&)>& beforeCreate)
{
    // Far more takes than a folder holds; the bound only ends a search that
    // cannot succeed.
    constexpr int MaxTakes = 100000;
    for (int n = 0; n < MaxTakes; ++n) {
        const QString candidate = n == 0 ? recordPath : recordTakePath(recordPath, n);
        if (beforeCreate)
            beforeCreate(candidate);
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate;
        const QFileInfo there(candidate);
        if (!there.exists() && !there.isSymLink()) {
            // Nothing in the way: the folder refuses the file.
            qWarning().noquote() << "Recording: cannot create" << candidate << "-" << file.errorString();
            return QString();
        }
    }
    qWarning().noquote() << "Recording: no free take for" << recordPath;
    return QString();
}
