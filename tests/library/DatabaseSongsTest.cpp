// Songs in the library database: storing, finding, syncing, time stamps,
// clean-up, rollback and search.
#include "LibraryTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "media/SongsTable.h"

#include <random>

// The inner block is what ends the first engine: it goes out of scope without commit(), and a
// second engine then looks for the same rows. Both the song and the folder have to be gone, since
// one transaction covers the two inserts.
TEST_F(LibraryTest, EngineDroppedWithoutCommitLeavesNothing)
{
    {
        auto e = engine();
        EXPECT_TRUE(e->insertSong(makeSong("a.mp3")));
        EXPECT_TRUE(e->insertFolder("/Crates/A", 0));
        // The engine that wrote the row can read it before any commit. Without this check, the -1
        // below could also come from an insert that had stored nothing.
        EXPECT_GT(e->songId("a.mp3"), 0);
    }
    auto e = engine();
    EXPECT_EQ(e->songId("a.mp3"), -1);
    EXPECT_FALSE(e->folderByPath("/Crates/A"));
}

TEST_F(LibraryTest, FailedCommitRollsBackAndReportsFailure)
{
    auto e = engine();
    // Checked only at commit: a relation to a song that has no row.
    ASSERT_TRUE(library.execute("PRAGMA defer_foreign_keys = ON", "defer"));
    EXPECT_TRUE(e->insertSong(makeSong("a.mp3")));
    EXPECT_TRUE(e->insertFolder("/Crates/A", 0));
    // Song 99 has no row. With the check deferred, this insert still succeeds, and the broken
    // reference comes up only when commit() runs; otherwise the ASSERT here would stop the test
    // before it reached the commit.
    ASSERT_TRUE(library.execute(
        "insert into Relations (idFolder, idSong, position, provider) values (1, 99, 1, '/Crates/')", "raw"));
    LogCapture log;
    EXPECT_FALSE(e->commit());
    EXPECT_EQ(log.count("Can't commit changes to database."), 1);
    // The failed engine is dropped before the next is made, so the lookups below run in a new
    // engine and show what the database kept. The song and folder inserts were valid by
    // themselves, yet they go with the bad relation.
    e.reset();
    auto after = engine();
    EXPECT_EQ(after->songId("a.mp3"), -1);
    EXPECT_FALSE(after->folderByPath("/Crates/A"));
}

TEST_F(LibraryTest, DuplicatePathIsRefusedSilentlyAndKeepsStoredTags)
{
    store({"a.mp3"});
    auto e = engine();
    LogCapture log;
    // The second song has the same path and another title. The insert answers false and logs
    // nothing, so a caller learns of a duplicate from the return value alone, and the stored title
    // stays as store() wrote it.
    EXPECT_FALSE(e->insertSong(makeSong("a.mp3", "Other")));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(e->findSong("/Crates/", "a.mp3")->title(), "Title a.mp3");
}

TEST_F(LibraryTest, UpdateStoresTagsAndIgnoresUnknownPaths)
{
    store({"a.mp3"});
    auto e = engine();
    SongPtr song = makeSong("a.mp3");
    // Field n gets the text "un", so field 0 holds "u0" and field 1 holds "u1". As no two fields
    // share a value, a column bound to the wrong field shows up in the read-back loop below.
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        SongsTable::songSetValue(*song, field, QStringLiteral("u%1").arg(field));
    EXPECT_TRUE(e->updateSong(song));
    // An update for a path without a row still returns true and creates no row. True therefore
    // means that the statement ran, not that a song was changed.
    EXPECT_TRUE(e->updateSong(makeSong("missing.mp3", "x")));
    EXPECT_EQ(e->songId("missing.mp3"), -1);
    // The prefix handed to findSong is not part of the stored row. It becomes the provider of the
    // song that is returned, and fullPath() is the two joined: "/PlayLists/" and "a.mp3" give
    // "/PlayLists/a.mp3".
    const SongPtr found = e->findSong("/PlayLists/", "a.mp3");
    ASSERT_TRUE(found);
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        EXPECT_EQ(SongsTable::songGetValue(*found, field), QStringLiteral("u%1").arg(field)) << field;
    EXPECT_EQ(found->provider(), "/PlayLists/");
    EXPECT_EQ(found->fullPath(), "/PlayLists/a.mp3");
    EXPECT_GT(found->id(), 0);
    // Stored as UTC, read back as local time: it is the time of the update.
    EXPECT_LE(qAbs(found->timestamp().secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(found->timestamp().timeSpec(), Qt::LocalTime);
}

TEST_F(LibraryTest, StoredTimesAreReadAsUtcInLocalTime)
{
    store({"a.mp3", "b.mp3"});
    // Both values are written to the database file by raw SQL, because the engine's own calls set
    // the time themselves and could store neither a fixed past time nor a text that is no time at
    // all.
    rawValue(library.fileName(), "update Songs set timestamp = '2024-01-02 03:04:05' where path = 'a.mp3'");
    rawValue(library.fileName(), "update Songs set timestamp = 'yesterday' where path = 'b.mp3'");
    auto e = engine();
    const SongPtr a = e->findSong("/Crates/", "a.mp3");
    ASSERT_TRUE(a);
    // QDateTime compares moments, not clock readings, so the expected UTC value equals the local
    // one in whatever time zone the test runs. That is why the time spec needs a check of its own.
    EXPECT_EQ(a->timestamp(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(a->timestamp().timeSpec(), Qt::LocalTime);
    const SongPtr b = e->findSong("/Crates/", "b.mp3");
    ASSERT_TRUE(b);
    // A time that cannot be parsed does not lose the song: the row is still found, only with an
    // invalid timestamp.
    EXPECT_FALSE(b->timestamp().isValid());
}

TEST_F(LibraryTest, LookupsWithoutRowGiveMinusOneOrNull)
{
    // The two kinds of lookup report a missing row differently: those that return an id give -1,
    // those that return a record give a null pointer. Callers have to test for the one that fits
    // before they use the result.
    auto e = engine();
    EXPECT_EQ(e->songId("none.mp3"), -1);
    EXPECT_FALSE(e->findSong("/Crates/", "none.mp3"));
    EXPECT_FALSE(e->folderByPath("/Crates/None"));
    EXPECT_EQ(e->folderId("/Crates/None"), -1);
    EXPECT_FALSE(e->folderById(12345));
}

TEST_F(LibraryTest, SyncTakesStoredTagsAndStoresNewSongs)
{
    store({"known.mp3"});
    // The title differs from the stored one and the artist is empty, so the checks below can tell
    // that both were overwritten from the row. syncSongs changes the song objects it is given.
    SongPtr known = makeSong("known.mp3", "Own title", "", "/FileSystem/");
    SongPtr fresh = makeSong("fresh.mp3", "Fresh", "Someone", "/FileSystem/");
    {
        auto e = engine();
        e->syncSongs({known, fresh});
        EXPECT_TRUE(e->commit());
    }
    EXPECT_EQ(known->title(), "Title known.mp3");
    EXPECT_EQ(known->artist(), "Artist known.mp3");
    // Only tags are taken over from the row. The song keeps the id -1 and the provider it came
    // with, so a caller that needs the row's id has to look it up.
    EXPECT_EQ(known->id(), -1);
    EXPECT_EQ(known->provider(), "/FileSystem/");
    auto e = engine();
    const SongPtr stored = e->findSong("/Database/", "fresh.mp3");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->artist(), "Someone");
    // The new row has to carry a time, because a null timestamp would exempt it from cleanUpSongs.
    EXPECT_FALSE(stored->timestamp().isNull());
}

// An analysis's copy of a song is taken when the job is queued (its window
// opens then); edits stored through updateEditedSongs while it runs must
// survive its write, which itself brings the tempo and nothing else.
TEST_F(LibraryTest, AnalysisWriteStoresTheTempoAndKeepsEditsMadeSinceItWasQueued)
{
    enum When { Never, BeforeQueueing, WhileRunning };
    struct Case
    {
        const char* name;
        When edit;
        bool editBpm;
        // A "%1" in the title stands for the song's path and is filled in after the write, as the
        // path differs from case to case.
        QString title; // stored afterwards, and carried by the job's song
        QString bpm;
        // This is the expected return value of updateAnalysedSong. When it is true, the job's song
        // must also have been brought up to the stored title and BPM.
        bool tookEdit;
    };
    // The cases differ in who wins the BPM. An edit made while the job runs keeps its 99 over the
    // analysed 120.0; the same edit made before queueing is older than the mark, so 120.0 replaces
    // it. An edit of the title alone leaves the BPM to the analysis, and the title "Edited"
    // survives in each case that has an edit.
    const Case cases[] = {
        {"not edited", Never, false, "Title %1", "120.0", false},
        {"title edited while running", WhileRunning, false, "Edited", "120.0", true},
        {"BPM and title edited while running", WhileRunning, true, "Edited", "99", true},
        {"BPM edited before queueing", BeforeQueueing, true, "Edited", "120.0", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a path of its own, so edits noted for an earlier song cannot count for
        // this one.
        const QString path = QStringLiteral("song%1.mp3").arg(n++);
        const SongPtr row = store({path}).front();
        const auto storeEdit = [&] {
            // The edit carries the row's own artist, so the artist check at the end holds for
            // edited and unedited songs alike.
            SongPtr edited = makeSong(path, "Edited", row->artist());
            edited->setBpm(c.editBpm ? QStringLiteral("99") : QString());
            auto e = engine();
            e->updateEditedSongs({edited});
            EXPECT_TRUE(e->commit());
        };
        // Another job's window is open throughout, as in a busy library, so
        // an edit before queueing is noted too and only the mark tells.
        TagReadingWindow other(library);
        if (c.edit == BeforeQueueing)
            storeEdit();
        // The window is opened before the copy is read, and the order matters. If the copy were
        // read first, an edit stored between the two steps would be missing from the copy and also
        // lie before the mark, so nothing would reveal it.
        auto job = std::make_unique<TagReadingWindow>(library);
        SongPtr copy = engine()->findSong("/Database/", path);
        ASSERT_TRUE(copy);
        copy->setTitle("Stale copy"); // never stored by the analysis
        if (c.edit == WhileRunning)
            storeEdit();
        // The tempo is set only after the edit has been stored, as with an analysis that finishes
        // late. At this point the copy holds a stale title and a BPM that may have been overtaken.
        copy->setBpm("120.0");
        {
            auto e = engine();
            // The mark tells updateAnalysedSong which edits are newer than the job. In the case
            // edited before queueing the answer must be false although that edit was noted as
            // well, thanks to the other open window.
            EXPECT_EQ(e->updateAnalysedSong(copy, job->mark()), c.tookEdit);
            EXPECT_TRUE(e->commit());
        }
        const QString title = c.title.contains('%') ? c.title.arg(path) : c.title;
        const SongPtr stored = engine()->findSong("/Database/", path);
        EXPECT_EQ(stored->title(), title);
        EXPECT_EQ(stored->artist(), row->artist());
        EXPECT_EQ(stored->bpm(), c.bpm);
        if (c.tookEdit) {
            EXPECT_EQ(copy->title(), title);
            EXPECT_EQ(copy->bpm(), c.bpm);
        }
    }
}

TEST_F(LibraryTest, CleanUpDeletesOnlyOldSongsWithoutFolder)
{
    struct Case
    {
        const char* path;
        const char* timestamp; // SQL expression
        bool inFolder;
        bool kept;
    };
    // A row goes only if it has a time, the time is old enough and no folder holds the song. One
    // day is still too young and three days are old enough, so the limit lies between them;
    // "held.mp3" has the same age as the deleted row and stays because of its relation.
    const Case cases[] = {
        {"null.mp3", "null", false, true},
        {"oneday.mp3", "datetime('now', '-1 day')", false, true},
        {"threedays.mp3", "datetime('now', '-3 days')", false, false},
        {"held.mp3", "datetime('now', '-3 days')", true, true},
    };
    QStringList paths;
    for (const Case& c : cases)
        paths << c.path;
    const SongsVector songs = store(paths);
    const FolderPtr folder = addFolder("/Crates/Keep");
    // The index ties three lists together: cases, paths and the songs that store() returns for
    // them. A new case also needs the bound of this loop raised, or its row keeps the time it was
    // stored with.
    for (int i = 0; i < 4; ++i) {
        // The timestamp is put into the statement as SQL and not bound as a value, so that SQLite
        // evaluates datetime(...) and null. A bound value would be stored as plain text.
        ASSERT_TRUE(library.execute(QStringLiteral("update Songs set timestamp = %1 where idSong = %2")
                                        .arg(cases[i].timestamp)
                                        .arg(songs[i]->id()),
                                    "age"));
        if (cases[i].inFolder) {
            auto e = engine();
            // The relation is committed by its own engine before the next case changes the table,
            // and well before the engine that cleans up is made.
            EXPECT_TRUE(e->addRelation(folder->id(), songs[i], 1));
            EXPECT_TRUE(e->commit());
        }
    }
    auto e = engine();
    LogCapture log;
    EXPECT_TRUE(e->cleanUpSongs());
    // Of the four rows only "threedays.mp3" meets all the conditions, hence the count of 1 in the
    // message.
    EXPECT_EQ(log.count("DatabaseEngine::cleanUpSongs(). Affected 1 songs(s)"), 1);
    for (const Case& c : cases)
        EXPECT_EQ(e->songId(c.path) > 0, c.kept) << c.path;
    EXPECT_TRUE(e->cleanUpSongs());
    EXPECT_EQ(log.lines().size(), 1); // nothing deleted, nothing written
}

TEST_F(LibraryTest, NullTimestampExemptsFromCleanUp)
{
    const SongsVector songs = store({"a.mp3", "b.mp3"});
    // Both songs are made five days old, well past the limit, so the only thing that can save
    // "a.mp3" below is the null timestamp.
    ASSERT_TRUE(library.execute("update Songs set timestamp = datetime('now', '-5 days')", "age"));
    auto e = engine();
    // True clears the time, which takes the song out of the clean-up. False, further down, gives
    // it a time again, so that it can age like other songs.
    EXPECT_TRUE(e->setSongsTimestamp({songs[0]}, true));
    EXPECT_TRUE(e->cleanUpSongs());
    EXPECT_GT(e->songId("a.mp3"), 0);
    EXPECT_EQ(e->songId("b.mp3"), -1);
    EXPECT_TRUE(e->findSong("/Crates/", "a.mp3")->timestamp().isNull());
    EXPECT_TRUE(e->setSongsTimestamp({songs[0]}, false));
    EXPECT_FALSE(e->findSong("/Crates/", "a.mp3")->timestamp().isNull());
}

TEST_F(LibraryTest, HostileTextsRoundTripAndSearchLiterally)
{
    const QStringList texts = {"It's \"quoted\"", "'; drop table Songs; --", "100% pure", "a_b", "back\\slash",
                               QString::fromUtf8("Ümlaut 東京")};
    SongsVector songs;
    // Each text is used as path, title and artist at once. That tests it in three columns, and a
    // search that matches all three must still return the song only once.
    for (int i = 0; i < texts.size(); ++i)
        songs << makeSong(texts[i] + QStringLiteral(".mp3"), texts[i], texts[i]);
    // Decoys that an unescaped % or _ would match.
    songs << makeSong("100 pure.mp3", "100 pure") << makeSong("axb.mp3", "axb");
    {
        auto e = engine();
        e->insertSongs(songs);
        EXPECT_TRUE(e->commit());
    }
    auto e = engine();
    // Six texts and two decoys make eight rows. A text that had ended its SQL string early would
    // show here as a missing song or a missing table.
    EXPECT_EQ(e->libraryInfo().songs, songs.size());
    for (const QString& text : texts) {
        const SongPtr found = e->findSong("/Crates/", text + ".mp3");
        ASSERT_TRUE(found) << text.toStdString();
        EXPECT_EQ(found->title(), text);
        EXPECT_EQ(found->artist(), text);
        SongsVector hits;
        ASSERT_TRUE(e->searchSongs({text}, -1, hits));
        ASSERT_EQ(hits.size(), 1) << text.toStdString();
        EXPECT_EQ(hits[0]->path(), text + ".mp3");
    }
    SongsVector percent;
    // A lone % has to be looked up as a character, and only "100% pure" contains one. Taken as a
    // wildcard it would match all eight songs.
    ASSERT_TRUE(e->searchSongs({"%"}, -1, percent));
    EXPECT_EQ(percent.size(), 1);
}

TEST_F(LibraryTest, SearchNeedsEveryWordInSomeFieldIgnoringCase)
{
    SongsVector songs = {makeSong("/m/house/one.mp3", "Deep Night", "Alpha"),
                         makeSong("/m/techno/two.mp3", "Night Drive", "Beta"),
                         makeSong("/m/house/three.mp3", "Morning", "Gamma")};
    songs[2]->setKey("Am");
    songs[2]->setCustom2("warmup");
    {
        auto e = engine();
        e->insertSongs(songs);
        EXPECT_TRUE(e->commit());
    }
    struct Case
    {
        QStringList words;
        int limit;
        QStringList titles; // in order: artist, title, path
    };
    // Each word may match in a different field, but all words must match the same song: "NIGHT" is
    // in the titles of the first two songs and "house" in the paths of the first and third, which
    // leaves "Deep Night". A limit of -1 means no limit, while 0 returns nothing and still
    // succeeds. Blank words are skipped, so a search with only blank words lists every song.
    const Case cases[] = {
        {{"night"}, -1, {"Deep Night", "Night Drive"}},
        {{"NIGHT", "house"}, -1, {"Deep Night"}},
        {{"warmup", "am"}, -1, {"Morning"}},
        {{"night"}, 1, {"Deep Night"}},
        {{"night"}, 0, {}},
        {{"  ", ""}, -1, {"Deep Night", "Night Drive", "Morning"}},
        {{"drivebeta"}, -1, {}}, // no match across two fields
        {{"missing"}, -1, {}},
    };
    auto e = engine();
    for (const Case& c : cases) {
        SongsVector found;
        ASSERT_TRUE(e->searchSongs(c.words, c.limit, found));
        QStringList titles;
        for (const SongPtr& song : found) {
            titles << song->title();
            // Songs from a search carry the database's prefix, as searchSongs is not given one,
            // unlike findSong.
            EXPECT_EQ(song->provider(), "/Database/");
        }
        EXPECT_EQ(titles, c.titles) << c.words.join(' ').toStdString();
    }
}

TEST_F(LibraryTest, SearchFindsWhatLikeOnEachFieldFound)
{
    // Texts where SQLite's LIKE has its own mind: case folded for ASCII only,
    // wildcards and the escape as literals, a string ending at its first
    // zero, odd UTF-8 (a lone surrogate, bytes no encoder writes), numbers
    // and blobs, null fields.
    const QChar surrogate(ushort(0xD800));
    // The text with a zero inside is built with an explicit length of 5; without it, fromLatin1
    // would stop at the zero and give "ab".
    const QStringList texts = {"Deep House", "DEEP HOUSE", QString::fromUtf8("Ümlaut"), QString::fromUtf8("ümlaut"),
                               QString::fromUtf8("Café"), QString::fromUtf8("CAFÉ"), QString::fromUtf8("東京 Nights"),
                               "100% pure", "a_b", "axb", "back\\slash", "tab\there", "line\nfeed",
                               QString(surrogate) + "x", QString(QChar(ushort(0xFFFD))) + "y",
                               QString::fromLatin1("ab\0cd", 5), ""};
    SongsVector songs;
    // The offsets 3, 7 and 11 spread the 17 texts over the fields, so that one song holds four
    // different ones. Song 0 has the title "Deep House", the artist "ümlaut", the genre "100%
    // pure" and the custom text "tab\there". A word is thus found in several columns of several
    // songs.
    for (int i = 0; i < texts.size(); ++i) {
        SongPtr song = makeSong(QStringLiteral("/m/%1.mp3").arg(i), texts[i], texts[(i + 3) % texts.size()]);
        song->setGenre(texts[(i + 7) % texts.size()]);
        song->setCustom3(texts[(i + 11) % texts.size()]);
        songs << song;
    }
    {
        auto e = engine();
        e->insertSongs(songs);
        ASSERT_TRUE(e->commit());
    }
    // These rows need raw SQL because a song's tags are QStrings, which can hold neither broken
    // UTF-8 bytes nor an integer or a blob.
    for (const char* raw : {"insert into Songs (path, title, artist) values ('/raw/null', null, 'Deep')",
                            "insert into Songs (path, title) values ('/raw/c3', cast(X'C3' as text))",
                            "insert into Songs (path, title) values ('/raw/80', cast(X'80C3A9' as text))",
                            "insert into Songs (path, title) values ('/raw/eda080', cast(X'EDA080' as text))",
                            "insert into Songs (path, title) values ('/raw/number', 1999)",
                            "insert into Songs (path, title) values ('/raw/blob', X'4469736B6F')"})
        rawValue(library.fileName(), QString::fromLatin1(raw));

    // The search as a chain of LIKEs, one for each field and word.
    QStringList columns;
    // The reference search covers every tag field and the path. It takes the columns from
    // SongsTable, so a tag field added there is included by itself.
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        columns << SongsTable::columnName(field);
    columns << QStringLiteral("path");
    const auto likeChain = [&](const QStringList& words, bool& ok) {
        QStringList conditions, patterns;
        for (const QString& word : words) {
            // Blank words add no condition. If all words are blank, there is no where clause and
            // the query lists the whole table.
            if (word.trimmed().isEmpty())
                continue;
            QString escaped = word.trimmed();
            // The backslash has to be escaped first. "100%" becomes "100\%"; if backslashes were
            // doubled last, it would turn into "100\\%", an escaped backslash followed by a live
            // wildcard.
            escaped.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
            patterns << '%' + escaped + '%';
            QStringList anyField;
            for (const QString& column : columns)
                anyField << column + QStringLiteral(" like ? escape '\\'");
            // The columns of one word are joined with "or" and the words with "and": each word
            // must be in some field, not all of them in the same one.
            conditions << '(' + anyField.join(" or ") + ')';
        }
        QStringList paths;
        {
            // The connection and the query live in a block of their own, because
            // QSqlDatabase::removeDatabase must run only after both are destroyed; otherwise Qt
            // warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("like-chain"));
            db.setDatabaseName(library.fileName());
            ok = db.open();
            QSqlQuery query(db);
            // The rows are ordered by id because the two path lists are later compared as a whole,
            // order included.
            ok = ok && query.prepare("select path from Songs"
                                     + (conditions.isEmpty() ? QString() : " where " + conditions.join(" and "))
                                     + " order by idSong");
            // Placeholders are filled by position, so the loops follow the text of the statement:
            // all columns of the first word, then all columns of the next.
            for (const QString& pattern : patterns)
                for (int column = 0; column < columns.size(); ++column)
                    query.addBindValue(pattern);
            ok = ok && query.exec();
            while (ok && query.next())
                paths << query.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("like-chain"));
        return paths;
    };

    // The expected hits are not written down but computed by the LIKE chain for each case. A word
    // can therefore be added here without working out which rows it finds.
    QList<QStringList> cases;
    for (const QString& word : {QStringLiteral("deep"), QStringLiteral("HoUsE"), QString::fromUtf8("ü"),
                                QString::fromUtf8("Ü"), QString::fromUtf8("é"), QString::fromUtf8("É"),
                                QString::fromUtf8("東"), QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("\\"),
                                QStringLiteral("a_b"), QStringLiteral("100% p"), QStringLiteral("ab"),
                                QStringLiteral("cd"), QStringLiteral("b\th"), QStringLiteral("e\nf"), QString(surrogate),
                                QString(QChar(ushort(0xFFFD))), QString::fromLatin1("b\0x", 3),
                                QString::fromLatin1("\0", 1), QStringLiteral("1999"), QStringLiteral("disko"),
                                QStringLiteral(".mp3"), QStringLiteral("/raw/"), QStringLiteral("zebra")})
        cases << QStringList{word};
    cases << QStringList{"deep", "house"} << QStringList{QString::fromUtf8("ü"), "deep"} << QStringList{"  ", ""}
          << QStringList{"house", "zebra"};
    // A word too long for a LIKE pattern fails the search.
    cases << QStringList{QString(50000, 'a')};
    LogCapture log;
    auto e = engine();
    for (const QStringList& words : cases) {
        bool likeOk = false;
        const QStringList expected = likeChain(words, likeOk);
        SongsVector found;
        const bool ok = e->searchSongs(words, -1, found);
        QStringList paths;
        for (const SongPtr& song : found)
            paths << song->path();
        // The label is cut to 40 characters, so that the word of 50,000 letters does not flood a
        // failure message.
        const std::string label = words.join('|').left(40).toStdString();
        // Success is compared as well as the hits: searchSongs has to fail for exactly those words
        // for which the LIKE query fails.
        EXPECT_EQ(ok, likeOk) << label;
        EXPECT_EQ(paths, expected) << label;
        // SQLite's default limit for a LIKE pattern is 50,000 bytes, and the % added at each end
        // brings this one to 50,002. The extra check makes sure that the failing path was really
        // taken and that both searches did not simply succeed.
        if (words.first().size() == 50000) {
            EXPECT_FALSE(ok);
        }
    }
}

TEST_F(LibraryTest, RandomTextsRoundTripAndFindThemselves)
{
    // Texts drawn from characters that SQL and LIKE treat specially.
    const QString alphabet = QString::fromUtf8("ab'\"%_\\;-/ *()[]\t\nÜ東");
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so each run tests
    // the same texts and a failure can be repeated. The plain remainder keeps it so; the results
    // of the standard distributions may differ between libraries.
    std::mt19937 random(38);
    SongsVector songs;
    for (int i = 0; i < 200; ++i) {
        QString text;
        // The length runs from 1 to 12, so an empty text does not occur.
        const int length = 1 + int(random() % 12);
        for (int c = 0; c < length; ++c)
            text += alphabet[int(random() % alphabet.size())];
        // The number is padded to three digits, so song 7 gets a path that starts with "<007>/".
        // The alphabet has no angle brackets, which means that no tag or path of another song can
        // contain that prefix.
        SongPtr song = makeSong(QStringLiteral("<%1>/%2").arg(i, 3, 10, QLatin1Char('0')).arg(text), text, text);
        song->setCustom3(text);
        songs << song;
    }
    {
        auto e = engine();
        e->insertSongs(songs);
        ASSERT_TRUE(e->commit());
    }
    auto e = engine();
    for (const SongPtr& song : songs) {
        const SongPtr found = e->findSong("/Crates/", song->path());
        ASSERT_TRUE(found) << song->path().toStdString();
        EXPECT_EQ(found->title(), song->title());
        EXPECT_EQ(found->custom3(), song->custom3());
        // The path alone is unique: its number in brackets and the text.
        SongsVector hits;
        ASSERT_TRUE(e->searchSongs({song->path()}, -1, hits));
        ASSERT_EQ(hits.size(), 1) << song->path().toStdString();
        EXPECT_EQ(hits[0]->path(), song->path());
    }
}
