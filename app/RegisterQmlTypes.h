#pragma once
// Binds every QML type name of the program, so that skin files can import
// the module "Zorlet" 1.0 and create the program's types by name. Each UI
// folder registers its own types; this calls them in turn, then registers
// the library's record types for queued signals.
//
//   registerQmlTypes();     // once, before the first QML is loaded
//
// Call on the main thread. Registering twice is harmless.

void registerQmlTypes();
