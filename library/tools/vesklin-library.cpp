// vesklin-library: looks into and edits the music library's database, the
// file the application keeps its songs, crates and playlists in. Without
// --db it opens the application's own library (the user data folder).
//
//   vesklin-library [--db DIR] info              version, counts, integrity
//   vesklin-library [--db DIR] folders           every folder as a tree
//   vesklin-library [--db DIR] [--sort COLUMN] songs PATH   the songs of a folder, listed as the browser does
//   vesklin-library [--db DIR] [--limit N] search WORDS...
//   vesklin-library [--db DIR] crate new|add|list|rm ...
//   vesklin-library [--db DIR] [--playlists DIR] playlist new|list|import|export ...
//   vesklin-library [--db DIR] files DIR          a folder as the file-system location lists it
//   vesklin-library drives [--watch]              the drives, and each one plugged or pulled
//   vesklin-library itunes FILE|DIR               the playlists and tracks of an iTunes library
//   vesklin-library [--db DIR] missing [--search [DIR...]]   songs whose files are gone, found again
//   vesklin-library [--db DIR] add|analyse|rescan ...   scanning, see LibraryScan.h

#include "LibraryScan.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/DeviceMonitor.h"
#include "library/FSDataProvider.h"
#include "library/LibraryMetaTypes.h"
#include "library/M3UPlaylist.h"
#include "library/PlayListProvider.h"
#include "library/MissingFilesSearch.h"
#include "library/SongTableModel.h"
#include "library/iTunesLibraryReader.h"
#include "library/iTunesStateWatch.h"
#include "library/tools/ToolSetup.h"
#include "media/TagReader.h"
#include "state/PathFunctions.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <limits>
#include <memory>

namespace {

// Goes to stdout for --help and to stderr after a wrong command line. The column names listed here
// are those of kColumnNames, and the 100 in the search entry is the starting value of limit in
// main; they have to be changed together.
const char* const kUsage =
    "usage: vesklin-library [--db DIR] [--limit N] [--playlists DIR] [--sort COLUMN] COMMAND\n"
    "  info                      the file's version, counts of songs, folders and relations, integrity check\n"
    "  folders                   every folder of the crates, playlists and database folders, as a tree\n"
    "  songs PATH                the songs of the folder PATH (such as /Crates/House), in order, read in\n"
    "                            chunks in the background as the browser lists them; --sort orders them by\n"
    "                            rising COLUMN (artist, title, album, track, bpm, key, genre, length, custom1,\n"
    "                            custom2, custom3, type, bitrate, year, label, filename), numbers by value\n"
    "  search WORDS              songs whose tags or path contain every word (ignoring case), at most N (100)\n"
    "  crate new CRATE           makes a crate (House, or House/Deep inside House)\n"
    "  crate add CRATE FILE...   adds tracks to the crate and every crate around it (tags read from the files)\n"
    "  crate list [CRATE]        the crates as a tree, or the songs of one crate\n"
    "  crate rm CRATE [--keep|--drop]\n"
    "                            removes the crate and its sub-crates; for a crate inside another that holds\n"
    "                            songs, --keep leaves its songs in the crates around it, --drop takes them out\n"
    "  playlist new NAME         makes a playlist (\"NAME (1)\" when the name is taken)\n"
    "  playlist list [NAME]      the playlists with their song counts, or the songs of one playlist\n"
    "  playlist import FILE      a new playlist from an M3U file, named after it; its file is written\n"
    "  playlist export NAME FILE writes the playlist into an M3U file\n"
    "  files DIR                 the sub-folders and audio files of DIR as the file-system location lists them,\n"
    "                            with the library's tags; files the library does not know are added to it\n"
    "  drives [--watch]          the file-system location's drives (/, home, mounted removable volumes);\n"
    "                            --watch goes on printing each volume plugged or pulled until interrupted\n"
    "DIR is the folder holding Zorlet.db; by default the application's user data folder. The playlist files\n"
    "live in --playlists DIR, by default the folder \"Playlists\" beside the database.\n";

// The library's debug lines are for developers; warnings still reach the user.
int fail(const QString& message)
{
    // Returns the exit status for a failure, so that a caller can report and leave in one
    // statement.
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return 1;
}

// Status 2 marks a wrong command line, as opposed to 1 for a command that failed. It is also what
// runScanCommand returns for wrong arguments.
int usage()
{
    std::fputs(kUsage, stderr);
    std::fputs(kScanUsage, stderr);
    return 2;
}

// Fields without a value are left out, so a field's position in the line is not fixed. Artist
// "Ann" and title "Blue" give "Ann - Blue"; without an artist the title stands alone.
QString songLine(const Song& song)
{
    QStringList parts;
    parts << song.fullPath();
    const QString who = song.artist().isEmpty() ? song.title() : song.artist() + QStringLiteral(" - ") + song.title();
    if (!who.isEmpty())
        parts << who;
    if (!song.bpm().isEmpty())
        parts << song.bpm() + QStringLiteral(" BPM");
    if (!song.key().isEmpty())
        parts << song.key();
    if (!song.length().isEmpty())
        parts << song.length();
    return parts.join(QStringLiteral("  |  "));
}

// Prints a folder's children depth first, each before its own sub-folders and two blanks deeper
// per level. The folders command starts at parent 0 and depth 0, the crate list at the crates'
// root with depth 1, because it has printed the root itself.
void printTree(DatabaseEngine& engine, QTextStream& out, qint64 parent, int depth)
{
    QVector<FolderPtr> children;
    engine.childFolders(parent, children);
    for (const FolderPtr& folder : children) {
        out << QString(depth * 2, QLatin1Char(' ')) << folder->path() << "  (" << engine.relationCount(folder)
            << " songs)\n";
        // A folder that is listed as its own child is printed but not entered, as the recursion
        // would otherwise not end.
        if (folder->hasChildren() && folder->id() != parent)
            printTree(engine, out, folder->id(), depth + 1);
    }
}

// "3:45" or "1:02:03", as the library shows lengths.
QString lengthText(qint64 milliseconds)
{
    // Parts of a second are dropped: 225999 ms is 225 s and gives "3:45". 3723000 ms is 3723 s,
    // that is 1 hour, 62 % 60 = 2 minutes and 3 seconds, "1:02:03". The leading number is not
    // padded.
    const qint64 seconds = milliseconds / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Songs of the file-system location for the files, with the tags the
// library would read; files that are not regular files are reported.
SongsVector songsForFiles(const QStringList& files)
{
    // One reader serves the whole list, so each successful open below is paired with a close
    // before the next file.
    TagReader reader{vyr::ref_ptr<StateMap>()};
    SongsVector songs;
    for (const QString& name : files) {
        const QFileInfo info(name);
        if (!info.isFile()) {
            std::fprintf(stderr, "not a file, skipped: %s\n", qPrintable(name));
            continue;
        }
        // The absolute path keeps the song valid when the tool is later run from another
        // directory.
        SongPtr song(new Song(QStringLiteral("/FileSystem/"), info.absoluteFilePath()));
        // A file whose tags cannot be read still becomes a song, just without tags.
        if (reader.open(song->path(), false, false)) {
            // The field numbers are the positions in kColumnNames: 0 is the artist, 4 the bpm, 7
            // the length and 13 the year.
            song->setArtist(reader.getField(0));
            song->setTitle(reader.getField(1));
            song->setAlbum(reader.getField(2));
            song->setBpm(reader.getField(4));
            song->setKey(reader.getField(5));
            song->setGenre(reader.getField(6));
            bool ok = false;
            // The length field is read as milliseconds. Text that is no number, or a value of zero
            // or less, leaves the song's length unset.
            const qint64 ms = reader.getField(7).toLongLong(&ok);
            if (ok && ms > 0)
                song->setLength(lengthText(ms));
            song->setYear(reader.getField(13));
            reader.close();
        }
        songs << song;
    }
    return songs;
}

// "House/Deep" or "/Crates/House/Deep" as the crate's full path.
QString cratePath(QString name)
{
    // "House/" becomes "/Crates/House". An empty name becomes "/Crates/", where the loop stops, so
    // the location's prefix is never cut.
    if (!name.startsWith(QStringLiteral("/Crates/")))
        name.prepend(QStringLiteral("/Crates/"));
    while (name.endsWith(QLatin1Char('/')) && name != QStringLiteral("/Crates/"))
        name.chop(1);
    return name;
}

int runCrate(QStringList args, DatabaseController& library, QTextStream& out)
{
    const QString action = args.isEmpty() ? QString() : args.takeFirst();
    // Both flags are taken out wherever they stand, so the counts checked next cover the crate and
    // file names alone.
    const bool keep = args.removeAll(QStringLiteral("--keep")) > 0;
    const bool drop = args.removeAll(QStringLiteral("--drop")) > 0;
    if ((action == QLatin1String("new") && args.size() != 1) || (action == QLatin1String("add") && args.size() < 2) ||
        (action == QLatin1String("list") && args.size() > 1) || (action == QLatin1String("rm") && args.size() != 1) ||
        (keep && drop) || ((keep || drop) && action != QLatin1String("rm")))
        return usage();

    // The watch is kept in a variable because the removal at the end connects to its signal; the
    // provider must use this same watch.
    QSharedPointer<CrateStateWatch> watch(new CrateStateWatch);
    CrateProvider crates(watch, &library);
    const FolderPtr root = crates.rootFolder();
    if (!root)
        return fail(QStringLiteral("the crates' root folder cannot be read"));
    // An empty path stands for a command without a crate name, which is what the list branch below
    // tests. With a name given, cratePath returns at least "/Crates/".
    const QString path = args.isEmpty() ? QString() : cratePath(args.first());
    const FolderPtr crate = path.isEmpty() ? FolderPtr() : crates.folderForPath(path);

    if (action == QLatin1String("new")) {
        if (crate)
            return fail(QStringLiteral("the crate %1 exists already").arg(path));
        // For "/Crates/House/Deep" the parent path is "/Crates/House/", which cratePath trims to
        // "/Crates/House" for the lookup. For "/Crates/House" it is "/Crates/", the root's own
        // path, and the root already at hand is used. A parent that does not exist is an error; it
        // is not made on the way.
        const QString parentPath = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
        const FolderPtr parent = parentPath == root->path() ? root : crates.folderForPath(cratePath(parentPath));
        if (!parent)
            return fail(QStringLiteral("no crate %1 to put %2 in").arg(cratePath(parentPath), path));
        // The provider is moved into the parent first, although addFolder is given the full path.
        crates.cd(parent);
        const FolderPtr made = crates.addFolder(path);
        if (!made)
            return fail(QStringLiteral("the crate %1 cannot be made").arg(path));
        out << made->path() << "\n";
        return 0;
    }
    // Without a name the whole tree is printed straight from the database, and the provider is not
    // needed.
    if (action == QLatin1String("list") && !crate && path.isEmpty()) {
        const QSharedPointer<DatabaseEngine> engine = library.createEngine();
        if (!engine)
            return 1;
        out << root->path() << "\n";
        printTree(*engine, out, root->id(), 1);
        return 0;
    }
    // The root is treated like an unknown crate, so the steps below cannot add songs to it or
    // remove it.
    if (!crate || crate->id() == root->id())
        return fail(QStringLiteral("no crate %1").arg(path));
    crates.cd(crate);

    if (action == QLatin1String("add")) {
        // The count is taken before and after, so the message tells how many songs the crate
        // gained and not how many files were named.
        const int before = crates.songsCount();
        crates.addSongs(songsForFiles(args.mid(1)));
        out << "added " << crates.songsCount() - before << " songs to " << crate->path() << "\n";
        return 0;
    }
    if (action == QLatin1String("list")) {
        SongsVector songs;
        if (!crates.fetchAllSongs(songs))
            return 1;
        for (const SongPtr& song : songs)
            out << songLine(*song) << "\n";
        return 0;
    }
    // rm: the question about the songs is answered from the command line.
    bool asked = false;
    // removeFolders asks its question through this signal. The direct connection answers it inside
    // that call, while the locals captured by reference still exist. The answer is 1 to keep the
    // songs, 0 to drop them and -1 when neither flag was given; asked remembers that the question
    // came up at all.
    QObject::connect(watch.data(), &CrateStateWatch::removeFolderDialogCalled, &crates,
                     [&] {
                         asked = true;
                         crates.onRemoveFolderDialogFinished(keep ? 1 : drop ? 0 : -1);
                     },
                     Qt::DirectConnection);
    QVector<FolderPtr> removed;
    // A refusal has two explanations. If the question was asked and no flag answered it, the
    // message names the flags; otherwise the removal itself failed.
    if (!crates.removeFolders({crate}, removed)) {
        if (asked && !keep && !drop)
            return fail(QStringLiteral("%1 lies inside another crate and holds songs: say --keep to leave them in "
                                       "the crates around it or --drop to take them out of those too")
                            .arg(crate->path()));
        return fail(QStringLiteral("the crate %1 cannot be removed").arg(crate->path()));
    }
    out << "removed " << crate->path() << "\n";
    return 0;
}

int runPlaylist(QStringList args, DatabaseController& library, const QString& playlistFolder, QTextStream& out)
{
    const QString action = args.isEmpty() ? QString() : args.takeFirst();
    // An unknown action is refused here along with wrong counts. The code below depends on it:
    // args.first() and args.at(1) are read without another check, and what is left after the other
    // actions is taken to be an export.
    if ((action == QLatin1String("new") && args.size() != 1) || (action == QLatin1String("list") && args.size() > 1) ||
        (action == QLatin1String("import") && args.size() != 1) ||
        (action == QLatin1String("export") && args.size() != 2) ||
        (action != QLatin1String("new") && action != QLatin1String("list") && action != QLatin1String("import") &&
         action != QLatin1String("export")))
        return usage();

    // The provider learns the folder of the playlist files from a property, as in the application,
    // so a small state map with that one property is built for it. It is filled before
    // attachObservers is called, so the path is there when the provider looks at the map.
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> folderProperty;
    map->createProperty(folderProperty, "/Engine/Locations/PlaylistPath", makeStringState(playlistFolder.toUtf8()),
                        true);
    // Without a parent: the tool makes no session playlist.
    PlayListProvider playlists(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), map.get(), &library);
    playlists.attachObservers(map.get());
    const FolderPtr root = playlists.rootFolder();
    if (!root)
        return fail(QStringLiteral("the playlists' root folder cannot be read"));

    if (action == QLatin1String("new")) {
        // The playlist may get another name than the one asked for when that is taken, which is
        // why the path printed below comes from the folder that was made.
        const FolderPtr made = playlists.addUniqueFolder(QStringLiteral("/PlayLists/") + args.first());
        if (!made)
            return fail(QStringLiteral("the playlist %1 cannot be made").arg(args.first()));
        out << made->path() << "\n";
        return 0;
    }
    if (action == QLatin1String("import")) {
        QStringList paths, skipped;
        // The file is read and the target folder made before the playlist is created, so that a
        // failure in either leaves no empty playlist in the library.
        if (!readM3UPlaylist(args.first(), paths, &skipped))
            return fail(QStringLiteral("cannot read the playlist file %1").arg(args.first()));
        for (const QString& entry : skipped)
            std::fprintf(stderr, "not a file, skipped: %s\n", qPrintable(entry));
        // mkpath also succeeds when the folder exists already.
        if (!QDir().mkpath(playlistFolder))
            return fail(QStringLiteral("cannot make the playlist folder %1").arg(playlistFolder));
        // completeBaseName cuts just the last suffix: "Friday.night.m3u" gives the playlist
        // "Friday.night".
        const FolderPtr made =
            playlists.addUniqueFolder(QStringLiteral("/PlayLists/") + QFileInfo(args.first()).completeBaseName());
        if (!made)
            return fail(QStringLiteral("the playlist cannot be made"));
        playlists.cd(made);
        // The number printed next is the playlist's own count, because songsForFiles leaves out
        // entries that are not regular files.
        playlists.addSongs(songsForFiles(paths));
        out << "imported " << playlists.songsCount() << " songs into " << made->path() << " ("
            << playlists.playlistFile(made->name()) << ")\n";
        return 0;
    }
    if (action == QLatin1String("list") && args.isEmpty()) {
        QVector<FolderPtr> children;
        playlists.cd(root);
        if (!playlists.fetchFolders(children))
            return 1;
        for (const FolderPtr& playlist : children) {
            // songsCount answers for the current folder, so the provider is moved into each
            // playlist in turn. The list of children was fetched before and is not affected by the
            // move.
            playlists.cd(playlist);
            out << playlist->path() << "  (" << playlists.songsCount() << " songs)\n";
        }
        return 0;
    }
    // From here on a name is present: a list without one has returned above, and an export has two
    // arguments. The name is taken without the location, as the prefix is put in front in any
    // case.
    const FolderPtr playlist = playlists.folderForPath(QStringLiteral("/PlayLists/") + args.first());
    // An empty name leads to "/PlayLists/" itself, and the root is not a playlist that could be
    // listed or exported.
    if (!playlist || playlist->id() == root->id())
        return fail(QStringLiteral("no playlist %1").arg(args.first()));
    playlists.cd(playlist);
    SongsVector songs;
    if (!playlists.fetchAllSongs(songs))
        return 1;
    if (action == QLatin1String("list")) {
        for (const SongPtr& song : songs)
            out << songLine(*song) << "\n";
        return 0;
    }
    // Writes the songs fetched above to the path the user gave.
    if (!writeM3UPlaylistFile(args.at(1), songs))
        return fail(QStringLiteral("cannot write %1").arg(args.at(1)));
    out << "wrote " << songs.size() << " songs to " << args.at(1) << "\n";
    return 0;
}

// The browser's file list without a view: the listing's rows, nothing shown.
class ListingModel : public SongTableModel
{
public:
    using SongTableModel::SongTableModel;
    // The rows form a flat table, so an item inside it has no columns of its own.
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : MediaItem::SongColumnCount;
    }
    // No cell is ever displayed: runSongs takes its songs from the songsArrived signal and not
    // from the model's cells.
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
};

// A name's position is the column number given to the model's sort setting, and songsForFiles uses
// the same numbers for tag fields. The order must not change, and there must be a name for each of
// the SongColumnCount columns, since columnOf reads that many entries.
const char* const kColumnNames[] = {"artist", "title",   "album",   "track", "bpm",     "key",  "genre",  "length",
                                    "custom1", "custom2", "custom3", "type",  "bitrate", "year", "label", "filename"};

// The column of a name of kColumnNames; -1 for none.
int columnOf(const QString& name)
{
    // The comparison is exact, capitals included. Main reports -1 as a bad option value, while
    // runSongs takes -1 to mean that no order was asked for.
    for (int column = 0; column < MediaItem::SongColumnCount; ++column)
        if (name == QLatin1String(kColumnNames[column]))
            return column;
    return -1;
}

// Lists a crate, playlist or database folder through the browser's chunked
// background fetch and prints each chunk as it arrives.
int runSongs(const QString& path, int sortColumn, DatabaseController& library, QTextStream& out)
{
    // The prefix of the path selects the provider, and its closing slash is part of it: "/Crates/"
    // lists the root, "/Crates" is refused.
    std::unique_ptr<IDataProvider> location;
    if (path.startsWith(QStringLiteral("/Crates/")))
        location.reset(new CrateProvider(QSharedPointer<CrateStateWatch>(new CrateStateWatch), &library));
    else if (path.startsWith(QStringLiteral("/PlayLists/")))
        location.reset(new PlayListProvider(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), nullptr,
                                            &library));
    else if (path.startsWith(QStringLiteral("/Database/")))
        location.reset(new DBDataProvider(&library));
    else
        return fail(QStringLiteral("%1 is no crate, playlist or database folder").arg(path));
    const FolderPtr target = location->folderForPath(path);
    if (!target) {
        std::fprintf(stderr, "no folder %s in the library\n", qPrintable(path));
        return 1;
    }
    // Done before the clone is taken for the model below, so that the clone is made from a
    // provider already standing in the wanted folder.
    location->cd(target);

    // The browser's busy counter, which every chunk holds while it exists.
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    // The map and the property are declared before the model and therefore outlive it and the
    // chunks it holds.
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> busy;
    map->createProperty(busy, "/Engine/Browser/Busy",
                        makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        true);
    ListingModel model(busy);
    QEventLoop loop;
    // Each chunk is printed and flushed on arrival, so a long listing appears piece by piece. The
    // loop is left at the chunk after which the model reports that it is no longer fetching.
    QObject::connect(&model, &SongTableModel::songsArrived, [&](const SongsVector& songs) {
        for (const SongPtr& song : songs)
            out << songLine(*song) << "\n";
        out.flush();
        if (!model.isFetching())
            loop.quit();
    });
    model.setDataProvider(location->clone());
    if (sortColumn >= 0) {
        // The sort setting belongs to the kind of location, known from the provider.
        model.setSortSetting(sortColumn, Qt::DescendingOrder);
        model.updateDataProvider();
    }
    // The loop is left from the songsArrived handler alone, so entering it without a running fetch
    // could wait for ever.
    if (!model.isFetching())
        return fail(QStringLiteral("the folder %1 cannot be listed").arg(path));
    loop.exec();
    return 0;
}

// The root rows of the file-system location, then, with watch, every drive
// the monitor announces, until the process is interrupted.
int runDrives(const QStringList& args, QTextStream& out)
{
    // The comparison is with the whole list, so --watch together with anything else is refused
    // too.
    const bool watch = args == QStringList(QStringLiteral("--watch"));
    if (!args.isEmpty() && !watch)
        return usage();
    QSharedPointer<FSStateWatch> fsWatch(new FSStateWatch);
    // The provider gets no library, which lets main run this command before a database is opened.
    FSDataProvider files(mediaFileNamePatterns(), fsWatch, nullptr);
    files.cd(files.rootFolder());
    QVector<FolderPtr> drives;
    files.fetchFolders(drives);
    // The rows are printed once the searches the watch knows of have ended.
    fsWatch->waitForSearches();
    for (const FolderPtr& drive : drives)
        out << drive->name() << "  (" << drive->path() << ")\n";
    if (!watch)
        return 0;
    // The event loop below normally runs until the process is interrupted, and text still in the
    // stream's buffer would then be lost.
    out.flush();
    DeviceMonitor* monitor = DeviceMonitor::instance();
    // A drive's news passes from the monitor through refreshFS to the watch's dataUpdated signal,
    // which prints it. Both connections are made before the monitor starts, so that an early
    // announcement is not missed.
    QObject::connect(monitor, &DeviceMonitor::deviceStatusChanged, fsWatch.data(), &FSStateWatch::refreshFS);
    QObject::connect(fsWatch.data(), &DataProviderStateWatch::dataUpdated,
                     [&out](DeviceMonitor::eStatus status, const QString& path) {
                         // The same signal carries other kinds of news, such as SourceChanged,
                         // which say nothing about a drive.
                         if (status != DeviceMonitor::DevicePlugged && status != DeviceMonitor::DeviceUnplugged)
                             return;
                         // The location's prefix is cut off for the name: "/FileSystem//media/usb"
                         // is shown as "/media/usb".
                         out << (status == DeviceMonitor::DevicePlugged ? "plugged  " : "pulled   ")
                             << path.mid(QStringLiteral("/FileSystem/").size()) << "  (" << path << ")\n";
                         out.flush();
                     });
    if (!monitor->start())
        return fail(QStringLiteral("cannot watch the drives"));
    return QCoreApplication::exec();
}

// A folder's sub-folders and audio files, page by page, as the file-system
// location lists them (and stores them in the library).
int runFiles(const QString& directory, DatabaseController& library, QTextStream& out)
{
    QSharedPointer<FSStateWatch> watch(new FSStateWatch);
    FSDataProvider files(mediaFileNamePatterns(), watch, &library);
    // The location's prefix is followed by an absolute path, so /home/dj is looked up as
    // "/FileSystem//home/dj". A folder that was not found is recognised by its empty path.
    const FolderPtr folder =
        files.folderForPath(QStringLiteral("/FileSystem/") + QFileInfo(directory).absoluteFilePath());
    if (folder->path().isEmpty())
        return fail(QStringLiteral("no folder %1").arg(directory));
    files.cd(folder);
    QVector<FolderPtr> folders;
    files.fetchFolders(folders);
    // hasChildren is read below, so the searches have to be over before the folders are printed.
    watch->waitForSearches();
    for (const FolderPtr& child : folders)
        out << child->path() << "/" << (child->hasChildren() ? "  (has folders)" : "") << "\n";
    int count = 0;
    SongsVector page;
    SongPtr last;
    // The last song of a page is the start mark for the next one; the null song asks for the first
    // page. 600 files thus come as pages of 256, 256 and 88. A true result has to come with a
    // filled page, because page.last() is read without a check.
    while (files.fetchSongs(page, last, 256)) {
        for (const SongPtr& song : page)
            out << songLine(*song) << "\n";
        count += page.size();
        last = page.last();
    }
    out << folders.size() << " folders, " << count << " songs\n";
    return 0;
}

// Reads an iTunes library on its thread and waits for the end of the read.
int runITunes(const QString& location, QTextStream& out)
{
    QString file = location;
    // Of a folder, the library file inside it is taken. If there is none the name is empty, the
    // reader still runs and reports its state, and the last message falls back to the location as
    // typed.
    if (QFileInfo(location).isDir())
        file = iTunesStateWatch::libraryFileIn(location);
    iTunesLibraryReader reader(file, vyr::ref_ptr<Property>());
    QEventLoop loop;
    // The read ends on another thread. As the connection is queued and made before the start, a
    // read that is over before exec() still ends the loop.
    QObject::connect(&reader, &iTunesLibraryReader::finishedReadingLibrary, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    reader.startReading();
    loop.exec();
    // Indexed by the reader's state, so the texts must stay in the order of the State enum and
    // cover all seven values.
    static const char* const states[] = {"idle", "reading", "done", "corrupt", "no library file", "stopped",
                                         "out of memory"};
    QVector<FolderPtr> playlists;
    reader.fetchPlaylistFolders(playlists);
    for (const FolderPtr& playlist : playlists) {
        SongsVector songs;
        // A null start song together with the largest count asks for the whole playlist in one
        // call.
        reader.fetchPlaylistSongs(songs, playlist->name(), SongPtr(), std::numeric_limits<int>::max());
        out << playlist->path() << "  (" << songs.size() << " tracks)\n";
        for (const SongPtr& song : songs)
            out << "  " << songLine(*song) << "\n";
    }
    // The listing goes out before the summary on stderr, so that the two appear in this order on a
    // terminal.
    out.flush();
    const int state = static_cast<int>(reader.state());
    std::fprintf(stderr, "%s: %s, %d playlists\n", qPrintable(file.isEmpty() ? location : file), states[state],
                 static_cast<int>(playlists.size()));
    // Done alone counts as success; a corrupt, absent or stopped read gives 1, even if playlists
    // were printed.
    return reader.state() == iTunesLibraryReader::Done ? 0 : 1;
}

// The missing-file questions on the terminal: the search itself is asked
// for, so the first question answers itself; each file found is offered.
class TerminalMissingFilesUi : public MissingFilesUi
{
public:
    // The answer is given inside the call, before it returns, so the search goes on without
    // waiting for a user.
    bool ask(std::function<void(int)> answered) override
    {
        answered(Autoscan);
        return true;
    }
    bool offerFile(const QString& foundPath, const QString& fileName, std::function<void(int)> answered) override
    {
        std::printf("Found: %s. Use this file for %s? [y/N] ", qPrintable(foundPath), qPrintable(fileName));
        // The question has no newline at its end, so it must be flushed to be seen before the
        // input is awaited.
        std::fflush(stdout);
        char line[64] = {};
        // Just a line starting with y or Y accepts the file. An empty line or the end of the input
        // counts as no, so a run without a terminal replaces nothing by accident.
        const bool yes = std::fgets(line, sizeof line, stdin) && (line[0] == 'y' || line[0] == 'Y');
        answered(yes ? 1 : 0);
        return true;
    }
    void tellNotFound(const QString& fileName) override { std::printf("Cannot find %s.\n", qPrintable(fileName)); }
    // There is no file dialog on a terminal: the callback is dropped and false returned.
    bool pickFile(const QString&, const QStringList&, std::function<void(const QString&)>) override { return false; }
};

// Walks the folders below parent and gathers songs whose files are gone. The two sets are shared
// by the whole recursion: visited keeps a folder from being walked twice, which also ends a cycle,
// and seen keeps a song that lies in several crates from being reported more than once.
void collectMissing(DatabaseEngine& engine, qint64 parent, QSet<QString>& seen, SongsVector& missing,
                    QSet<qint64>& visited)
{
    QVector<FolderPtr> children;
    engine.childFolders(parent, children);
    for (const FolderPtr& folder : children) {
        if (visited.contains(folder->id()))
            continue;
        visited.insert(folder->id());
        SongsVector songs;
        engine.fetchAllSongs(folder, songs);
        // A path enters seen once it is found missing, so a file that exists is looked for again
        // in each folder that lists it. Something other than a regular file under that path counts
        // as missing.
        for (const SongPtr& song : songs)
            if (!seen.contains(song->path()) && !QFileInfo(song->path()).isFile()) {
                seen.insert(song->path());
                missing << song;
            }
        collectMissing(engine, folder->id(), seen, missing, visited);
    }
}

int runMissing(QStringList args, DatabaseController& library, QTextStream& out)
{
    // Once the flag is taken out, the remaining arguments are the folders to search. Without the
    // flag they have no meaning and are refused.
    const bool search = args.removeAll(QStringLiteral("--search")) > 0;
    if (!search && !args.isEmpty())
        return usage();
    SongsVector missing;
    {
        // The engine lives in this block alone, so it is released before the search starts working
        // on the same library.
        const QSharedPointer<DatabaseEngine> engine = library.createEngine();
        if (!engine)
            return 1;
        QSet<QString> seen;
        QSet<qint64> visited;
        collectMissing(*engine, 0, seen, missing, visited);
    }
    for (const SongPtr& song : missing)
        out << songLine(*song) << "\n";
    // From here on text is written with printf, past this stream. Without the flush the listing
    // could come out after the questions.
    out.flush();
    // Without --search the command just reports, and missing songs do not change its exit status.
    if (!search || missing.isEmpty())
        return 0;

    TerminalMissingFilesUi ui;
    // The finder is given the address of this list and of the terminal questions, so both are
    // declared before it and outlive it.
    const QStringList patterns = mediaFileNamePatterns();
    MissingFilesSearch finder(&ui, &library, &patterns, vyr::ref_ptr<Property>());
    SearchScope scope;
    // Folders named on the command line replace the default roots; those are used when none is
    // given.
    for (const QString& dir : args)
        scope.roots << QFileInfo(dir).absoluteFilePath();
    if (scope.roots.isEmpty())
        scope.roots = defaultSearchRoots();
    finder.setSearchScope(scope);
    int replaced = 0;
    // Connected before the songs are handed over, so that a file found at once is counted too.
    QObject::connect(&finder, &MissingFilesSearch::fileFound,
                     [&](const QString&, const QString& oldPath, const QString& newPath) {
                         ++replaced;
                         std::printf("%s -> %s\n", qPrintable(oldPath), qPrintable(newPath));
                     });
    finder.reportMissingSongs(missing);
    QTimer waker; // looks at the searches while nothing arrives
    waker.start(50);
    // WaitForMoreEvents blocks until something happens. The 50 ms timer guarantees that the
    // condition is looked at again, even when the last search ends without an event of its own.
    while (finder.activeSearches() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // their last word
    std::printf("%d of %d songs found again\n", replaced, static_cast<int>(missing.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before everything else, because the event loops, timers and queued connections of the
    // commands need an application object.
    QCoreApplication app(argc, argv);
    librarytool::setUp();

    QStringList args = app.arguments().mid(1);
    QString folder;
    QString playlistFolder;
    int limit = 100;
    int sortColumn = -1;
    // Options are taken from the front up to the first word without "--", the command. Those
    // behind it, such as --keep, --crate or --watch, stay in args for the command to read.
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            std::fputs(kScanUsage, stdout);
            return 0;
        }
        // Each option here except --help takes a value. This is checked before the name, so an
        // unknown option at the end of the line is reported as lacking one.
        if (args.isEmpty()) {
            std::fprintf(stderr, "%s needs a value\n%s", qPrintable(option), kUsage);
            return 2;
        }
        const QString value = args.takeFirst();
        // Cleared by a limit that is no number, an unknown sort column or an unknown option; all
        // three end in the same message below.
        bool ok = true;
        if (option == QLatin1String("--db"))
            folder = value;
        else if (option == QLatin1String("--limit"))
            limit = value.toInt(&ok);
        else if (option == QLatin1String("--playlists"))
            playlistFolder = value;
        else if (option == QLatin1String("--sort"))
            ok = (sortColumn = columnOf(value)) >= 0;
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option %s %s\n%s", qPrintable(option), qPrintable(value), kUsage);
            return 2;
        }
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    QTextStream out(stdout);
    // Drives and iTunes libraries are read without the music database, so these two branch off
    // before it is opened.
    if (command == QLatin1String("drives"))
        return runDrives(args, out); // no database needed
    if (command == QLatin1String("itunes"))
        return args.size() == 1 ? runITunes(args.first(), out) : usage();
    const bool known = command == QLatin1String("info") || command == QLatin1String("folders") ||
                       command == QLatin1String("songs") || command == QLatin1String("search") ||
                       command == QLatin1String("crate") || command == QLatin1String("playlist") ||
                       command == QLatin1String("files") || command == QLatin1String("missing") ||
                       isScanCommand(command);
    // The command's name and the simple argument counts are checked before the database is opened.
    // Commands with actions or flags of their own check the rest themselves.
    if (!known || ((command == QLatin1String("songs") || command == QLatin1String("files")) && args.size() != 1) ||
        ((command == QLatin1String("info") || command == QLatin1String("folders")) && !args.isEmpty()))
        return usage();
    if (folder.isEmpty())
        folder = userDataPath(QStringLiteral("Vesklin"));
    // Depends on the folder settled just above: with --db /data and no --playlists it is
    // "/data/Playlists".
    if (playlistFolder.isEmpty())
        playlistFolder = QDir(folder).filePath(QStringLiteral("Playlists"));

    DatabaseController library;
    if (!library.open(folder)) {
        std::fprintf(stderr, "cannot open the library database %s\n",
                     qPrintable(QDir(folder).filePath(databaseFileName)));
        return 1;
    }
    if (command == QLatin1String("files"))
        return runFiles(args.first(), library, out);
    // The scan commands return 2 without a message, which is turned into the usage text here.
    if (isScanCommand(command)) {
        const int result = runScanCommand(command, args, library, out);
        return result == 2 ? usage() : result;
    }
    if (command == QLatin1String("crate"))
        return runCrate(args, library, out);
    if (command == QLatin1String("missing"))
        return runMissing(args, library, out);
    // A relative --playlists folder is resolved against the working directory before it is passed
    // on.
    if (command == QLatin1String("playlist"))
        return runPlaylist(args, library, QFileInfo(playlistFolder).absoluteFilePath(), out);

    if (command == QLatin1String("songs"))
        return runSongs(args.first(), sortColumn, library, out);

    // What remains is info, folders and search, which read through one engine without a provider.
    const QSharedPointer<DatabaseEngine> engine = library.createEngine();
    if (!engine)
        return 1;
    if (command == QLatin1String("info")) {
        const DatabaseEngine::LibraryInfo info = engine->libraryInfo();
        out << "file:      " << library.fileName() << "\n"
            << "version:   " << info.version << "\n"
            << "songs:     " << info.songs << "\n"
            << "folders:   " << info.folders << "\n"
            << "relations: " << info.relations << "\n"
            << "integrity: " << info.integrity << "\n";
        // The exit status tells a script whether the integrity check passed; a result other than
        // "ok" gives 1.
        return info.integrity == QLatin1String("ok") ? 0 : 1;
    }
    if (command == QLatin1String("folders")) {
        // Parent 0 is where the folder tree begins, so all locations are printed.
        printTree(*engine, out, 0, 0);
        return 0;
    }
    // Only search gets this far, since other names were refused or handled above. The words left
    // in args are the search terms, and limit is 100 unless --limit was given.
    SongsVector found;
    if (!engine->searchSongs(args, limit, found))
        return 1;
    for (const SongPtr& song : found)
        out << songLine(*song) << "\n";
    return 0;
}
