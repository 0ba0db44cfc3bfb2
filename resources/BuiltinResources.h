#pragma once
// The resource bundles compiled into the program: the fonts with the default
// colour scheme, the splash screen, the built-in snapshots and the built-in
// copy of the tunable constants, all under ":/".
//
//   registerBuiltinResources();           // once, before the first ":/" look-up
//   QFile scheme(":/Default.scheme");
//
// The bundles live in a static library, whose registration code the linker
// would drop unless something refers to it: this function is that reference.
// Registering twice is harmless. Call from the main thread before other
// threads read resources.

// Registers every bundle; true when all four are registered.
bool registerBuiltinResources();
// Unregisters them again (the program's end, or a test that needs them gone).
void unregisterBuiltinResources();
