#pragma once
// The playlist location's watch: tells the browser when the user tries to
// delete this run's session playlist, which the location keeps.
//
// Shared by the playlist provider and its clones; removingSessionPlaylist is
// emitted on the thread that deletes playlists (often a pool thread), so the
// browser receives it queued.

#include "library/DataProviderStateWatch.h"

class PlaylistStateWatch : public DataProviderStateWatch
{
    Q_OBJECT

public:
    explicit PlaylistStateWatch(QObject* parent = nullptr);
    ~PlaylistStateWatch() override;

signals:
    void removingSessionPlaylist();
};
