/*
 * Extends the tree view with column resizing from the rows area, selection by dragging across
 * rows, and drags that carry a picture painted by a QtQuick item. Mouse events of the viewport
 * meet eventFilter() first: near a column border they go to the header, otherwise they continue to
 * viewportEvent() and the mouse handlers. The picture needs time to be painted, so
 * mousePressEvent() requests it and startDrag() collects it, both identifying it by the text from
 * dragText(). dragRunning is shared by the views and admits one drag at a time; m_dragging marks
 * the view whose drag it is.
 */
#include "browser/ZorletTreeView.h"

#include "qml/QuickItemSnapshot.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {
// Touched on the GUI thread only.
bool dragRunning = false;
} // namespace

ZorletTreeView::ZorletTreeView(QWidget* parent)
    : QTreeView(parent), m_corner(new QWidget), m_snapshot(new QuickItemSnapshot(this))
{
    // paintEvent() draws the column lines at positions that depend on the scroll offset, so a
    // horizontal scroll repaints the whole viewport.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // These filters bring the events of the viewport, the header and the corner to eventFilter().
    // A filter installed later runs earlier, so this one sees the viewport's events before the
    // scroll area passes them to viewportEvent().
    viewport()->installEventFilter(this);
    header()->installEventFilter(this);
    setCornerWidget(m_corner);
    m_corner->installEventFilter(this);
}

ZorletTreeView::~ZorletTreeView() = default;

void ZorletTreeView::setDragItem(QQuickItem* item)
{
    m_dragItem = item;
}

void ZorletTreeView::setModel(QAbstractItemModel* model)
{
    if (model == this->model())
        return;
    // The old model must not get the new model's selection.
    if (this->model())
        disconnect(this, SIGNAL(doRemoveSelectedIndexes(QItemSelectionModel*)), this->model(), nullptr);
    QTreeView::setModel(model);
    // Connected by name because the slot belongs to the concrete model and not to
    // QAbstractItemModel; a model without it merely causes a warning at run time.
    if (model)
        connect(this, SIGNAL(doRemoveSelectedIndexes(QItemSelectionModel*)), model,
                SLOT(removeSelectedIndexes(QItemSelectionModel*)));
}

// Only widens: a section already wide enough for its title keeps its size, and hidden ones are
// skipped.
void ZorletTreeView::fitSectionsToTitles()
{
    QHeaderView* head = header();
    if (!model())
        return;
    for (int logical = 0; logical < head->count(); ++logical) {
        if (head->isSectionHidden(logical))
            continue;
        const int needed = titleWidth(logical);
        if (head->sectionSize(logical) < needed)
            head->resizeSection(logical, needed);
    }
}

int ZorletTreeView::titleWidth(int logical) const
{
    const QHeaderView* head = header();
    QStyleOptionHeader option;
    option.initFrom(head);
    option.orientation = head->orientation();
    if (option.orientation == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.section = logical;
    // Measured as if the sort arrow were shown, so the title still fits once the user sorts by
    // this column.
    option.sortIndicator = QStyleOptionHeader::SortDown;
    option.text = model()->headerData(logical, option.orientation, Qt::DisplayRole).toString();
    // What the style keeps of a section for its label (margins, the arrow)
    // is measured on a wide section: the title needs that much more.
    const int probe = 1000;
    option.rect = QRect(0, 0, probe, std::max(head->height(), head->sizeHint().height()));
    const int label = head->style()->subElementRect(QStyle::SE_HeaderLabel, &option, head).width();
    // The style's share is the probe less the label. A title of 60 pixels with a label of 970 out
    // of 1000 needs 60 + 30 + 1 = 91.
    return option.fontMetrics.horizontalAdvance(option.text) + probe - label + 1;
}

void ZorletTreeView::removeSelectedIndexes()
{
    QItemSelectionModel* selection = selectionModel();
    if (!selection)
        return;
    // With nothing selected the current row is used. The view removes nothing itself; the model
    // receives the selection and decides.
    if (!selection->hasSelection() && currentIndex().isValid())
        selection->select(currentIndex(), QItemSelectionModel::Select);
    emit doRemoveSelectedIndexes(selection);
}

// For a section at 100 that is 80 wide, with a margin of 4, positions below 104 or above 176 are
// near a border. A position beyond the last section has no visual index and is never near one.
bool ZorletTreeView::nearSectionBorder(const QPoint& viewportPos) const
{
    const QHeaderView* head = header();
    const int along = head->orientation() == Qt::Horizontal ? viewportPos.x() : viewportPos.y();
    const int visual = head->visualIndexAt(along);
    if (visual < 0)
        return false;
    const int logical = head->logicalIndex(visual);
    const int position = head->sectionViewportPosition(logical);
    const int size = head->sectionSize(logical);
    const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, head);
    // The left edge of the first section is no border: the header would take
    // a press there for a click on the section (and sort by it).
    const bool atStart = along < position + margin && visual > 0;
    const bool atEnd = along > position + size - margin;
    return atStart || atEnd;
}

void ZorletTreeView::forwardToHeader(QMouseEvent* event)
{
    QHeaderView* head = header();
    // Mapped by way of the view, the common parent of viewport and header. The point ends up
    // outside the header's height, but for a horizontal header the position along it is what
    // counts.
    const QPoint inView = viewport()->mapTo(this, event->pos());
    const QPoint inHeader = head->mapFrom(this, inView);
    const QPoint inHeaderViewport = head->viewport()->mapFrom(head, inHeader);
    QMouseEvent forwarded(event->type(), inHeaderViewport, event->button(), event->buttons(), event->modifiers());
    QApplication::sendEvent(head->viewport(), &forwarded);
}

bool ZorletTreeView::eventFilter(QObject* watched, QEvent* event)
{
    // The header sets the resize cursor on itself while the mouse is over the rows, so the view
    // copies it, and drops it when the header does.
    if (watched == header() && event->type() == QEvent::CursorChange) {
        if (header()->testAttribute(Qt::WA_SetCursor))
            setCursor(header()->cursor());
        else
            unsetCursor();
        return false;
    }
    if (watched == m_corner && event->type() == QEvent::Paint) {
        QPainter painter(m_corner);
        painter.fillRect(m_corner->rect(), palette().color(QPalette::Base));
        return true;
    }
    if (watched == viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Once a resize has begun, moves and the release go to the header wherever the mouse
            // is; without the flag, leaving the border's margin would break the resize off.
            // Returning true keeps these events from selecting rows or starting a drag.
            if (m_resizingColumn || nearSectionBorder(mouse->pos())) {
                if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
                    m_resizingColumn = true;
                else if (event->type() == QEvent::MouseButtonRelease && m_resizingColumn)
                    m_resizingColumn = false;
                forwardToHeader(mouse);
                return true;
            }
            // Away from a border the header gets no more moves and could not take back its resize
            // cursor itself.
            header()->unsetCursor();
            break;
        }
        case QEvent::Leave:
            header()->unsetCursor();
            break;
        default:
            break;
        }
    }
    return QTreeView::eventFilter(watched, event);
}

QString ZorletTreeView::dragText(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return QString();
    QString text = QDir::toNativeSeparators(urls.first().toLocalFile());
    if (urls.size() > 1)
        text += QStringLiteral("\n...");
    return text;
}

QString ZorletTreeView::selectionDragText() const
{
    if (!model() || !selectionModel())
        return QString();
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return QString();
    // The caller owns what mimeData() returns, so it is held here and freed after the text is
    // taken.
    const std::unique_ptr<QMimeData> data(model()->mimeData(rows));
    return data ? dragText(data->urls()) : QString();
}

void ZorletTreeView::mousePressEvent(QMouseEvent* event)
{
    // Clears what an earlier gesture left behind, such as the DraggingState set in
    // mouseMoveEvent(), before the base class judges this press.
    if (event->button() == Qt::LeftButton)
        setState(NoState);
    QTreeView::mousePressEvent(event);
    // The picture is painted on QtQuick's own schedule: ask for it now, so it
    // is there by the time the mouse has moved far enough to drag.
    if (event->button() == Qt::LeftButton && m_dragItem && !dragRunning) {
        const QString text = selectionDragText();
        if (!text.isEmpty())
            m_snapshot->request(m_dragItem, text);
    }
}

void ZorletTreeView::mouseMoveEvent(QMouseEvent* event)
{
    // While execDrag() runs, moves that still arrive must not change the selection being dragged.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        setState(DraggingState);
        return;
    }
    QTreeView::mouseMoveEvent(event);
    if (state() == DragSelectingState && selectionModel() && currentIndex().isValid()) {
        // Adds each row passed over; Select alone keeps the rows passed before.
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select;
        if (selectionBehavior() == SelectRows)
            flags |= QItemSelectionModel::Rows;
        selectionModel()->select(currentIndex(), flags);
    }
}

void ZorletTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags)
{
    // During a drag selection mouseMoveEvent() adds the rows itself; the base class's rectangle
    // would replace the rows gathered so far.
    if (state() == DragSelectingState)
        return;
    QTreeView::setSelection(rect, flags);
}

bool ZorletTreeView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        // Qt emits entered() for valid rows only. The invalid index tells listeners that the mouse
        // is now over empty space.
        if (!indexAt(static_cast<QMouseEvent*>(event)->pos()).isValid())
            emit entered(QModelIndex());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier)
            emit shiftDoubleClicked();
    }
    return QTreeView::viewportEvent(event);
}

void ZorletTreeView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Window), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QHeaderView* head = header();
    const int height = viewport()->height();
    for (int logical = 0; logical < head->count(); ++logical) {
        const int visual = head->visualIndex(logical);
        // Each visible section gets a line at its left edge, except the first one on screen order,
        // which has visual index 0 and no neighbour to its left.
        if (head->isSectionHidden(logical) || visual <= 0)
            continue;
        const int x = head->sectionViewportPosition(logical);
        painter.drawLine(x, 0, x, height);
    }
}

void ZorletTreeView::startDrag(Qt::DropActions)
{
    if (!model() || !selectionModel() || !m_dragItem)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    std::unique_ptr<QMimeData> data(model()->mimeData(rows));
    // Checked before the flag is set, so that the early returns cannot leave dragRunning on and
    // block later drags.
    if (!data || data->urls().isEmpty() || dragRunning)
        return;
    dragRunning = true;
    const QString text = dragText(data->urls());
    // Asked at the press for another selection (or not at all): this drag
    // shows the text plainly, the picture comes for the next one.
    if (m_snapshot->requestedText() != text || m_snapshot->item() != m_dragItem)
        m_snapshot->request(m_dragItem, text);
    const QPixmap picture = m_snapshot->pixmap(text);
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, hence release().
    drag->setMimeData(data.release());
    drag->setPixmap(picture);
    // Holds the picture by the middle of its lower edge: one of 120 by 40 has its hot spot at (60,
    // 40) and sits above the pointer.
    drag->setHotSpot(QPoint(picture.width() / 2, picture.height()));
    m_dragging = true;
    // Blocks until the drag has ended, so both flags are true exactly as long as it runs.
    execDrag(drag);
    m_dragging = false;
    dragRunning = false;
}

namespace {

ZorletTreeView::DragRunner& dragRunner()
{
    // A function-local static exists from its first use, so a runner can be set at any time, even
    // during static initialisation.
    static ZorletTreeView::DragRunner runner;
    return runner;
}

} // namespace

void ZorletTreeView::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

// A runner that is set stands in for the real drag and its result is returned. QDrag::exec() is
// then not called and Qt does not dispose of the drag object, so it is deleted here.
Qt::DropAction ZorletTreeView::execDrag(QDrag* drag)
{
    if (dragRunner()) {
        const Qt::DropAction action = dragRunner()(drag);
        drag->deleteLater();
        return action;
    }
    return drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}
