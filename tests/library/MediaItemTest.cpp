// Browser rows: values per column, identity, children and their marks; and
// the guard that counts long library work in the busy counter.
#include "BrowserTestSupport.h"
#include "library/BusyCounterGuard.h"
#include "library/MediaItem.h"

#include <gtest/gtest.h>

namespace {

FolderPtr folder(const QString& path, bool hasChildren)
{
    FolderPtr f(new Folder(path));
    f->setHasChildren(hasChildren);
    return f;
}

} // namespace

TEST(MediaItemTest, FolderRowsAreFetchedAtOnceOnlyWithoutChildren)
{
    MediaItem withChildren(folder("/Crates/House", true), SongPtr(), nullptr, nullptr);
    MediaItem without(folder("/Crates/Disco", false), SongPtr(), nullptr, nullptr);
    EXPECT_FALSE(withChildren.childrenFetched());
    EXPECT_TRUE(withChildren.hasChildren());
    // A folder known to have no children counts as fetched from the start, so a view has no reason
    // to ask for them.
    EXPECT_TRUE(without.childrenFetched());
    EXPECT_FALSE(without.hasChildren());
    EXPECT_FALSE(withChildren.fetchPending());
    EXPECT_FALSE(withChildren.isPlayed());
    // A folder row has one value, its name. A column beyond it gives an invalid value instead of
    // failing.
    EXPECT_EQ(withChildren.valueCount(), 1);
    EXPECT_EQ(withChildren.value(0).toString(), "House");
    EXPECT_FALSE(withChildren.value(1).isValid());
    EXPECT_EQ(withChildren.path(), "/Crates/House");
    EXPECT_EQ(withChildren.displayName(), "House");
}

TEST(MediaItemTest, SongRowsShowTheSongInTheFileListColumns)
{
    SongPtr song(new Song("/FileSystem/", "C:/Music/a.mp3"));
    song->setArtist("Artist");
    song->setTitle("Title");
    song->setBpm("128");
    song->setLength("3:45");
    song->setCustom3("Third");
    song->setLabel("Label");
    MediaItem row(folder("/FileSystem/C:/Music", false), song, nullptr, nullptr);
    // Built from the song's prefix and its own path; the folder given to the row does not take
    // part.
    EXPECT_EQ(row.path(), "/FileSystem/C:/Music/a.mp3");
    EXPECT_EQ(row.displayName(), "a.mp3");
    EXPECT_FALSE(row.hasChildren());
    ASSERT_EQ(row.valueCount(), MediaItem::SongColumnCount);
    EXPECT_EQ(row.value(MediaItem::ArtistColumn).toString(), "Artist");
    EXPECT_EQ(row.value(MediaItem::TitleColumn).toString(), "Title");
    EXPECT_EQ(row.value(MediaItem::BpmColumn).toString(), "128");
    EXPECT_EQ(row.value(MediaItem::LengthColumn).toString(), "3:45");
    EXPECT_EQ(row.value(MediaItem::Custom3Column).toString(), "Third");
    EXPECT_EQ(row.value(MediaItem::LabelColumn).toString(), "Label");
    EXPECT_EQ(row.value(MediaItem::FileNameColumn).toString(), "a.mp3");
    // Without texts, BPM, length and bitrate stay invalid in a new row and
    // keep an earlier value on a refresh.
    EXPECT_FALSE(row.value(MediaItem::BitrateColumn).isValid());
    song->setBpm(QString());
    song->setTitle("New title");
    // The row holds its own copies of the values, and update() copies them from the song again.
    row.update();
    EXPECT_EQ(row.value(MediaItem::BpmColumn).toString(), "128");
    EXPECT_EQ(row.value(MediaItem::TitleColumn).toString(), "New title");
}

TEST(MediaItemTest, EditsReachTheSongExceptTheFileName)
{
    SongPtr song(new Song("/Database/", "/music/a.mp3"));
    MediaItem row(FolderPtr(), song, nullptr, nullptr);
    row.setData(MediaItem::BpmColumn, QStringLiteral("128.5"));
    EXPECT_EQ(song->bpm(), "128.5");
    EXPECT_EQ(row.value(MediaItem::BpmColumn).toString(), "128.5");
    // The number reaches the song as text, since its tags are strings.
    row.setData(MediaItem::YearColumn, 1999);
    EXPECT_EQ(song->year(), "1999");
    // Only the displayed value changes. Renaming the file is not part of setData(), so the song
    // keeps its path.
    row.setData(MediaItem::FileNameColumn, QStringLiteral("b.mp3"));
    EXPECT_EQ(row.value(MediaItem::FileNameColumn).toString(), "b.mp3");
    EXPECT_EQ(song->path(), "/music/a.mp3");
    // SongColumnCount is one past the last column, so this write must be ignored and must not add
    // a value.
    row.setData(MediaItem::SongColumnCount, QStringLiteral("ignored"));
    EXPECT_EQ(row.valueCount(), MediaItem::SongColumnCount);
}

TEST(MediaItemTest, ChildrenAreUniqueByPathAndTheLastOneTakesTheExpander)
{
    int provider = 0; // only its address matters
    auto* store = reinterpret_cast<IDataProvider*>(&provider);
    MediaItem parent(folder("/Crates/House", true), SongPtr(), store, nullptr);
    auto* deep = new MediaItem(folder("/Crates/House/Deep", false), SongPtr(), nullptr, &parent);
    // The row was built without a provider and took over its parent's.
    EXPECT_EQ(deep->dataProvider(), store);
    EXPECT_TRUE(parent.appendChild(deep));
    // Paths are compared with case, so "deep" and "Deep" are two different children.
    EXPECT_TRUE(parent.appendChild(new MediaItem(folder("/Crates/House/deep", false), SongPtr(), store, &parent)));
    // The same path as the first child, so it is refused even though it is another object.
    EXPECT_FALSE(parent.appendChild(new MediaItem(folder("/Crates/House/Deep", false), SongPtr(), store, &parent)));
    ASSERT_EQ(parent.childCount(), 2);
    EXPECT_EQ(deep->row(), 0);
    EXPECT_EQ(parent.child(1)->row(), 1);
    EXPECT_EQ(parent.child(2), nullptr);

    SongPtr song(new Song("/Crates/", "/a.mp3"));
    MediaItem list(FolderPtr(), SongPtr(), nullptr, nullptr);
    EXPECT_TRUE(list.appendChild(new MediaItem(FolderPtr(), song, nullptr, nullptr)));
    // Song rows are compared by path too: the two Song objects differ, but both name /a.mp3.
    EXPECT_FALSE(list.appendChild(new MediaItem(FolderPtr(), SongPtr(new Song("/Crates/", "/a.mp3")), nullptr, nullptr)));

    QList<MediaItem*> taken;
    // The parent has only rows 0 and 1, so the range runs past the end. It is refused as a whole,
    // and row 1 is not taken either.
    EXPECT_FALSE(parent.removeChildren(1, 2, &taken));
    EXPECT_TRUE(taken.isEmpty());
    // A removed child belongs to the caller, hence the unique_ptr.
    std::unique_ptr<MediaItem> second(parent.removeChild(1));
    ASSERT_TRUE(second);
    EXPECT_TRUE(parent.hasChildren());
    std::unique_ptr<MediaItem> first(parent.removeChild(0));
    EXPECT_EQ(first.get(), deep);
    // The mark goes only with the last child; it was still set after the first removal.
    EXPECT_FALSE(parent.hasChildren());
    EXPECT_EQ(deep->row(), -1); // its parent no longer lists it
}

TEST(BusyCounterGuardTest, NestedGuardsCountAndReturnToTheOldValue)
{
    BusyCounter busy;
    {
        BusyCounterGuard outer(busy.property);
        EXPECT_EQ(busy.value(), 1);
        {
            BusyCounterGuard inner(busy.property);
            EXPECT_EQ(busy.value(), 2);
        }
        EXPECT_EQ(busy.value(), 1);
    }
    EXPECT_EQ(busy.value(), 0);
    // A guard over a null property must do nothing on both ends of its life. The braces matter:
    // with parentheses this line would declare a function.
    BusyCounterGuard none{vyr::ref_ptr<Property>()};
    EXPECT_FALSE(none.counter());
}

TEST(BusyCounterGuardTest, PropertyWithoutTranslatorIsNotCountedEvenAfterGettingOne)
{
    BusyCounter busy;
    vyr::ref_ptr<Property> bare = busy.map->property("/Test/Bare");
    ASSERT_TRUE(bare);
    ASSERT_FALSE(bare->translatorInterface());
    {
        BusyCounterGuard guard(bare);
        // The guard looks for a translator once, when it is built. Finding none, it stays without
        // a counter for good.
        EXPECT_FALSE(guard.counter());
        // Gives the property a value in the middle of the guard's life, so that a translator
        // exists by the time the guard ends.
        bare->setValue(makeIntegerState(5, 0, 10), false);
        ASSERT_TRUE(bare->translator<IntegerTranslator>());
    }
    // Still 5: the guard never added its one, so taking one off at the end would have left a wrong
    // 4.
    EXPECT_EQ(bare->translator<IntegerTranslator>()->value(), 5);
}
