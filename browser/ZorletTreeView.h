#pragma once
// The tree view of both browser panes (location tree and file list). On top
// of QTreeView: columns resize by dragging their borders anywhere in the
// rows, vertical grid lines, a corner painted like the rows, drags that carry
// the model's URLs with a picture of the skin's drag item, drag-selection
// row by row, a Shift double-click signal, hover reports over empty space,
// and a removal request that hands the selection to the model.
//
//   ZorletTreeView view;
//   view.setModel(&tree);                  // the model has removeSelectedIndexes(QItemSelectionModel*)
//   view.setDragItem(browserItem->dragItem());
//
// GUI thread only. One drag runs at a time in the whole process. Tests of the
// whole program replace the blocking QDrag::exec with setDragRunner().

#include <QPointer>
#include <QQuickItem>
#include <QTreeView>

#include <functional>

class QDrag;
class QuickItemSnapshot;

class ZorletTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit ZorletTreeView(QWidget* parent = nullptr);
    ~ZorletTreeView() override;

    // The QML item pictured under the mouse while dragging; not owned.
    void setDragItem(QQuickItem* item);
    QQuickItem* dragItem() const { return m_dragItem; }

    void setModel(QAbstractItemModel* model) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The text a drag of these URLs shows: the first file, "\n..." for more.
    static QString dragText(const QList<QUrl>& urls);

    // Widens each shown header section that is too narrow for its whole
    // title, with room for a sort arrow (titles differ by language and
    // font); wider sections keep their width.
    void fitSectionsToTitles();

    // Runs every drag the views start and answers its action; null restores
    // QDrag::exec (copy or move).
    using DragRunner = std::function<Qt::DropAction(QDrag*)>;
    static void setDragRunner(DragRunner runner);

signals:
    void keyPressed(Qt::Key key);
    void doRemoveSelectedIndexes(QItemSelectionModel* selectionModel);
    void shiftDoubleClicked();

public slots:
    // The selection, or the current row when nothing is selected.
    void removeSelectedIndexes();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    void startDrag(Qt::DropActions supportedActions) override;
    // Runs the drag (the event loop waits in it until the drop).
    virtual Qt::DropAction execDrag(QDrag* drag);

private:
    // The header section border the viewport position is on, if any.
    bool nearSectionBorder(const QPoint& viewportPos) const;
    void forwardToHeader(QMouseEvent* event);
    QString selectionDragText() const;
    // The width at which a section shows its whole title beside a sort arrow.
    int titleWidth(int logical) const;

    bool m_resizingColumn = false;
    QPointer<QQuickItem> m_dragItem;
    bool m_dragging = false;
    QWidget* m_corner;
    QuickItemSnapshot* m_snapshot;
};
