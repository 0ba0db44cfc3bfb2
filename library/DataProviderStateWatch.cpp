/*
 * Gives watches a setStateMap that does nothing, so overriding it is optional.
 */
#include "library/DataProviderStateWatch.h"

DataProviderStateWatch::DataProviderStateWatch(QObject* parent) : QObject(parent)
{
}

DataProviderStateWatch::~DataProviderStateWatch() = default;

void DataProviderStateWatch::setStateMap(StateMap*)
{
}
