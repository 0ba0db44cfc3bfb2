#pragma once
// The watch of the location "/iTunes/": follows "/Engine/Locations/ITunesPath"
// (the folder holding the iTunes library), reads the library file found
// there on a reader thread, reads it again whenever the path or the file
// changes, and announces SourceChanged with "/iTunes/" after a read that
// found playlists or a corrupt file.
//
//   auto watch = QSharedPointer<iTunesStateWatch>::create();
//   watch->setStateMap(map);                  // reads at once when the path is set
//   if (QSharedPointer<iTunesLibraryReader> reader = watch->reader()) ...
//
// The watch lives on the main thread. Providers on other threads take the
// current reader as a shared pointer for the length of a call, so a reader
// replaced meanwhile lives on until that call returns.

#include "engine/FolderLooks.h"
#include "library/DataProviderStateWatch.h"
#include "library/iTunesLibraryReader.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QSharedPointer>
#include <QString>

#include <mutex>

class QFileSystemWatcher;

class iTunesStateWatch : public DataProviderStateWatch, public Property::Observer
{
    Q_OBJECT

public:
    explicit iTunesStateWatch(QObject* parent = nullptr);
    // Stops the reader; one still in a file that does not answer after
    // ReaderEndWaitMs is logged and left to end by itself.
    ~iTunesStateWatch() override;
    static constexpr int ReaderEndWaitMs = 2000;
    // How long a change of the iTunes folder waits for the look for its
    // library file; a folder that answers later is read then.
    static constexpr int LookWaitMs = 400;

    // Takes "/Engine/Browser/Busy" and observes "/Engine/Locations/ITunesPath"
    // (made when missing); nothing for a null map.
    void setStateMap(StateMap* map) override;
    void stateChanged(Property* property) override;

    // The library file in a folder ("\" or "/" separators): "iTunes Music
    // Library.xml" when it exists there, else "iTunes Library.xml" when that
    // exists, else empty.
    static QString libraryFileIn(const QString& folder);

    // Reads the file, unless it is the one read already. On the main thread.
    void setLibraryPath(const QString& path);
    QString libraryPath() const;
    // The current reader; null before the first read.
    QSharedPointer<iTunesLibraryReader> reader() const;
    // The files watched for changes: the library file once a read of it ended.
    QStringList watchedFiles() const;

private slots:
    void fileChanged(const QString& path);
    void libraryReaded();

private:
    void restartReading();

    QFileSystemWatcher* m_fileWatcher;
    vyr::ref_ptr<Property> m_pathProperty;
    vyr::ref_ptr<Property> m_busyCounter;
    mutable std::mutex m_lock; // the path and the reader, read by providers on other threads
    QString m_libraryPath;
    QSharedPointer<iTunesLibraryReader> m_reader;
    FolderLooks m_looks;
};
