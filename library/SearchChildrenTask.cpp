#include "library/SearchChildrenTask.h"

#include "library/FSStateWatch.h"
#include "platform/NativePath.h"

#include <QDir>

SearchChildrenTask::SearchChildrenTask(const QString& localPath, const QString& path, FSStateWatch* watch,
                                       FolderPtr folder)
    : m_localPath(localPath), m_path(path), m_watch(watch), m_folder(std::move(folder))
{
    setAutoDelete(true);
    m_published.store(true, std::memory_order_release);
}

void SearchChildrenTask::run()
{
    m_published.load(std::memory_order_acquire);
    // A relative path would be looked up in the working folder.
    bool has = false;
    if (QDir::isAbsolutePath(m_localPath)) {
        // Listed as bytes: a folder whose names are not UTF-8 has children too.
        for (const vyr::platform::NativeEntry& entry : vyr::platform::listNativeFolder(m_localPath))
            if (entry.isDir && !entry.isSymLink && !entry.name.startsWith(QLatin1Char('.'))) {
                has = true;
                break;
            }
    }
    if (m_folder)
        m_folder->setHasChildren(has);
    if (has && m_watch)
        m_watch->notifyChildrenFound(m_path);
}
