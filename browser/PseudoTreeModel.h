#pragma once
// Shows a tree model as a flat list that a QML ListView draws like a tree:
// each row knows its depth ("level"), whether it is open ("opened") and
// whether it has children ("hasChildren"). Opening a row shows its visible
// descendants below it (asking the source to fetch them when it can),
// closing hides them; the list follows the source's row insertions and
// removals and passes every other role to the source.
//
//   PseudoTreeModel flat(&locationTree, QModelIndex());
//   flat.onNodeStateChanged(1);          // opens the second row
//
// Only the top rows are read at construction; children become known through
// the source's insertion reports, so it suits sources that fetch lazily.
// Every change resets the list (views rebuild). GUI thread only. QML creates
// it empty (it has no property for a source).

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QSharedPointer>
#include <QVector>

class PseudoTreeModelItem;
using PseudoTreeModelItemPtr = QSharedPointer<PseudoTreeModelItem>;

// One node: shared between the visible rows and its parent's children.
class PseudoTreeModelItem
{
public:
    PseudoTreeModelItem(QAbstractItemModel* model, const QModelIndex& index, int level)
        : sourceModel(model), sourceIndex(index), level(level)
    {
    }

    QAbstractItemModel* sourceModel; // not owned
    QPersistentModelIndex sourceIndex;
    QVector<PseudoTreeModelItemPtr> children; // in the source's row order
    int level;                                // -1 for the root
    bool opened = false;
};

Q_DECLARE_METATYPE(PseudoTreeModelItemPtr)

class PseudoTreeModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles { NameRole = 33, LevelRole, OpenedRole, HasChildrenRole, HighlightedRole, IconPathRole };

    explicit PseudoTreeModel(QObject* parent = nullptr);
    // Lists the source's rows under root (all closed) and follows the source.
    PseudoTreeModel(QAbstractItemModel* source, const QModelIndex& root, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The node of a visible row, or null.
    PseudoTreeModelItemPtr node(int position) const;

signals:
    void currentIndexChanged(PseudoTreeModelItemPtr currentItem);

public slots:
    // Opens a closed row, closes an open one; out of range: nothing.
    void onNodeStateChanged(int nodePosition);
    void onCurrentIndexChanged(int nodePosition);

private slots:
    void onRowsInserted(const QModelIndex& parent, int start, int end);
    void onRowsRemoved(const QModelIndex& parent, int start, int end);
    void onRowsMoved(const QModelIndex& sourceParent, int sourceStart, int sourceEnd,
                     const QModelIndex& destinationParent, int destinationRow);
    void onLayoutChanged();

private:
    // The node of a source index and its row (-1 for the root); null when
    // the index is of another model or not a visible row.
    PseudoTreeModelItemPtr find(const QModelIndex& index, int* position) const;
    void visibleDescendants(const PseudoTreeModelItemPtr& node, QVector<PseudoTreeModelItemPtr>& out) const;
    void insertAfter(int position, const QVector<PseudoTreeModelItemPtr>& nodes);

    QVector<PseudoTreeModelItemPtr> m_rows;
    PseudoTreeModelItemPtr m_root;
    QAbstractItemModel* m_source = nullptr;
    QHash<int, QByteArray> m_roleNames;
};
