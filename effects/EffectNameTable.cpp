#include "effects/EffectNameTable.h"

#include <QHash>
#include <QStringList>

namespace {

struct Table
{
    Table()
    {
        static const char* const rows[EffectNameTable::TypeCount] = {
            "",       "Reverb",       "Flanger", "Delay",    "Dual-Filter", "Distortion", "Phaser",     "Strobe",
            "Brake",  "Reverse",      "Beat-Reverse", "Repeat", "Re-Order", "Resonator", "Compressor", "Feedback"};
        for (int type = 0; type < EffectNameTable::TypeCount; ++type) {
            names << QString::fromLatin1(rows[type]);
            if (type > 0)
                types.insert(names[type], type);
        }
    }
    QStringList names;
    QHash<QString, int> types;
};

// Built by the first look-up; the language makes concurrent first look-ups
// wait for the one that builds it, and nothing writes it afterwards.
const Table& table()
{
    static const Table t;
    return t;
}

}  // namespace

QString effectNameForType(int type)
{
    if (static_cast<unsigned>(type) >= static_cast<unsigned>(EffectNameTable::TypeCount))
        return QString();
    return table().names[type];
}

int effectTypeForName(const QString& name)
{
    return table().types.value(name, 0);
}
