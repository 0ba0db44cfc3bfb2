#pragma once
// Removes the songs of the file list's selected rows from the location's
// store on a pool thread; back on the main thread the rows leave the list,
// unless the user moved to another location meanwhile.
//
//   model->workerPool()->start(new RemoveSongsWorker(model, selection, busy));
//
// Threads: built and finished on the main thread, proc on a pool thread
// against the worker's own provider clone.

#include "library/DataProviderWorker.h"
#include "media/Song.h"

class QItemSelectionModel;
class ZorletAudioDataTableModel;

class RemoveSongsWorker : public DataProviderWorker
{
    Q_OBJECT

public:
    // Takes the songs of the selected shown rows (rows without song are
    // skipped, each row once) and a clone of the model's provider.
    RemoveSongsWorker(ZorletAudioDataTableModel* model, QItemSelectionModel* selection,
                      vyr::ref_ptr<Property> busyCounter);

    const SongsVector& songs() const { return m_songs; }

protected:
    void proc() override;
    void finish() override;

private:
    ZorletAudioDataTableModel* const m_model;
    SongsVector m_songs;
};
