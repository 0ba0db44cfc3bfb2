#include "effects/EffectNameTable.h"

#include <QHash>
#include <QStringList>

namespace {

struct Table
{
    Table()
    {
        // The names are what presets, snapshots and the engine match; the
        // skin shows them in the user's language.
        static const char* const rows[EffectNameTable::TypeCount] = {
            "",
            QT_TRANSLATE_NOOP("ValueText", "Reverb"), QT_TRANSLATE_NOOP("ValueText", "Flanger"),
            QT_TRANSLATE_NOOP("ValueText", "Delay"), QT_TRANSLATE_NOOP("ValueText", "Dual-Filter"),
            QT_TRANSLATE_NOOP("ValueText", "Distortion"), QT_TRANSLATE_NOOP("ValueText", "Phaser"),
            QT_TRANSLATE_NOOP("ValueText", "Strobe"), QT_TRANSLATE_NOOP("ValueText", "Brake"),
            QT_TRANSLATE_NOOP("ValueText", "Reverse"), QT_TRANSLATE_NOOP("ValueText", "Beat-Reverse"),
            QT_TRANSLATE_NOOP("ValueText", "Repeat"), QT_TRANSLATE_NOOP("ValueText", "Re-Order"),
            QT_TRANSLATE_NOOP("ValueText", "Resonator"), QT_TRANSLATE_NOOP("ValueText", "Compressor"),
            QT_TRANSLATE_NOOP("ValueText", "Feedback")};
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
