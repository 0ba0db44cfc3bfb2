// Shows a crate, playlist or database folder as the browser's file list
// shows it: read in the background, narrowed by search and ignore words
// (over every column) and sorted by a column, one line per row with the
// columns the list shows.
//
//   vesklin-songs [--db DIR] [--search WORDS] [--ignore WORDS] [--sort COLUMN] [--falling] PATH

#include "browser/ZorletAudioDataTableModel.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/DatabaseController.h"
#include "library/LibraryMetaTypes.h"
#include "library/PlayListProvider.h"
#include "library/tools/ToolSetup.h"
#include "state/PathFunctions.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <limits>
#include <memory>

namespace {

const char kUsage[] =
    "usage: vesklin-songs [--db DIR] [--search WORDS] [--ignore WORDS] [--sort COLUMN] [--falling] PATH\n"
    "  lists the crate, playlist or database folder PATH (such as /Crates/House) as the browser's\n"
    "  file list shows it: rows with a song of every search word and of no ignore word (in any\n"
    "  column; * ? [...] are wildcards), sorted by COLUMN (artist, title, ..., filename) rising,\n"
    "  or falling with --falling. --db names the folder of the library database.\n";

// The position is the model's column number, bpm being 4 and filename 15. The loops in main run to
// MediaItem::SongColumnCount, so this list must hold that many names, in the model's order.
const char* const kColumns[] = {"artist", "title",   "album",   "track", "bpm",     "key",  "genre",  "length",
                                "custom1", "custom2", "custom3", "type",  "bitrate", "year", "label", "filename"};

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    librarytool::setUp();

    QStringList args = app.arguments().mid(1);
    QString folder, searchText, ignoreText;
    int sortColumn = -1;
    Qt::SortOrder order = Qt::DescendingOrder; // rising values
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--falling")) {
            // The model's orders run opposite to Qt's names: Ascending here puts the highest
            // values first, so this line and the default above must be changed together.
            order = Qt::AscendingOrder;
            continue;
        }
        if (option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // From here each option needs a value, so one at the end of the line, known or not, gives
        // the usage text.
        if (args.isEmpty())
            return usage();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--db")) {
            folder = value;
        } else if (option == QLatin1String("--search")) {
            searchText = value;
        } else if (option == QLatin1String("--ignore")) {
            ignoreText = value;
        } else if (option == QLatin1String("--sort")) {
            // The match is exact: bpm sets 4, while BPM finds nothing.
            for (int column = 0; column < MediaItem::SongColumnCount; ++column)
                if (value == QLatin1String(kColumns[column]))
                    sortColumn = column;
            if (sortColumn < 0)
                return usage();
        } else {
            return usage();
        }
    }
    // Options must precede the path: the loop stops at the first argument without two dashes, so
    // PATH --falling leaves two arguments and is refused.
    if (args.size() != 1)
        return usage();
    const QString path = args.first();
    if (folder.isEmpty())
        folder = userDataPath(QStringLiteral("Vesklin"));
    DatabaseController library;
    if (!library.open(folder)) {
        std::fprintf(stderr, "cannot open the library database in %s\n", qPrintable(folder));
        return 1;
    }

    // The path's first part chooses the provider. The prefixes include the closing slash, so
    // /Crates/House is accepted but a bare /Crates gives the usage text.
    std::unique_ptr<IDataProvider> location;
    if (path.startsWith(QStringLiteral("/Crates/")))
        location.reset(new CrateProvider(QSharedPointer<CrateStateWatch>(new CrateStateWatch), &library));
    else if (path.startsWith(QStringLiteral("/PlayLists/")))
        location.reset(new PlayListProvider(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), nullptr,
                                            &library));
    else if (path.startsWith(QStringLiteral("/Database/")))
        location.reset(new DBDataProvider(&library));
    else
        return usage();
    const FolderPtr target = location->folderForPath(path);
    if (!target) {
        std::fprintf(stderr, "no folder %s in the library\n", qPrintable(path));
        return 1;
    }
    // Entered before the clone below is made, so that the list reads this folder.
    location->cd(target);

    // The browser's properties, as its control node makes them.
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> busy, search, ignore, reset;
    map->createProperty(busy, "/Engine/Browser/Busy",
                        makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        true);
    map->createProperty(search, "/Engine/Browser/SearchTerm", makeStringState(""), true);
    map->createProperty(ignore, "/Engine/Browser/IgnoreTerm", makeStringState(""), true);
    map->createProperty(reset, "/Engine/Browser/ResetSearch", makeTwoStateState(0, 0, "Off", "ResetSearch"), true);

    ZorletAudioDataTableModel songs({}, map.get());
    QStringList titles;
    for (int column = 0; column < MediaItem::SongColumnCount; ++column) {
        titles << QString::fromLatin1(kColumns[column]).toUpper();
        // Each column is checked, so a search word can match in any of them, also in those not
        // printed.
        songs.checkColumnForSearching(column, true);
    }
    songs.setColumns(titles);
    // Set once the list exists and before it gets a provider, so the terms are in force when the
    // first rows arrive.
    search->translator<StringTranslator>()->setString(searchText);
    ignore->translator<StringTranslator>()->setString(ignoreText);
    QCoreApplication::processEvents(); // the terms reach the list

    // Reading, worker tasks, filtering and sorting are reported separately, so all four must rest;
    // watching the reading alone could print rows before the filter has finished.
    const auto idle = [&] {
        return !songs.isFetching() && songs.workerPool()->pendingCount() == 0 && !songs.isFiltering() &&
               !songs.isSorting();
    };
    QElapsedTimer clock;
    clock.start();
    songs.setDataProvider(location->clone());
    // Sleeps until an event comes instead of spinning, which relies on the end of the work
    // reaching this thread as an event. There is no time limit.
    while (!idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (sortColumn >= 0) {
        // Sorting starts once the rows are complete and can run on in the background, hence the
        // second wait.
        songs.sort(sortColumn, order);
        while (!idle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QTextStream out(stdout);
    for (int row = 0; row < songs.rowCount(); ++row) {
        QStringList cells;
        // Artist, title, bpm, key, length and filename. Empty cells are left out, so a song
        // lacking only bpm and key prints four cells, and a cell's place does not tell its column.
        for (const int column : {0, 1, 4, 5, 7, 15}) {
            const QString text = songs.data(songs.index(row, column)).toString();
            if (!text.isEmpty())
                cells << text;
        }
        out << cells.join(QStringLiteral("  |  ")) << "\n";
    }
    // rowCount() counts the rows left by the search, allRows() those before it. The time runs from
    // just before the provider is handed over to here, sorting and printing included.
    out << songs.rowCount() << " of " << songs.allRows().size() << " songs shown (" << clock.elapsed() << " ms)\n";
    return 0;
}
