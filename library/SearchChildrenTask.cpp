#include "library/SearchChildrenTask.h"

#include "library/FSStateWatch.h"

#include <QDir>
#include <QDirIterator>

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
        QDirIterator children(m_localPath, QDir::AllDirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        has = children.hasNext();
    }
    if (m_folder)
        m_folder->setHasChildren(has);
    if (has && m_watch)
        m_watch->notifyChildrenFound(m_path);
}
