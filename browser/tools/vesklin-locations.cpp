// vesklin-locations: the browser's location tree over a music library, in a
// window of its own (expand rows, rename crates and playlists with F2, drop
// files and folders onto the database, crates and playlists, plug and pull
// drives) or printed.
//
//   vesklin-locations [--db DIR] [--playlists DIR]            the window
//   vesklin-locations [--db DIR] [--playlists DIR] --print    the tree, read as a view expanding every row would
//                                                             (the file-system locations one level deep)
//
// Without --db it opens the application's own library (the user data folder).

#include "browser/ZorletBrowserModel.h"
#include "browser/ZorletTreeView.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/DesktopDataProvider.h"
#include "library/DeviceMonitor.h"
#include "library/FSDataProvider.h"
#include "library/LibraryMetaTypes.h"
#include "library/MusicDataProvider.h"
#include "library/PlayListProvider.h"
#include "state/PathFunctions.h"
#include "state/ZorletStateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextStream>
#include <QVBoxLayout>

#include <cstdio>
#include <limits>

namespace {

const char* const kUsage = "usage: vesklin-locations [--db DIR] [--playlists DIR] [--print]\n";

// Waits for the tree's workers (a bound keeps a stuck disk from hanging the tool).
void settle(ZorletBrowserModel& tree)
{
    QElapsedTimer clock;
    clock.start();
    // Events run while waiting, in slices of at most 20 ms, so that what the workers post to this
    // thread arrives; sleeping instead would hold it back. After 60 seconds the call returns
    // silently with work still pending, and the limit counts anew for each call.
    while (tree.workerPool()->pendingCount() > 0 && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Loads a row's children, waits for them, then descends, so that the rows are in the model before
// print() reads it. depthLeft counts the levels still to open, and 0 ends a branch.
void expandAll(ZorletBrowserModel& tree, const QModelIndex& parent, int depthLeft)
{
    if (depthLeft <= 0)
        return;
    if (parent.isValid() && tree.canFetchMore(parent)) {
        tree.fetchMore(parent);
        settle(tree);
    }
    for (int row = 0; row < tree.rowCount(parent); ++row) {
        const QModelIndex child = tree.index(row, 0, parent);
        const QString path = tree.item(child)->path();
        const bool disk = path.startsWith("/FileSystem/") || path.startsWith("/Music/") || path.startsWith("/Desktop/");
        // Reads as (parent.isValid() || !disk) ? depthLeft - 1 : 1. From a start of 64, a top row
        // under /Crates/ passes 63 on, while one under /Music/ gets 1: its own children are
        // loaded, they get 0, and the disk is walked no further.
        expandAll(tree, child, parent.isValid() || !disk ? depthLeft - 1 : 1);
    }
}

// Prints a row before its children, indented two spaces a level (depth 2 gives four). It fetches
// nothing, so rows that expandAll() did not open appear without the children they may have.
void print(ZorletBrowserModel& tree, const QModelIndex& parent, int depth, QTextStream& out)
{
    for (int row = 0; row < tree.rowCount(parent); ++row) {
        const QModelIndex child = tree.index(row, 0, parent);
        out << QString(depth * 2, QLatin1Char(' ')) << tree.data(child).toString() << "  "
            << tree.item(child)->path() << "\n";
        print(tree, child, depth + 1, out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString folder, playlistFolder;
    bool printOnly = false;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // --print stands alone, whereas the folder options need a following value; without one
        // they end in the last branch, where "?" stops the loop and brings up the usage text with
        // exit code 2.
        if (option == "--print")
            printOnly = true;
        else if ((option == "--db" || option == "--playlists") && !args.isEmpty())
            (option == "--db" ? folder : playlistFolder) = args.takeFirst();
        else
            args = QStringList("?");
    }
    if (!args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Qt chooses its platform plugin while QApplication is constructed, so this has to come first.
    // It lets --print run without a display; a platform already set in the environment is kept.
    if (printOnly && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");
    registerLibraryMetaTypes();
    if (folder.isEmpty())
        folder = userDataPath(QStringLiteral("Vesklin"));
    if (playlistFolder.isEmpty())
        playlistFolder = QDir(folder).filePath(QStringLiteral("Playlists"));

    DatabaseController library;
    if (!library.open(folder)) {
        std::fprintf(stderr, "cannot open the library database %s\n", qPrintable(QDir(folder).filePath(databaseFileName)));
        return 1;
    }
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    vyr::ref_ptr<Property> busy, playlists, deleted;
    map->createProperty(busy, "/Engine/Browser/Busy",
                        makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                        true);
    map->createProperty(playlists, "/Engine/Locations/PlaylistPath", makeStringState(playlistFolder.toUtf8()), true);
    map->createProperty(deleted, "/Engine/Locations/DeletedPlaylistPath",
                        makeStringState(QDir(folder).filePath("Deleted Playlists/").toUtf8()), true);

    // The providers share these watches, and main keeps its own references so that it can wait for
    // their searches at the end.
    QSharedPointer<FSStateWatch> fsWatch(new FSStateWatch);
    QSharedPointer<MusicStateWatch> musicWatch(new MusicStateWatch);
    QSharedPointer<MusicStateWatch> desktopWatch(new MusicStateWatch);
    musicWatch->setStateMap(map.get());
    // Each provider is given the library's address, so library is declared before them and
    // destroyed after them.
    DBDataProvider database(&library);
    FSDataProvider files(mediaFileNamePatterns(), fsWatch, &library);
    MusicDataProvider music(mediaFileNamePatterns(), musicWatch, &library);
    DesktopDataProvider desktop(mediaFileNamePatterns(), desktopWatch, &library);
    CrateProvider crates(QSharedPointer<CrateStateWatch>(new CrateStateWatch), &library);
    PlayListProvider lists(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), map.get(), &library);
    lists.attachObservers(map.get());
    DataSpider adder(map, mediaFileNamePatterns(), &library);
    adder.start(5);

    // Declared after the providers and the adder whose addresses it takes, so it is destroyed
    // before them.
    ZorletBrowserModel tree(map.get(), {&database, &files, &music, &desktop, &crates, &lists}, nullptr, &adder,
                            mediaFileNamePatterns());
    // Connected before start(), so that an early drive change is not missed; with fsWatch as
    // receiver the connection ends when the watch is destroyed.
    QObject::connect(DeviceMonitor::instance(), &DeviceMonitor::deviceStatusChanged, fsWatch.data(),
                     &FSStateWatch::refreshFS);
    DeviceMonitor::instance()->start();

    int result = 0;
    if (printOnly) {
        expandAll(tree, QModelIndex(), 64);
        QTextStream out(stdout);
        print(tree, QModelIndex(), 0, out);
    } else {
        // Local to this branch: window and view are gone before the waiting below, and the model,
        // which setModel() does not take over, outlives them.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vesklin locations: %1").arg(library.fileName()));
        auto* layout = new QVBoxLayout(&window);
        auto* view = new ZorletTreeView;
        view->setModel(&tree);
        view->setDragDropMode(QAbstractItemView::DropOnly);
        // Only the edit key opens a name for renaming; a double click does not.
        view->setEditTriggers(QAbstractItemView::EditKeyPressed);
        auto* status = new QLabel(QStringLiteral("Expand rows; F2 renames a crate or playlist; drop files here."));
        layout->addWidget(view);
        layout->addWidget(status);
        QObject::connect(view, &QAbstractItemView::clicked, [&](const QModelIndex& index) {
            tree.setCurrentIndex(index);
            status->setText(tree.item(index) ? tree.item(index)->path() : QString());
        });
        window.resize(480, 640);
        window.show();
        result = app.exec();
    }
    // Workers and searches may still be running when the window closes or printing ends, so they
    // are awaited here while the library and the providers still exist.
    settle(tree);
    fsWatch->waitForSearches();
    musicWatch->waitForSearches();
    desktopWatch->waitForSearches();
    return result;
}
