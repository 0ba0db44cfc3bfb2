#pragma once
// The traffic a PropertyPipeMeter counted, as a flat table for Qt's item
// views: one row per property path, columns path, bytes and count.
//
//   auto* model = new PipeMeterModel(meter, window);
//   proxy->setSourceModel(model);   // rows come and go with each reset
//
// The meter may count on any thread; its signals reach the model through
// automatic (queued) connections, and every new sample or path resets the
// model. Main thread only otherwise.

#include <QAbstractItemModel>

class PropertyPipeMeter;

class PipeMeterModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // A missing meter is a programming error and stops the program.
    explicit PipeMeterModel(PropertyPipeMeter* meter, QObject* parent = nullptr);
    ~PipeMeterModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void refresh();

    PropertyPipeMeter* m_meter;
};
