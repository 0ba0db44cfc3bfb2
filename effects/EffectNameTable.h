#pragma once
// The one mapping between effect type numbers (1 to 15) and the names the
// user interface and saved rack presets use. Type 0 and every number
// outside 0..15 have no name; a name not in the table is type 0. Names match
// exactly, case included.
//
//   int type = effectTypeForName("Re-Order");   // 12
//   QString name = effectNameForType(6);        // "Phaser"
//
// Threads: any; the table is built once, on first use, and never changes.

#include <QString>

namespace EffectNameTable {
constexpr int TypeCount = 16;
}

QString effectNameForType(int type);
int effectTypeForName(const QString& name);
