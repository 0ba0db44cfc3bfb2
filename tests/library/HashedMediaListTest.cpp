// The song table's row list: natural and time order, stable ties, moves,
// batches, and a key-to-row index that follows every change.
#include "library/HashedMediaList.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

namespace {

// A row without a folder whose song lies under the "/Crates/" prefix. The paths given here start
// with a slash of their own, so the song's full path, which is the row's key in the index, has
// two: "/a.mp3" is found as "/Crates//a.mp3".
MediaItemPtr songRow(const QString& path, const QString& title = QString(), const QString& length = QString())
{
    SongPtr song(new Song("/Crates/", path));
    song->setTitle(title);
    song->setLength(length);
    return MediaItemPtr(new MediaItem(FolderPtr(), song, nullptr, nullptr));
}

QStringList titles(const HashedMediaList& list, int column = MediaItem::TitleColumn)
{
    QStringList out;
    for (const MediaItemPtr& row : list.items())
        out << row->value(column).toString();
    return out;
}

// Every song row's key leads to its row.
void expectIndexed(const HashedMediaList& list)
{
    // Holds only while no song is in the list twice, since a key leads to one row. It asks for the
    // keys of present rows, so a key left behind by a removed row has to be checked apart.
    for (int row = 0; row < list.size(); ++row)
        EXPECT_EQ(list.indexOf(list.at(row)->song()->fullPath()), row) << "row " << row;
}

} // namespace

// Runs of digits compare as whole numbers and the rest by character, so "Track 2" comes before
// "Track 10" although '2' > '1'. Each pair is also compared the other way round and must give the
// exact negative, so the results have to be -1, 0 or 1 and not just have the right sign.
TEST(HashedMediaListTest, NaturalOrderComparesNumbersByValue)
{
    struct Case
    {
        const char* x;
        const char* y;
        int expected;
    } cases[] = {
        {"Track 2", "Track 10", -1},
        {"Track 12", "Track 13", -1},
        {"Track 5", "Track 10", -1},
        {"a2b", "a2c", -1},
        {"a2c", "a2b", 1},
        {"a02b", "a2b", 0},              // equal numbers, equal rests
        {"abc", "abd", -1},
        {"Abc", "abc", -1},              // case-sensitive: 'A' < 'a'
        {"Track", "Track 1", -1},        // a prefix first
        {"", "a", -1},
        {"same", "same", 0},
        {"x99999999999999999999999", "x100000000000000000000000", -1}, // no overflow
        {"x18446744073709551617", "x18446744073709551616", 1},
        {"v1.10", "v1.9", 1},
        {"\u0663", "10", -1},            // Arabic-Indic three is a digit worth 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
        EXPECT_EQ(MediaItemLessThan::compareNatural(QString::fromUtf8(c.x), QString::fromUtf8(c.y)), c.expected);
        EXPECT_EQ(MediaItemLessThan::compareNatural(QString::fromUtf8(c.y), QString::fromUtf8(c.x)), -c.expected);
    }
}

// Two or three fields of digits between colons make a time, and missing digits count as 0: "59:59"
// is 3599 seconds and so comes before "1:00:00" with 3600. If either text is no time, both compare
// as plain text, which puts "10" before "9" and, as '-' < '0', "1:-2" before "1:02".
TEST(HashedMediaListTest, LengthsCompareAsTimesUnlessTheyAreNone)
{
    struct Case
    {
        const char* x;
        const char* y;
        int expected;
    } cases[] = {
        {"9:59", "10:00", -1},
        {"59:59", "1:00:00", -1},
        {"1:02:03", "59:59", 1},
        {"3:5", "3:05", 0},
        {"", "0:01", -1},          // no fields: 0:0:0
        {"::", "0:00", 0},
        {"abc", "1:00", 1},        // plain text: 'a' > '1'
        {"10", "9", -1},           // one field is no time: plain text
        {"1:2:3:4", "1:2", 1},     // four fields neither: the longer text
        {"1:-2", "1:02", -1},      // a sign is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
        EXPECT_EQ(MediaItemLessThan::compareTimes(c.x, c.y), c.expected);
        EXPECT_EQ(MediaItemLessThan::compareTimes(c.y, c.x), -c.expected);
    }
}

TEST(HashedMediaListTest, SortRisesWithOrderOneFallsOtherwiseAndKeepsTiesFixed)
{
    HashedMediaList list;
    for (const char* title : {"Track 10", "Track 2", "Track 1"})
        list.append(songRow(QStringLiteral("/%1.mp3").arg(title), title));
    // Order 1 is the rising one, and Qt::DescendingOrder has the value 1 while Qt::AscendingOrder
    // is 0. The names of Qt's constants therefore read the wrong way round for this list.
    list.sort(MediaItem::TitleColumn, Qt::DescendingOrder);
    EXPECT_EQ(titles(list), QStringList({"Track 1", "Track 2", "Track 10"}));
    expectIndexed(list);
    list.sort(MediaItem::TitleColumn, Qt::AscendingOrder);
    EXPECT_EQ(titles(list), QStringList({"Track 10", "Track 2", "Track 1"}));
    expectIndexed(list);

    HashedMediaList lengths;
    // Plain text would give "10:00", "1:00:00", "59:59", "9:59", because '0' < ':'. The expected
    // order needs the values as times: 599, 600, 3599 and 3600 seconds.
    for (const char* length : {"1:00:00", "10:00", "9:59", "59:59"})
        lengths.append(songRow(QStringLiteral("/%1.mp3").arg(length), QString(), length));
    lengths.sort(MediaItem::LengthColumn, 1);
    EXPECT_EQ(titles(lengths, MediaItem::LengthColumn), QStringList({"9:59", "10:00", "59:59", "1:00:00"}));

    // Equal texts: the rows' addresses decide, the same way in both orders.
    HashedMediaList ties;
    for (int i = 0; i < 6; ++i)
        ties.append(songRow(QStringLiteral("/tie%1.mp3").arg(i), "Same"));
    ties.sort(MediaItem::TitleColumn, 1);
    MediaItemsVector rising = ties.items();
    for (int i = 1; i < rising.size(); ++i)
        EXPECT_LT(rising.at(i - 1).data(), rising.at(i).data());
    // Sorting rows that are already in order must not shuffle the ties.
    ties.sort(MediaItem::TitleColumn, 1);
    EXPECT_EQ(ties.items(), rising);
    ties.sort(MediaItem::TitleColumn, 0);
    // The falling order is the exact reverse, ties included. A sort that kept ties in their
    // earlier order would leave these six rows as they were.
    std::reverse(rising.begin(), rising.end());
    EXPECT_EQ(ties.items(), rising);

    const MediaItemsVector before = list.items();
    // Column -1 stands for no sorting and leaves the rows where they are.
    list.sort(-1, 1);
    EXPECT_EQ(list.items(), before);
}

// The two arguments are interchangeable: (5, 2) and (2, 5) both take row 2 out and put it at row
// 5, while the old rows 3 to 5 each move up by one. Row 5 is not brought down to row 2 in either
// case.
TEST(HashedMediaListTest, MoveItemTakesTheLowerRowToTheHigherEitherWay)
{
    for (const auto& move : {std::make_pair(5, 2), std::make_pair(2, 5)}) {
        SCOPED_TRACE(move.first);
        HashedMediaList list;
        for (int i = 0; i < 7; ++i)
            list.append(songRow(QStringLiteral("/%1.mp3").arg(i), QString::number(i)));
        list.moveItem(move.first, move.second);
        EXPECT_EQ(titles(list), QStringList({"0", "1", "3", "4", "5", "2", "6"}));
        expectIndexed(list);
    }
}

TEST(HashedMediaListTest, BatchesDeferTheIndexAndUnknownKeysFindNothing)
{
    HashedMediaList list;
    list.append(songRow("/a.mp3"));
    // From here to endUpdate() the rows change at once but the index does not. The insert at 0
    // pushes a.mp3 to row 1 while its key still leads to 0, and the appended c.mp3 has no key yet.
    list.beginUpdate();
    list.insert(0, songRow("/b.mp3"));
    list.append(songRow("/c.mp3"));
    EXPECT_EQ(list.indexOf("/Crates//a.mp3"), 0); // stale inside the batch
    EXPECT_EQ(list.indexOf("/Crates//c.mp3"), -1);
    // A copy taken in the middle of a batch does not inherit the batch, so it needs no endUpdate()
    // of its own.
    HashedMediaList copy(list);
    EXPECT_FALSE(copy.isUpdating());
    list.endUpdate();
    EXPECT_EQ(list.indexOf("/Crates//a.mp3"), 1);
    expectIndexed(list);

    // Assignment shares the rows and keeps the target's own batch.
    HashedMediaList target;
    target.beginUpdate();
    target = list;
    EXPECT_TRUE(target.isUpdating());
    EXPECT_EQ(target.size(), 3);

    EXPECT_EQ(list.indexOf("/Crates//missing.mp3"), -1);
    EXPECT_TRUE(list.item("/Crates//missing.mp3").isNull());
    // Asking for an unknown key must not add a row for it.
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.item("/Crates//c.mp3"), list.at(2));

    // A row whose song took another path moves to its new key.
    const QString oldKey = list.at(0)->song()->fullPath();
    list.at(0)->song()->setFullPath("/Crates//renamed.mp3");
    list.updateKey(oldKey);
    EXPECT_EQ(list.indexOf(oldKey), -1);
    EXPECT_EQ(list.indexOf("/Crates//renamed.mp3"), 0);
    list.removeRows(5, 1); // beyond the end: nothing
    // A count that reaches beyond the end is cut to the rows there are: of three rows, rows 1 and
    // 2 go and row 0 stays. The keys of the removed rows go with them.
    list.removeRows(1, 99);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.indexOf("/Crates//c.mp3"), -1);
}

// Mixes the changes at random from a fixed seed and checks the index along the way. The serial
// number gives each new row a path of its own, which expectIndexed() relies on.
TEST(HashedMediaListTest, EveryKeyMapsToItsRowAfterRandomChanges)
{
    std::mt19937 random(40);
    HashedMediaList list;
    int serial = 0;
    for (int step = 0; step < 2000; ++step) {
        const int size = list.size();
        // Four of the nine values append, so the list grows in spite of the removals: nine steps
        // add five rows on average and take away about three. Without this the list could stay
        // nearly empty and the test would prove little.
        switch (random() % 9) {
        case 0:
        case 7:
        case 8:
        case 1: list.append(songRow(QStringLiteral("/%1.mp3").arg(serial++))); break;
        // Size + 1 allows the place behind the last row as well.
        case 2: list.insert(size ? int(random() % (size + 1)) : 0, songRow(QStringLiteral("/%1.mp3").arg(serial++))); break;
        case 3:
            // The size checks here and below also keep the remainder from dividing by zero on an
            // empty list.
            if (size > 1)
                list.moveItem(int(random() % size), int(random() % size));
            break;
        case 4:
            if (size)
                list.removeRows(int(random() % size), 1 + int(random() % 3));
            break;
        case 5:
            if (size)
                list.removeItem(list.at(int(random() % size)).data());
            break;
        case 6:
            if (size)
                list.replace(int(random() % size), songRow(QStringLiteral("/%1.mp3").arg(serial++)));
            break;
        }
        // The check walks the whole list, so it runs once in a hundred steps.
        if (step % 100 == 0)
            expectIndexed(list);
    }
    ASSERT_GT(list.size(), 10);
    expectIndexed(list);
    list.sort(MediaItem::FileNameColumn, 1);
    expectIndexed(list);
}

// The list's own sort must agree with a plain stable sort that asks MediaItemLessThan for each
// pair. Both start from the same rows, and since the comparator settles equal texts by address,
// there is exactly one right order to compare with.
TEST(HashedMediaListTest, SortWithKeysTakenOnceOrdersAsTheComparator)
{
    // Texts that exercise numbers, times, non-times and empties.
    std::mt19937 random(75);
    const QStringList pieces{"", "1", "01", "10", "2", "a", "A", "Track ", ":", "59", "1:02", "x9", " "};
    HashedMediaList list;
    for (int i = 0; i < 400; ++i) {
        QString text;
        for (int n = random() % 4; n > 0; --n)
            text += pieces.at(random() % pieces.size());
        // The same text serves as title and as length, so one list tests both columns.
        list.append(songRow(QStringLiteral("/r%1.mp3").arg(i), text, text));
    }
    for (const int column : {int(MediaItem::TitleColumn), int(MediaItem::LengthColumn)}) {
        for (const int order : {0, 1}) {
            MediaItemsVector expected = list.items();
            std::stable_sort(expected.begin(), expected.end(), MediaItemLessThan(column, order));
            HashedMediaList sorted = list;
            sorted.sort(column, order);
            EXPECT_EQ(sorted.items(), expected) << column << " " << order;
            expectIndexed(sorted);
        }
    }
}

TEST(HashedMediaListTest, TitleSortOfRandomTitlesOrdersAsTheComparator)
{
    // Numbers of every shape (leading zeros, beyond 18 digits, other scripts'
    // digits, numbers cut short by letters or signs), case, accents, empty
    // and equal titles; each round all titles share a beginning, which may
    // end inside a number.
    const QStringList pieces{"", "0", "00", "007", "1", "01", "10", "12", "123", "9", "99", "100",
                             "123456789012345678", "1234567890123456789", "99999999999999999999",
                             QString::fromUtf8("\u0663"), QString::fromUtf8("\uFF11"), QString::fromUtf8("\u0661\u0662"),
                             "a", "A", "b", "Z", "z", QString::fromUtf8("\u00E9"), QString::fromUtf8("\u00C9"), "e",
                             QString::fromUtf8("\u00DF"), QString::fromUtf8("\u00C4"), " ", "(", ")", ":", "-", ".",
                             "Mix ", "Track ", "x"};
    // "Title 1" ends inside a number: with "007" and "12" behind it the titles hold 1007 and 112,
    // so the first is the greater, though 7 < 12. A sort that skips the shared beginning has to
    // step back to where the number starts.
    const QStringList beginnings{"", "Title ", "Title 1", "Track 0", "0", "Mix 12a"};
    std::mt19937 random(7575);
    // Twelve rounds take each of the six beginnings twice.
    for (int round = 0; round < 12; ++round) {
        const QString& beginning = beginnings.at(round % beginnings.size());
        HashedMediaList list;
        QStringList made;
        for (int i = 0; i < 3000; ++i) {
            QString text = beginning;
            if (!made.isEmpty() && random() % 10 == 0) {
                text = made.at(random() % made.size()); // an equal title
            } else {
                for (int n = random() % 7; n > 0; --n)
                    text += pieces.at(random() % pieces.size());
            }
            made << text;
            list.append(songRow(QStringLiteral("/t%1.mp3").arg(i), text));
        }
        for (const int order : {0, 1}) {
            MediaItemsVector expected = list.items();
            std::stable_sort(expected.begin(), expected.end(), MediaItemLessThan(MediaItem::TitleColumn, order));
            HashedMediaList sorted = list;
            sorted.sort(MediaItem::TitleColumn, order);
            ASSERT_EQ(sorted.items(), expected) << "round " << round << " order " << order;
        }
    }
}

TEST(HashedMediaListTest, SortLeavesTheIndexAsAFreshIndexingWould)
{
    // A consistent index, the same song twice (the later row is recorded),
    // and a song whose key changed without updateKey: after the sort each
    // key leads where indexing the sorted rows from scratch leads.
    enum Setup { Consistent, DuplicateKey, ChangedKey };
    for (const Setup setup : {Consistent, DuplicateKey, ChangedKey}) {
        SCOPED_TRACE(int(setup));
        HashedMediaList list;
        for (const char* title : {"d", "b", "e", "a", "c"})
            list.append(songRow(QStringLiteral("/%1.mp3").arg(title), title));
        if (setup == DuplicateKey) {
            // A second row for the song of row 4, so two rows share one key. The sort may change
            // which of them stands later, and the index has to follow that.
            const MediaItemPtr again(new MediaItem(FolderPtr(), list.at(4)->song(), nullptr, nullptr));
            again->setValue(MediaItem::TitleColumn, QStringLiteral("0"));
            list.append(again);
        }
        if (setup == ChangedKey)
            list.at(1)->song()->setFullPath(QStringLiteral("/Crates//moved.mp3"));
        // The reference: the same rows in the same order, but with the index built anew after the
        // sort.
        HashedMediaList fresh = list;
        fresh.sort(MediaItem::TitleColumn, 1);
        list.sort(MediaItem::TitleColumn, 1);
        fresh.reindex();
        ASSERT_EQ(list.items(), fresh.items());
        for (int row = 0; row < list.size(); ++row) {
            const QString& key = list.at(row)->song()->fullPath();
            EXPECT_EQ(list.indexOf(key), fresh.indexOf(key)) << row;
        }
        // In the ChangedKey setup no row has this key any more, so the loop above does not ask for
        // it. A stale entry for it would show only here.
        EXPECT_EQ(list.indexOf(QStringLiteral("/Crates//b.mp3")), fresh.indexOf(QStringLiteral("/Crates//b.mp3")));
    }
}

TEST(HashedMediaListTest, SortsReusingKeptTextsOrderAsFreshSorts)
{
    // A list sorted again and again with the texts the previous sort kept,
    // while rows are edited (and named as changed), added, removed, moved
    // and replaced in between; the edits also break and restore the
    // beginning all titles share. Each sort must give the rows and index a
    // sort without kept texts gives.
    const QStringList pieces{"", "0", "007", "1", "12", "9", "a", "B", " ", "(", ":", "1:02", "3:4", "Mix "};
    std::mt19937 random(7576);
    const auto text = [&](const QString& beginning) {
        QString made = beginning;
        for (int n = random() % 5; n > 0; --n)
            made += pieces.at(random() % pieces.size());
        return made;
    };
    int made = 0;
    const auto newRow = [&] {
        const QString value = text("Title ");
        return songRow(QStringLiteral("/k%1.mp3").arg(made++), value, value);
    };
    for (const int column : {int(MediaItem::TitleColumn), int(MediaItem::LengthColumn)}) {
        HashedMediaList list;
        for (int i = 0; i < 600; ++i)
            list.append(newRow());
        // Empty at first, so round 0 sorts without kept texts; each later round hands in what the
        // round before made.
        SortKeysPtr kept;
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(QStringLiteral("column %1 round %2").arg(column).arg(round).toStdString());
            std::vector<const MediaItem*> changed;
            for (int n = random() % 6; n > 0; --n) {
                const MediaItemPtr& row = list.at(random() % list.size());
                // Every fifth round an edit leaves the shared beginning.
                const QString value = text(round % 5 == 4 ? QString() : QStringLiteral("Title "));
                row->setValue(column, value);
                changed.push_back(row.data());
            }
            // Every fourth round changes no rows beyond the edits. Rows that are inserted or put
            // in by replace are not named in changed, so the sort has to notice by itself that it
            // has no text for them.
            switch (round % 4) {
            case 1:
                list.insert(random() % list.size(), newRow());
                break;
            case 2:
                list.removeRows(random() % list.size(), 3);
                break;
            case 3:
                list.moveItem(random() % list.size(), random() % list.size());
                list.replace(random() % list.size(), newRow());
                break;
            }
            // The same row may have been edited twice in a round. The cache gets the changed rows
            // sorted by address and without duplicates.
            std::sort(changed.begin(), changed.end(), std::less<const MediaItem*>());
            changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
            // The order switches between rounds, so texts kept by a rising sort also serve a
            // falling one and the other way round.
            const int order = round % 3 == 0 ? 0 : 1;
            // Copied before the sort, so both lists start from the same rows and only one of them
            // uses the cache.
            HashedMediaList fresh = list;
            fresh.sort(column, order);
            SortKeyCache cache{kept, changed, nullptr};
            list.sort(column, order, nullptr, &cache);
            ASSERT_EQ(list.items(), fresh.items());
            expectIndexed(list);
            ASSERT_TRUE(cache.made);
            kept = cache.made;
        }
        // Kept texts of another column are not taken.
        const int other = column == MediaItem::TitleColumn ? int(MediaItem::LengthColumn)
                                                           : int(MediaItem::TitleColumn);
        HashedMediaList fresh = list;
        fresh.sort(other, 1);
        // The kept texts belong to the column sorted above. Using them here would order the rows
        // by the wrong column, so the result has to match a sort without a cache.
        SortKeyCache cache{kept, {}, nullptr};
        list.sort(other, 1, nullptr, &cache);
        EXPECT_EQ(list.items(), fresh.items());
    }
}

// Shows the duty of the caller: a sort trusts the kept texts, so a row that was edited but not
// named in the cache is placed by its old text.
TEST(HashedMediaListTest, KeptTextsStandForRowsUntilTheyAreNamedAsChanged)
{
    HashedMediaList list;
    for (const char* title : {"c", "a", "b"})
        list.append(songRow(QStringLiteral("/%1.mp3").arg(title), title));
    // Nothing to reuse yet; this sort only fills in the texts it made.
    SortKeyCache first;
    list.sort(MediaItem::TitleColumn, 1, nullptr, &first);
    ASSERT_EQ(titles(list), QStringList({"a", "b", "c"}));
    const MediaItemPtr edited = list.at(0);
    edited->setValue(MediaItem::TitleColumn, QStringLiteral("z"));

    // Not named: its kept text "a" still places it.
    SortKeyCache unnamed{first.made, {}, nullptr};
    list.sort(MediaItem::TitleColumn, 1, nullptr, &unnamed);
    EXPECT_EQ(list.at(0), edited);
    // Named: read again.
    SortKeyCache named{unnamed.made, {edited.data()}, nullptr};
    list.sort(MediaItem::TitleColumn, 1, nullptr, &named);
    EXPECT_EQ(titles(list), QStringList({"b", "c", "z"}));
    expectIndexed(list);
}
