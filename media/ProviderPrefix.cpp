/*
 * Translates between location types, prefixes and full paths using one table: a type indexes it
 * directly, while the text lookups scan it from the front.
 */
#include "media/ProviderPrefix.h"

#include <QDebug>

namespace {

// An entry's position is its type number, so reordering the table renumbers the types.
const char* const kPrefixes[dataProviderTypeCount] = {
    "/Crates/", "/PlayLists/", "/Database/", "/FileSystem/", "/Music/",
    "/Snapshots/", "/iTunes/", "/iPod/", "/Desktop/",
};

} // namespace

const char* dataProviderPrefix(int type)
{
    if (type < 0 || type >= dataProviderTypeCount) {
        qCritical().noquote() << "Invalid data provider type " + QString::number(type);
        return "<invalid>";
    }
    return kPrefixes[type];
}

bool isProviderPrefix(const QString& text)
{
    for (const char* prefix : kPrefixes)
        if (text == QLatin1String(prefix))
            return true;
    return false;
}

QString providerPrefixOf(const QString& path, bool warn)
{
    // The closing slash is part of the match: "/Crates" alone finds nothing.
    for (const char* prefix : kPrefixes)
        if (path.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(prefix);
    if (warn)
        qCritical().noquote() << "Invalid provider path: " + path;
    return QString();
}

void removePrefix(QString& text, const QString& prefix)
{
    // Without this test the removal would cut the first characters of an unrelated text.
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
}
