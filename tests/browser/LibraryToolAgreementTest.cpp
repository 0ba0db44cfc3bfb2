// The location tree shows the crates, playlists and database folders that
// the library tool lists from the same file.
#include "BrowserFixtures.h"

namespace {

using LibraryToolAgreementTest = BrowserLibraryTest;

TEST_F(LibraryToolAgreementTest, RowsMatchTheToolsFolderCrateAndPlaylistLists)
{
    attachTester(); // reads every row, as a fully expanded view would
    ASSERT_TRUE(settle());
    QStringList shown;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex child = model->index(row, 0, parent);
            const QString path = model->item(child)->path();
            if (!path.startsWith("/FileSystem/"))
                shown << QStringLiteral("%1:%2").arg(depth).arg(path);
            walk(child, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    shown.sort();
    EXPECT_EQ(shown, QStringList({"0:/Crates/", "0:/Database/", "0:/PlayLists/", "1:/Crates/Disco", "1:/Crates/House",
                                  "1:/Database/" + sets, "1:/PlayLists/Friday", "1:/PlayLists/Saturday",
                                  "2:/Crates/House/Deep"}));

    const QStringList locations{"/Crates/", "/PlayLists/", "/Database/"};
    EXPECT_EQ(toolRows(dir.path(), {"folders"}, locations), shown);
    QStringList crateRows = shown.filter(":/Crates/");
    EXPECT_EQ(toolRows(dir.path(), {"crate", "list"}, {"/Crates/"}), crateRows);
    // The playlist list names the playlists alone, one level.
    QStringList playlistRows;
    for (const QString& row : shown.filter(":/PlayLists/"))
        if (!row.startsWith("0:"))
            playlistRows << "0:" + row.section(':', 1);
    EXPECT_EQ(toolRows(dir.path(), {"--playlists", files.path() + "/Playlists", "playlist", "list"}, {"/PlayLists/"}),
              playlistRows);
}

} // namespace
