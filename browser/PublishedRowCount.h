#pragma once
// A model's row count (under the invalid index) published for readers on
// other threads: recounted on the GUI thread after every insertion, removal,
// reset and layout change of the model, read lock-free from anywhere.
//
//   PublishedRowCount songRows(&songTable);
//   auto filter = vyr::ref_ptr<BrowserCurrentViewFilter>(new BrowserCurrentViewFilter(songRows.counter()));
//
// The counter is shared, so a reader (a property filter) may outlive this object.

#include <QObject>

#include <atomic>
#include <memory>

class QAbstractItemModel;

class PublishedRowCount : public QObject
{
    Q_OBJECT

public:
    explicit PublishedRowCount(QAbstractItemModel* model, QObject* parent = nullptr);

    std::shared_ptr<const std::atomic<int>> counter() const { return m_count; }
    int value() const noexcept { return m_count->load(std::memory_order_acquire); }

private:
    void publish();

    QAbstractItemModel* m_model;
    std::shared_ptr<std::atomic<int>> m_count;
};
