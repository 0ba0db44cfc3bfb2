#include "app/RegisterQmlTypes.h"

#include "browser/RegisterBrowserQmlTypes.h"
#include "library/LibraryMetaTypes.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "waveform/RegisterWaveformQmlTypes.h"

void registerQmlTypes()
{
    registerQmlBridgeTypes();
    registerWaveformQmlTypes();
    registerBrowserQmlTypes();
    // The library's records travel through the browser's queued signals.
    registerLibraryMetaTypes();
}
