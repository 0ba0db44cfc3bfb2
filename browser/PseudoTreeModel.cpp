/*
 * Flattens a source tree into m_rows, the visible nodes in display order, while each node's
 * children vector holds the children reported so far, shown or not. Source insertions create
 * nodes; opening and closing only bring existing nodes into m_rows or take them out. Nesting in
 * the list is expressed by level alone, so a node's shown subtree is the run of deeper rows right
 * below it. Nodes hold persistent source indexes, which stay matched to their rows as the source
 * changes.
 */
#include "browser/PseudoTreeModel.h"

#include <QDebug>

PseudoTreeModel::PseudoTreeModel(QObject* parent) : QAbstractListModel(parent)
{
    m_roleNames = QAbstractListModel::roleNames();
}

// The root node gets level -1 so that top rows come out at level 0. It is never put in m_rows.
PseudoTreeModel::PseudoTreeModel(QAbstractItemModel* source, const QModelIndex& root, QObject* parent)
    : QAbstractListModel(parent), m_root(new PseudoTreeModelItem(source, root, -1)), m_source(source)
{
    m_roleNames = QAbstractListModel::roleNames();
    if (!source)
        return;
    connect(source, &QAbstractItemModel::rowsInserted, this, &PseudoTreeModel::onRowsInserted);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &PseudoTreeModel::onRowsRemoved);
    connect(source, &QAbstractItemModel::rowsMoved, this, &PseudoTreeModel::onRowsMoved);
    connect(source, &QAbstractItemModel::layoutChanged, this, &PseudoTreeModel::onLayoutChanged);
    const int top = source->rowCount(QModelIndex());
    // Rows that existed before the connections raise no signal, so they go through the slot by
    // hand: three top rows are passed as 0 to 2.
    if (top > 0)
        onRowsInserted(QModelIndex(), 0, top - 1);
    m_roleNames.insert(NameRole, "name");
    m_roleNames.insert(LevelRole, "level");
    m_roleNames.insert(OpenedRole, "opened");
    m_roleNames.insert(HasChildrenRole, "hasChildren");
    m_roleNames.insert(HighlightedRole, "highlighted");
    m_roleNames.insert(IconPathRole, "iconPath");
}

int PseudoTreeModel::rowCount(const QModelIndex& parent) const
{
    // A list: rows have no children of their own.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant PseudoTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_rows.size())
        return QVariant();
    const PseudoTreeModelItemPtr& node = m_rows.at(index.row());
    switch (role) {
    case LevelRole:
        return node->level;
    case OpenedRole:
        return node->opened;
    case HasChildrenRole:
        return node->sourceModel->hasChildren(node->sourceIndex);
    case IconPathRole:
        return QStringLiteral("image://browser/directory");
    // The "name" and "highlighted" roles land here too, so the source must answer them under the
    // same numbers, 33 and 37.
    default:
        return node->sourceModel->data(node->sourceIndex, role);
    }
}

QHash<int, QByteArray> PseudoTreeModel::roleNames() const
{
    return m_roleNames;
}

PseudoTreeModelItemPtr PseudoTreeModel::node(int position) const
{
    return position >= 0 && position < m_rows.size() ? m_rows.at(position) : PseudoTreeModelItemPtr();
}

void PseudoTreeModel::onNodeStateChanged(int nodePosition)
{
    const PseudoTreeModelItemPtr item = node(nodePosition);
    if (!item)
        return;
    // Flipped before fetching because a source may insert rows inside fetchMore, and
    // onRowsInserted shows new children only when their parent is already open.
    item->opened = !item->opened;
    if (item->opened) {
        // Fetched children enter the list through onRowsInserted; the other branch shows children
        // that are already known.
        if (item->sourceModel->canFetchMore(item->sourceIndex)) {
            item->sourceModel->fetchMore(item->sourceIndex);
        } else {
            QVector<PseudoTreeModelItemPtr> shown;
            visibleDescendants(item, shown);
            insertAfter(nodePosition, shown);
        }
    } else {
        int end = nodePosition + 1;
        // With levels 0, 1, 2, 1, 0 and the first row closing, end stops at 4 and three rows go.
        // Hidden nodes keep their opened flag, so reopening restores the inner expansion as well.
        while (end < m_rows.size() && m_rows.at(end)->level > item->level)
            ++end;
        if (end > nodePosition + 1) {
            beginResetModel();
            m_rows.remove(nodePosition + 1, end - nodePosition - 1);
            endResetModel();
        }
    }
    // Makes views read the "opened" role of this row again, even when no rows were added or
    // removed.
    const QModelIndex changed = index(nodePosition, 0);
    emit dataChanged(changed, changed);
}

void PseudoTreeModel::onCurrentIndexChanged(int nodePosition)
{
    if (const PseudoTreeModelItemPtr item = node(nodePosition))
        emit currentIndexChanged(item);
}

PseudoTreeModelItemPtr PseudoTreeModel::find(const QModelIndex& index, int* position) const
{
    // An invalid index has no model but may stand for the root, so only valid indexes are checked
    // for their model.
    if (index.isValid() && index.model() != m_source)
        return PseudoTreeModelItemPtr();
    if (m_root && index == QModelIndex(m_root->sourceIndex)) {
        *position = -1;
        return m_root;
    }
    // Only visible rows are searched, so a node under a closed parent gives null and the warning.
    // Position is written only on success.
    for (int row = 0; row < m_rows.size(); ++row) {
        if (QModelIndex(m_rows.at(row)->sourceIndex) == index) {
            *position = row;
            return m_rows.at(row);
        }
    }
    qWarning() << "PseudoTreeModel::onRowsRemoved(). Can't find item with such index:" << index;
    return PseudoTreeModelItemPtr();
}

void PseudoTreeModel::visibleDescendants(const PseudoTreeModelItemPtr& node,
                                         QVector<PseudoTreeModelItemPtr>& out) const
{
    for (const PseudoTreeModelItemPtr& child : node->children) {
        out << child;
        if (child->opened)
            visibleDescendants(child, out);
    }
}

// A position of -1 inserts at the top of the list.
void PseudoTreeModel::insertAfter(int position, const QVector<PseudoTreeModelItemPtr>& nodes)
{
    if (nodes.isEmpty())
        return;
    beginResetModel();
    for (int i = 0; i < nodes.size(); ++i)
        m_rows.insert(position + 1 + i, nodes.at(i));
    endResetModel();
}

void PseudoTreeModel::onRowsInserted(const QModelIndex& parent, int start, int end)
{
    int position = -1;
    const PseudoTreeModelItemPtr owner = find(parent, &position);
    if (!owner)
        return;
    QVector<PseudoTreeModelItemPtr> added;
    for (int row = start; row <= end; ++row)
        added << PseudoTreeModelItemPtr::create(m_source, m_source->index(row, 0, parent), owner->level + 1);
    // A closed parent gets no visible rows now, but the nodes are still stored in its children
    // below, ready for visibleDescendants when it opens.
    if (owner == m_root || owner->opened) {
        // After the parent's first `start` children and whatever of them is shown.
        int after = position;
        int direct = 0;
        // Finds the last row to keep above the new ones. Example: the parent is row 2 at level 0,
        // rows 3 to 5 have levels 1, 2, 1, and start is 1. Row 3 counts as the first child, row 4
        // belongs to it, and row 5 stops the loop, so the new rows follow row 4.
        for (int row = position + 1; row < m_rows.size(); ++row) {
            const int level = m_rows.at(row)->level;
            if (level <= owner->level)
                break;
            if (level == owner->level + 1) {
                if (direct == start)
                    break;
                ++direct;
            }
            after = row;
        }
        insertAfter(after, added);
    }
    // Clamped because the children known here can be fewer than the source's, and QVector must not
    // be given a position past its end.
    const int at = qBound(0, start, owner->children.size());
    for (int i = 0; i < added.size(); ++i)
        owner->children.insert(at + i, added.at(i));
}

void PseudoTreeModel::onRowsRemoved(const QModelIndex& parent, int start, int end)
{
    QVector<PseudoTreeModelItemPtr> surviving;
    // The source has already dropped the rows, which invalidates the persistent indexes of the
    // removed nodes and their descendants. This sweep therefore catches visible rows at any depth
    // below them.
    for (const PseudoTreeModelItemPtr& row : qAsConst(m_rows))
        if (row->sourceIndex.isValid())
            surviving << row;
    int position = -1;
    const PseudoTreeModelItemPtr owner = find(parent, &position);
    if (!owner)
        return;
    beginResetModel();
    m_rows = surviving;
    const int first = qBound(0, start, owner->children.size());
    // The count is cut to what is stored: with four known children, removing 2 to 4 asks for three
    // but takes two.
    owner->children.remove(first, qBound(0, end - start + 1, owner->children.size() - first));
    endResetModel();
}

void PseudoTreeModel::onRowsMoved(const QModelIndex&, int, int, const QModelIndex&, int)
{
    qCritical() << "PseudoTreeModel::onRowsMoved()";
}

void PseudoTreeModel::onLayoutChanged()
{
    // Views pair the two; the rows themselves stay as they are.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}
