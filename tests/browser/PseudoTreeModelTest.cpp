// The flat QML list over a tree: opening and closing rows, rows the source
// fetches or inserts later, removals, and the list over the location tree.
#include "BrowserFixtures.h"
#include "browser/PseudoTreeModel.h"

#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

// A tree whose rows with the "lazy" mark get their children only when asked.
class LazyTree : public QStandardItemModel
{
public:
    // The mark is set before the row is appended, because appendRow announces the insertion at
    // once and a listener may ask canFetchMore about the new row straight away.
    QStandardItem* add(QStandardItem* parent, const QString& name, bool lazy = false)
    {
        auto* row = new QStandardItem(name);
        row->setData(lazy, Qt::UserRole + 10);
        parent->appendRow(row);
        return row;
    }
    // Fetching is tracked by the row's text, so names have to be unique in a tree. Once a test
    // puts a name in `fetched`, that row counts as loaded; the invisible root is invalid here and
    // has nothing to fetch.
    bool canFetchMore(const QModelIndex& parent) const override
    {
        return parent.isValid() && parent.data(Qt::UserRole + 10).toBool() && !fetched.contains(parent.data().toString());
    }
    // Brings no rows, only notes who was asked. The test plays the slow source itself: it adds the
    // name to `fetched` and then appends the children.
    void fetchMore(const QModelIndex& parent) override { asked << parent.data().toString(); }
    // A lazy row claims children before it has a single one, so that a view can offer to open it
    // and so cause the fetch.
    bool hasChildren(const QModelIndex& parent) const override
    {
        return canFetchMore(parent) || QStandardItemModel::hasChildren(parent);
    }

    QStringList asked;
    QStringList fetched;
};

class PseudoTreeModelTest : public ::testing::Test
{
protected:
    // B, the lazy row, sits between two plain ones, so its children have to land in the middle of
    // the flat list, before C, and not merely at its end.
    void SetUp() override
    {
        a = tree.add(tree.invisibleRootItem(), "A");
        b = tree.add(tree.invisibleRootItem(), "B", true);
        c = tree.add(tree.invisibleRootItem(), "C");
        flat.reset(new PseudoTreeModel(&tree, QModelIndex()));
        // In Warning mode the tester logs a broken model rule as a "FAIL!" message and lets the
        // test run on. TearDown turns such lines into test failures.
        tester.reset(new QAbstractItemModelTester(flat.get(), QAbstractItemModelTester::FailureReportingMode::Warning));
    }

    void TearDown() override
    {
        for (const QString& line : log.of(QtWarningMsg))
            EXPECT_FALSE(line.contains("FAIL")) << line.toStdString();
    }

    // "name:level" for each row, "+" after an open one.
    QStringList rows() const
    {
        QStringList out;
        for (int row = 0; row < flat->rowCount(); ++row) {
            const QModelIndex i = flat->index(row);
            out << QStringLiteral("%1:%2%3")
                       .arg(i.data(Qt::DisplayRole).toString())
                       .arg(i.data(PseudoTreeModel::LevelRole).toInt())
                       .arg(i.data(PseudoTreeModel::OpenedRole).toBool() ? "+" : "");
        }
        return out;
    }

    // B opened and fetched: B1 (with B1a, opened) and B2.
    void openB()
    {
        // Positions are those of the flat list: B is at 1, and once its children have arrived B1
        // is at 2. B1a is already in the source when B1 opens, so this opening needs no fetch.
        flat->onNodeStateChanged(1);
        tree.fetched << "B";
        b1 = tree.add(b, "B1");
        tree.add(b, "B2");
        tree.add(b1, "B1a");
        flat->onNodeStateChanged(2);
    }

    // Members are destroyed from the last to the first: the tester goes before the list it
    // watches, the list before its source tree, and the log last, so it covers the lives of all
    // three.
    LogCapture log;
    LazyTree tree;
    QStandardItem *a, *b, *c, *b1 = nullptr;
    std::unique_ptr<PseudoTreeModel> flat;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PseudoTreeModelTest, OpeningAFetchingRowShowsTheChildrenAsTheyArrive)
{
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0", "C:0"}));
    flat->onNodeStateChanged(1);
    // Opening B asks the source just once, and B counts as open while it still has no rows to
    // show.
    EXPECT_EQ(tree.asked, QStringList("B"));
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "C:0"}));
    tree.fetched << "B";
    tree.add(b, "B1");
    tree.add(b, "B2");
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "B1:1", "B2:1", "C:0"}));
    // B is no longer lazy by now, so this answer rests on its real rows.
    EXPECT_TRUE(flat->index(1).data(PseudoTreeModel::HasChildrenRole).toBool());
    EXPECT_FALSE(flat->index(0).data(PseudoTreeModel::HasChildrenRole).toBool());
    EXPECT_EQ(flat->index(2).data(PseudoTreeModel::IconPathRole).toString(), "image://browser/directory");
    EXPECT_EQ(flat->roleNames().value(PseudoTreeModel::LevelRole), "level");
    EXPECT_EQ(flat->roleNames().value(PseudoTreeModel::IconPathRole), "iconPath");
}

// Closing B takes B1, B1a and B2 out of the list, but B1 remembers that it was open. One click on
// B therefore brings all three back, not B1 and B2 alone.
TEST_F(PseudoTreeModelTest, ClosingKeepsTheOpenBranchesForTheNextOpening)
{
    openB();
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "B1:1+", "B1a:2", "B2:1", "C:0"}));
    flat->onNodeStateChanged(1);
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0", "C:0"}));
    flat->onNodeStateChanged(1);
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "B1:1+", "B1a:2", "B2:1", "C:0"}));
}

TEST_F(PseudoTreeModelTest, SourceInsertionsLandAfterTheEarlierSiblingsBranches)
{
    openB();
    // Source row 1 under B is not B's position plus two: B is at 1, B1 at 2 and its open branch
    // B1a at 3, so Bx has to land at 4.
    b->insertRow(1, new QStandardItem("Bx"));
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "B1:1+", "B1a:2", "Bx:1", "B2:1", "C:0"}));
    // C becomes lazy only now, so the next opening goes through a fetch although C was a plain row
    // when the list was built.
    c->setData(true, Qt::UserRole + 10);
    flat->onNodeStateChanged(6); // the last row, C: asks to fetch
    tree.fetched << "C";
    tree.add(c, "C1");
    EXPECT_EQ(rows().last(), "C1:1");
    // Rows under a closed node wait there until it opens.
    tree.add(a, "A1");
    // Seven rows and C1 make eight; A1 is in the source but not counted until A opens.
    EXPECT_EQ(rows().size(), 8);
    flat->onNodeStateChanged(0);
    EXPECT_EQ(rows().mid(0, 2), QStringList({"A:0+", "A1:1"}));
}

TEST_F(PseudoTreeModelTest, SourceRemovalsTakeTheRowsAndTheirBranches)
{
    openB();
    // One removal in the source has to take two rows from the flat list, since B1a is shown
    // through its parent.
    b->removeRow(0); // B1 with B1a
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0+", "B2:1", "C:0"}));
    tree.invisibleRootItem()->removeRow(0);
    EXPECT_EQ(rows(), QStringList({"B:0+", "B2:1", "C:0"}));
}

TEST_F(PseudoTreeModelTest, OutOfRangePositionsAndUnknownParentsChangeNothing)
{
    QSignalSpy current(flat.get(), &PseudoTreeModel::currentIndexChanged);
    flat->onNodeStateChanged(-1);
    flat->onCurrentIndexChanged(99);
    EXPECT_EQ(rows(), QStringList({"A:0", "B:0", "C:0"}));
    EXPECT_EQ(current.count(), 0);
    flat->onCurrentIndexChanged(2);
    ASSERT_EQ(current.count(), 1);
    // The signal hands over the node at that position, the same object node() returns, not a row
    // number.
    EXPECT_EQ(current.at(0).at(0).value<PseudoTreeModelItemPtr>(), flat->node(2));
    EXPECT_FALSE(flat->index(5).data().isValid());

    // Under a row that is not shown: not followed, and said so.
    tree.fetched << "B";
    // B is never opened in this test, so B1 is not a shown row when B1a arrives under it. The list
    // reports this in the log instead of guessing a place.
    QStandardItem* hidden = tree.add(b, "B1");
    tree.add(hidden, "B1a");
    EXPECT_TRUE(log.of(QtWarningMsg).join('\n').contains("Can't find item with such index"));

    // Without a source there are no rows, and the list's own roles are not offered either.
    PseudoTreeModel empty;
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_FALSE(empty.roleNames().contains(PseudoTreeModel::LevelRole));
}

using PseudoTreeOverLocationsTest = BrowserLibraryTest;

TEST_F(PseudoTreeOverLocationsTest, CratesOpenedInTheFlatList)
{
    attachTester();
    PseudoTreeModel flat(model.get(), QModelIndex());
    QAbstractItemModelTester flatTester(&flat, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(flat.rowCount(), 4);
    EXPECT_EQ(flat.index(2).data().toString(), model->data(model->indexOfLocation("/Crates/")).toString());
    ASSERT_TRUE(settle()); // the tester read every row already
    // A node learns its children from insertions: clear and open again.
    model->resetChildRows(model->indexOfLocation("/Crates/"));
    // Position 2 is the crates location, the third of the four top rows. Its children come through
    // the event loop, hence settle() before the rows are read.
    flat.onNodeStateChanged(2);
    ASSERT_TRUE(settle());
    QStringList shown;
    for (int row = 0; row < flat.rowCount(); ++row)
        shown << flat.index(row).data().toString() + ":" + flat.index(row).data(PseudoTreeModel::LevelRole).toString();
    // House has a crate of its own, Deep, which stays out because only the crates row was opened.
    EXPECT_EQ(shown.mid(2, 3), QStringList({model->data(model->indexOfLocation("/Crates/")).toString() + ":0",
                                            "Disco:1", "House:1"}));
}

} // namespace
