/*
 * Keeps an atomic counter in step with a model's top-level row count by recounting on its change
 * signals. Readers hold the shared counter and never touch the model.
 */
#include "browser/PublishedRowCount.h"

#include <QAbstractItemModel>

PublishedRowCount::PublishedRowCount(QAbstractItemModel* model, QObject* parent)
    : QObject(parent), m_model(model), m_count(std::make_shared<std::atomic<int>>(0))
{
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this, &PublishedRowCount::publish);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PublishedRowCount::publish);
    connect(model, &QAbstractItemModel::modelReset, this, &PublishedRowCount::publish);
    connect(model, &QAbstractItemModel::layoutChanged, this, &PublishedRowCount::publish);
    // Gone with the model: nothing left to list.
    connect(model, &QObject::destroyed, this, [this] {
        // By the time destroyed is emitted the model's own part is already gone, so zero is stored
        // without asking it for a count.
        m_model = nullptr;
        m_count->store(0, std::memory_order_release);
    });
    publish();
}

void PublishedRowCount::publish()
{
    if (m_model)
        m_count->store(m_model->rowCount(QModelIndex()), std::memory_order_release);
}
