/*
 * Writes songs as extended M3U text and reads playlists back as lists of entries. Writing builds
 * the whole text first and then replaces the file in one step, so a failure leaves the old one in
 * place. Reading is layered: readM3UPlaylistEntries loads the file up to a size cap,
 * parseM3UPlaylist turns its lines into entries, and readM3UPlaylist splits those into existing
 * files and the rest.
 */
#include "library/M3UPlaylist.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "state/SaveFileCommit.h"
#include <QUrl>

namespace {

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A tag text on the one line it must stay on.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

QByteArray m3uPlaylistText(const SongsVector& songs)
{
    QByteArray text("#EXTM3U\n");
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        // A line break in a title can become a space, but a changed path would name another file,
        // and an unchanged one would be read back as two entries.
        if (hasLineBreak(song->path())) {
            qWarning().noquote() << "Playlist: the path" << song->path()
                                 << "holds a line break and cannot be written; the song is left out";
            continue;
        }
        QString title = song->title();
        // An untitled "/music/a.b.mp3" is shown as "a.b": only the last suffix goes.
        if (title.isEmpty())
            title = QFileInfo(song->path()).completeBaseName();
        QString line = QStringLiteral("#EXTINF:%1,").arg(songLengthSeconds(song->length()));
        if (!song->artist().isEmpty())
            line += oneLine(song->artist()) + QStringLiteral(" - ");
        line += oneLine(title);
        text += line.toUtf8() + '\n' + song->path().toUtf8() + '\n';
    }
    return text;
}

bool writeM3UPlaylistFile(const QString& fileName, const SongsVector& songs, QString* reason)
{
    const QByteArray text = m3uPlaylistText(songs);
    QSaveFile file(fileName);
    QString why;
    // The first step that fails ends the chain. Without a commit, QSaveFile discards what was
    // written, and why is still empty, so the reason comes from the file itself.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !vyr::commitSaveFile(file, &why)) {
        if (why.isEmpty())
            why = file.errorString();
        qWarning().noquote() << "Playlist file" << fileName << "cannot be written:" << why << "- the old file is kept";
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}

QStringList parseM3UPlaylist(const QByteArray& text, const QString& folder)
{
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QStringList entries;
    for (const QByteArray& raw : body.split('\n')) {
        // Splitting at '\n' leaves a '\r' on the lines of a CRLF file; it must go or it would
        // become part of the name.
        const QString line = QString::fromUtf8(raw).remove(QLatin1Char('\r')).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString local = line;
        if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(line);
            if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
                local = url.toLocalFile();
        } else if (line.contains(QLatin1String("://"))) {
            // Other URLs stay as written, since joining them to the folder would spoil them.
            entries << line;
            continue;
        }
        // Joined by hand: QDir would take a name starting with ':' for one of
        // the program's built-in resources.
        entries << QDir::cleanPath(local.startsWith(QLatin1Char('/')) ? local : folder + QLatin1Char('/') + local);
    }
    return entries;
}

bool readM3UPlaylistEntries(const QString& fileName, QStringList& entries)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Playlist file" << fileName << "cannot be read:" << file.errorString();
        return false;
    }
    // Qt sets aside the whole requested length before reading: ask for no
    // more than the file holds (one byte more than the cap tells it is over).
    const QByteArray text = file.read(qMin(file.size(), m3uPlaylistMaxBytes) + 1);
    if (text.size() > m3uPlaylistMaxBytes) {
        qWarning().noquote() << "Playlist file" << fileName << "is larger than" << m3uPlaylistMaxBytes
                             << "bytes and is not read";
        return false;
    }
    // Relative entries count from the playlist's own folder, not from the program's working
    // directory.
    entries << parseM3UPlaylist(text, QFileInfo(fileName).absolutePath());
    return true;
}

bool readM3UPlaylist(const QString& fileName, QStringList& paths, QStringList* skipped)
{
    QStringList entries;
    if (!readM3UPlaylistEntries(fileName, entries))
        return false;
    for (const QString& entry : qAsConst(entries)) {
        // URLs and folders are no files either, so they land in skipped along with missing songs;
        // both lists keep the playlist's order.
        if (QFileInfo(entry).isFile())
            paths << entry;
        else if (skipped)
            *skipped << entry;
    }
    return true;
}
