/*
 * Deletes the selected songs in two stages. The constructor copies the songs out of the selection,
 * so proc needs neither the model nor the selection while it works on the provider clone. finish
 * then takes the rows out of the list, finding them by file path because row numbers may have
 * changed since.
 */
#include "browser/RemoveSongsWorker.h"

#include "browser/ZorletAudioDataTableModel.h"
#include "library/Folder.h"
#include "library/IDataProvider.h"
#include "library/IDataStore.h"

#include <QDebug>
#include <QItemSelectionModel>

#include <atomic>
#include <set>

namespace {

// Counts workers created, not songs, and serves only to number their titles from 1.
std::atomic<int> removalCount{0};

// A missing folder on either side counts as different, so finish then leaves the list alone.
bool sameFolder(const FolderPtr& a, const FolderPtr& b)
{
    // A clone may hold its own record of the same folder.
    return a && b && a->id() == b->id() && a->path() == b->path();
}

} // namespace

RemoveSongsWorker::RemoveSongsWorker(ZorletAudioDataTableModel* model, QItemSelectionModel* selection,
                                     vyr::ref_ptr<Property> busyCounter)
    : DataProviderWorker(std::move(busyCounter)), m_model(model)
{
    const int number = removalCount.fetch_add(1, std::memory_order_relaxed) + 1;
    init(QStringLiteral("Remove songs %1").arg(number), model->dataProvider());
    std::set<int> taken;
    const int shown = model->rowCount();
    for (const QItemSelectionRange& range : selection->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // A selection can hold several ranges over the same row, for instance one per column;
            // the set lets each row through once.
            if (row < 0 || row >= shown || !taken.insert(row).second)
                continue;
            const MediaItemPtr item = model->itemAtRow(row);
            if (item && item->song())
                m_songs << item->song();
        }
    }
}

void RemoveSongsWorker::proc()
{
    // Deleting is an optional ability of a provider, so it is asked for by cast and a null result
    // ends the job.
    auto* store = dynamic_cast<IDataStore*>(clone());
    if (!store) {
        qWarning() << "Data provider does not support delete operation" << clone()->prefix();
        clearInitialized();
        return;
    }
    if (!store->removeSongs(m_songs)) {
        clearInitialized();
        qWarning() << "RemoveSongsWorker::proc() was unsuccessful";
    }
}

void RemoveSongsWorker::finish()
{
    if (!sameFolder(clone()->currentFolder(), m_model->currentFolder()))
        return; // the user moved to another location
    // Runs of rows that follow each other upward, removed as one; rows are
    // looked up afresh after each removal.
    int runLow = -1;
    int runCount = 0;
    const auto removeRun = [this, &runLow, &runCount] {
        if (runCount > 0)
            m_model->removeRows(runLow, runCount);
        runLow = -1;
        runCount = 0;
    };
    for (int i = m_songs.size() - 1; i >= 0; --i) {
        const int row = m_model->shownRows().indexOf(m_songs.at(i)->fullPath());
        // The song is no longer listed, so there is no row to remove.
        if (row < 0)
            continue;
        // Walking backwards meets neighbouring rows 3, 4, 5 as 5, 4, 3. Each extends the run
        // downward, and they leave in a single removeRows(3, 3).
        if (runCount > 0 && row == runLow - 1) {
            runLow = row;
            ++runCount;
            continue;
        }
        removeRun();
        runLow = row;
        runCount = 1;
    }
    removeRun();
}
