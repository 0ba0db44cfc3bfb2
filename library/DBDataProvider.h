#pragma once
// The database location "/Database/": the user's library. Every song added
// to the library is related to the root folder; the user groups songs in
// folders under it. Removing a song from the root takes it out of the
// library and out of every folder directly under the root.
//
//   DBDataProvider library(&database, browser);
//   library.storeSongs(scanned, false);      // into the current folder and the root
//
// Threads: as SqlDataProvider.

#include "library/SqlDataProvider.h"

class DBDataProvider : public SqlDataProvider
{
    Q_OBJECT

public:
    // Creates the root row "/Database/" on the first start, finds it later.
    DBDataProvider(DatabaseController* controller, QObject* parent = nullptr);

    QString prefix() const override;
    IDataProvider* clone() const override;
    DataProviderStateWatch* stateWatch() const override;

    void addSongs(const SongsVector& songs) override;
    bool removeSongs(const SongsVector& songs) override;
    // The root row is never removed.
    bool removeFolders(const QVector<FolderPtr>& folders, QVector<FolderPtr>& removed) override;

    // Stores the songs and relates them to the current folder and the root;
    // songs already there keep their place. nullTimestamp exempts them from
    // the clean-up of songs no folder holds (songs copied from iTunes).
    void storeSongs(const SongsVector& songs, bool nullTimestamp);
    // Takes the songs listed under provider (such as "/iTunes/") out of the
    // current folder and deletes the songs no folder holds any more.
    bool removeProviderSongs(const QString& provider);

private:
    // clone's: the original's rows, taken over without the database.
    DBDataProvider(const DBDataProvider& original, QObject* parent);
};
