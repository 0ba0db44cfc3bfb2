#include "library/SearchChildrenTask.h"

#include "library/FSStateWatch.h"
#include "library/FolderCall.h"
#include "platform/NativePath.h"

#include <QDir>

#include <memory>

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
        // A watch that ends gives up a folder that stopped answering.
        const FolderCallGiveUp giveUp(m_watch ? m_watch->searchesGiveUp() : nullptr);
        const auto found = std::make_shared<bool>(false);
        if (!runFolderCall(m_localPath, "looking for its sub-folders", [found, path = m_localPath] {
                for (const vyr::platform::NativeEntry& entry : vyr::platform::listNativeFolder(path))
                    if (entry.isDir && !entry.isSymLink && !entry.name.startsWith(QLatin1Char('.'))) {
                        *found = true;
                        break;
                    }
            }))
            return;
        has = *found;
    }
    if (m_folder)
        m_folder->setHasChildren(has);
    if (has && m_watch)
        m_watch->notifyChildrenFound(m_path);
}
