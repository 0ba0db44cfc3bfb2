/*
 * Makes the library's types known to Qt by name, since a queued connection looks up its argument
 * types by the names in the signal's signature.
 */
#include "library/LibraryMetaTypes.h"

#include "library/DeviceMonitor.h"
#include "library/Folder.h"
#include "library/HashedMediaList.h"
#include "media/Song.h"

#include <QMetaType>

void registerLibraryMetaTypes()
{
    // A static's initialiser runs once, even when several threads arrive together.
    static const bool registered = [] {
        qRegisterMetaType<SongPtr>("SongPtr");
        qRegisterMetaType<FolderPtr>("FolderPtr");
        qRegisterMetaType<SongsVector>("QVector<SongPtr>");
        qRegisterMetaType<SongsVector>("SongsVector");
        qRegisterMetaType<DeviceMonitor::eStatus>("DeviceMonitor::eStatus");
        qRegisterMetaType<HashedMediaList>("HashedMediaList");
        qRegisterMetaType<MediaItemsVector>("MediaItemsVector");
        return true;
    }();
    (void)registered;
}
