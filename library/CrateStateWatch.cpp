/*
 * Lets a caller find out, through Qt's own connection list, whether anyone would hear
 * removeFolderDialogCalled.
 */
#include "library/CrateStateWatch.h"

#include <QMetaMethod>

CrateStateWatch::CrateStateWatch(QObject* parent) : DataProviderStateWatch(parent)
{
}

CrateStateWatch::~CrateStateWatch() = default;

bool CrateStateWatch::hasQuestionReceiver() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&CrateStateWatch::removeFolderDialogCalled));
}
