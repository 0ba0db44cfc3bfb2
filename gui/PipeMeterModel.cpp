#include "gui/PipeMeterModel.h"

#include "state/PropertyPipeMeter.h"

#include <QtGlobal>

PipeMeterModel::PipeMeterModel(PropertyPipeMeter* meter, QObject* parent) : QAbstractItemModel(parent), m_meter(meter)
{
    if (!m_meter)
        qFatal("PipeMeterModel::Dependency injection FAIL");
    // The meter's figures change behind the model's back: each refresh is a
    // reset, announced before and after so that views and proxies reread.
    connect(m_meter, &PropertyPipeMeter::dataUpdated, this, &PipeMeterModel::refresh);
    connect(m_meter, &PropertyPipeMeter::numEntriesChanged, this, &PipeMeterModel::refresh);
}

PipeMeterModel::~PipeMeterModel() = default;

void PipeMeterModel::refresh()
{
    beginResetModel();
    endResetModel();
}

QModelIndex PipeMeterModel::index(int row, int column, const QModelIndex&) const
{
    return createIndex(row, column);
}

QModelIndex PipeMeterModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int PipeMeterModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: rows have no children.
    return parent.isValid() ? 0 : m_meter->rowCount();
}

int PipeMeterModel::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant PipeMeterModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return m_meter->data(index.row(), index.column());
}
