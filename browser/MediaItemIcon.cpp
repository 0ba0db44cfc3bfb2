/*
 * Picks a folder or drive icon from the folder's icon kind, with an empty icon as the answer in
 * other cases.
 */
#include "browser/MediaItemIcon.h"

#include "library/MediaItem.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QThread>

QIcon mediaItemIcon(const MediaItem& item)
{
    const FolderPtr& folder = item.folder();
    if (!folder || item.song())
        return QIcon();
    const int kind = folder->iconType();
    if (kind != 1 && kind != 2)
        return QIcon();
    // QFileIconProvider asks the platform theme, which belongs to the GUI thread.
    const QCoreApplication* app = QCoreApplication::instance();
    // Checked before the static below, so a call from another thread can't be the one that
    // constructs the provider.
    if (!app || QThread::currentThread() != app->thread())
        return QIcon();
    static QFileIconProvider* const provider = new QFileIconProvider;
    return provider->icon(kind == 1 ? QFileIconProvider::Folder : QFileIconProvider::Drive);
}
