#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>

namespace vyr {
namespace platform {

namespace {

QString xdgFolder(UserFolder which)
{
    switch (which) {
    case UserFolder::Documents:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case UserFolder::LocalAppData: {
        // Callers expect this folder to exist, as it always does on a desktop
        // that has one; a fresh account may not have $XDG_DATA_HOME yet.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (path.isEmpty() || !QDir().mkpath(path))
            return QString();
        return path;
    }
    case UserFolder::CommonAppData: {
        // The system's data dirs follow the user's own in this list.
        const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            if (dir == own)
                continue;
            const QFileInfo info(dir);
            if (info.isDir() && info.isWritable())
                return dir;
        }
        return QString();
    }
    }
    return QString();
}

std::atomic<UserFolderLookup> g_lookup{&xdgFolder};

} // namespace

QString userFolder(UserFolder which)
{
    return g_lookup.load()(which);
}

UserFolderLookup setUserFolderLookup(UserFolderLookup lookup)
{
    return g_lookup.exchange(lookup ? lookup : &xdgFolder);
}

} // namespace platform
} // namespace vyr
