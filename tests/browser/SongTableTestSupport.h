/*
 * Builds songs from short specs, stores them in a database folder or a playlist, and shows them by
 * giving the model a provider cloned from that store and positioned at the folder. Listing,
 * filtering and sorting may still run after the call that starts them, so show() and search() wait
 * through settled() before a test reads rows. Search terms reach the model through properties in
 * the map it is built with.
 */
#pragma once
// The file list's tests: a real library in a temporary folder with a
// database location and playlists, the browser's properties as the browser
// control makes them, and the song table model under a fatal model tester.

#include "browser/ZorletAudioDataTableModel.h"
#include "tests/library/BrowserTestSupport.h"
#include "library/DBDataProvider.h"
#include "library/DataProviderWorkerPool.h"
#include "tests/library/LibraryTestSupport.h"
#include "library/PlayListProvider.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "tests/support/QtPrinters.h"

#include <QAbstractItemModelTester>

#include <memory>
#include <ostream>

// The header titles the controller hands over.
inline QStringList songColumnTitles()
{
    // Order counts: setColumns() gets bare titles, with only their position to tell the columns
    // apart.
    return {"ARTIST", "SONG",  "ALBUM", "TRACK #", "BPM",     "KEY",  "GENRE", "LENGTH",
            "COMMENT", "COMMENT 1", "COMMENT 2", "TYPE", "BITRATE", "YEAR", "LABEL", "FILENAME"};
}

struct SongSpec
{
    QString path;
    QString artist;
    QString title;
    QString length = QString();
    QString track = QString();
};

class SongTableTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Created before the model, which gets the map in its constructor. A derived fixture that
        // adds a property the model observes has to build model and tester anew.
        busy.map->createProperty(searchTerm, "/Engine/Browser/SearchTerm", makeStringState(""), true);
        busy.map->createProperty(ignoreTerm, "/Engine/Browser/IgnoreTerm", makeStringState(""), true);
        busy.map->createProperty(resetTerms, "/Engine/Browser/ResetSearch",
                                 makeTwoStateState(0, 0, "Off", "ResetSearch"), true);
        db.reset(new DBDataProvider(&library));
        playlists.reset(new PlayListProvider(watch, nullptr, &library));
        model.reset(new ZorletAudioDataTableModel({"*.mp3", "*.wav"}, busy.map.get()));
        // Attached before the columns are set, so those changes are checked too. In Fatal mode a
        // broken model rule ends the whole test process.
        tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        model->setColumns(songColumnTitles());
        for (int column = 0; column < MediaItem::SongColumnCount; ++column)
            model->checkColumnForSearching(column, true);
    }

    void TearDown() override
    {
        // The tester goes before the model it watches, and both go while the providers and the
        // property map still exist.
        tester.reset();
        model.reset();
    }

    static SongsVector songsOf(const QVector<SongSpec>& specs)
    {
        SongsVector songs;
        for (const SongSpec& spec : specs) {
            // The prefix ends in a slash and the paths start with one, hence keys with two, such
            // as "/FileSystem//music/e/0001.mp3".
            SongPtr song(new Song(QStringLiteral("/FileSystem/"), spec.path));
            song->setArtist(spec.artist);
            song->setTitle(spec.title);
            song->setLength(spec.length);
            song->setTrack(spec.track);
            songs << song;
        }
        return songs;
    }

    // "/music/<name>/NNNN.mp3" titled "Song N", by Alpha, Bravo, ... Golf in turn.
    static SongsVector numbered(const QString& name, int count)
    {
        // Seven artists repeat: number 8 is "Song 8" by Bravo, at 0008.mp3.
        static const char* const artists[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf"};
        QVector<SongSpec> specs;
        for (int i = 0; i < count; ++i)
            specs.append({QStringLiteral("/music/%1/%2.mp3").arg(name).arg(i, 4, 10, QLatin1Char('0')),
                          QString::fromLatin1(artists[i % 7]), QStringLiteral("Song %1").arg(i)});
        return songsOf(specs);
    }

    // A folder of the database location holding the songs, in order.
    FolderPtr databaseFolder(const QString& name, const SongsVector& songs)
    {
        // addSongs() names no folder and works on the current one, so the provider returns to the
        // root, adds the folder and enters it before storing.
        db->cd(db->rootFolder());
        const FolderPtr folder = db->addFolder("/Database/" + name);
        db->cd(folder);
        db->addSongs(songs);
        return folder;
    }

    // Leaves the shared provider positioned at the new folder.
    FolderPtr playlistFolder(const QString& name, const SongsVector& songs)
    {
        playlists->cd(playlists->rootFolder());
        const FolderPtr folder = playlists->addFolder("/PlayLists/" + name);
        playlists->cd(folder);
        playlists->addSongs(songs);
        return folder;
    }

    // A location click: a fresh provider positioned at the folder.
    static IDataProvider* at(const IDataProvider& provider, const FolderPtr& folder)
    {
        // The caller owns the clone: tests hold it in a unique_ptr or hand it to the model. Moving
        // it leaves the shared provider's position alone.
        IDataProvider* copy = provider.clone();
        copy->cd(folder);
        return copy;
    }

    // Every listing, pass and sort over.
    bool settled()
    {
        // All four must hold in the same check, since one stage can end while another still runs.
        return waitUntil([this] {
            return !model->isFetching() && model->workerPool()->pendingCount() == 0 && !model->isFiltering() &&
                   !model->isSorting();
        });
    }

    bool show(IDataProvider* location)
    {
        model->setDataProvider(location);
        return settled();
    }

    void setText(const vyr::ref_ptr<Property>& property, const QString& text)
    {
        property->translator<StringTranslator>()->setString(text);
    }

    // Types the terms and waits until their rows are shown.
    bool search(const QString& words, const QString& ignore = QString())
    {
        setText(searchTerm, words);
        // Written on each search, so a call without an ignore term clears the previous one.
        setText(ignoreTerm, ignore);
        // Without this turn of the event loop, settled() could find the model still idle and
        // return with the old rows.
        QCoreApplication::processEvents(); // the posted reaction
        return settled();
    }

    QStringList column(int col) const
    {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, col)).toString();
        return texts;
    }
    QStringList titles() const { return column(MediaItem::TitleColumn); }

    // Members are destroyed in reverse order, so the providers go before the watch and the map.
    BusyCounter busy;
    vyr::ref_ptr<Property> searchTerm, ignoreTerm, resetTerms;
    QSharedPointer<PlaylistStateWatch> watch{new PlaylistStateWatch};
    std::unique_ptr<DBDataProvider> db;
    std::unique_ptr<PlayListProvider> playlists;
    std::unique_ptr<ZorletAudioDataTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};
