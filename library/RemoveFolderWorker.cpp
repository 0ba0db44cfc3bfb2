#include "library/RemoveFolderWorker.h"

#include "library/IDataProvider.h"
#include "library/IDataStore.h"
#include "library/LocationTreeModel.h"

#include <QDebug>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>

#include <atomic>

namespace {

std::atomic<int> s_removeFolderCount{0};

bool isInside(const QModelIndex& index, const QModelIndex& ancestor)
{
    for (QModelIndex step = index; step.isValid(); step = step.parent())
        if (step == ancestor)
            return true;
    return false;
}

// The row of exactly that folder: index() answers an unread parent's row
// for a path below it, which must not be taken for the folder.
QModelIndex rowOf(const LocationTreeModel& model, const FolderPtr& folder)
{
    const QModelIndex index = model.index(folder->path());
    const MediaItem* row = model.item(index);
    return row && row->path() == folder->path() ? index : QModelIndex();
}

} // namespace

RemoveFolderWorker::RemoveFolderWorker(LocationTreeModel* model, QItemSelectionModel* selection,
                                       vyr::ref_ptr<Property> busyCounter)
    : DataProviderWorker(std::move(busyCounter)), m_model(model)
{
    const MediaItem* current = model ? model->item(model->currentIndex()) : nullptr;
    if (!current || !current->dataProvider())
        return;
    init(QStringLiteral("Remove folders %1").arg(++s_removeFolderCount), current->dataProvider());
    if (!selection || !isInitialized())
        return;
    for (const QItemSelectionRange& range : selection->selection()) {
        for (const QModelIndex& index : range.indexes()) {
            const MediaItem* row = model->item(index);
            // Another location's folder is not this provider's to delete.
            if (row && row->folder() && row->dataProvider() == provider())
                m_folders.append(row->folder());
        }
    }
}

RemoveFolderWorker::~RemoveFolderWorker() = default;

int RemoveFolderWorker::removeFolderCount()
{
    return s_removeFolderCount.load();
}

void RemoveFolderWorker::proc()
{
    IDataStore* store = dynamic_cast<IDataStore*>(clone());
    if (!store) {
        qWarning() << "Data provider does not support delete operation" << clone()->prefix();
        return;
    }
    if (!store->removeFolders(m_folders, m_removed)) {
        qWarning() << "RemoveFolderWorker::proc() was unsuccessful";
        // Folders removed before the failure are gone: their rows go too.
        if (m_removed.isEmpty())
            clearInitialized();
    }
}

void RemoveFolderWorker::finish()
{
    // Where the current location goes when its row (or one around it) goes.
    QList<QPersistentModelIndex> replacements;
    const QModelIndex current = m_model->currentIndex();
    for (const FolderPtr& folder : qAsConst(m_removed)) {
        const QModelIndex row = rowOf(*m_model, folder);
        if (row.isValid() && current.isValid() && isInside(current, row))
            replacements.append(QPersistentModelIndex(row.parent()));
    }
    for (const FolderPtr& folder : qAsConst(m_removed)) {
        const QModelIndex row = rowOf(*m_model, folder);
        if (row.isValid())
            m_model->removeRow(row.row(), row.parent());
    }
    // The outermost replacement is the one still standing.
    for (const QPersistentModelIndex& replacement : qAsConst(replacements)) {
        if (replacement.isValid() && m_model->showInFileList(replacement)) {
            m_model->setCurrentIndex(replacement);
            break;
        }
    }
}
