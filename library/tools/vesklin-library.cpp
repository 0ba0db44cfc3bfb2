// vesklin-library: looks into the music library's database, the file the
// application keeps its songs, crates and playlists in. Without --db it opens
// the application's own library (the user data folder).
//
//   vesklin-library [--db DIR] info              version, counts, integrity
//   vesklin-library [--db DIR] folders           every folder as a tree
//   vesklin-library [--db DIR] songs PATH        the songs of a folder, in order
//   vesklin-library [--db DIR] [--limit N] search WORDS...

#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/LibraryMetaTypes.h"
#include "state/PathFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const kUsage =
    "usage: vesklin-library [--db DIR] [--limit N] COMMAND\n"
    "  info           the file's version, counts of songs, folders and relations, integrity check\n"
    "  folders        every folder of the crates, playlists and database folders, as a tree\n"
    "  songs PATH     the songs of the folder PATH (such as /Crates/House), in order\n"
    "  search WORDS   songs whose tags or path contain every word (ignoring case), at most N (100)\n"
    "DIR is the folder holding Zorlet.db; by default the application's user data folder.\n";

// The library's debug lines are for developers; warnings still reach the user.
void warningsOnly(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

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

void printTree(DatabaseEngine& engine, QTextStream& out, qint64 parent, int depth)
{
    QVector<FolderPtr> children;
    engine.childFolders(parent, children);
    for (const FolderPtr& folder : children) {
        out << QString(depth * 2, QLatin1Char(' ')) << folder->path() << "  (" << engine.relationCount(folder)
            << " songs)\n";
        if (folder->hasChildren() && folder->id() != parent)
            printTree(engine, out, folder->id(), depth + 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("BRUSEC"));
    QCoreApplication::setApplicationName(QStringLiteral("Vesklin"));
    qInstallMessageHandler(warningsOnly);
    registerLibraryMetaTypes();

    QStringList args = app.arguments().mid(1);
    QString folder;
    int limit = 100;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args.isEmpty()) {
            std::fprintf(stderr, "%s needs a value\n%s", qPrintable(option), kUsage);
            return 2;
        }
        const QString value = args.takeFirst();
        bool ok = true;
        if (option == QLatin1String("--db"))
            folder = value;
        else if (option == QLatin1String("--limit"))
            limit = value.toInt(&ok);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option %s %s\n%s", qPrintable(option), qPrintable(value), kUsage);
            return 2;
        }
    }
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    if ((command == QLatin1String("songs") && args.size() != 1) ||
        ((command == QLatin1String("info") || command == QLatin1String("folders")) && !args.isEmpty()) ||
        (command != QLatin1String("info") && command != QLatin1String("folders") &&
         command != QLatin1String("songs") && command != QLatin1String("search"))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (folder.isEmpty())
        folder = userDataPath(QStringLiteral("Vesklin"));

    DatabaseController library;
    if (!library.open(folder)) {
        std::fprintf(stderr, "cannot open the library database %s\n",
                     qPrintable(QDir(folder).filePath(databaseFileName)));
        return 1;
    }
    const QSharedPointer<DatabaseEngine> engine = library.createEngine();
    if (!engine)
        return 1;
    QTextStream out(stdout);

    if (command == QLatin1String("info")) {
        const DatabaseEngine::LibraryInfo info = engine->libraryInfo();
        out << "file:      " << library.fileName() << "\n"
            << "version:   " << info.version << "\n"
            << "songs:     " << info.songs << "\n"
            << "folders:   " << info.folders << "\n"
            << "relations: " << info.relations << "\n"
            << "integrity: " << info.integrity << "\n";
        return info.integrity == QLatin1String("ok") ? 0 : 1;
    }
    if (command == QLatin1String("folders")) {
        printTree(*engine, out, 0, 0);
        return 0;
    }
    if (command == QLatin1String("songs")) {
        const FolderPtr target = engine->folderByPath(args.first());
        if (!target) {
            std::fprintf(stderr, "no folder %s in the library\n", qPrintable(args.first()));
            return 1;
        }
        SongsVector songs;
        if (!engine->fetchAllSongs(target, songs))
            return 1;
        for (const SongPtr& song : songs)
            out << songLine(*song) << "\n";
        return 0;
    }
    SongsVector found;
    if (!engine->searchSongs(args, limit, found))
        return 1;
    for (const SongPtr& song : found)
        out << songLine(*song) << "\n";
    return 0;
}
