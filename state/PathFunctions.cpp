/*
 * Finds or creates the program's data folders, reads little-endian numbers from byte arrays and
 * executable headers, and splits slash-separated paths. The global and vyr folder functions share
 * makeFolder and dataPath and differ in logging: the global ones trace each step, while failures
 * are warned about for both. dataPath picks the platform's base folder, creates the company folder
 * in it and then the product folder inside that. Callers cannot tell from the returned path
 * whether the folder exists.
 */
#include "state/PathFunctions.h"

#include "platform/UserFolders.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace {

using vyr::platform::UserFolder;

// True the first time text is given: each missing folder is reported once
// however often its path is asked for, and not at all when the folder that
// should hold it was reported already (one cause, one line).
bool firstReport(const QString& text, const QString& parent = QString())
{
    static std::mutex lock;
    static QSet<QString> reported;
    std::lock_guard<std::mutex> hold(lock);
    if (reported.contains(text))
        return false;
    // Recorded even when the parent silences it, so that folders further down stay quiet too: with
    // /h/A reported, /h/A/B is only noted, and /h/A/B/C finds it there.
    reported.insert(text);
    return parent.isEmpty() || !reported.contains(parent);
}

QString makeFolder(const QString& base, const QString& name, bool log)
{
    QDir dir(base);
    if (log) {
        qDebug() << base << "," << name;
        qDebug() << dir.exists();
    }
    if (dir.cd(name))
        return dir.path();
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
    // mkdir makes one level only, so base must exist. EEXIST is accepted because another process
    // may have made the folder since the first cd; if a plain file has that name, the second cd
    // fails and the warning follows.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0 || errno == EEXIST) {
        if (dir.cd(name))
            return dir.path();
    }
    // A read-only home or a full disk: the program still starts and runs on
    // its defaults; whatever it would save there fails and says so.
    const int error = errno;
    // errno was copied before this point because the calls from here on may change it.
    if (firstReport(path, QDir::cleanPath(base)))
        qWarning().noquote() << "Could not create path" << path << "-" << QString::fromLocal8Bit(std::strerror(error))
                             << "- nothing is saved there in this run";
    return path;
}

// The platform's folder, or the home folder when it cannot report one.
QString platformBase(UserFolder which, bool* fellBack)
{
    const QString base = vyr::platform::userFolder(which);
    *fellBack = base.isEmpty();
    if (!base.isEmpty())
        return base;
    qCritical() << "Could not locate User Application Data directory!";
    return QDir::homePath();
}

QString dataPath(UserFolder which, const QString& company, const QString& product, bool log)
{
    bool fellBack = false;
    const QString path = makeFolder(makeFolder(platformBase(which, &fellBack), company, log), product, log);
    // The prefix keeps this entry apart from the bare path, which makeFolder may already have put
    // in the same set.
    if (fellBack && which == UserFolder::LocalAppData && firstReport(QStringLiteral("user data in ") + path)) {
        const QString wanted = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        qWarning().noquote() << "The user data folder" << (wanted.isEmpty() ? QStringLiteral("(none)") : wanted)
                             << "cannot be created; the user data goes to" << path << "instead";
    }
    return path;
}

} // namespace

QString applicationSubPath(const QString& sub)
{
    const QString base = QSettings().value("ApplicationPath").toString();
    QString folder;
    // An empty setting means the current folder.
    if (QDir(base).exists(sub))
        folder = QDir(base).filePath(sub);
    else
        folder = base + QString("/../../../../Apps/Zorlet/%1/").arg(sub);
    // With base /opt/a/b/c/d and sub Skins, the fallback climbs four levels to
    // /opt/Apps/Zorlet/Skins; cleaning also drops the trailing slash.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString createPath(const QString& base, const QString& name)
{
    return makeFolder(base, name, true);
}

QString userDataPath(const QString& name)
{
    return dataPath(UserFolder::LocalAppData, "BRUSEC", name, true);
}

QString commonDataPath(const QString& name)
{
    return dataPath(UserFolder::CommonAppData, "BRUSEC", name, true);
}

int32_t readUInt16LE(const QByteArray& bytes, int offset)
{
    // Subtracting a non-negative offset cannot overflow, whereas offset + 2 could.
    if (offset < 0 || bytes.size() - offset < 2)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    // Bytes 4C 01 give 0x4C + 0x01 * 256 = 0x14C. Reading them as unsigned char avoids sign
    // extension from 0x80 up.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8);
}

int32_t readUInt32LE(const QByteArray& bytes, int offset)
{
    if (offset < 0 || bytes.size() - offset < 4)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    // A top byte of 0x80 or more makes the result negative, so imageMachineKind casts it back to
    // uint32_t before using it as an offset.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int32_t imageMachineKind(const QString& fileName)
{
    constexpr qint64 headerOffsetField = 60;
    constexpr int32_t peSignature = 17744; // "PE\0\0"

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    if (!file.seek(headerOffsetField))
        return 0;
    const QByteArray offsetBytes = file.read(4);
    if (offsetBytes.size() != 4)
        return 0;
    // The offset comes from the file: it must leave room for the signature
    // and the machine field inside the file.
    const qint64 headerOffset = qint64(uint32_t(readUInt32LE(offsetBytes)));
    // Four bytes of signature and two of machine field must fit: in a 200-byte file the last
    // offset accepted is 194.
    if (headerOffset > file.size() - 6 || !file.seek(headerOffset))
        return 0;
    const QByteArray header = file.read(6);
    if (header.size() != 6 || readUInt32LE(header, 0) != peSignature)
        return 0;
    switch (readUInt16LE(header, 4)) {
    case 0x14C: return 1;
    case 0x200: return 2;
    case 0x8664: return 3;
    default: return 0;
    }
}

namespace vyr {

QString createPath(const QString& base, const QString& name)
{
    return makeFolder(base, name, false);
}

QString userDataPath(const QString& product, const QString& company)
{
    // dataPath takes the company first, the reverse of the parameters here; both are strings, so
    // the compiler would not notice a swap.
    return dataPath(UserFolder::LocalAppData, company, product, false);
}

QString commonDataPath(const QString& product, const QString& company)
{
    return dataPath(UserFolder::CommonAppData, company, product, false);
}

QString applicationDirPath()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith('/'))
        dir += '/';
    return QDir::toNativeSeparators(dir);
}

QString lastPathElement(const QString& path)
{
    QString p = path;
    if (p.endsWith('/'))
        p.chop(1);
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and returns the whole text.
    return p.mid(p.lastIndexOf('/') + 1);
}

QString takeFirstPathElement(QString& path)
{
    if (path.startsWith('/'))
        path.remove(0, 1);
    if (path.endsWith('/'))
        path.chop(1);
    const int slash = path.indexOf('/');
    if (slash >= 1) {
        const QString first = path.left(slash);
        // The slash stays with the rest: "/Engine/Deck1/" was trimmed to "Engine/Deck1", its slash
        // is at 6, and removing 6 characters leaves "/Deck1".
        path.remove(0, slash);
        return first;
    }
    QString all = path;
    path.clear();
    return all;
}

} // namespace vyr
