/*
 * Builds the text of an iTunes library from tracks and playlists, has the reader read it from a
 * file, and turns the results into string lists that a test can compare. The XML is made from the
 * inside out: trackXml() and playlistXml() give the pieces and libraryXml() puts the frame around
 * them. The caller encodes that text and stores it with writeFile(), then calls readLibraryFile(),
 * which returns once the read has ended. playlistNames() and songTitles() are meant for such a
 * finished reader.
 */
#pragma once
// iTunes library files written by the tests, in the layout iTunes writes:
// each value right after its key on the same line.

#include "library/iTunesLibraryReader.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

// A null name or location leaves its key out of the file, while an empty but non-null one writes
// an empty element.
struct ITunesTrackText
{
    int id = 0;
    QString location;
    QString name;
    QString more; // further "<key>..</key><value>" lines, as they stand
};

// A bare "&" or "<" in a name would break the XML.
inline QString xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

inline QString trackXml(const ITunesTrackText& track)
{
    QString xml = QStringLiteral("\t\t<key>%1</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>%1</integer>\n")
                      .arg(track.id);
    if (!track.name.isNull())
        xml += QStringLiteral("\t\t\t<key>Name</key><string>%1</string>\n").arg(xmlEscaped(track.name));
    if (!track.location.isNull())
        xml += QStringLiteral("\t\t\t<key>Location</key><string>%1</string>\n").arg(xmlEscaped(track.location));
    // Goes in unescaped, so the caller escapes its values and ends its lines.
    xml += track.more;
    xml += QStringLiteral("\t\t</dict>\n");
    return xml;
}

// The ids are not checked against any tracks, so a playlist can also name a track the library
// lacks.
inline QString playlistXml(const QString& name, const QList<int>& ids)
{
    QString xml = QStringLiteral("\t\t<dict>\n\t\t\t<key>Name</key><string>%1</string>\n"
                                 "\t\t\t<key>Playlist ID</key><integer>7</integer>\n")
                      .arg(xmlEscaped(name));
    xml += QStringLiteral("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n");
    for (int id : ids)
        xml += QStringLiteral("\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%1</integer>\n\t\t\t\t</dict>\n")
                   .arg(id);
    xml += QStringLiteral("\t\t\t</array>\n\t\t</dict>\n");
    return xml;
}

// The playlists come as finished playlistXml() pieces joined together. The header declares UTF-8,
// so the result has to be encoded that way before it is written.
inline QString libraryXml(const QList<ITunesTrackText>& tracks, const QString& playlists)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Music Folder</key><string>file://localhost/Music/</string>\n"
        "\t<key>Tracks</key>\n\t<dict>\n");
    for (const ITunesTrackText& track : tracks)
        xml += trackXml(track);
    xml += QStringLiteral("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n");
    xml += playlists;
    xml += QStringLiteral("\t</array>\n</dict>\n</plist>\n");
    return xml;
}

// Replaces an existing file and counts a short write as failure. The folder must exist already.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Starts the reader and waits (without a time limit; the test's own limit
// ends a hang) until its read has ended.
inline void readToEnd(iTunesLibraryReader& reader)
{
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    // Connected before the start, or a quick read could end unheard. The direct connection runs
    // the lambda in the thread that emits; a queued one would need this thread's event loop, which
    // stands still during the wait.
    QMetaObject::Connection connection = QObject::connect(
        &reader, &iTunesLibraryReader::finishedReadingLibrary, &reader,
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
            ended.notify_all();
        },
        Qt::DirectConnection);
    reader.startReading();
    std::unique_lock<std::mutex> hold(lock);
    // The flag covers a read that ended before the wait began, and wake-ups without cause.
    ended.wait(hold, [&] { return done; });
    hold.unlock();
    // The lambda refers to this function's locals, so it must be gone before they are.
    QObject::disconnect(connection);
    reader.stop(-1);
}

inline std::unique_ptr<iTunesLibraryReader> readLibraryFile(const QString& path)
{
    std::unique_ptr<iTunesLibraryReader> reader(new iTunesLibraryReader(path, vyr::ref_ptr<Property>()));
    readToEnd(*reader);
    return reader;
}

inline QStringList playlistNames(iTunesLibraryReader& reader)
{
    QVector<FolderPtr> folders;
    reader.fetchPlaylistFolders(folders);
    QStringList names;
    for (const FolderPtr& folder : folders)
        names << folder->name();
    return names;
}

inline QStringList songTitles(iTunesLibraryReader& reader, const QString& playlist)
{
    SongsVector songs;
    reader.fetchPlaylistSongs(songs, playlist, SongPtr(), 1000);
    QStringList titles;
    for (const SongPtr& song : songs)
        titles << song->title();
    return titles;
}
