// Sound library files ("iTunes Music Library.xml") from another program: the
// bytes are read as a library file on the reader's own thread, every playlist
// found is fetched whole, and the same bytes go through the piece cleaner and
// the location decoder the reader uses.
#include "FuzzSupport.h"

#include "library/iTunesLibraryReader.h"

#include <QVector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = fuzz::scratchPath(QStringLiteral("iTunes Music Library.xml"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    QByteArray chunk = bytes;
    iTunesLibraryReader::incompleteTail(chunk);
    iTunesLibraryReader::cleanChunk(chunk);
    iTunesLibraryReader::decodeLocation(QString::fromUtf8(bytes));

    if (!fuzz::writeFile(file, bytes))
        return 0;
    iTunesLibraryReader reader(file, vyr::ref_ptr<Property>());
    reader.startReading();
    reader.waitForRead();
    QVector<FolderPtr> folders;
    reader.fetchPlaylistFolders(folders);
    for (const FolderPtr& folder : folders) {
        SongsVector songs;
        reader.fetchPlaylistSongs(songs, folder->name(), SongPtr(), 1000);
    }
    return 0;
}
