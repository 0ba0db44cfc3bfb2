/*
 * Runs three long library jobs from the command line: taking a disk folder into the library or a
 * crate, analysing tracks, and reading changed tags again. Each job checks its arguments, builds a
 * browser node outside the application, hands its state map to a DataSpider, and waits in a local
 * event loop until the spider announces finishedQueue. Results come back as signals, and the
 * adding job also observes the node's progress leaves. Signals are connected before the spider
 * starts, and the node and counters are declared outside the spider's block, so that they outlive
 * it.
 */
#include "LibraryScan.h"

#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DataSpider.h"
#include "library/DatabaseController.h"
#include "library/DatabaseEngine.h"
#include "library/FSDataProvider.h"
#include "library/tools/StandaloneBrowserNode.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unistd.h>

// The extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack, so the header has to stay included here. The tool prints
// it directly after its own usage text, hence the same indentation.
const char* const kScanUsage =
    "  add FOLDER [--crate CRATE] adds the audio files of FOLDER and its sub-folders to the library (or to the\n"
    "                            crate), one library folder per disk folder, showing the progress\n"
    "  analyse [--force]         analyses the library's tracks that have no analysis yet (--force: all of them),\n"
    "                            writing their analysis files and storing their tempo\n"
    "  rescan                    reads the tags again of the library's tracks whose files changed\n";

namespace {

// The browser node's properties a spider reports through.
class BrowserProperties
{
public:
    // Declared first because the members below are initialised from it, in declaration order.
    StandaloneBrowserNode node;
    vyr::ref_ptr<StateMap>& map{node.map};
    vyr::ref_ptr<Property> busy{node.leaf("Busy")}, visible{node.leaf("BrowserAddingProgressVisible")},
        progress{node.leaf("BrowserAddingProgress")}, info{node.leaf("BrowserAddingProgressInfo")};
};

// One status line on the terminal, rewritten in place when it is one.
class StatusLine
{
public:
    // On a terminal the text replaces the previous one and gets no newline, so the line stays open
    // until finish(). Elsewhere, such as in a log file, each text becomes a line of its own. The
    // cut to 150 characters limits wrapping, since the carriage return goes back over one terminal
    // row and not over a wrapped text.
    void show(const QString& text)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const QByteArray line = text.left(150).toLocal8Bit();
        if (m_tty)
            std::fprintf(stderr, "\r\033[K%s", line.constData());
        else
            std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
        m_open = m_tty;
    }
    // Ends an open status line so that the next output starts on a fresh row. A second call, or
    // one without a terminal, writes nothing.
    void finish()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_open)
            std::fputs("\n", stderr);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    const bool m_tty = isatty(STDERR_FILENO) != 0;
    bool m_open = false;
};

// Shows the adding progress each time the spider changes its info text.
class AddingProgressPrinter : public Property::Observer
{
public:
    // The references are set before the observer is registered, so a notification that comes at
    // once finds them valid.
    AddingProgressPrinter(BrowserProperties& properties, StatusLine& status)
        : m_properties(properties), m_status(status)
    {
        m_properties.info->addObserver(this);
    }
    // Unregisters here, while the object is still a complete AddingProgressPrinter, and not in the
    // base destructor, when stateChanged could no longer reach this class.
    ~AddingProgressPrinter() override { stopObserving(); }

    // Only the info leaf is observed, so the argument needs no check. A change of the progress
    // value alone prints nothing; the value is picked up at the next change of the text.
    void stateChanged(Property*) override
    {
        const vyr::ref_ptr<Translator> progress = m_properties.progress->translator();
        const ExternalControllerTranslator* value = ExternalControllerTranslator::of(progress.get());
        const vyr::ref_ptr<StringTranslator> info = m_properties.info->translator<StringTranslator>();
        if (!value || !info || info->string().isEmpty())
            return;
        // The value is a fraction rounded to whole percent: 0.426 becomes 42.6, plus 0.5 is 43.1,
        // shown as 43. The info text is inserted last, so a percent sign in a file name is not
        // taken for a placeholder.
        m_status.show(QStringLiteral("%1%  %2").arg(int(value->value() * 100.0f + 0.5f), 3).arg(info->string()));
    }

private:
    BrowserProperties& m_properties;
    StatusLine& m_status;
};

// Gives -1 when no engine can be made.
qint64 librarySongs(DatabaseController& library)
{
    const QSharedPointer<DatabaseEngine> engine = library.createEngine();
    return engine ? engine->libraryInfo().songs : -1;
}

// Every song of the database location, in the order they joined it.
bool librarySongList(DatabaseController& library, SongsVector& songs)
{
    DBDataProvider database(&library);
    if (!database.rootFolder())
        return false;
    database.cd(database.rootFolder());
    return database.fetchAllSongs(songs);
}

// Returns 2 for wrong arguments without printing anything; main then shows the usage text. The
// option may stand before or after the folder, because it is cut out with its value before the
// rest is counted: "Music --crate House" leaves just "Music".
int runAdd(QStringList args, DatabaseController& library, QTextStream& out)
{
    QString crateName;
    const int crateOption = args.indexOf(QStringLiteral("--crate"));
    if (crateOption >= 0) {
        if (crateOption + 1 >= args.size())
            return 2;
        crateName = args.at(crateOption + 1);
        args.erase(args.begin() + crateOption, args.begin() + crateOption + 2);
    }
    if (args.size() != 1)
        return 2;
    const QFileInfo folder(args.first());
    if (!folder.isDir()) {
        std::fprintf(stderr, "no folder %s\n", qPrintable(args.first()));
        return 1;
    }

    QSharedPointer<IDataProvider> location;
    FolderPtr root;
    if (crateName.isEmpty()) {
        location.reset(new DBDataProvider(&library));
        root = location->rootFolder();
    } else {
        location.reset(new CrateProvider(QSharedPointer<CrateStateWatch>(new CrateStateWatch), &library));
        QString path = crateName.startsWith(QStringLiteral("/Crates/")) ? crateName : "/Crates/" + crateName;
        // "/Crates/House//" becomes "/Crates/House". The loop stops at "/Crates/" itself, so that
        // the check below still recognises the root.
        while (path.endsWith(QLatin1Char('/')) && path != QStringLiteral("/Crates/"))
            path.chop(1);
        root = location->folderForPath(path);
        // The crates' root is refused as a target as well: a crate has to be named.
        if (!root || root->path() == QStringLiteral("/Crates/")) {
            // mid(8) drops the eight characters of "/Crates/", leaving the name as the crate
            // command takes it.
            std::fprintf(stderr, "no crate %s (make it with: crate new %s)\n", qPrintable(path),
                         qPrintable(path.mid(8)));
            return 1;
        }
    }
    if (!root) {
        std::fprintf(stderr, "the library's folders cannot be read\n");
        return 1;
    }

    // The number of new songs is the difference between the library's totals before and after the
    // run, not a count of files seen.
    const qint64 before = librarySongs(library);
    BrowserProperties properties;
    StatusLine status;
    // Atomic because the direct connection below runs its lambda on whichever thread emits the
    // signal.
    std::atomic<int> foldersMade{0};
    std::atomic<int> foldersRefused{0};
    {
        // The declaration order matters: the loop goes first, which cuts the connections made with
        // it as context, then the spider, then the printer. The printer is thus still there for
        // whatever the spider reports while it ends.
        AddingProgressPrinter printer(properties, status);
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        QEventLoop loop;
        QObject::connect(&spider, &DataSpider::updateFoldersTree, &loop,
                         [&](const FolderPtr& made) { ++(made ? foldersMade : foldersRefused); },
                         Qt::DirectConnection);
        // An announcement from another thread is queued to this one, so a queue that empties
        // before exec() still ends the loop.
        QObject::connect(&spider, &DataSpider::finishedQueue, &loop, &QEventLoop::quit);
        spider.start(5);
        spider.addFolder(location, root, folder.absoluteFilePath());
        loop.exec();
    }
    status.finish();
    const qint64 after = librarySongs(library);
    out << "added " << after - before << " new songs in " << foldersMade.load() << " folders under " << root->path()
        << " (" << after << " songs in the library)\n";
    if (foldersRefused > 0)
        out << foldersRefused.load() << " folders could not be made\n";
    // One refused folder makes the exit status 1, although the others have been added.
    return foldersRefused > 0 ? 1 : 0;
}

int runAnalyse(const QStringList& args, DatabaseController& library, QTextStream& out)
{
    const bool force = args == QStringList(QStringLiteral("--force"));
    if (!args.isEmpty() && !force)
        return 2;
    SongsVector songs;
    if (!librarySongList(library, songs)) {
        std::fprintf(stderr, "the library's songs cannot be read\n");
        return 1;
    }
    BrowserProperties properties;
    StatusLine status;
    // These need no lock: the lambdas below have the loop as context and an automatic connection,
    // so they run on this thread even when the spider emits from another.
    int done = 0, failed = 0, queued = 0;
    {
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        QEventLoop loop;
        QString current;
        QObject::connect(&spider, &DataSpider::startedZad, &loop, [&](const SongPtr& song) { current = song->path(); });
        // The song in progress is the one after those finished: with 3 done and 1 failed of 10 the
        // line begins "[5/10]". The path comes last so that a percent sign in it is not replaced
        // by a later argument.
        QObject::connect(&spider, qOverload<float>(&DataSpider::zadProgress), &loop, [&](float percent) {
            status.show(QStringLiteral("[%1/%2] %3%  %4").arg(done + failed + 1).arg(queued).arg(int(percent), 3).arg(current));
        });
        QObject::connect(&spider, &DataSpider::arrivedZad, &loop, [&](const SongPtr& song, int result) {
            // Closes the progress line first; otherwise the result would be appended to it on the
            // terminal.
            status.finish();
            if (result == DataSpider::Done) {
                ++done;
                out << QStringLiteral("%1 BPM  ").arg(song->bpm().isEmpty() ? QStringLiteral("   ?") : song->bpm(), 6)
                    << song->path() << "\n";
            } else {
                ++failed;
                out << (result == DataSpider::NotOpened ? "cannot open  " : "failed       ") << song->path() << "\n";
            }
            out.flush();
        });
        QObject::connect(&spider, &DataSpider::finishedQueue, &loop, &QEventLoop::quit);
        // A song the spider does not accept is left out of the total, so the progress counts
        // accepted work.
        for (const SongPtr& song : songs)
            if (spider.createZad(song, force))
                ++queued;
        // Left before the spider is started, since there is no work whose end the loop could wait
        // for.
        if (queued == 0) {
            out << "nothing to analyse\n";
            return 0;
        }
        spider.start(5);
        loop.exec();
    }
    out << done << " songs analysed or up to date, " << failed << " failed\n";
    return failed > 0 ? 1 : 0;
}

int runRescan(const QStringList& args, DatabaseController& library, QTextStream& out)
{
    if (!args.isEmpty())
        return 2;
    SongsVector songs;
    if (!librarySongList(library, songs)) {
        std::fprintf(stderr, "the library's songs cannot be read\n");
        return 1;
    }
    if (songs.isEmpty()) {
        out << "the library holds no songs\n";
        return 0;
    }
    BrowserProperties properties;
    int reread = 0, missing = 0;
    {
        DataSpider spider(properties.map, mediaFileNamePatterns(), &library);
        QEventLoop loop;
        QObject::connect(&spider, &DataSpider::arrivedSong, &loop, [&](const SongPtr& song, int result) {
            if (result == DataSpider::Done) {
                ++reread;
                out << "read again   " << song->path() << "\n";
            } else {
                // Results other than Done are counted together; the text alone tells a file that
                // would not open from the rest.
                ++missing;
                out << (result == DataSpider::NotOpened ? "missing      " : "no path      ") << song->path() << "\n";
            }
            out.flush();
        });
        QObject::connect(&spider, &DataSpider::finishedQueue, &loop, &QEventLoop::quit);
        spider.getMetaInfo(songs, false);
        spider.start(5);
        loop.exec();
    }
    // A song the spider did not announce counts as up to date: of 100 songs with 7 read again and
    // 2 missing, 91 remain.
    out << songs.size() << " songs: " << reread << " read again, " << missing << " missing or unreadable, "
        << songs.size() - reread - missing << " up to date\n";
    // Missing files are reported but do not make the command fail.
    return 0;
}

} // namespace

// Main uses this both to accept a command and to route it here, so the names must match those told
// apart in runScanCommand.
bool isScanCommand(const QString& command)
{
    return command == QLatin1String("add") || command == QLatin1String("analyse") ||
           command == QLatin1String("rescan");
}

int runScanCommand(const QString& command, const QStringList& args, DatabaseController& library, QTextStream& out)
{
    // What the application makes at start: the decoders and the analysis
    // files' store, whose cached tags the library's reader prefers.
    FModSystem decoders;
    PeakFileStore::makeInstance();
    if (command == QLatin1String("add"))
        return runAdd(args, library, out);
    if (command == QLatin1String("analyse"))
        return runAnalyse(args, library, out);
    // Whatever is neither "add" nor "analyse" lands here, so a new name in isScanCommand also
    // needs a branch above.
    return runRescan(args, library, out);
}
