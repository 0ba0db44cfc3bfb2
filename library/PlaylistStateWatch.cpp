/*
 * Only hands the parent to the base; the watch adds no state.
 */
#include "library/PlaylistStateWatch.h"

PlaylistStateWatch::PlaylistStateWatch(QObject* parent) : DataProviderStateWatch(parent)
{
}

PlaylistStateWatch::~PlaylistStateWatch() = default;
