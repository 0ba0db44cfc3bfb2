// A folder lists in the file list exactly as the library tool lists it,
// unsorted and sorted.
#include "BrowserFixtures.h"
#include "SongTableTestSupport.h"

// Lists one folder in the model and with the library tool, and compares the song keys row by row,
// first unsorted and then by title and by artist. DescendingOrder is used because it gives rising
// values in this model. With 700 songs the listing takes several chunks, so the joins between them
// are compared too.
TEST_F(SongTableTest, AFolderListsAsTheLibraryToolListsIt)
{
    QVector<SongSpec> specs;
    // The factors scatter the values without repeating one: 7919 shares no factor with 1000, and
    // 701 and 997 are primes. No two songs tie, so each sort has just one right order.
    for (int i = 0; i < 700; ++i)
        specs.append({QStringLiteral("/music/tool/%1.mp3").arg((i * 7919) % 1000), QStringLiteral("Artist %1").arg((i * 17) % 701),
                      QStringLiteral("Title %1").arg((i * 31) % 997)});
    const FolderPtr folder = databaseFolder("Tool", songsOf(specs));
    for (const char* sort : {"", "title", "artist"}) {
        const QString name = QString::fromLatin1(sort);
        const int column = name == "title" ? MediaItem::TitleColumn : name == "artist" ? MediaItem::ArtistColumn : -1;
        model->setDataProvider(at(*db, folder));
        // The setting alone does not list again; updateDataProvider() reads the folder anew with
        // it.
        model->setSortSetting(column, Qt::DescendingOrder);
        model->updateDataProvider();
        ASSERT_TRUE(settled());
        QStringList keys;
        for (int row = 0; row < model->rowCount(); ++row)
            keys << model->itemAtRow(row)->path();
        const QStringList expected = toolSongKeys(dir.path(), "/Database/Tool", name);
        EXPECT_EQ(keys.size(), 700);
        EXPECT_EQ(keys, expected) << sort;
    }
}
