// What the library is given while its disk is (nearly) full: the library
// still opens, but the tracks played, the songs of added folders, new
// playlists and the playlist files cannot be stored. The user hears it once
// in the run, with the folder and the reason, instead of a line in the log;
// a playlist file that cannot be written is told as what it is.
#include "LibraryTestSupport.h"
#include "library/CrateProvider.h"
#include "library/DBDataProvider.h"
#include "library/PlayListProvider.h"
#include "state/UserMessages.h"
#include "state/ZorletStateMap.h"
#include "tests/support/FullFilesystem.h"
#include "tests/support/LogCapture.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The playlist folder of the map's location property.
void setPlaylistFolderOf(StateMap& map, const QString& folder)
{
    vyr::ref_ptr<Property> property;
    map.createProperty(property, "/Engine/Locations/PlaylistPath", makeStringState(folder.toUtf8()), true);
}

SongPtr playedOnADeck(const QString& path)
{
    SongPtr song = makeSong(path, "T", "A", "/FileSystem/");
    song->setLength("3:45");
    return song;
}

// One run of the program over the library in libraryFolder, its playlist
// files in playlistFolder: a track plays (into the session playlist), a
// folder is added to the database location and to a crate, a playlist is
// made and filled, a track is dropped on the playlists. Returns what went
// wrong with the stores that should have failed (empty when all did).
std::string useTheLibraryOnce(const QString& libraryFolder, const QString& playlistFolder, bool libraryFull)
{
    std::string out;
    DatabaseController library;
    if (!library.open(libraryFolder))
        return "the library did not open; ";
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new ZorletStateMap(factory.get(), nullptr)};
    setPlaylistFolderOf(*map, playlistFolder);
    QObject browser;
    auto* playlists = new PlayListProvider(QSharedPointer<PlaylistStateWatch>(new PlaylistStateWatch), map.get(),
                                           &library, &browser, [] { return QDate(2026, 12, 10); });
    playlists->attachObservers(map.get());
    playlists->cd(playlists->rootFolder());
    playlists->addSongs({playedOnADeck("/m/played.mp3")});
    playlists->addSong("/FileSystem//m/dropped.mp3");

    DBDataProvider database(&library);
    database.cd(database.rootFolder());
    if (const FolderPtr added = database.addFolder("/Database//m/new"); added && database.cd(added))
        database.addSongs(makeSongs({"/m/new/1.mp3", "/m/new/2.mp3"}, "/FileSystem/"));
    CrateProvider crates(QSharedPointer<CrateStateWatch>(new CrateStateWatch), &library);
    crates.cd(crates.rootFolder());
    if (const FolderPtr crate = crates.addFolder("/Crates/House"); crate && crates.cd(crate))
        crates.addSongs(makeSongs({"/m/new/1.mp3"}, "/FileSystem/"));
    playlists->cd(playlists->rootFolder());
    if (const FolderPtr mix = playlists->addFolder("/PlayLists/Mix"); mix && playlists->cd(mix))
        playlists->addSongs({playedOnADeck("/m/mix.mp3")});

    auto engine = library.createEngine();
    if (!engine)
        return out + "no engine; ";
    const bool played = engine->songId("/m/played.mp3") != -1;
    if (libraryFull && played)
        out += "the played track was stored on the full disk; ";
    if (!libraryFull && !played)
        out += "the played track was not stored; ";
    return out;
}

} // namespace

TEST(LibraryFullDiskTest, WhatCannotBeStoredIsToldOnceWithTheFolderAndWhy)
{
    registerLibraryMetaTypes();
    struct Case
    {
        const char* name;
        long freeBytes;       // left on the small disk
        bool libraryOnIt;     // else only the playlist files are
    };
    for (const Case& c : {Case{"library, 32 KB free", 32 * 1024, true}, Case{"library, 64 KB free", 64 * 1024, true},
                          Case{"playlist files, full", 0, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir disk;
        QTemporaryDir elsewhere;
        const QString libraryFolder = c.libraryOnIt ? disk.path() : elsewhere.path();
        const QString playlistFolder = disk.filePath("Playlists");
        const std::string failed = testsupport::runOnFullFilesystem(
            disk.path().toStdString(),
            [&] {
                // An earlier run: a library with songs, and a playlist file.
                QDir(disk.path()).mkpath("Playlists");
                DatabaseController library;
                library.open(libraryFolder);
                auto e = library.createEngine();
                if (e) {
                    e->insertSongs(makeSongs({"/m/a.mp3", "/m/b.mp3"}));
                    e->commit();
                }
            },
            [&]() -> std::string {
                const bool mounted = testsupport::fullDiskError() == std::strerror(ENOSPC);
                // Without a disk of its own the case meets a file size limit,
                // which every file of the process shares.
                const QString folder = c.libraryOnIt || !mounted ? libraryFolder : playlistFolder;
                const QStringList why = mounted ? QStringList{"the disk is full"}
                                                : QStringList{"the disk is full", "disk I/O error"};
                vyr::takeUserMessages();
                LogCapture log;
                std::string out = useTheLibraryOnce(libraryFolder, playlistFolder, c.libraryOnIt || !mounted);
                if (!c.libraryOnIt && mounted && QFile::exists(playlistFolder + "/Session Playlist 12-10-26.M3U"))
                    out += "a playlist file was written on the full disk; ";
                const QStringList told = vyr::takeUserMessages();
                const auto saysWhy = [&](const QString& text) {
                    return std::any_of(why.begin(), why.end(), [&](const QString& w) { return text.contains(w); });
                };
                if (told.size() != 1 || !told[0].contains(folder) || !saysWhy(told[0]))
                    out += "told: " + told.join('|').toStdString() + "; ";
                // Only a playlist file failed: the message names it, and the
                // library, which kept everything, is not said to lose it.
                const bool onlyPlaylistFiles = !c.libraryOnIt && mounted;
                const QString playlistFile = playlistFolder + "/Session Playlist 12-10-26.M3U";
                if (told.size() == 1
                    && (told[0].contains("The playlist file " + playlistFile + " cannot be written") != onlyPlaylistFiles
                        || told[0].contains("not kept") == onlyPlaylistFiles))
                    out += "told as the wrong failure: " + told[0].toStdString() + "; ";
                return out;
            },
            c.freeBytes,
            // Without a disk of its own, the file size limit that stands in
            // for it is shared by every file: the library opens with its
            // 32 KB shared-memory index and no more, so its log cannot grow
            // past what a nearly full disk would take either.
            32 * 1024);
        EXPECT_EQ(failed, "");
    }
}

// Each kind of store is told once in the run: the library failing after a
// playlist file was told is news, and is told too; the same again is not.
TEST(LibraryFullDiskTest, ThePlaylistFilesAndTheLibraryAreToldApartOnceEach)
{
    QTemporaryDir dir;
    DatabaseController library;
    ASSERT_TRUE(library.open(dir.path()));
    vyr::takeUserMessages();
    const QString playlistFolder = dir.filePath("Playlists");
    ASSERT_TRUE(QDir().mkpath(playlistFolder));
    const QString playlistFile = playlistFolder + "/Mix.M3U";
    using Target = DatabaseController::StoreTarget;
    for (int pass = 0; pass < 2; ++pass) {
        library.tellCannotStore(Target::PlaylistFile, playlistFolder, playlistFile, std::strerror(ENOSPC), true);
        library.tellCannotStore(Target::Library, dir.path(), library.fileName(), "disk I/O error", true);
    }
    const QStringList told = vyr::takeUserMessages();
    ASSERT_EQ(told.size(), 2) << told.join('|').toStdString();
    EXPECT_EQ(told[0], "The playlist file " + playlistFile + " cannot be written: the disk is full. Your library keeps "
                       "the playlist; the playlist files in " + playlistFolder + " are not updated while this lasts.");
    EXPECT_EQ(told[1], "Your library cannot store what it is given in " + dir.path() + ": the disk is full. The tracks "
                       "you play and the songs and playlists you add are not kept while this lasts.");
}
