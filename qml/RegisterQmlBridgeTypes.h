#pragma once
// Binds the QML bridge's type names in the module "Zorlet" 1.0 to their
// classes: the property, colour and font wrappers, the list models, the font
// item and the translator. The application's registerQmlTypes() calls it
// with the other UI folders' registrations, before any QML is loaded.
//
//   registerQmlBridgeTypes();
//
// Main thread; a second call does nothing.

void registerQmlBridgeTypes();
