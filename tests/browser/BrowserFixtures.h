/*
 * Builds a browser model over four providers and gives tests the means to compare its rows with
 * what a separate command-line tool reads from a database folder. SetUp first writes crates,
 * playlists and songs through local writer providers, then constructs new providers on the same
 * library, watches and property map and passes them to the model. Fetching runs through the
 * model's worker pool and the song table, so a test starts a fetch, calls settle(), and only then
 * reads rows. The tool functions that return lists report a failed run as a one-entry list holding
 * the message, so a comparison with expected rows shows it.
 */
#pragma once
// What the browser's tests share: a real library with crates (one with a
// sub-crate), playlists and a database folder of generated WAVs, shown by
// the location tree over the real providers; the file-system location is a
// stand-in whose drives follow an injected mount table, so drives can be
// plugged and pulled through the drive monitor.
#include "tests/library/BrowserTestSupport.h"
#include "tests/library/LibraryTestSupport.h"
#include "tests/library/ScanFixtures.h"
#include "tests/library/SpiderTestSupport.h"
#include "browser/ZorletBrowserModel.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "library/DeviceMonitor.h"
#include "library/FSDataProvider.h"
#include "library/FSStateWatch.h"
#include "library/PlayListProvider.h"
#include "tests/support/LogCapture.h"

#include <QAbstractItemModelTester>
#include <QProcess>
#include <QRegularExpression>
#include <QDir>

#include <memory>
#include <mutex>

// "/FileSystem/" with one row per mounted drive of a list the test changes.
class DriveListProvider : public IDataProvider
{
public:
    // One instance is shared by the test, the provider and its clones. The mutex guards both other
    // fields, so a test that changes or reads them while fetches may be running has to hold it.
    struct Drives
    {
        std::mutex mutex;
        QStringList points;
        int listings = 0;   // of the drives, so far
    };

    DriveListProvider(std::shared_ptr<Drives> drives, QSharedPointer<FSStateWatch> watch)
        : m_drives(std::move(drives)), m_watch(std::move(watch)), m_root(new Folder("/FileSystem/"))
    {
        m_root->setName("Files");
        m_root->setHasChildren(true);
        m_current = m_root;
    }

    QString prefix() const override { return QStringLiteral("/FileSystem/"); }
    IDataProvider* clone() const override
    {
        // The copy shares the drive list and the watch but makes its own root folder. It starts at
        // the original's current folder; a later cd() on either leaves the other where it was.
        auto* copy = new DriveListProvider(m_drives, m_watch);
        copy->m_current = m_current;
        return copy;
    }
    DataProviderStateWatch* stateWatch() const override { return m_watch.data(); }
    bool fetchFolders(QVector<FolderPtr>& out) override
    {
        // Only the root has subfolders. Inside a drive, or with no current folder, the result is
        // success with nothing added, not a failure.
        if (!m_current || m_current->path() != prefix())
            return true;
        // Held over the loop and the count, so one listing sees a single state of the mount table
        // and the counter matches the listings made.
        std::lock_guard<std::mutex> lock(m_drives->mutex);
        for (const QString& point : qAsConst(m_drives->points)) {
            // Mount points are given without a closing slash, since it is added here: "D:" becomes
            // the path "/FileSystem/D:/" with the name "D:/".
            FolderPtr drive(new Folder(prefix() + point + "/"));
            drive->setName(point + "/");
            drive->setIconType(2);
            out << drive;
        }
        ++m_drives->listings;
        return true;
    }
    FolderPtr currentFolder() const override { return m_current; }
    FolderPtr folderForPath(const QString& path) override { return FolderPtr(new Folder(path)); }
    bool cd(FolderPtr folder) override
    {
        // The folder is stored without checking that its drive is listed. A null folder is stored
        // too and gives false; after that fetchSongs() fails while fetchFolders() succeeds with no
        // rows.
        m_current = folder;
        return bool(folder);
    }
    FolderPtr rootFolder() const override { return m_root; }
    // One song on each drive.
    bool fetchSongs(SongsVector& out, SongPtr after, int) override
    {
        // A non-null "after" asks for what follows the one song, so nothing is added and paging
        // ends. The limit is ignored, which is why fetchAllSongs() can pass 1.
        if (m_current && m_current->path() != prefix() && !after)
            out << SongPtr(new Song(m_current->path() + "a.mp3"));
        return bool(m_current);
    }
    bool fetchAllSongs(SongsVector& out) override { return fetchSongs(out, SongPtr(), 1); }

private:
    std::shared_ptr<Drives> m_drives;
    QSharedPointer<FSStateWatch> m_watch;
    FolderPtr m_root;
    FolderPtr m_current;
};

// "depth:path" of each line the tool prints, its song counts left out.
inline QStringList toolRows(const QString& database, const QStringList& command, const QStringList& prefixes)
{
    QProcess tool;
    // Errors go straight to the test's own output, which keeps standard output purely the lines
    // parsed below.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(VESKLIN_LIBRARY_TOOL), QStringList({"--db", database}) + command);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {"tool failed"};
    // The path is matched lazily so that the optional count is split off instead of being
    // swallowed by it. Two spaces make one level: "    /Crates/House/Deep  (2 songs)" has four,
    // giving "2:/Crates/House/Deep".
    static const QRegularExpression line(QStringLiteral("^( *)(/.*?)(  \\(\\d+ songs\\))?$"));
    QStringList rows;
    for (const QString& text : QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            return {"unreadable line: " + text};
        // A line is added once for each prefix it starts with, so overlapping prefixes repeat
        // rows, and an empty prefix list yields none.
        for (const QString& prefix : prefixes)
            if (m.captured(2).startsWith(prefix))
                rows << QStringLiteral("%1:%2").arg(m.captured(1).size() / 2).arg(m.captured(2));
    }
    // Sorted as text, so the tool's printing order does not matter; expected lists must be in the
    // same text order, where "10:" comes before "2:".
    rows.sort();
    return rows;
}

// The keys of the songs the library tool lists for a library path, in its
// order (rising by sortColumn when one is named).
inline QStringList toolSongKeys(const QString& database, const QString& path, const QString& sortColumn = QString())
{
    QStringList args{"--db", database};
    if (!sortColumn.isEmpty())
        args << "--sort" << sortColumn;
    QProcess tool;
    tool.start(QStringLiteral(VESKLIN_LIBRARY_TOOL), args << "songs" << path);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {"tool failed: " + QString::fromUtf8(tool.readAllStandardError())};
    QStringList keys;
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        keys << line.section("  |  ", 0, 0);
    return keys;
}

// Runs the library tool on the database folder; its exit code (-1 when it did not end).
inline int runLibraryTool(const QString& database, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(VESKLIN_LIBRARY_TOOL), QStringList({"--db", database}) + arguments);
    // A tool that could not be started also gives -1. One still running after two minutes is
    // killed when the QProcess is destroyed.
    return tool.waitForFinished(120000) ? tool.exitCode() : -1;
}

class BrowserLibraryTest : public LibraryTest
{
protected:
    BrowserLibraryTest() = default;
    // The state map built with other translators (the application's, for key assignments).
    explicit BrowserLibraryTest(vyr::ref_ptr<TranslatorFactory> translators) : properties(std::move(translators)) {}

    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(files.isValid());
        ASSERT_TRUE(QDir(files.path()).mkpath("Playlists"));
        // Both locations lead into the temporary folder before any playlist provider is
        // constructed, keeping the test's playlists out of other folders.
        setText("/Engine/Locations/PlaylistPath", files.path() + "/Playlists");
        setText("/Engine/Locations/DeletedPlaylistPath", files.path() + "/Deleted/");
        sets = QDir::cleanPath(files.path()) + "/Sets";
        ASSERT_TRUE(QDir().mkpath(sets));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(scanfixtures::taggedTone(QStringLiteral("%1/set%2.wav").arg(sets).arg(i),
                                                 scanfixtures::Tags{"Artist", QStringLiteral("Set %1").arg(i)}));

        // Written as in an earlier session, before the shown providers read.
        CrateProvider crateWriter(crateWatch, &library);
        crateWriter.cd(crateWriter.rootFolder());
        const FolderPtr house = crateWriter.addFolder("/Crates/House");
        crateWriter.addFolder("/Crates/Disco");
        // House is made current before the next two calls, so Deep is created and the two songs
        // are added while it is the current folder.
        crateWriter.cd(house);
        crateWriter.addFolder("/Crates/House/Deep");
        crateWriter.addSongs(makeSongs({"/m/h1.mp3", "/m/h2.mp3"}, "/FileSystem/"));
        PlayListProvider playlistWriter(playlistWatch, properties.map.get(), &library);
        playlistWriter.attachObservers(properties.map.get());
        playlistWriter.cd(playlistWriter.rootFolder());
        playlistWriter.cd(playlistWriter.addFolder("/PlayLists/Friday"));
        playlistWriter.addSongs(makeSongs({"/m/f1.mp3"}, "/FileSystem/"));
        // Back to the root, so that Saturday is created beside Friday and not from within it.
        playlistWriter.cd(playlistWriter.rootFolder());
        playlistWriter.addFolder("/PlayLists/Saturday");
        DBDataProvider databaseWriter(&library);
        databaseWriter.cd(databaseWriter.rootFolder());
        databaseWriter.cd(databaseWriter.addFolder("/Database/" + sets));
        SongsVector songs;
        for (int i = 1; i <= 3; ++i)
            songs << SongPtr(new Song("/FileSystem/", QStringLiteral("%1/set%2.wav").arg(sets).arg(i)));
        databaseWriter.addSongs(songs);

        database.reset(new DBDataProvider(&library));
        drives.reset(new DriveListProvider(mountedDrives, fsWatch));
        crates.reset(new CrateProvider(crateWatch, &library));
        playlists.reset(new PlayListProvider(playlistWatch, properties.map.get(), &library));
        playlists->attachObservers(properties.map.get());
        // The model receives bare pointers; the fixture owns the providers and the table and must
        // keep them alive as long as the model.
        model.reset(new ZorletBrowserModel(properties.map.get(),
                                           {database.get(), drives.get(), crates.get(), playlists.get()}, &table,
                                           nullptr, mediaFileNamePatterns()));
    }

    void TearDown() override
    {
        // The tester watches the model, so it goes first. Both are gone before the log is read, so
        // warnings raised during their destruction are checked as well.
        tester.reset();
        model.reset();
        // The tester reports each broken rule of the item models as a warning.
        for (const QString& line : log.of(QtWarningMsg))
            EXPECT_FALSE(line.contains("FAIL")) << line.toStdString();
    }

    void setText(const char* path, const QString& text)
    {
        vyr::ref_ptr<Property> property;
        properties.map->createProperty(property, path, makeStringState(text.toUtf8()), true);
    }

    void attachTester()
    {
        // Warning mode lets the test run on after a broken rule; TearDown turns the logged line
        // into a failure. Tests opt in by calling this once the model exists.
        tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning));
    }

    bool settle()
    {
        // Folder fetches and song fetches end separately, so both must be idle. With nothing
        // started the condition already holds, so start the work before calling.
        return waitUntil([this] { return model->workerPool()->pendingCount() == 0 && !table.isFetching(); });
    }

    // Expands the row and waits for its children.
    QModelIndex expanded(const QModelIndex& row)
    {
        if (model->canFetchMore(row))
            model->fetchMore(row);
        EXPECT_TRUE(settle());
        // This is a plain index, not a persistent one: use it before rows around it are inserted
        // or removed.
        return row;
    }

    QStringList childPaths(const QModelIndex& parent) const
    {
        QStringList paths;
        // Direct children only, in model order. An invalid parent stands for the top level.
        for (int row = 0; row < model->rowCount(parent); ++row)
            paths << model->item(model->index(row, 0, parent))->path();
        return paths;
    }

    QModelIndex child(const QModelIndex& parent, const QString& path) const
    {
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->item(model->index(row, 0, parent))->path() == path)
                return model->index(row, 0, parent);
        // Check the result before using it as a parent: an invalid index would silently select the
        // top-level rows.
        return QModelIndex();
    }

    // A log line of any kind holding the text.
    bool logged(const QString& text) const
    {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            for (const QString& line : log.of(type))
                if (line.contains(text))
                    return true;
        return false;
    }

    int busyValue() const { return properties.busy->translator<IntegerTranslator>()->value(); }

    // Members are destroyed in reverse order, so the log, declared first, still captures messages
    // while the others go. Likewise the model is declared after the providers and table it points
    // to, and the table after the properties it is built from.
    LogCapture log;
    QTemporaryDir files;
    QString sets;
    SpiderProperties properties;
    QSharedPointer<CrateStateWatch> crateWatch{new CrateStateWatch};
    QSharedPointer<PlaylistStateWatch> playlistWatch{new PlaylistStateWatch};
    QSharedPointer<FSStateWatch> fsWatch{new FSStateWatch};
    std::shared_ptr<DriveListProvider::Drives> mountedDrives{new DriveListProvider::Drives};
    std::unique_ptr<DBDataProvider> database;
    std::unique_ptr<DriveListProvider> drives;
    std::unique_ptr<CrateProvider> crates;
    std::unique_ptr<PlayListProvider> playlists;
    TestSongTable table{properties.busy};
    std::unique_ptr<ZorletBrowserModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};
