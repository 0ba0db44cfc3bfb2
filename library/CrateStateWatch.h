#pragma once
// The crate location's watch: besides the common announcements it asks the
// browser what becomes of the songs of a sub-crate that is being removed.
// The browser connects removeFolderDialogCalled to a slot that asks the
// user and hands the answer to CrateProvider::onRemoveFolderDialogFinished.
//
// Shared by the crate provider and its clones; the signal is emitted on the
// thread that removes crates (a pool thread), so the browser receives it
// queued.

#include "library/DataProviderStateWatch.h"

class CrateStateWatch : public DataProviderStateWatch
{
    Q_OBJECT

public:
    explicit CrateStateWatch(QObject* parent = nullptr);
    ~CrateStateWatch() override;

    // True while something is connected to removeFolderDialogCalled.
    bool hasQuestionReceiver() const;

signals:
    void removeFolderDialogCalled();
};
