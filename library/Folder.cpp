/*
 * Splits a location path by its slashes into a provider prefix, a local path and a display name,
 * and joins a parent path with a child name.
 */
#include "library/Folder.h"

#include "media/ProviderPrefix.h"

#include <QDebug>

namespace {

// Where the prefix of a full path ends: the first "/" after the leading one.
int prefixEnd(const QString& path)
{
    // For "/Crates/House" this is 7, so the prefix is the first 8 characters and the local path
    // starts at index 8. Without a second slash it is -1, which makes the prefix empty and the
    // local path the whole path.
    return path.indexOf(QLatin1Char('/'), 1);
}

QString joinPath(const QString& parent, const QString& child)
{
    if (parent.isEmpty())
        return child;
    return parent.endsWith(QLatin1Char('/')) ? parent + child : parent + QLatin1Char('/') + child;
}

} // namespace

Folder::Folder(const QString& path)
{
    setPath(path);
}

Folder::Folder(const FolderPtr& parent, const QString& childName)
    : Folder(joinPath(parent ? parent->path() : QString(), childName))
{
}

void Folder::reset(const QString& path)
{
    m_id = 0;
    m_parentId = 0;
    m_iconType = 0;
    m_hasChildren.store(false);
    m_hasMissingFiles = false;
    setPath(path);
}

void Folder::setPath(const QString& path)
{
    // The path keeps its trailing slash; only the copy used for the name loses it.
    m_path = path;
    QString trimmed = path;
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    m_name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString Folder::providerPrefix() const
{
    const QString prefix = m_path.left(prefixEnd(m_path) + 1);
    if (!isProviderPrefix(prefix))
        qCritical().noquote() << "Unknown data provider for " + prefix;
    return prefix;
}

QString Folder::localPath() const
{
    return m_path.mid(prefixEnd(m_path) + 1);
}
