#pragma once
// Binds the waveform display's QML type names in the module "Zorlet" 1.0.
// The application's registerQmlTypes() calls it after the bridge's types,
// before any QML is loaded.
//
//   registerWaveformQmlTypes();
//
// Main thread; a second call does nothing.

void registerWaveformQmlTypes();
