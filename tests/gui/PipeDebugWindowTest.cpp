/*
 * Records paths in a property meter and checks the table that the window shows of them: its
 * columns, its sort order across refreshes, and the stop when there is no meter. The table tests
 * call processEvents() between recording and reading, so that pending updates reach the model.
 * Reading through the proxy gives the sorted order.
 */
#include "gui/PipeDebugWindow.h"
#include "gui/PipeMeterModel.h"
#include "state/PropertyPipeMeter.h"
#include "state/StateTypes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace {

QStringList paths(const QAbstractItemModel* model)
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

// Records one set of a 4-byte array; the tests use just the row that this makes for the path.
void record(PropertyPipeMeter& meter, const char* path)
{
    meter.record(path, State::allocate(StateType::ByteArray, 4), PropertyPipeMeter::SetKind);
}

TEST(PipeDebugWindowTest, EmptyMeterShowsAnEmptyTableOfThreeColumns)
{
    PropertyPipeMeter meter;
    PipeDebugWindow window(&meter, nullptr, nullptr);
    EXPECT_EQ(window.tableView()->model()->rowCount(), 0);
    EXPECT_EQ(window.tableView()->model()->columnCount(), 3);
    EXPECT_EQ(window.tableView()->horizontalHeader()->sectionSize(0), 300);
    EXPECT_TRUE(window.tableView()->isSortingEnabled());
    // A flat table: no row has rows below it.
    record(meter, "/A");
    QCoreApplication::processEvents();
    EXPECT_EQ(window.model()->rowCount(window.model()->index(0, 0)), 0);
}

TEST(PipeDebugWindowTest, SortingSurvivesEveryRefreshOfTheFigures)
{
    PropertyPipeMeter meter;
    PipeDebugWindow window(&meter, nullptr, nullptr);
    for (const char* path : {"/B", "/C", "/A"})
        record(meter, path);
    QCoreApplication::processEvents();
    window.tableView()->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(paths(window.proxy()), (QStringList{"/C", "/B", "/A"}));

    // The new row must take its place at the top of the descending order without another call to
    // sortByColumn().
    record(meter, "/D");
    emit meter.dataUpdated();
    QCoreApplication::processEvents();
    EXPECT_EQ(paths(window.proxy()), (QStringList{"/D", "/C", "/B", "/A"}));
    EXPECT_EQ(window.proxy()->index(0, 0).data(Qt::DecorationRole), QVariant());
}

TEST(PipeDebugWindowDeathTest, MissingMeterStopsTheProgram)
{
    // In this style the child starts the program anew for this test instead of going on from a
    // fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(PipeMeterModel(nullptr), "PipeMeterModel::Dependency injection FAIL");
    EXPECT_DEATH(PipeDebugWindow(nullptr, nullptr, nullptr), "PipeDebugWindow::Dependency injection FAIL");
}

} // namespace
