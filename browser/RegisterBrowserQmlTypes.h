#pragma once
// Binds the browser's QML type names in the module "Zorlet" 1.0:
// "PseudoTreeModel" and "BrowserItemsModel". The application's
// registerQmlTypes() calls it with the other UI folders' registrations.
//
//   registerBrowserQmlTypes();
//
// Main thread; a second call does nothing.

void registerBrowserQmlTypes();
