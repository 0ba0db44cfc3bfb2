/*
 * Maps scheme names to files in up to two folders and picks the one folder that takes new files.
 * The constructor settles both folders once; listing() then reads the disk on each call and merges
 * them. names, fileOf and removableFileOf build on it, so they see files added or removed in
 * between.
 */
#include "gui/SchemeDirectory.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

const QString SchemeDirectory::Suffix = QStringLiteral(".scheme");

namespace {

const QString schemesFolderName = QStringLiteral("Schemes");

bool isVfsPath(const QString& path)
{
    return path.startsWith(QLatin1String("vfs:"), Qt::CaseInsensitive)
           || path.startsWith(QLatin1String("/vfs:"), Qt::CaseInsensitive);
}

} // namespace

SchemeDirectory::SchemeDirectory(const QString& skinFolder, const QString& userSkinsFolder)
    : m_skinFolder(skinFolder), m_readOnly(isVfsPath(skinFolder))
{
    // The last path part is the skin's name; after a trailing slash it is empty and no user folder
    // is formed. A read-only skin folder ending in Blue and a user folder /u/skins give
    // /u/skins/Blue/Schemes.
    const QString skinName = QFileInfo(skinFolder).fileName();
    // The skin's folder name came from a listing; a user folder is only
    // formed from a usable one.
    if (m_readOnly && !userSkinsFolder.isEmpty() && isValidName(skinName))
        m_userFolder = QDir::cleanPath(userSkinsFolder + QLatin1Char('/') + skinName + QLatin1Char('/')
                                       + schemesFolderName);
}

bool SchemeDirectory::isValidName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString SchemeDirectory::nameOfFile(const QString& fileName)
{
    // Only one suffix is cut: a.scheme.scheme becomes a.scheme.
    return fileName.endsWith(Suffix, Qt::CaseInsensitive) ? fileName.left(fileName.size() - Suffix.size())
                                                          : fileName;
}

QString SchemeDirectory::skinSchemesFolder() const
{
    return m_skinFolder.isEmpty() ? QString() : QDir::cleanPath(m_skinFolder + QLatin1Char('/') + schemesFolderName);
}

QString SchemeDirectory::writeFolder() const
{
    return m_readOnly ? m_userFolder : skinSchemesFolder();
}

QMap<QString, QString> SchemeDirectory::listing() const
{
    QMap<QString, QString> files;
    // The user's folder comes second: its files replace the skin's.
    for (const QString& folder : {skinSchemesFolder(), m_userFolder}) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        // Kept per folder because the two rules differ: within a folder the first of two files
        // with one name stays (Blue.scheme and Blue.SCHEME), while across folders the later one
        // replaces. Keys are case-sensitive, so Blue and blue are separate schemes.
        QMap<QString, QString> own;
        for (const QString& file : dir.entryList({QStringLiteral("*") + Suffix}, QDir::Files | QDir::NoDotAndDotDot,
                                                 QDir::Name | QDir::IgnoreCase)) {
            const QString name = nameOfFile(file);
            if (!isValidName(name)) {
                qWarning().noquote() << "GUI: scheme file" << dir.filePath(file) << "has no usable name; not listed";
                continue;
            }
            if (!own.contains(name))
                own.insert(name, dir.filePath(file));
        }
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            files.insert(it.key(), it.value());
    }
    return files;
}

QStringList SchemeDirectory::names() const
{
    QStringList names = listing().keys();
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // The map's own order puts Zoo before apple. Names equal but for case fall back to the
        // plain comparison, so Blue comes before blue.
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

QString SchemeDirectory::fileOf(const QString& name) const
{
    return listing().value(name);
}

QString SchemeDirectory::removableFileOf(const QString& name) const
{
    const QString file = fileOf(name);
    const QString folder = writeFolder();
    // A skin file listed for a read-only skin lies outside the write folder and yields nothing.
    // Once a user file is deleted, the skin's file of that name is listed again.
    if (file.isEmpty() || folder.isEmpty() || QFileInfo(file).absolutePath() != QFileInfo(folder).absoluteFilePath())
        return QString();
    return file;
}

QString SchemeDirectory::fileForWriting(const QString& fileName) const
{
    const QString folder = writeFolder();
    if (folder.isEmpty()) {
        qWarning().noquote() << "GUI: the skin" << m_skinFolder
                             << "cannot be written and there is no user skin folder; scheme" << fileName
                             << "not saved";
        return QString();
    }
    // mkpath also succeeds when the folder exists. The file itself is not created, and fileName is
    // joined as given, so it must already carry its suffix.
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "GUI: the scheme folder" << folder << "cannot be created; scheme" << fileName
                             << "not saved";
        return QString();
    }
    return QDir(folder).filePath(fileName);
}
