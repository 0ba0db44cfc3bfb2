#include "app/RegisterQmlTypes.h"

#include "library/LibraryMetaTypes.h"
#include "qml/RegisterQmlBridgeTypes.h"

void registerQmlTypes()
{
    registerQmlBridgeTypes();
    // The library's records travel through the browser's queued signals.
    registerLibraryMetaTypes();
}
