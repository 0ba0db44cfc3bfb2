// The browser's tree view, offscreen, driven by synthesized mouse events:
// column borders dragged from the rows, row-wise drag selection, the Shift
// double click, the drag's text and picture, removal of the current row and
// hover reports over empty space.
#include "browser/ZorletTreeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QUrl>

namespace {

// Songs as file paths in column 0; removal requests recorded.
class SongRows : public QStandardItemModel
{
    Q_OBJECT

public:
    // Row n holds /music/songn.mp3, so a test can work out the expected path or text from the row
    // number alone.
    SongRows()
    {
        for (int row = 0; row < 6; ++row)
            appendRow({new QStandardItem(QStringLiteral("/music/song%1.mp3").arg(row)), new QStandardItem("Artist"),
                       new QStandardItem("Title")});
    }
    // Every index passed in becomes one URL, whatever its column: an index of column 1 would yield
    // a URL for "Artist". Three URLs for three selected rows therefore also show that the view
    // hands over one index per row. The caller owns the returned object, as with Qt's own
    // mimeData.
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QModelIndex& index : indexes)
            urls << QUrl::fromLocalFile(index.data().toString());
        data->setUrls(urls);
        return data;
    }

public slots:
    // Starts from an empty list, so removed shows the latest request alone. With whole rows
    // selected, selectedIndexes() holds three cells per row; the column check turns them into one
    // entry per row.
    void removeSelectedIndexes(QItemSelectionModel* selection)
    {
        removed.clear();
        for (const QModelIndex& index : selection->selectedIndexes())
            if (index.column() == 0)
                removed << index.row();
    }

public:
    QList<int> removed;
};

// Runs no real drag: keeps what it would have shown.
class RecordingTreeView : public ZorletTreeView
{
public:
    using ZorletTreeView::startDrag;

    // Stands where the blocking drag would run. It copies what it needs out of the drag and keeps
    // no pointer to it, then answers as if a target had accepted a copy. The counter lets a test
    // tell a refused drag (0) from a started one.
    Qt::DropAction execDrag(QDrag* drag) override
    {
        ++drags;
        urls = drag->mimeData()->urls();
        picture = drag->pixmap().size();
        image = drag->pixmap().toImage();
        hotSpot = drag->hotSpot();
        return Qt::CopyAction;
    }

    int drags = 0;
    QList<QUrl> urls;
    QSize picture;
    QImage image;
    QPoint hotSpot;
};

// Geometry the tests rely on: three columns of 100 pixels in a view 400 wide and high, with column
// borders at 100, 200 and 300 and empty space below the six rows.
class TreeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setModel(&rows);
        // Without the branch indent the cells of column 0 begin at the left edge of the row.
        view.setRootIsDecorated(false);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        // A stretched last section would take up the free width and change its own size whenever
        // another column is resized.
        view.header()->setStretchLastSection(false);
        // Sections exist only once the header has a model, so the widths must be set after
        // setModel.
        for (int column = 0; column < 3; ++column)
            view.header()->resizeSection(column, 100);
        view.resize(400, 400);
        view.show();
        // Lets the show and layout events run; the cell positions read later come from that
        // layout.
        QApplication::processEvents();
    }

    // Goes to the viewport, where an item view receives its mouse events, and returns only after
    // the event is handled, so results can be checked at once. `button` is the one that changed
    // and `buttons` those held afterwards: Left and Left for a press, NoButton and Left for a drag
    // move, Left and NoButton for a release.
    void send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
    // Viewport coordinates, valid only while the view shows `rows` and the cell is laid out.
    QPoint cell(int row, int column) const { return view.visualRect(rows.index(row, column)).center(); }

    // Declared before the view so that it is destroyed after it.
    SongRows rows;
    RecordingTreeView view;
};

TEST_F(TreeViewTest, ColumnBorderDraggedFromTheRowsResizesTheColumn)
{
    // The left edge of column 1 is the border that sizes column 0, at 100 after SetUp.
    const int border = view.header()->sectionViewportPosition(1);
    const int y = cell(1, 0).y();
    // Pressed at x = 99 and moved to x = 149, 50 pixels further, so column 0 grows from 100 to
    // about 150. The tolerance of 2 leaves room for where exactly the border is gripped.
    send(QEvent::MouseButtonPress, {border - 1, y}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {border + 49, y}, Qt::NoButton, Qt::LeftButton);
    // Released far from the border: the border drag ends all the same.
    send(QEvent::MouseButtonRelease, {350, 350}, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(view.header()->sectionSize(0), 150, 2);
    EXPECT_FALSE(view.selectionModel()->hasSelection()); // the press did not reach the rows

    // A press in the middle of a cell selects, it resizes nothing.
    send(QEvent::MouseButtonPress, cell(2, 1), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, cell(2, 1), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(view.header()->sectionSize(0), 150, 2);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
    // Near the rows' left edge there is no border: a press there selects too.
    send(QEvent::MouseButtonPress, {1, cell(3, 0).y()}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {1, cell(3, 0).y()}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(view.selectionModel()->isRowSelected(3, QModelIndex()));
}

TEST_F(TreeViewTest, DragOverRowsSelectsTheRowsPassed)
{
    // The press sets the anchor at row 0 and each move with the button held extends the selection.
    // Dragging is not switched on here, as it is in MouseDragOfThreeSelectedSongsCarriesTheirUrls.
    send(QEvent::MouseButtonPress, cell(0, 1), Qt::LeftButton, Qt::LeftButton);
    for (int row = 1; row <= 3; ++row)
        send(QEvent::MouseMove, cell(row, 1), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, cell(3, 1), Qt::LeftButton, Qt::NoButton);
    QList<int> selected;
    for (const QModelIndex& index : view.selectionModel()->selectedRows())
        selected << index.row();
    // selectedRows() promises no order.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, QList<int>({0, 1, 2, 3}));
    // Four rows of three columns each.
    EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), 12); // whole rows
}

TEST_F(TreeViewTest, ShiftDoubleClickIsReported)
{
    // The spy keeps counting through both clicks: the plain one must leave it at 0, so the 1 at
    // the end belongs to the Shift click.
    QSignalSpy shift(&view, &ZorletTreeView::shiftDoubleClicked);
    send(QEvent::MouseButtonDblClick, cell(1, 1), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(shift.count(), 0);
    send(QEvent::MouseButtonDblClick, cell(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(shift.count(), 1);
}

TEST_F(TreeViewTest, MovingBelowTheLastRowReportsAnInvalidIndex)
{
    QList<QModelIndex> entered;
    QObject::connect(&view, &QAbstractItemView::entered, [&](const QModelIndex& index) { entered << index; });
    // Hovering over the last row first means that a row has been entered before the pointer leaves
    // the rows at y = 380. Qt emits entered only for valid indexes, so the invalid one must come
    // from the view's own code.
    send(QEvent::MouseMove, cell(5, 1), Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseMove, {cell(5, 1).x(), 380}, Qt::NoButton, Qt::NoButton);
    ASSERT_FALSE(entered.isEmpty());
    EXPECT_FALSE(entered.last().isValid());
}

TEST_F(TreeViewTest, RemovalWithoutSelectionTakesTheCurrentRow)
{
    // setCurrentIndex selects the row as well; clearing the selection afterwards leaves row 4
    // current but unselected, the case under test.
    view.setCurrentIndex(rows.index(4, 0));
    view.selectionModel()->clearSelection();
    view.removeSelectedIndexes();
    EXPECT_EQ(rows.removed, QList<int>({4}));
    // A second setModel with the same model connects nothing twice.
    view.setModel(&rows);
    view.selectionModel()->clearSelection();
    // Selecting through the selection model does not move the current index, so the answer 1 can
    // come only from the selection.
    view.selectionModel()->select(rows.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.removeSelectedIndexes();
    EXPECT_EQ(rows.removed, QList<int>({1}));
    // Another model takes the requests from now on.
    SongRows other;
    view.setModel(&other);
    view.setCurrentIndex(other.index(2, 0));
    view.removeSelectedIndexes();
    EXPECT_EQ(other.removed, QList<int>({2}));
    // Had the old model stayed connected, its slot would have run too and replaced this 1 with a
    // 2.
    EXPECT_EQ(rows.removed, QList<int>({1}));
}

TEST_F(TreeViewTest, DragOfThreeSongsShowsTheFirstPathAndDots)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The view writes the drag's text into the `text` property, and the item's width and height
    // give the size of the picture.
    component.setData("import QtQuick 2.0\nItem { property string text; width: 240; height: 30 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item) << component.errorString().toStdString();

    // The Rows flag widens each selection to three cells, nine in all, yet the drag must carry
    // three URLs.
    for (int row : {2, 3, 5})
        view.selectionModel()->select(rows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.startDrag(Qt::CopyAction);
    EXPECT_EQ(view.drags, 0); // no drag item: no drag

    view.setDragItem(item);
    view.startDrag(Qt::CopyAction);
    ASSERT_EQ(view.drags, 1);
    EXPECT_EQ(view.urls.size(), 3);
    const QString first = QDir::toNativeSeparators(QStringLiteral("/music/song2.mp3"));
    EXPECT_EQ(item->property("text").toString(), first + "\n...");
    // Not painted yet (the item has no window): its size, the text drawn plainly.
    EXPECT_EQ(view.picture, QSize(240, 30));
    // Half the width and the full height: the middle of the bottom edge of the 240 by 30 picture.
    EXPECT_EQ(view.hotSpot, QPoint(120, 30));

    // A single song shows its path without the line of dots.
    view.selectionModel()->clearSelection();
    view.selectionModel()->select(rows.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view.startDrag(Qt::CopyAction);
    EXPECT_EQ(item->property("text").toString(), QDir::toNativeSeparators("/music/song1.mp3"));
    EXPECT_EQ(ZorletTreeView::dragText({}), QString());
}

TEST_F(TreeViewTest, MouseDragOfThreeSelectedSongsCarriesTheirUrls)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.0\nItem { property string text; width: 100; height: 20 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item);
    view.setDragItem(item);
    // With dragging off, the same moves would change the selection instead of starting a drag.
    view.setDragEnabled(true);
    for (int row : {1, 2, 4})
        view.selectionModel()->select(rows.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Row 2 is already selected. In extended selection a press on a selected row leaves the
    // selection alone while dragging is enabled, so all three songs are still there when the drag
    // starts.
    const QPoint start = cell(2, 1);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(1, 1), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view.drags, 0); // not far enough yet
    // The offset sums to startDragDistance() + 10, past the threshold; the move before summed to
    // 2.
    send(QEvent::MouseMove, start + QPoint(5, QApplication::startDragDistance() + 5), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(view.drags, 1);
    EXPECT_EQ(view.urls.size(), 3);
    // The text names the first selected song, not song2, on which the press landed.
    EXPECT_EQ(item->property("text").toString(), QDir::toNativeSeparators("/music/song1.mp3") + "\n...");
    send(QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
}

TEST_F(TreeViewTest, PressAsksForThePictureTheDragThenShows)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The green fill marks a really rendered picture: the corner pixel turns green only once the
    // item itself was painted, not its text drawn plainly.
    component.setData("import QtQuick 2.0\nRectangle { property string text; width: 160; height: 24; "
                      "color: '#00ff00'; Text { text: parent.text } }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(200, 60);
    // An item can be rendered only as part of a window's scene.
    item->setParentItem(window.contentItem());
    window.show();
    view.setDragItem(item);

    send(QEvent::MouseButtonPress, cell(2, 1), Qt::LeftButton, Qt::LeftButton);
    // The text is set by the press, before any drag, which gives the item time to be painted with
    // it.
    EXPECT_EQ(item->property("text").toString(), QDir::toNativeSeparators("/music/song2.mp3"));
    QElapsedTimer clock;
    clock.start();
    // The picture arrives with the window's next frame.
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Each round records a fresh picture, so the loop ends as soon as one shows the rendered
        // item. After 20 seconds it gives up and the checks below fail.
        view.startDrag(Qt::CopyAction);
        if (!view.image.isNull() && QColor(view.image.pixel(0, 0)) == QColor("#00ff00"))
            break;
    }
    EXPECT_EQ(QColor(view.image.pixel(0, 0)), QColor("#00ff00"));
    EXPECT_EQ(view.picture, QSize(160, 24));
    send(QEvent::MouseButtonRelease, cell(2, 1), Qt::LeftButton, Qt::NoButton);
    // The window is destroyed before the item, which `object` owns, so the item leaves the scene
    // first.
    item->setParentItem(nullptr);
}

} // namespace

#include "ZorletTreeViewTest.moc"
