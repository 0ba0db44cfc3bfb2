// Text property files: the constants file as the engine loads it, the same
// bytes as a skin's colour scheme (keys confined to "/Scheme/", colours
// collected), the constants read back as numbers, and the scheme saved
// again.
#include "FuzzSupport.h"

#include "state/ChildList.h"
#include "state/ZorletStateMap.h"
#include "translators/ConstantsReader.h"
#include "translators/StringListTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = fuzz::scratchPath(QStringLiteral("Constants.txt"));
    static const QString saved = fuzz::scratchPath(QStringLiteral("Saved.scheme"));
    static const vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    if (!fuzz::writeFile(file, data, size))
        return 0;
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));

    loadPropertiesFromTextFileUnfiltered(file, map.get(), QStringLiteral("/Constants"));
    ConstantsReader constants(map.get(), "/Constants/");
    for (const char* name : {"NumFX", "BpmDetectionVariance", "Skin", "x"}) {
        constants.readInt(name, 4);
        constants.readFloat(name, 0.5f);
        constants.readString(name, "none");
    }

    vyr::ref_ptr<Property> colours = map->property("/Temp/SchemeColours");
    loadPropertiesFromTextFile(file, map.get(), QString(), colours.get(), QStringLiteral("#[0-9a-fA-F]{6,8}"),
                               QStringLiteral("/Scheme/"));
    // The saver walks child lists that hold full paths, as the scheme
    // editor keeps them.
    vyr::ref_ptr<Property> list = map->property("/Saved/children");
    list->setValue(makeChildListState(), true);
    int listed = 0;
    const vyr::ref_ptr<StringListTranslator> keys = colours->translator<StringListTranslator>();
    for (const QString& key : keys ? keys->entries() : QStringList()) {
        if (++listed > 64)
            break;
        ChildList::add(list.get(), key.toUtf8(), QByteArray("Property"));
    }
    savePropertiesToTextFile(saved, map.get(), QStringLiteral("/Saved/"));
    QFile::remove(saved);
    return 0;
}
