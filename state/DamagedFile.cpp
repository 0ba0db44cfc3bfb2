#include "state/DamagedFile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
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

const QLatin1String DamagedMark(".damaged-");

// A name beside the file for it as it was: "<name>.damaged-<date>", with
// "-2", "-3", ... when that is taken; empty when none is free. A name is
// free only when none of the files that go with it is there.
QString freeAsideName(const QString& path, const QStringList& companions)
{
    const QString stem = path + DamagedMark + QDate::currentDate().toString(Qt::ISODate);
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
    return taken(aside) ? QString() : aside;
}

const QLatin1String UntoldSuffix(".untold");

// The mark beside a copy or a file set aside that the user has yet to be
// told of it: hidden, and never taken for a copy of the file.
QString untoldMark(const QString& kept)
{
    const QFileInfo info(kept);
    return info.absoluteDir().filePath(QLatin1Char('.') + info.fileName() + UntoldSuffix);
}

// What the mark of a file set aside starts with; the rest is why. A copy's
// mark is empty.
const QByteArray MovedMark("moved\n");

// Marks a file about to be copied or moved to aside as untold; false, with
// why, when the mark cannot be written. A mark cut short goes: a full folder
// takes the empty file but not its words, and an empty mark is a copy's, not
// a moved file's, which a later start would tell of wrongly or not at all.
bool markUntold(const QString& aside, const QByteArray& content, QString* why = nullptr)
{
    QFile mark(untoldMark(aside));
    if (mark.open(QIODevice::WriteOnly) && mark.write(content) == content.size() && mark.flush())
        return true;
    if (why)
        *why = mark.errorString();
    if (mark.isOpen())
        mark.close();
    QFile::remove(mark.fileName());
    return false;
}

// An earlier copy of the file beside it that holds bytes, or empty.
QString earlierCopy(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    const QString stem = info.fileName() + DamagedMark;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.startsWith(stem))
            continue;
        QFile copy(folder.filePath(name));
        if (copy.size() == bytes.size() && copy.open(QIODevice::ReadOnly) && copy.readAll() == bytes)
            return copy.fileName();
    }
    return QString();
}

} // namespace

QString setAsideDamagedFile(const QString& path, const QString& what, const QString& reason,
                            const QStringList& companions, const QString& toldReason, bool* marked)
{
    const QString aside = freeAsideName(path, companions);
    QFile source(path);
    // Marked before it is moved: a run that ends between the move and the
    // telling leaves the mark, and the next start tells of the file. A mark
    // that cannot be written keeps no file from being moved; the caller
    // tells of it in this run.
    QString unmarked;
    const bool isMarked = !aside.isEmpty() && markUntold(aside, MovedMark + toldReason.toUtf8(), &unmarked);
    if (marked)
        *marked = isMarked;
    if (aside.isEmpty() || !source.rename(aside)) {
        if (isMarked)
            QFile::remove(untoldMark(aside));
        if (marked)
            *marked = false;
        qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read: %3. It could not be set aside (%4); the file "
                                               "is left as it is and not saved over in this run")
                                    .arg(what, path, reason, source.errorString());
        return QString();
    }
    if (!isMarked)
        qWarning().noquote() << QStringLiteral("%1 cannot be written (%2): %3 is told of in this run only, not again "
                                               "at a later start")
                                    .arg(untoldMark(aside), unmarked, aside);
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

QString keepDamagedCopy(const QString& path, const QString& what, const QString& reason)
{
    QFile source(path);
    const auto noCopy = [&](const QString& why) {
        qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read whole: %3. No copy of it could be kept (%4)")
                                    .arg(what, path, reason, why);
        return QString();
    };
    if (!source.open(QIODevice::ReadOnly))
        return noCopy(source.errorString());
    const QByteArray bytes = source.readAll();
    source.close();
    const QString before = earlierCopy(path, bytes);
    if (!before.isEmpty()) {
        qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read whole: %3. The same content was copied "
                                               "before, as %4; no other copy is made")
                                    .arg(what, path, reason, before);
        return before;
    }
    const QString copy = freeAsideName(path, QStringList());
    if (copy.isEmpty())
        return noCopy(QStringLiteral("no free name beside it"));
    // Marked before it is made: a run that ends between the copy and the
    // telling leaves the mark, and the next start tells of the copy.
    QString unmarked;
    if (!markUntold(copy, QByteArray(), &unmarked))
        return noCopy(QStringLiteral("%1 cannot be written: %2").arg(untoldMark(copy), unmarked));
    if (!source.copy(copy)) {
        QFile::remove(untoldMark(copy));
        return noCopy(source.errorString());
    }
    qWarning().noquote() << QStringLiteral("%1 (%2) cannot be read whole: %3. A copy of it as it was is kept as %4; "
                                           "the program goes on with the rest")
                                .arg(what, path, reason, copy);
    return copy;
}

QVector<UntoldDamagedFile> untoldDamagedFilesIn(const QString& folder)
{
    QVector<UntoldDamagedFile> untold;
    if (folder.isEmpty())
        return untold; // no folder, not the working one
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral(".*") + UntoldSuffix}, QDir::Files | QDir::Hidden,
                                             QDir::Name)) {
        const QString keptName = name.mid(1, name.size() - 1 - UntoldSuffix.size());
        const int damaged = keptName.lastIndexOf(DamagedMark);
        if (damaged <= 0)
            continue; // no mark of ours
        const QString kept = dir.filePath(keptName);
        if (!QFileInfo::exists(kept)) {
            QFile::remove(dir.filePath(name)); // the file went (the user took it away, or it was never made)
            continue;
        }
        QFile mark(dir.filePath(name));
        const QByteArray content = mark.open(QIODevice::ReadOnly) ? mark.readAll() : QByteArray();
        const bool moved = content.startsWith(MovedMark);
        QString reason = QString::fromUtf8(content.mid(MovedMark.size()));
        if (moved && reason.isEmpty())
            reason = QCoreApplication::translate("ZorletGUI", "it is damaged");
        untold.push_back({dir.filePath(keptName.left(damaged)), kept, moved, moved ? reason : QString()});
    }
    return untold;
}

QVector<UntoldDamagedFile> untoldDamagedFiles(const QString& path)
{
    const QFileInfo info(path);
    QVector<UntoldDamagedFile> untold;
    for (const UntoldDamagedFile& kept : untoldDamagedFilesIn(info.absolutePath())) {
        if (QFileInfo(kept.path).fileName() == info.fileName())
            untold.push_back(kept);
    }
    return untold;
}

void markDamagedFileTold(const QString& file)
{
    QFile mark(untoldMark(file));
    if (mark.exists() && !mark.remove())
        qWarning().noquote() << QStringLiteral("%1 cannot be removed (%2): %3 may be told of again")
                                    .arg(mark.fileName(), mark.errorString(), file);
}

bool isRefusedToRead(const QString& path, QString* reason)
{
    QFile file(path);
    if (!file.exists() || file.open(QIODevice::ReadOnly))
        return false;
    if (reason)
        *reason = file.errorString();
    return true;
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
