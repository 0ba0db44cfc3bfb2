#pragma once
// Binds the program's QML type names to their classes, so that skin files
// can import the module "Zorlet" 1.0 and create them by name.
//
//   registerQmlTypes();     // once, before the first QML is loaded
//
// Call on the main thread. Registering twice is harmless.

void registerQmlTypes();
