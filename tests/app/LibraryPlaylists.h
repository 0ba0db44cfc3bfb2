#pragma once
// The playlists of a library as the program left it on disk: one line per
// playlist, its name, ":" and the paths of its songs in order, each after a
// space. Read through the library's own provider, made without a parent so
// that it adds no session playlist of its own.

#include "library/DatabaseController.h"
#include "library/PlayListProvider.h"
#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

inline QStringList libraryPlaylists(const QString& userDataFolder)
{
    DatabaseController library;
    if (!library.open(userDataFolder))
        return {QStringLiteral("the library cannot be opened")};
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new StateMap(factory.get(), nullptr, false));
    PlayListProvider provider(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), map.get(), &library);
    QVector<FolderPtr> children;
    const FolderPtr root = provider.rootFolder();
    if (!root || !provider.cd(root) || !provider.fetchFolders(children))
        return {QStringLiteral("the playlists cannot be read")};
    QStringList playlists;
    for (const FolderPtr& playlist : children) {
        provider.cd(playlist);
        SongsVector songs;
        QString line = playlist->name() + QLatin1Char(':');
        if (!provider.fetchAllSongs(songs))
            line += QStringLiteral(" (cannot be read)");
        for (const SongPtr& song : songs)
            line += QLatin1Char(' ') + song->path();
        playlists << line;
    }
    return playlists;
}
